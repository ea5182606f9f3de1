/*
 * Writes a command's results and messages to their streams and puts chip addresses, checksums,
 * failures and comparisons into words. Results go through out(), which looks at one file-wide
 * setting on each call; messages go to err() and into the JSON output as well, failures with a
 * kind besides. reportFailure and reportComparison build on these and on the small text helpers. A
 * reference taken from out() before sendResultsTo changes the target goes on writing to the old
 * one, so call out() afresh each time.
 */
#include "console.h"

#include "json_output.h"
#include "protocol.h"

#include <QIODevice>

#include <cstdio>

namespace {

ResultsTo resultsTo = ResultsTo::StandardOutput;

// Takes whatever is written and keeps none of it.
class NullDevice : public QIODevice
{
public:
    // A QIODevice refuses writes until it is open, so it opens itself on construction.
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Claims the full size as written, so the stream above sees no write error.
    qint64 writeData(const char *, qint64 size) override { return size; }
};

} // namespace

QTextStream &out()
{
    // Built on the first call and kept until exit. The null device stands before the stream on it,
    // so it is destroyed after it: the stream's destructor still flushes into its device.
    static QTextStream toStandardOutput(stdout);
    static NullDevice nothing;
    static QTextStream toNowhere(&nothing);
    switch (resultsTo) {
    case ResultsTo::StandardOutput:
        return toStandardOutput;
    case ResultsTo::StandardError:
        return err();
    case ResultsTo::Nowhere:
        break;
    }
    return toNowhere;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

void sendResultsTo(ResultsTo where)
{
    // Flushes the old target while out() still returns it; text left in its buffer would otherwise
    // come out later, after newer output.
    out().flush();
    resultsTo = where;
}

void message(const QString &text)
{
    // Where both streams end on one terminal, results written earlier must appear before this
    // message.
    out().flush();
    err() << QStringLiteral("grabador-cli: ") << text << Qt::endl;
    json().addMessage(text);
}

void failure(const QString &kind, const QString &text)
{
    json().setError(kind, text);
    message(text);
}

QString chipAddress(qint64 address)
{
    return QStringLiteral("%1 (%2)").arg(addressText(address)).arg(address);
}

QString checksumText(quint8 checksum)
{
    // Two digits at least: 5 gives "5 (0x05)".
    return QStringLiteral("%1 (0x%2)")
        .arg(checksum)
        .arg(QString::number(checksum, 16).toUpper().rightJustified(2, QChar('0')));
}

QString crcText(quint32 crc)
{
    constexpr int crcDigits = 8;
    // Leading zeros are kept: 0x1A2B gives "0x00001A2B".
    return QStringLiteral("0x") +
           QString::number(crc, 16).toUpper().rightJustified(crcDigits, QChar('0'));
}

namespace {

QString stepText(ImageResult::Step step)
{
    switch (step) {
    case ImageResult::Step::Read:
        return QStringLiteral("reading");
    case ImageResult::Step::Erase:
        return QStringLiteral("erasing the chip");
    case ImageResult::Step::Write:
        return QStringLiteral("writing");
    case ImageResult::Step::ReadBack:
        return QStringLiteral("reading back");
    }
    return {};
}

QString whereText(const ImageResult &result)
{
    switch (result.step) {
    case ImageResult::Step::Erase:
        return stepText(result.step);
    case ImageResult::Step::Write:
        return QStringLiteral("writing the block at %1, %2 of %3 bytes acknowledged")
            .arg(chipAddress(result.failedAddress))
            .arg(result.stepBytesDone)
            .arg(result.stepBytesTotal);
    case ImageResult::Step::Read:
    case ImageResult::Step::ReadBack:
        break;
    }
    // Both kinds of reading share this sentence and differ only in the step's name.
    return QStringLiteral("%1 the bank at %2, %3 of %4 bytes received")
        .arg(stepText(result.step), chipAddress(result.failedAddress))
        .arg(result.stepBytesDone)
        .arg(result.stepBytesTotal);
}

} // namespace

void reportFailure(const ImageResult &result)
{
    // A result without an error prints nothing.
    const QString kind = errorKind::of(result.error);
    switch (result.error) {
    case ChipError::None:
        return;
    case ChipError::TimedOut:
        failure(kind, QStringLiteral("the programmer stopped answering (time-out) while %1")
                          .arg(whereText(result)));
        return;
    case ChipError::LinkLost:
        failure(kind, QStringLiteral("the link to the programmer was lost (unplugged?) while %1")
                          .arg(whereText(result)));
        return;
    case ChipError::NotFound:
    case ChipError::NotConnected:
        // Both texts go in by one arg() call, so a percent sign in the detail is not taken for a
        // placeholder.
        failure(kind, QStringLiteral("the programmer's port could not be used again while %1: %2")
                          .arg(whereText(result), result.detail));
        return;
    case ChipError::BadInput:
    case ChipError::FileError:
        failure(kind, result.detail);
        return;
    }
}

void reportComparison(const VerifyReport &report, const QString &key)
{
    json().set(key, jsonOf(report));
    out() << QStringLiteral("bytes compared: %1\n").arg(report.bytesCompared);
    out() << QStringLiteral("chip checksum: %1, CRC-32 %2\n")
                 .arg(checksumText(report.chipChecksum), crcText(report.chipCrc));
    out() << QStringLiteral("file checksum: %1, CRC-32 %2\n")
                 .arg(checksumText(report.fileChecksum), crcText(report.fileCrc));
    out() << QStringLiteral("differing bytes: %1\n").arg(report.differingBytes);
    if (!report.identical()) {
        out() << QStringLiteral("first differences:\n");
        for (const ByteDifference &difference : report.firstDifferences)
            out() << QStringLiteral("  %1\n").arg(difference.text());
        out() << QStringLiteral("differing ranges:\n");
        for (const AddressRun &run : report.differingRuns)
            out() << QStringLiteral("  %1\n").arg(run.text());
        if (report.moreRuns > 0)
            out() << QStringLiteral("  and %1 more\n").arg(report.moreRuns);
    }
    // For example, the chip holds 0x00 where the file has 0x01.
    if (report.bytesNeedingErase > 0)
        out() << QStringLiteral("%1 of the differing bytes need a bit set that the chip holds at "
                                "0: the chip was probably not erased before it was written\n")
                     .arg(report.bytesNeedingErase);
    out().flush();
}
