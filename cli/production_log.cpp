#include "production_log.h"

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

} // namespace

const QStringList &ProductionLog::columns()
{
    static const QStringList names{"utc_time",    "port",   "stable_name", "command",    "file",
                                   "file_sha256", "result", "exit_code",   "chip_crc32", "seconds"};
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
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        m_error = QStringLiteral("%1 is not a regular file").arg(path);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    if (status.st_size == 0 && !writeRow(columns()))
        return false;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}
