#include "production_log.h"

#include "english_texts.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Quoted when it holds a separator, a quote or a line break; quotes doubled.
QString csvField(const QString &field)
{
    if (!field.contains(QChar(',')) && !field.contains(QChar('"')) &&
        !field.contains(QChar('\n')) && !field.contains(QChar('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QChar('"') + quoted + QChar('"');
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why what stands at path can't take rows, as a save would be refused; None when it can. Told
// before anything is opened, so a named pipe never blocks the run, and by the mode bits, which
// hold for root as well.
FileError::Kind refusedAsLog(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return FileError::Kind::Folder;
    if (S_ISFIFO(status.st_mode))
        return FileError::Kind::Pipe;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return FileError::Kind::Device;
    if (!S_ISREG(status.st_mode))
        return FileError::Kind::NotRegular;
    if ((status.st_mode & S_IWUSR) == 0)
        return FileError::Kind::ReadOnlyFile;
    return FileError::Kind::None;
}

QString refusal(const QString &path, FileError::Kind kind)
{
    FileError error;
    error.kind = kind;
    error.action = FileError::Action::Save;
    error.path = path;
    return describeFileError(error);
}

// The first line of the file at path, without its line end.
QByteArray firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine().trimmed();
}

} // namespace

const QStringList &ProductionLog::columns()
{
    static const QStringList names{"utc_time",  "port",        "device",      "stable_name",
                                   "command",   "file",        "file_sha256", "result",
                                   "exit_code", "range_crc32", "seconds"};
    return names;
}

ProductionLog::~ProductionLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProductionLog::open(const QString &path)
{
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) == 0) {
        if (const FileError::Kind kind = refusedAsLog(status); kind != FileError::Kind::None) {
            m_error = refusal(path, kind);
            return false;
        }
    } else if (const FileError refused = checkSaveTarget(path); !refused.ok()) {
        m_error = describeFileError(refused);
        return false;
    }
    // Without blocking, and checked again once open: the path may have changed in between.
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    const auto refuse = [this](const QString &why) {
        m_error = why;
        ::close(m_fd);
        m_fd = -1;
        return false;
    };
    if (::fstat(m_fd, &status) != 0)
        return refuse(QStringLiteral("cannot open %1: %2").arg(path, systemError()));
    if (const FileError::Kind kind = refusedAsLog(status); kind != FileError::Kind::None)
        return refuse(refusal(path, kind));
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    if (status.st_size == 0)
        return writeRow(columns());
    // Rows under another header would be read by the wrong column names.
    const QByteArray header = firstLine(path);
    if (header != columns().join(QChar(',')).toUtf8())
        return refuse(QStringLiteral("%1 holds a log of other columns (%2): log to a new file")
                          .arg(path, QString::fromUtf8(header)));
    return true;
}

bool ProductionLog::append(const QStringList &fields)
{
    return writeRow(fields);
}

bool ProductionLog::writeRow(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted.append(csvField(field));
    const QByteArray row = (quoted.join(QChar(',')) + QStringLiteral("\n")).toUtf8();
    ssize_t written = -1;
    do {
        written = ::write(m_fd, row.constData(), static_cast<size_t>(row.size()));
    } while (written < 0 && errno == EINTR);
    if (written == row.size())
        return true;
    m_error = written < 0 ? QStringLiteral("cannot write to %1: %2").arg(m_path, systemError())
                          : QStringLiteral("%1 took only part of a row (disk full?)").arg(m_path);
    return false;
}

QString fileSha256(const QString &path)
{
    // Only a regular file: opening a named pipe would wait for a writer that may never come.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}
