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
    if (written != static_cast<size_t>(bytes.size()) || std::fflush(stdout) != 0) {
        failure(errorKind::fileError, QStringLiteral("standard output took %1 of %2 bytes: %3")
                                          .arg(written)
                                          .arg(bytes.size())
                                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

} // namespace

ExitCode readCommand(const Invocation &invocation)
{
    const bool toStandardOutput = invocation.outputIsStandardOutput();
    if (!toStandardOutput && !outputWritable(invocation.output))
        return ExitCode::Refused;
    const LoadFormat format = invocation.format.value_or(
        toStandardOutput ? LoadFormat::Binary : loadFormatForFileName(invocation.output));
    // The image has standard output to itself.
    if (toStandardOutput)
        sendResultsTo(ResultsTo::StandardError);
    const ChipRange &range = invocation.range.range;
    json().set(QStringLiteral("range"), jsonOf(range));
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult result = session.readRange(range);
    const QString target = toStandardOutput ? QStringLiteral("standard output") : invocation.output;
    if (!result.ok()) {
        message(QStringLiteral("nothing written to %1; the chip is unchanged").arg(target));
        return exitCodeFor(result.error);
    }
    // A record file's addresses count from the range's start, as a load file's do.
    const QByteArray file = writeLoadFile(SparseImage::whole(result.image), format);
    // Only now, with every byte in, does the file appear, whole.
    if (toStandardOutput) {
        if (!writeStandardOutput(file))
            return ExitCode::Refused;
    } else if (const FileError failed = saveImageFile(invocation.output, file); !failed.ok()) {
        failure(errorKind::fileError, describeFileError(failed));
        return ExitCode::Refused;
    }
    const quint8 checksum = imageChecksum(result.image);
    const quint32 crc = crc32(result.image);
    json().set(QStringLiteral("output"),
               QJsonObject{{QStringLiteral("name"), target},
                           {QStringLiteral("format"), loadFormatName(format)},
                           {QStringLiteral("bytes"), file.size()}});
    json().set(QStringLiteral("chipChecksum"), checksum);
    json().set(QStringLiteral("chipCrc32"), static_cast<qint64>(crc));
    out() << QStringLiteral("read %1 bytes from %2 to %3 into %4 (%5)\n")
                 .arg(result.image.size())
                 .arg(chipAddress(range.base), chipAddress(range.end() - 1), target,
                      loadFormatName(format));
    out() << QStringLiteral("%1 checksum: %2, CRC-32 %3\n")
                 .arg(invocation.regionName(), checksumText(checksum), crcText(crc));
    out().flush();
    showMap(invocation, ChipMap::of(range.base, result.image));
    return ExitCode::Success;
}
