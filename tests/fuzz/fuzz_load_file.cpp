// The load-file reader: format detection, Intel HEX, S-record and raw binary.
#include "fuzz_check.h"
#include "load_file.h"

namespace {

// The reader's lines: the parts between line feeds, the empty one after a last line feed
// not counted.
int lineCount(const QByteArray &content)
{
    const int feeds = static_cast<int>(content.count('\n'));
    return content.endsWith('\n') ? feeds : feeds + 1;
}

void checkRefused(const LoadResult &result, const QByteArray &content)
{
    fuzz::require(result.image.size() == 0, "a refused file gives no image");
    fuzz::require(result.error->line >= 0 && result.error->line <= lineCount(content),
                  "a refused file's line number lies within the file");
    fuzz::require(!result.error->detail.isEmpty(), "a refusal says what is wrong");
}

// What a writer makes of an accepted image reads back as that image, at the same range.
void checkWrittenBack(const LoadResult &result, LoadFormat format)
{
    const QByteArray written = writeLoadFile(result.image, format);
    fuzz::require(detectLoadFormat(written) == format, "a written file is told as its format");
    const LoadResult again = readLoadFile(written, result.range, format, RangeLength::Fixed);
    fuzz::require(again.ok(), "a written file is accepted");
    fuzz::require(again.range == result.range, "a written file covers the same range");
    fuzz::require(again.image == result.image, "a written file reads back as the same image");
}

// Every data record of an accepted record file, read on its own, finds its bytes in the
// image: so no two records gave one address two values. Only for files whose addresses are
// those of their records (no type 02 or 04 base), up to the end record.
void checkEveryRecordPlaced(const LoadResult &result, const QByteArray &content)
{
    const QByteArray byteOrderMark("\xEF\xBB\xBF");
    for (QByteArray text : content.split('\n')) {
        if (text.startsWith(byteOrderMark))
            text = text.mid(byteOrderMark.size());
        text = text.trimmed();
        qint64 address = 0;
        QByteArray data;
        if (result.format == LoadFormat::IntelHex && text.startsWith(':')) {
            const QByteArray bytes = QByteArray::fromHex(text.mid(1));
            const int type = bytes.size() > 3 ? static_cast<unsigned char>(bytes[3]) : -1;
            if (type == 1)
                return;
            if (type == 2 || type == 4)
                return;
            if (type != 0)
                continue;
            address =
                static_cast<unsigned char>(bytes[1]) << 8 | static_cast<unsigned char>(bytes[2]);
            data = bytes.mid(4, static_cast<unsigned char>(bytes[0]));
        } else if (result.format == LoadFormat::SRecord && text.size() > 1 &&
                   (text[0] == 'S' || text[0] == 's')) {
            const int type = text[1] - '0';
            if (type >= 7 && type <= 9)
                return;
            if (type < 1 || type > 3)
                continue;
            const QByteArray bytes = QByteArray::fromHex(text.mid(2));
            const int addressBytes = type + 1;
            for (int i = 0; i < addressBytes; ++i)
                address = address << 8 | static_cast<unsigned char>(bytes[1 + i]);
            data = bytes.mid(1 + addressBytes, bytes.size() - addressBytes - 2);
        } else {
            continue;
        }
        for (qsizetype i = 0; i < data.size(); ++i)
            fuzz::require(result.image.has(address + i) && result.image.at(address + i) == data[i],
                          "every data record's bytes are in the image");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    // Bits 0-1: the format forced, if any; bit 2: the range's length from the data; bits 3-6:
    // the bank the range starts at; bit 7: up to the chip's end rather than one bank.
    const std::uint8_t choice = input.byte();
    const QByteArray content(input.rest(), static_cast<qsizetype>(input.restSize()));
    std::optional<LoadFormat> forced;
    if ((choice & 3) != 0)
        forced = static_cast<LoadFormat>((choice & 3) - 1);
    const RangeLength rangeLength = (choice & 4) ? RangeLength::FromData : RangeLength::Fixed;
    ChipRange range;
    range.base = ((choice >> 3) & 0xF) * protocol::bankSize;
    range.length = (choice & 0x80) ? protocol::chipSize - range.base : protocol::bankSize;

    const LoadResult result = readLoadFile(content, range, forced, rangeLength);
    if (forced)
        fuzz::require(result.format == *forced, "a forced format is the one read");
    else
        fuzz::require(result.format == detectLoadFormat(content),
                      "the format read is the one detected");
    if (!result.ok()) {
        checkRefused(result, content);
        fuzz::require(forced || result.error->kind != LoadErrorKind::WrongFormat,
                      "only a forced format can be the wrong one");
        return 0;
    }

    fuzz::require(result.range.base == range.base, "the range starts where it was asked to");
    fuzz::require(result.range.length > 0 && result.range.end() <= protocol::chipSize,
                  "the range lies on the chip");
    if (rangeLength == RangeLength::Fixed)
        fuzz::require(result.range.length == range.length, "a fixed range keeps its length");
    fuzz::require(result.image.size() == result.range.length, "the image covers its range");
    fuzz::require(!result.image.isEmpty(), "an accepted file gives data");
    if (result.format == LoadFormat::Binary) {
        fuzz::require(result.image.givenCount() == content.size(),
                      "a raw file gives one byte for each of its bytes");
        fuzz::require(result.image.filled(protocol::erasedByte).first(content.size()) == content,
                      "a raw file's bytes are the image's, from the range's start");
        return 0;
    }
    checkEveryRecordPlaced(result, content);
    checkWrittenBack(result, LoadFormat::IntelHex);
    checkWrittenBack(result, LoadFormat::SRecord);
    fuzz::require(writeLoadFile(result.image, LoadFormat::Binary) ==
                      result.image.filled(protocol::erasedByte),
                  "raw output is the image with its holes erased");
    return 0;
}
