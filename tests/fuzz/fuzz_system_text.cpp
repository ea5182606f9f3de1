// The readers of sysfs and /proc text: a file's first line, read from the file or from its
// bytes alike, is one trimmed line that nothing after its line feed changes; a latency timer
// is a number exactly when its text is one; a tty driver's type is a field of its list.
#include "fuzz_check.h"
#include "port_inspection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// One file, written again for every input, on a memory file system when there is one: ext4
// sends a file written again after its truncation to the disk as it closes (against losing
// it in a crash), and a run cost 1.5 ms instead of 0.1.
QString scratchFile()
{
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm/grabador-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/grabador-fuzz-XXXXXX");
    static QTemporaryDir folder(base);
    return folder.filePath(QStringLiteral("attribute"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString line = portinspection::firstLineOf(content);
    fuzz::require(line == line.trimmed(), "the first line is trimmed");
    fuzz::require(!line.contains(QChar('\n')), "the first line is one line");
    const qsizetype lineFeed = content.indexOf('\n');
    if (lineFeed >= 0)
        fuzz::require(portinspection::firstLineOf(content.first(lineFeed + 1) + "\nmore\n") == line,
                      "what follows the first line changes nothing");

    QFile file(scratchFile());
    fuzz::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                      file.write(content) == content.size(),
                  "the scratch file can be written");
    file.close();
    fuzz::require(portinspection::readFirstLine(file.fileName()) == line,
                  "a file's first line is its content's");

    // Qt's number reading stops at a zero byte, which no sysfs attribute holds.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    const QString digits = line.section(QChar(0), 0, 0).trimmed();
    const std::optional<int> latency = portinspection::latencyTimerOf(line);
    if (!number.match(digits).hasMatch())
        fuzz::require(!latency, "only a number is a latency");
    else if (latency)
        fuzz::require(*latency == digits.toLongLong(), "a latency is the number its text says");

    // /proc/tty/drivers: a type found is one field of a line of the text.
    const unsigned int major = size > 0 ? data[0] : 0;
    const unsigned int minor = size > 1 ? data[1] : 0;
    const QString type = portinspection::ttyDriverTypeIn(content, major, minor);
    if (!type.isEmpty()) {
        fuzz::require(!type.contains(QChar(' ')) && !type.contains(QChar('\n')),
                      "a driver's type is one field");
        fuzz::require(QString::fromLocal8Bit(content).contains(type),
                      "a driver's type is in the list");
    }
    return 0;
}
