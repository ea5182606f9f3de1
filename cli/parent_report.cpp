#include "parent_report.h"

#include "range_work.h"

#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace parentreport {

namespace {

bool reporting = false;

void writeAll(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the parent is gone; nobody is left to tell
        written += n;
    }
}

} // namespace

void start()
{
    reporting = true;
    // A parent that is gone, however it went, can't show what this child does: the child
    // stops the way a stop signal stops a command.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

bool active()
{
    return reporting;
}

void send(const QJsonObject &object)
{
    writeAll(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void sendProgress(const QString &step, qint64 done, qint64 total)
{
    send({{"kind", "progress"}, {"step", step}, {"done", done}, {"total", total}});
}

void sendResult(int exitCode)
{
    QJsonObject result = commandRecord().toJson();
    result.insert("kind", "result");
    result.insert("exitCode", exitCode);
    send(result);
}

LineDevice::LineDevice(QString kind) : m_kind(std::move(kind))
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

LineDevice::~LineDevice()
{
    if (!m_partial.isEmpty())
        sendLine(m_partial);
}

qint64 LineDevice::writeData(const char *data, qint64 size)
{
    m_partial.append(data, size);
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        sendLine(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
    return size;
}

void LineDevice::sendLine(const QByteArray &line)
{
    send({{"kind", m_kind}, {"text", QString::fromUtf8(line)}});
}

} // namespace parentreport

QJsonObject CommandRecord::toJson() const
{
    QJsonObject object;
    if (!device.isEmpty())
        object.insert("device", device);
    if (!identification.isEmpty())
        object.insert("identification", identification);
    if (!file.isEmpty())
        object.insert("file", file);
    if (chipChecksum)
        object.insert("chipChecksum", *chipChecksum);
    if (fileChecksum)
        object.insert("fileChecksum", *fileChecksum);
    if (chipCrc32)
        object.insert("chipCrc32", static_cast<qint64>(*chipCrc32));
    if (differingBytes) {
        object.insert("differingBytes", *differingBytes);
        object.insert("firstDifference", firstDifference);
    }
    return object;
}

CommandRecord CommandRecord::fromJson(const QJsonObject &object)
{
    CommandRecord record;
    record.device = object.value("device").toString();
    record.identification = object.value("identification").toString();
    record.file = object.value("file").toString();
    if (object.contains("chipChecksum"))
        record.chipChecksum = static_cast<quint8>(object.value("chipChecksum").toInt());
    if (object.contains("fileChecksum"))
        record.fileChecksum = static_cast<quint8>(object.value("fileChecksum").toInt());
    if (object.contains("chipCrc32"))
        record.chipCrc32 = static_cast<quint32>(object.value("chipCrc32").toInteger());
    if (object.contains("differingBytes")) {
        record.differingBytes = object.value("differingBytes").toInteger();
        record.firstDifference = object.value("firstDifference").toInteger(-1);
    }
    return record;
}

CommandRecord &commandRecord()
{
    static CommandRecord record;
    return record;
}

void recordResult(const ChipResult &result, const QString &file, bool compared)
{
    CommandRecord &record = commandRecord();
    record.file = file;
    if (compared) {
        record.fileChecksum = result.imageChecksum;
        if (result.error == ChipError::None) {
            record.differingBytes = result.differingBytes;
            record.firstDifference = result.firstDifference;
        }
    }
    if (result.image.isEmpty())
        return;
    record.chipChecksum = result.chipChecksum;
    record.chipCrc32 = crc32(result.image);
}
