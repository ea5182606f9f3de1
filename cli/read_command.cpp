/*
 * Reads a range of the chip and saves it to a file or to standard output in the chosen load
 * format. readCommand() gives readChip() to runOnSession(); readChip() settles the target and
 * format, opens the session, reads, converts and saves. It fills a ReadResult on the way, and
 * resultJson() and printResultText() report from that. The image reaches the target only after the
 * whole range has been read, so a failed read leaves no partial output.
 */
#include "command_result.h"
#include "command_table.h"
#include "english_texts.h"
#include "image_file.h"
#include "image_input.h"
#include "json_output.h"
#include "load_file.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The image on standard output; false, with a message, when it did not all get there.
bool writeStandardOutput(const QByteArray &bytes)
{
    // A reader that goes away gives an error here to report, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    const size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // fwrite() may only have filled the buffer, so an error such as a full disk can first show at
    // the flush. The message can then give a full count beside the error.
    if (written != static_cast<size_t>(bytes.size()) || std::fflush(stdout) != 0) {
        failure(errorKind::fileError, QStringLiteral("standard output took %1 of %2 bytes: %3")
                                          .arg(written)
                                          .arg(bytes.size())
                                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

// Filled in stages as readChip() advances. written is set last, so once it is true the range,
// target, format, size and image are all there; the reporting functions test it before they use
// the image.
struct ReadResult : CommandResult
{
    std::optional<ChipRange> range; // once the target is known to be writable
    QString target;                 // the file's name, or "standard output"
    LoadFormat format = LoadFormat::Binary;
    // Once the image is written:
    qint64 fileBytes = 0;
    QByteArray image;
    bool written = false;
};

QJsonObject resultJson(const Invocation &invocation, const ReadResult &result)
{
    QJsonObject object = commonJson(result);
    if (result.range)
        object.insert(QStringLiteral("range"), jsonOf(*result.range));
    if (!result.written)
        return object;
    object.insert(QStringLiteral("output"),
                  QJsonObject{{QStringLiteral("name"), result.target},
                              {QStringLiteral("format"), loadFormatName(result.format)},
                              {QStringLiteral("bytes"), result.fileBytes}});
    // The checksum and CRC cover the chip's bytes, not the encoded file, so the same image gives
    // the same values in any format.
    object.insert(QStringLiteral("chipChecksum"), imageChecksum(result.image));
    // A 32-bit CRC can be larger than an int holds, and QJsonValue has no unsigned constructor;
    // qint64 keeps the value positive.
    object.insert(QStringLiteral("chipCrc32"), static_cast<qint64>(crc32(result.image)));
    if (invocation.map)
        object.insert(QStringLiteral("map"), jsonOf(ChipMap::of(result.range->base, result.image)));
    return object;
}

void printResultText(const Invocation &invocation, const ReadResult &result)
{
    if (!result.written)
        return;
    // Safe to dereference because written implies a range. The end is exclusive, hence the - 1
    // below: base 0x10000 with length 0x4000 ends at 0x14000 and prints 0x13FFF as its last
    // address.
    const ChipRange &range = *result.range;
    out() << QStringLiteral("read %1 bytes from %2 to %3 into %4 (%5)\n")
                 .arg(result.image.size())
                 .arg(chipAddress(range.base), chipAddress(range.end() - 1), result.target,
                      loadFormatName(result.format));
    out() << QStringLiteral("%1 checksum: %2, CRC-32 %3\n")
                 .arg(invocation.regionName(), checksumText(imageChecksum(result.image)),
                      crcText(crc32(result.image)));
    out().flush();
    drawMap(invocation, ChipMap::of(range.base, result.image));
}

ExitCode readChip(const Invocation &invocation, Session &session, ReadResult &result)
{
    const bool toStandardOutput = invocation.outputIsStandardOutput();
    // Tested before the port is opened, so an output that can't be written is refused without a
    // read of the chip.
    if (!toStandardOutput && !outputWritable(invocation.output))
        return ExitCode::Refused;
    // An explicit format wins; otherwise standard output gets binary, and a named file the format
    // its name suggests.
    result.format = invocation.format.value_or(
        toStandardOutput ? LoadFormat::Binary : loadFormatForFileName(invocation.output));
    // The image has standard output to itself.
    if (toStandardOutput)
        sendResultsTo(ResultsTo::StandardError);
    result.range = invocation.range.range;
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult read = session.readRange(*result.range);
    // Copied before the outcome is tested, so a read that failed still reports the banks it got
    // through.
    result.banksRead = read.banksRead;
    result.target = toStandardOutput ? QStringLiteral("standard output") : invocation.output;
    if (!read.ok()) {
        // readRange() has already reported the failure itself; this only adds what it means for
        // the output and the chip.
        message(QStringLiteral("nothing written to %1; the chip is unchanged").arg(result.target));
        return exitCodeFor(read.error);
    }
    // A record file's addresses count from the range's start, as a load file's do.
    const QByteArray file = writeLoadFile(SparseImage::whole(read.image), result.format);
    // Only now, with every byte in, does the file appear, whole.
    if (toStandardOutput) {
        if (!writeStandardOutput(file))
            return ExitCode::Refused;
    } else if (const FileError failed = saveImageFile(invocation.output, file); !failed.ok()) {
        failure(errorKind::fileError, describeFileError(failed));
        return ExitCode::Refused;
    }
    // The size as encoded, which for a record format differs from the number of chip bytes in
    // image.
    result.fileBytes = file.size();
    result.image = read.image;
    result.written = true;
    return ExitCode::Success;
}

} // namespace

ExitCode readCommand(const Invocation &invocation)
{
    return runOnSession(invocation, readChip);
}
