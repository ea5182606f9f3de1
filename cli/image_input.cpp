#include "image_input.h"

#include "english_texts.h"
#include "json_output.h"
#include "output_streams.h"
#include "protocol.h"

#include <QFile>

#include <cstdio>

namespace {

// Far more than any image of the chip in any of the formats; a larger input is a mistake, not
// something to hold in memory.
constexpr qint64 largestInput = 16 * 1024 * 1024;

std::optional<QByteArray> readInput(const Invocation &invocation)
{
    const auto tooLarge = [](const QString &name) {
        failure(errorKind::badFile,
                QStringLiteral("%1 is larger than %2 bytes: too large to be an image of the chip")
                    .arg(name)
                    .arg(largestInput));
    };
    if (invocation.fileIsStandardInput()) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            failure(errorKind::badFile,
                    QStringLiteral("cannot read standard input: %1").arg(input.errorString()));
            return std::nullopt;
        }
        const QByteArray content = input.read(largestInput + 1);
        if (content.size() > largestInput) {
            tooLarge(QStringLiteral("standard input"));
            return std::nullopt;
        }
        return content;
    }
    // Only a regular file: a pipe or a device named by mistake is never opened.
    const ImageRead read = readImageFile(invocation.file, largestInput, ImageFit::UpTo);
    if (read.error.kind == FileError::Kind::WrongSize) {
        tooLarge(invocation.file);
        return std::nullopt;
    }
    if (!read.ok()) {
        failure(errorKind::badFile, describeFileError(read.error));
        return std::nullopt;
    }
    return read.bytes;
}

// A fault in what a record file looks like, which a raw image read as one would give.
bool isRecordSyntaxError(LoadErrorKind kind)
{
    switch (kind) {
    case LoadErrorKind::NotARecord:
    case LoadErrorKind::NonHexCharacter:
    case LoadErrorKind::BadLength:
    case LoadErrorKind::BadChecksum:
    case LoadErrorKind::UnknownRecordType:
    case LoadErrorKind::RecordAfterEnd:
    case LoadErrorKind::MissingEndRecord:
    case LoadErrorKind::NonZeroAddress:
        return true;
    case LoadErrorKind::WrongFormat:
    case LoadErrorKind::BadCount:
    case LoadErrorKind::ConflictingData:
    case LoadErrorKind::PastChipEnd:
    case LoadErrorKind::PastRangeEnd:
    case LoadErrorKind::NoData:
        break;
    }
    return false;
}

} // namespace

QString fileNameOf(const Invocation &invocation)
{
    return invocation.fileIsStandardInput() ? QStringLiteral("standard input") : invocation.file;
}

std::optional<LoadResult> loadImage(const Invocation &invocation)
{
    const std::optional<QByteArray> content = readInput(invocation);
    if (!content)
        return std::nullopt;
    const QString name = fileNameOf(invocation);
    const ChipRange &range = invocation.range.range;
    // The whole chip and a bank are fixed; an offset alone runs as far as the file's data.
    const bool fixed = invocation.range.lengthGiven || !invocation.rangeOptions.offset;
    // A raw file of another size than its bank or the chip.
    const auto refuseSize = [&](qint64 size, const QString &hint) {
        failure(errorKind::badFile,
                QStringLiteral("%1 is %2 bytes; %3 is exactly %4 bytes%5")
                    .arg(name)
                    .arg(size)
                    .arg(invocation.rangeOptions.bank ? QStringLiteral("a bank")
                                                      : QStringLiteral("the chip"))
                    .arg(range.length)
                    .arg(hint));
    };
    const LoadFormat format = invocation.format.value_or(detectLoadFormat(*content));
    if (format == LoadFormat::Binary && fixed && content->size() > range.length) {
        refuseSize(content->size(), {});
        return std::nullopt;
    }

    LoadResult loaded = readLoadFile(*content, range, invocation.format,
                                     fixed ? RangeLength::Fixed : RangeLength::FromData);
    if (!loaded.ok()) {
        QString text = QStringLiteral("%1: %2").arg(name, loaded.error->message());
        // A raw image that happens to begin like a record file is read as one. A file of text
        // is no raw image of a chip: it is told what is wrong with it, not to go on raw.
        if (!invocation.format && loaded.format != LoadFormat::Binary &&
            isRecordSyntaxError(loaded.error->kind) && !isPlainText(*content))
            text += QStringLiteral(" (read as %1; if it is a raw image, give --format bin)")
                        .arg(loadFormatName(loaded.format));
        failure(errorKind::badFile, text);
        return std::nullopt;
    }
    if (loaded.format == LoadFormat::Binary && loaded.image.givenCount() < loaded.range.length) {
        if (!invocation.pad) {
            refuseSize(loaded.image.givenCount(),
                       QStringLiteral(" (--pad fills a shorter file up with 0xFF)"));
            return std::nullopt;
        }
        loaded.image = SparseImage::whole(loaded.image.filled(protocol::erasedByte));
    }
    for (const LoadWarning &warning : loaded.warnings)
        message(QStringLiteral("%1: warning: %2").arg(name, warning.message()));
    return loaded;
}

QJsonObject fileJson(const Invocation &invocation, const LoadResult &file)
{
    return {{QStringLiteral("name"), fileNameOf(invocation)},
            {QStringLiteral("format"), loadFormatName(file.format)},
            {QStringLiteral("bytesGiven"), file.image.givenCount()}};
}

bool outputWritable(const QString &path)
{
    if (const FileError refused = checkSaveTarget(path); !refused.ok()) {
        failure(errorKind::fileError, describeFileError(refused));
        return false;
    }
    return true;
}
