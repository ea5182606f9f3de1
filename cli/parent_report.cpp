#include "parent_report.h"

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

void sendResult(const QJsonObject &report)
{
    send({{"kind", "result"}, {"exitCode", report.value("exitCode")}, {"report", report}});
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

CommandRecord CommandRecord::fromJson(const QJsonObject &report)
{
    CommandRecord record;
    // A read gives its figures at the top; a verify its comparison, a write its read-back, and
    // after an erase for a range, the range's part of it on its own: always the range's.
    QJsonObject figures = report;
    for (const char *key : {"comparison", "readBack", "rangeReadBack"})
        if (report.value(key).isObject())
            figures = report.value(key).toObject();
    if (figures.contains("chipChecksum"))
        record.chipChecksum = static_cast<quint8>(figures.value("chipChecksum").toInt());
    if (figures.contains("fileChecksum"))
        record.fileChecksum = static_cast<quint8>(figures.value("fileChecksum").toInt());
    if (figures.contains("chipCrc32"))
        record.chipCrc32 = static_cast<quint32>(figures.value("chipCrc32").toInteger());
    return record;
}
