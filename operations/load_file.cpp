/*
 * Turns the bytes of a load file into a sparse chip image and writes such an image back, as raw
 * binary, Intel HEX or S-records. On the way in, readLoadFile settles the format from the content
 * and the caller's choice, then hands over to readBinary or readRecords. The latter cleans the
 * text, splits it into numbered lines and passes each line that isn't blank to its format's line
 * reader, which keeps a small state between lines and places data bytes through one ImageBuilder.
 * The first error ends the read, and a line number travels with it into the message. On the way
 * out, the two record writers share forEachRecord, which cuts the image's runs into short records.
 */
#include "load_file.h"

#include <QFileInfo>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Besides cutting sums to 8 bits, this mask undoes the sign a char may carry when it is widened to
// int.
constexpr int byteMask = 0xFF;
constexpr int bitsPerByte = 8;
constexpr int recordDataBytes = 32; // a data record written holds one chip block at most
// Used both ways: reading wraps a type-02 address at this size, and writing takes the 16-bit
// offset of an address modulo it.
constexpr qint64 segmentSize = 0x10000;
constexpr int paragraphShift = 4; // a type-02 segment counts 16-byte paragraphs
constexpr int upperShift = 16;    // a type-04 record gives address bits 16 to 31

// Intel HEX: a length byte, two address bytes and a type before the data, a checksum after.
constexpr int hexHeaderBytes = 4;
// Also the size of the shortest whole record, one without data: the end record is 00 00 00 01 FF,
// five bytes.
constexpr int hexOverheadBytes = hexHeaderBytes + 1;
// Unscoped and based on int, so that a type byte read from a file, which may be none of these, can
// be compared with them and switched on directly.
enum HexType : int
{
    HexData = 0,
    HexEnd = 1,
    HexSegment = 2,
    HexStartSegment = 3,
    HexLinear = 4,
    HexStartLinear = 5,
};
constexpr int hexAddressRecordBytes = 2; // the data of a 02 or 04 record
constexpr int hexStartRecordBytes = 4;   // the data of a 03 or 05 record

// S-record: a count byte, then the address, the data and a checksum.
constexpr int srecordMaxCount16 = 0xFFFF;
// These limits are compared with an image's extent, which is a length and not a last address:
// 0x10000 bytes end at 0xFFFF and still fit a two-byte address.
constexpr qint64 srecord16BitLimit = 0x10000;
constexpr qint64 srecord24BitLimit = 0x1000000;

// One line of a record file, trimmed, with what an error message needs to point back into the file
// as the user sees it.
struct Line
{
    // Counted from 1, blank lines included; errors use 0 to say that no one line is at fault.
    int number = 0;
    QByteArray text;      // without its line end or the white space around it
    qsizetype indent = 0; // the white space before text
};

// The carriage return is in the set, so files with CR LF line ends need no handling of their own.
// The line feed is not, because it separates lines; callers that look at whole files test it
// themselves.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Trims both ends and remembers how much went from the front: "  :00" gives the text ":00" and an
// indent of 2. For a blank line the second loop stops at first, so the text is empty and the
// indices never cross.
Line lineOf(int number, const QByteArray &raw)
{
    qsizetype first = 0;
    while (first < raw.size() && isBlank(raw[first]))
        ++first;
    qsizetype end = raw.size();
    while (end > first && isBlank(raw[end - 1]))
        --end;
    return {number, raw.mid(first, end - first), first};
}

// Blank lines stay in the list, so that the numbers agree with an editor's. "a\n" splits into "a"
// and an empty part, which makes one line; empty content makes none.
QList<Line> linesOf(const QByteArray &content)
{
    QList<Line> lines;
    const QList<QByteArray> parts = content.split('\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The line end after the last line is no line of its own.
        if (i == parts.size() - 1 && parts[i].isEmpty())
            break;
        lines.append(lineOf(static_cast<int>(i + 1), parts[i]));
    }
    return lines;
}

// Stricter than isPlainText: a byte of 0x80 or above fails here whether char is signed (then it is
// below the first bound) or unsigned (then it is above the last).
bool isText(const QByteArray &text)
{
    constexpr char firstPrintable = ' ';
    constexpr char lastPrintable = '~';
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= firstPrintable && c <= lastPrintable) || c == '\t';
    });
}

bool isHexDigit(char c)
{
    // The cast matters: isxdigit is undefined for a negative value other than EOF, which a plain
    // char from a binary file may well be.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool startsHex(const QByteArray &text)
{
    return text.startsWith(':');
}

// Takes a lower-case s too, and checks that the second character is a digit, which the reader
// relies on when it turns that character into the record type.
bool startsSRecord(const QByteArray &text)
{
    return text.size() >= 2 && (text[0] == 'S' || text[0] == 's') && text[1] >= '0' &&
           text[1] <= '9';
}

// The format of the records that a line (without its white space) looks like one of.
std::optional<LoadFormat> recordFormatOf(const QByteArray &text)
{
    // One hex digit after the mark is enough. A damaged record is still recognised, so its reader
    // can report the bad line instead of the file being taken for a raw image.
    if (startsHex(text) && text.size() > 1 && isHexDigit(text[1]))
        return LoadFormat::IntelHex;
    if (startsSRecord(text) && text.size() > 2 && isHexDigit(text[2]))
        return LoadFormat::SRecord;
    return std::nullopt;
}

// The first line holding anything, when it is plain text.
std::optional<Line> firstTextLine(const QByteArray &content)
{
    // Walks from line end to line end and stops at the first line that holds anything, so a large
    // raw image need not be split into lines to be judged.
    qsizetype start = 0;
    for (int number = 1; start < content.size(); ++number) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        const Line line = lineOf(number, content.mid(start, end - start));
        if (!line.text.isEmpty()) {
            // Only the first line that isn't blank counts: if it has a byte that isn't text, later
            // lines are not tried here.
            if (!isText(line.text))
                return std::nullopt;
            return line;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A file that Windows editors saved as "Unicode" is UTF-16 after its byte-order mark: its
// records are the same text in UTF-8. Content that is not valid UTF-16 (a raw image may well
// begin with 0xFF 0xFE) is left as it is.
std::optional<QByteArray> utf8FromUtf16(const QByteArray &content)
{
    const std::optional<QStringConverter::Encoding> encoding =
        QStringConverter::encodingForData(content);
    // The mark may also name another encoding, such as UTF-8, which recordText handles, or UTF-32.
    // For those, and where there is no mark, the content is not converted.
    if (encoding != QStringConverter::Utf16LE && encoding != QStringConverter::Utf16BE)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error at once, rather than something kept
    // for a next call that doesn't come.
    QStringDecoder decode(*encoding, QStringDecoder::Flag::Stateless);
    const QString text = decode(content);
    if (decode.hasError() || content.size() % 2 != 0)
        return std::nullopt;
    return text.toUtf8();
}

// The text that a record file's lines are read from: editors on some systems put a byte-order
// mark first (or save UTF-16), DOS tools end a text file with Ctrl-Z. Neither is data.
QByteArray recordText(const QByteArray &content)
{
    constexpr char endOfFileMark = '\x1A';
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    // UTF-16 is tried first. If the content isn't that, a UTF-8 mark is cut off; left in place, it
    // would stand before the first ':' or 'S' and hide the first record.
    QByteArray text = utf8FromUtf16(content).value_or(
        content.startsWith(byteOrderMark) ? content.mid(byteOrderMark.size()) : content);
    // Takes off a whole row of trailing marks, but only at the very end: one followed by a line
    // end stays in the text.
    while (text.endsWith(endOfFileMark))
        text.chop(1);
    return text;
}

// True for empty text as well, so the caller must look at the content itself to tell an empty file
// from one of white space.
bool isBlankText(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || isBlank(c); });
}

// Two digits at least, with the prefix added after the change to upper case, so 10 gives "0x0A". A
// char passed as a negative int, such as -23, comes out as its byte, "0xE9".
QString byteText(int value)
{
    constexpr int hexBase = 16;
    return QLatin1String("0x") +
           QString::number(value & byteMask, hexBase).toUpper().rightJustified(2, u'0');
}

LoadError errorAt(LoadErrorKind kind, int line, const QString &detail)
{
    return {kind, line, detail};
}

// The bytes that the hex digits from column first of line spell.
std::optional<LoadError> decodeHex(const Line &line, qsizetype first, QByteArray &bytes)
{
    const QByteArray digits = line.text.mid(first);
    // Every digit is checked before the conversion because QByteArray::fromHex skips characters
    // that aren't hex, which would shift the following digits and yield wrong bytes without an
    // error.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (!isHexDigit(digits[i])) {
            const QString shown = std::isprint(static_cast<unsigned char>(digits[i]))
                                      ? QStringLiteral("'%1'").arg(QLatin1Char(digits[i]))
                                      : byteText(digits[i]);
            // The column counts from 1 in the line as it stands in the file. For "  :0G" the
            // indent is 2, first is 1 and i is 1, which makes column 5, where the G is.
            return errorAt(LoadErrorKind::NonHexCharacter, line.number,
                           QStringLiteral("non-hex character %1 at column %2")
                               .arg(shown)
                               .arg(line.indent + first + i + 1));
        }
    }
    // Two digits make a byte, so an odd number means that a digit was lost or added somewhere, and
    // no pairing of the rest can be relied on.
    if (digits.size() % 2 != 0)
        return errorAt(
            LoadErrorKind::BadLength, line.number,
            QStringLiteral("the record has an odd number of hex digits (%1)").arg(digits.size()));
    bytes = QByteArray::fromHex(digits);
    return std::nullopt;
}

// Goes through unsigned char so that bytes from 0x80 up give 128 to 255, not negative numbers that
// would spoil sums and addresses.
int byteAt(const QByteArray &bytes, qsizetype i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// The caller must have checked that first + count bytes are there. The bytes 01 02 give 0x0102;
// the longest field read here, four bytes, fits a qint64 without touching its sign.
qint64 bigEndian(const QByteArray &bytes, qsizetype first, int count)
{
    qint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << bitsPerByte) | byteAt(bytes, first + i);
    return value;
}

// Adds the first count bytes modulo 256. Readers pass one less than the record's size to leave out
// its checksum; writers pass the whole record because the checksum isn't appended yet.
int byteSum(const QByteArray &bytes, qsizetype count)
{
    int sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += byteAt(bytes, i);
    return sum & byteMask;
}

// Collects the data of a record file into the image, with the checks every format shares.
class ImageBuilder
{
public:
    // With FromData the length isn't known until the file is read, so there is room up to the
    // chip's end and finish cuts it back. The range's base must lie within the chip, or the limit
    // would be negative. Members are initialised in the order they are declared, so m_limit must
    // stay ahead of m_image and m_lineOf, which take their size from it.
    ImageBuilder(const ChipRange &range, RangeLength rangeLength)
        : m_range(range),
          m_limit(rangeLength == RangeLength::Fixed ? range.length
                                                    : protocol::chipSize - range.base),
          m_image(m_limit), m_lineOf(static_cast<size_t>(m_limit), 0)
    {
    }

    // Addresses in the file count from the start of the range: with a base of 0x4000, address 0x10
    // is chip address 0x4010. The address must not be negative, which holds for those the line
    // readers build from unsigned fields.
    std::optional<LoadError> place(qint64 address, char value, int line)
    {
        // Tested before the range's own limit, so data past both is reported as past the chip,
        // which no longer range could cure.
        if (m_range.base + address >= protocol::chipSize)
            return errorAt(LoadErrorKind::PastChipEnd, line,
                           QStringLiteral("data at %1 (chip address %2) is past the end of the "
                                          "chip (last address %3)")
                               .arg(addressText(address), addressText(m_range.base + address),
                                    addressText(protocol::chipSize - 1)));
        if (address >= m_limit)
            return errorAt(LoadErrorKind::PastRangeEnd, line,
                           QStringLiteral("data at %1 is past the end of the range (%2 bytes "
                                          "from %3)")
                               .arg(addressText(address))
                               .arg(m_limit)
                               .arg(addressText(m_range.base)));
        // The same value given twice for an address is accepted; only a different one is a
        // conflict. Without this the later record would silently win.
        if (m_image.has(address) && m_image.at(address) != value)
            return errorAt(
                LoadErrorKind::ConflictingData, line,
                QStringLiteral("address %1 is given %2 here and %3 by line %4")
                    .arg(addressText(address), byteText(value), byteText(m_image.at(address)))
                    .arg(m_lineOf[static_cast<size_t>(address)]));
        m_image.set(address, value);
        // A repeat of the same value moves this on, so a later conflict names the last line that
        // gave the value.
        m_lineOf[static_cast<size_t>(address)] = line;
        return std::nullopt;
    }

    // Call it once, after the last line: it moves the image out and leaves the builder spent.
    LoadResult finish(LoadFormat format, RangeLength rangeLength)
    {
        LoadResult result;
        result.format = format;
        // A file may be well formed and still reach this point, for instance with an end record
        // and nothing else.
        if (m_image.isEmpty()) {
            result.error =
                errorAt(LoadErrorKind::NoData, 0, QStringLiteral("the file holds no data"));
            return result;
        }
        result.range = m_range;
        // The range then ends after the last byte given: data at 0 and at 0x1F makes it 32 bytes
        // long, with the addresses between still counted in its length.
        if (rangeLength == RangeLength::FromData) {
            m_image.resize(m_image.extent());
            result.range.length = static_cast<qint32>(m_image.size());
        }
        result.image = std::move(m_image);
        return result;
    }

private:
    ChipRange m_range;
    // One past the last address that place takes, counted from the range's base.
    qint64 m_limit;
    SparseImage m_image;
    std::vector<int> m_lineOf; // the line that gave each address its value
};

LoadResult failedWith(LoadFormat format, const LoadError &error)
{
    LoadResult result;
    result.format = format;
    result.error = error;
    return result;
}

// Returns an error in every case; the optional type lets the line readers return it as it is.
std::optional<LoadError> afterEnd(const Line &line)
{
    return errorAt(LoadErrorKind::RecordAfterEnd, line.number,
                   QStringLiteral("a record after the end record"));
}

// Nothing when the size is right, so a line reader can return the result directly. The type is
// printed in two decimal digits, which read the same as hex for the types 01 to 05 checked here.
std::optional<LoadError> checkedLength(const Line &line, int type, int dataBytes, int wanted)
{
    if (dataBytes == wanted)
        return std::nullopt;
    return errorAt(LoadErrorKind::BadLength, line.number,
                   QStringLiteral("a type %1 record holds %2 data bytes, not %3")
                       .arg(type, 2, 10, QLatin1Char('0'))
                       .arg(dataBytes)
                       .arg(wanted));
}

struct HexState
{
    // Stays in force until the next 02 or 04 record. It starts at 0, so a file without such
    // records addresses the first 64 KiB.
    qint64 extendedBase = 0;
    bool segmented = false; // type 02: addresses wrap within the 64 KiB segment
    bool ended = false;

    // Nothing else in the format tells a whole file from one cut short.
    std::optional<LoadError> atEnd(int lastLine, QList<LoadWarning> &) const
    {
        // Unlike an S-record file, which gets a warning, a HEX file without its end record is
        // refused outright.
        if (ended)
            return std::nullopt;
        return errorAt(LoadErrorKind::MissingEndRecord, lastLine,
                       QStringLiteral("the file ends without an end record (type 01)"));
    }
};

QString hexTypeText(int type)
{
    return byteText(type).mid(2);
}

// The checks run in an order in which each relies on the ones before: the mark, the hex digits,
// the length, the checksum, and then the fields. Nothing reaches the state or the builder until
// the checksum has matched.
std::optional<LoadError> readHexLine(const Line &line, HexState &state, ImageBuilder &builder)
{
    if (state.ended)
        return afterEnd(line);
    if (!startsHex(line.text))
        return errorAt(LoadErrorKind::NotARecord, line.number,
                       QStringLiteral("not an Intel HEX record: it does not begin with ':'"));
    QByteArray bytes;
    if (auto error = decodeHex(line, 1, bytes))
        return error;
    // Makes sure that the header and checksum exist before any of them is read by index.
    if (bytes.size() < hexOverheadBytes)
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("the record is %1 bytes long; the shortest is %2")
                           .arg(bytes.size())
                           .arg(hexOverheadBytes));
    const int dataBytes = byteAt(bytes, 0);
    if (bytes.size() != dataBytes + hexOverheadBytes)
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("the record says %1 data bytes but holds %2")
                           .arg(dataBytes)
                           .arg(bytes.size() - hexOverheadBytes));
    const int given = byteAt(bytes, bytes.size() - 1);
    // The checksum brings the sum of all the record's bytes to 0 modulo 256. In ":020000040001F9"
    // the bytes before it add up to 0x07, and -0x07 cut to 8 bits is 0xF9.
    const int expected = (-byteSum(bytes, bytes.size() - 1)) & byteMask;
    if (given != expected)
        return errorAt(LoadErrorKind::BadChecksum, line.number,
                       QStringLiteral("bad checksum: the record gives %1, its bytes make %2")
                           .arg(byteText(given), byteText(expected)));
    const int type = byteAt(bytes, 3);
    const qint64 offset = bigEndian(bytes, 1, 2);
    constexpr int offsetDigits = 4;
    // The end record is left out of this rule, so any address field is accepted there.
    if (type >= HexSegment && type <= HexStartLinear && offset != 0)
        return errorAt(
            LoadErrorKind::NonZeroAddress, line.number,
            QStringLiteral("a type %1 record's address field must be 0000, not %2")
                .arg(hexTypeText(type),
                     QString::number(offset, 16).toUpper().rightJustified(offsetDigits, u'0')));
    switch (type) {
    case HexData:
        for (int i = 0; i < dataBytes; ++i) {
            // With a segment base of 0x10000 and an offset of 0xFFFF, the second byte wraps to
            // 0x10000; under a linear base of the same value it goes on to 0x20000.
            const qint64 address = state.segmented
                                       ? state.extendedBase + ((offset + i) % segmentSize)
                                       : state.extendedBase + offset + i;
            // Bytes of this record placed before the failing one stay in the builder. That does no
            // harm, since readRecords drops the builder on an error.
            if (auto error = builder.place(address, bytes[hexHeaderBytes + i], line.number))
                return error;
        }
        return std::nullopt;
    case HexEnd:
        state.ended = true;
        return checkedLength(line, type, dataBytes, 0);
    case HexSegment:
    case HexLinear:
        if (auto error = checkedLength(line, type, dataBytes, hexAddressRecordBytes))
            return error;
        // Must be set before the next statement, which picks its shift by it. The field 0x1000 in
        // a 02 record and 0x0001 in a 04 record both give a base of 0x10000.
        state.segmented = type == HexSegment;
        state.extendedBase = bigEndian(bytes, hexHeaderBytes, hexAddressRecordBytes)
                             << (state.segmented ? paragraphShift : upperShift);
        return std::nullopt;
    case HexStartSegment:
    case HexStartLinear:
        // Where a processor would start: nothing a chip image needs.
        return checkedLength(line, type, dataBytes, hexStartRecordBytes);
    default:
        return errorAt(LoadErrorKind::UnknownRecordType, line.number,
                       QStringLiteral("unknown Intel HEX record type %1").arg(hexTypeText(type)));
    }
}

// The address bytes of each S-record type; 0 for the reserved S4.
int sRecordAddressBytes(int type)
{
    // Indexed by the type, which must be 0 to 9. For a line read, startsSRecord has made sure of
    // that; the writers pass types they work out themselves.
    constexpr int addressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    return addressBytes[type];
}

struct SRecordState
{
    // Counts all data records since the start of the file, not since the last count record, and
    // includes those without data bytes.
    qint64 dataRecords = 0;
    bool counted = false; // no data record since a count record that matched
    bool ended = false;

    // srec_cat leaves the end record out when there is no start address to give; a count
    // after the last data record still shows that none went missing.
    std::optional<LoadError> atEnd(int lastLine, QList<LoadWarning> &warnings) const
    {
        if (!ended && !counted)
            warnings.append({LoadWarningKind::UnconfirmedEnd, lastLine,
                             QStringLiteral("the file ends without an end record (S7, S8 or S9) "
                                            "or a count record (S5 or S6), so a file cut short "
                                            "could not be told from a whole one")});
        return std::nullopt;
    }
};

// What a count or an end record's address field must be, in words: "2 bytes for S5 and 3
// for S6".
QString fieldSizesText(std::initializer_list<int> types)
{
    // Needs at least two types, as the last is joined with "and". The types 7, 8 and 9 give "4
    // bytes for S7, 3 for S8 and 2 for S9"; the word "bytes" goes with the first size alone.
    QStringList sizes;
    for (const int type : types)
        sizes << QStringLiteral("%1%2 for S%3")
                     .arg(sRecordAddressBytes(type))
                     .arg(sizes.isEmpty() ? QStringLiteral(" bytes") : QString())
                     .arg(type);
    const QString last = sizes.takeLast();
    return sizes.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

std::optional<LoadError> readSRecordLine(const Line &line, SRecordState &state,
                                         ImageBuilder &builder)
{
    if (state.ended)
        return afterEnd(line);
    if (!startsSRecord(line.text))
        return errorAt(LoadErrorKind::NotARecord, line.number,
                       QStringLiteral("not an S-record: it does not begin with 'S' and a digit"));
    const int type = line.text[1] - '0';
    const int addressBytes = sRecordAddressBytes(type);
    if (addressBytes == 0)
        return errorAt(LoadErrorKind::UnknownRecordType, line.number,
                       QStringLiteral("unknown S-record type S%1").arg(type));
    QByteArray bytes;
    if (auto error = decodeHex(line, 2, bytes))
        return error;
    if (bytes.isEmpty())
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("the record has no count byte"));
    const int count = byteAt(bytes, 0);
    // The count byte covers all that follows it, checksum included, but not itself.
    if (bytes.size() != count + 1)
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("the record says %1 bytes follow its count but holds %2")
                           .arg(count)
                           .arg(bytes.size() - 1));
    // A count or an end record is its address field alone.
    const bool isCount = type == 5 || type == 6;
    const bool isEnd = type >= 7;
    // A count of 0 is let through to the next check, because the field size shown here, count - 1,
    // would come out as -1.
    if ((isCount || isEnd) && count > 0 && count != addressBytes + 1)
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("%1 record's field is %2; this S%3 record's is %4")
                           .arg(isCount ? QStringLiteral("a count") : QStringLiteral("an end"),
                                isCount ? fieldSizesText({5, 6}) : fieldSizesText({7, 8, 9}))
                           .arg(type)
                           .arg(count - 1));
    // From here on the address and the checksum are known to be present, and dataBytes below can't
    // be negative.
    if (count < addressBytes + 1)
        return errorAt(LoadErrorKind::BadLength, line.number,
                       QStringLiteral("an S%1 record needs at least %2 bytes after its count, "
                                      "not %3")
                           .arg(type)
                           .arg(addressBytes + 1)
                           .arg(count));
    const int given = byteAt(bytes, bytes.size() - 1);
    // The ones' complement of the sum, where Intel HEX takes the two's complement: in "S9030000FC"
    // the bytes before the checksum add up to 0x03, whose complement is 0xFC.
    const int expected = ~byteSum(bytes, bytes.size() - 1) & byteMask;
    if (given != expected)
        return errorAt(LoadErrorKind::BadChecksum, line.number,
                       QStringLiteral("bad checksum: the record gives %1, its bytes make %2")
                           .arg(byteText(given), byteText(expected)));
    const qint64 address = bigEndian(bytes, 1, addressBytes);
    const int dataBytes = count - addressBytes - 1;
    const qsizetype firstData = 1 + addressBytes;
    switch (type) {
    case 0: // a header: a name, nothing for the chip
        return std::nullopt;
    case 1:
    case 2:
    case 3:
        ++state.dataRecords;
        // An earlier count says nothing about this record, so the file again needs a count or an
        // end record to show that it is whole.
        state.counted = false;
        for (int i = 0; i < dataBytes; ++i) {
            if (auto error = builder.place(address + i, bytes[firstData + i], line.number))
                return error;
        }
        return std::nullopt;
    case 5:
    case 6:
        // A count record may stand anywhere in the file and must match the data records read so
        // far. A mismatch means that records were lost or repeated.
        if (address != state.dataRecords)
            return errorAt(LoadErrorKind::BadCount, line.number,
                           QStringLiteral("the count record says %1 data records; the file has "
                                          "%2 before it")
                               .arg(address)
                               .arg(state.dataRecords));
        state.counted = true;
        return std::nullopt;
    default: // S7, S8, S9: the end, with a start address that a chip image doesn't need
        state.ended = true;
        return std::nullopt;
    }
}

// State and readLine belong together: HexState with readHexLine, SRecordState with
// readSRecordLine. State must start out ready for the first line and have an atEnd that may refuse
// the file or add warnings.
template <typename State, typename ReadLine>
LoadResult readRecords(const QByteArray &content, const ChipRange &range, RangeLength rangeLength,
                       LoadFormat format, ReadLine readLine)
{
    const QList<Line> lines = linesOf(recordText(content));
    ImageBuilder builder(range, rangeLength);
    State state;
    for (const Line &line : lines) {
        if (line.text.isEmpty())
            continue;
        if (auto error = readLine(line, state, builder))
            return failedWith(format, *error);
    }
    // The last line counts even when it is blank, so a missing end record is reported where the
    // file stops and not at its last record.
    const int lastLine = lines.isEmpty() ? 0 : lines.back().number;
    QList<LoadWarning> warnings;
    // Asked before the builder finishes, so a HEX file cut off before its first data is reported
    // as lacking its end record, not as holding no data.
    if (auto error = state.atEnd(lastLine, warnings))
        return failedWith(format, *error);
    LoadResult result = builder.finish(format, rangeLength);
    if (result.ok())
        result.warnings = warnings;
    return result;
}

LoadResult readBinary(const QByteArray &content, const ChipRange &range, RangeLength rangeLength)
{
    const qint64 room = protocol::chipSize - range.base;
    // The size is compared with the room as a 64-bit number before it is narrowed to the 32-bit
    // range length below, so the cast can't cut it.
    if (content.size() > room)
        return failedWith(LoadFormat::Binary,
                          errorAt(LoadErrorKind::PastChipEnd, 0,
                                  QStringLiteral("the file has %1 bytes; from %2 the chip has "
                                                 "room for %3")
                                      .arg(content.size())
                                      .arg(addressText(range.base))
                                      .arg(room)));
    if (rangeLength == RangeLength::Fixed && content.size() > range.length)
        return failedWith(LoadFormat::Binary,
                          errorAt(LoadErrorKind::PastRangeEnd, 0,
                                  QStringLiteral("the file has %1 bytes; the range has %2")
                                      .arg(content.size())
                                      .arg(range.length)));
    if (content.isEmpty())
        return failedWith(LoadFormat::Binary,
                          errorAt(LoadErrorKind::NoData, 0, QStringLiteral("the file is empty")));
    LoadResult result;
    result.format = LoadFormat::Binary;
    result.range = range;
    result.image = SparseImage::whole(content);
    if (rangeLength == RangeLength::FromData)
        result.range.length = static_cast<qint32>(content.size());
    else
        result.image.resize(range.length);
    return result;
}

// Worded to fit the sentence "not ...: the file reads as ...", hence the article before the
// S-record title; loadFormatName gives the short names instead.
QString formatTitle(LoadFormat format)
{
    switch (format) {
    case LoadFormat::Binary:
        return QStringLiteral("raw binary");
    case LoadFormat::IntelHex:
        return QStringLiteral("Intel HEX");
    case LoadFormat::SRecord:
        return QStringLiteral("an S-record file");
    }
    return {};
}

// The length is one byte, so data may hold at most 255 bytes; the callers pass 0, 2 or up to 32.
// Only the low 16 bits of the address are written, so the caller must first have put out the upper
// bits in a 04 record.
void appendHexRecord(QByteArray &out, int type, qint64 address, const QByteArray &data)
{
    QByteArray record;
    record.append(static_cast<char>(data.size()));
    record.append(static_cast<char>((address >> bitsPerByte) & byteMask));
    record.append(static_cast<char>(address & byteMask));
    record.append(static_cast<char>(type));
    record.append(data);
    // Computed over the record as it stands before this append. The end record's bytes add up to
    // 1, so it comes out as ":00000001FF".
    record.append(static_cast<char>((-byteSum(record, record.size())) & byteMask));
    out.append(':').append(record.toHex().toUpper()).append('\n');
}

void appendSRecord(QByteArray &out, int type, int addressBytes, qint64 address,
                   const QByteArray &data)
{
    QByteArray record;
    // Counts the address, the data and the checksum still to come: 2 + 32 + 1 = 35 for a full S1
    // record. It must fit one byte.
    record.append(static_cast<char>(addressBytes + data.size() + 1));
    // Highest byte first, as bigEndian reads it back. Address bits above addressBytes are dropped,
    // so the caller must choose a type wide enough.
    for (int i = addressBytes - 1; i >= 0; --i)
        record.append(static_cast<char>((address >> (i * bitsPerByte)) & byteMask));
    record.append(data);
    record.append(static_cast<char>(~byteSum(record, record.size()) & byteMask));
    out.append('S').append(static_cast<char>('0' + type)).append(record.toHex().toUpper());
    out.append('\n');
}

// The image's data cut into records: each within one 32-byte block.
template <typename Record> void forEachRecord(const SparseImage &image, Record record)
{
    for (const SparseImage::Run &run : image.runs()) {
        qint64 done = 0;
        while (done < run.bytes.size()) {
            const qint64 address = run.address + done;
            // The next multiple of 32 after the address. A run of 40 bytes from address 30 gives
            // records of 2, 32 and 6 bytes. As 0x10000 is a multiple of 32, no record crosses a 64
            // KiB boundary, which writeIntelHex depends on.
            const qint64 blockEnd = (address / recordDataBytes + 1) * recordDataBytes;
            const qint64 size = std::min<qint64>(blockEnd - address, run.bytes.size() - done);
            record(address, run.bytes.mid(done, size));
            done += size;
        }
    }
}

QString onLine(int line, const QString &detail)
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(detail) : detail;
}

} // namespace

QString LoadError::message() const
{
    return onLine(line, detail);
}

QString LoadWarning::message() const
{
    return onLine(line, detail);
}

// loadFormatFromName compares with these same strings, so a name changed here changes what is
// accepted there too.
QString loadFormatName(LoadFormat format)
{
    switch (format) {
    case LoadFormat::Binary:
        return QStringLiteral("bin");
    case LoadFormat::IntelHex:
        return QStringLiteral("ihex");
    case LoadFormat::SRecord:
        return QStringLiteral("srec");
    }
    return {};
}

// The match is exact, case included: "ihex" is found and "IHEX" is not. A new format must also be
// added to the list in this loop.
std::optional<LoadFormat> loadFormatFromName(const QString &name)
{
    for (const LoadFormat format :
         {LoadFormat::Binary, LoadFormat::IntelHex, LoadFormat::SRecord}) {
        if (name == loadFormatName(format))
            return format;
    }
    return std::nullopt;
}

// Goes by the name alone, without regard to case, and by what follows the last dot: "a.S19" is an
// S-record file, while "a.s19.bak" counts as binary, as does any suffix not listed.
LoadFormat loadFormatForFileName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"hex" || suffix == u"ihx" || suffix == u"ihex")
        return LoadFormat::IntelHex;
    if (suffix == u"srec" || suffix == u"s19" || suffix == u"s28" || suffix == u"s37" ||
        suffix == u"mot")
        return LoadFormat::SRecord;
    return LoadFormat::Binary;
}

// Bytes from 0x80 up pass here, though isText refuses them, so a comment with accented letters
// doesn't turn a record file into a raw image. Control characters other than line ends and white
// space, and the delete character, do.
bool isPlainText(const QByteArray &content)
{
    constexpr char firstPrintable = ' ';
    constexpr char deleteCharacter = '\x7F';
    const QByteArray text = recordText(content);
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < static_cast<unsigned char>(firstPrintable) && c != '\n' && !isBlank(c)) ||
               c == deleteCharacter;
    });
}

LoadFormat detectLoadFormat(const QByteArray &content)
{
    const QByteArray text = recordText(content);
    // The first line that isn't blank decides on its own if it looks like a record, whatever comes
    // after it.
    if (const std::optional<Line> first = firstTextLine(text)) {
        if (const std::optional<LoadFormat> format = recordFormatOf(first->text))
            return *format;
    }
    // Text with records in it, after a comment, a name or anything else, is a record file
    // with a bad line, never an image to put on the chip as it is.
    if (!isPlainText(content))
        return LoadFormat::Binary;
    for (const Line &line : linesOf(text)) {
        if (const std::optional<LoadFormat> format = recordFormatOf(line.text))
            return *format;
    }
    return LoadFormat::Binary;
}

LoadResult readLoadFile(const QByteArray &content, const ChipRange &range,
                        std::optional<LoadFormat> forced, RangeLength rangeLength)
{
    // An optional without a value is unequal to Binary, so this covers detection as well as the
    // record formats. When binary is forced, white space is data like any other, and readBinary
    // reports an empty file itself.
    if (forced != LoadFormat::Binary && isBlankText(recordText(content)))
        return failedWith(forced.value_or(LoadFormat::Binary),
                          errorAt(LoadErrorKind::NoData, 0,
                                  content.isEmpty()
                                      ? QStringLiteral("the file is empty")
                                      : QStringLiteral("the file holds nothing but white space")));
    const LoadFormat detected = detectLoadFormat(content);
    const LoadFormat format = forced.value_or(detected);
    // Forcing binary skips this check, so the text of a record file can be loaded as raw bytes on
    // purpose. A forced record format must agree with what the content looks like.
    if (format != LoadFormat::Binary && detected != format) {
        const std::optional<Line> first = firstTextLine(recordText(content));
        return failedWith(format, errorAt(LoadErrorKind::WrongFormat, first ? first->number : 0,
                                          QStringLiteral("not %1: the file reads as %2")
                                              .arg(formatTitle(format), formatTitle(detected))));
    }
    switch (format) {
    case LoadFormat::Binary:
        // Gets the content as it came, not the result of recordText: in a raw image a leading
        // byte-order mark or a trailing 0x1A is data.
        return readBinary(content, range, rangeLength);
    case LoadFormat::IntelHex:
        return readRecords<HexState>(content, range, rangeLength, format, readHexLine);
    case LoadFormat::SRecord:
        return readRecords<SRecordState>(content, range, rangeLength, format, readSRecordLine);
    }
    return {};
}

QByteArray writeIntelHex(const SparseImage &image)
{
    QByteArray out;
    // Starts at the value readers assume without a 04 record, so an image within the first 64 KiB
    // is written without one.
    qint64 upper = 0;
    forEachRecord(image, [&](qint64 address, const QByteArray &data) {
        // Writes the upper bits when they change, ahead of the data they apply to. Address 0x11170
        // needs the upper value 1, and its data record then carries the offset 0x1170.
        if (address >> upperShift != upper) {
            upper = address >> upperShift;
            QByteArray upperBytes;
            upperBytes.append(static_cast<char>((upper >> bitsPerByte) & byteMask));
            upperBytes.append(static_cast<char>(upper & byteMask));
            appendHexRecord(out, HexLinear, 0, upperBytes);
        }
        appendHexRecord(out, HexData, address % segmentSize, data);
    });
    // Written even for an image without data, since HexState::atEnd refuses a file that lacks it.
    appendHexRecord(out, HexEnd, 0, {});
    return out;
}

QByteArray writeSRecord(const SparseImage &image)
{
    const qint64 extent = image.extent();
    // One type serves the whole file, chosen by its highest address: an extent of 0x10000 still
    // takes S1, while 0x20000 needs the three address bytes of S2.
    const int dataType = extent <= srecord16BitLimit ? 1 : extent <= srecord24BitLimit ? 2 : 3;
    const int addressBytes = sRecordAddressBytes(dataType);
    QByteArray out;
    // A header with an empty name, which comes out as "S0030000FC".
    appendSRecord(out, 0, sRecordAddressBytes(0), 0, {});
    qint64 records = 0;
    forEachRecord(image, [&](qint64 address, const QByteArray &data) {
        appendSRecord(out, dataType, addressBytes, address, data);
        // Counts data records alone, as readSRecordLine does; counting the header too would make
        // the file fail its own count check when read back.
        ++records;
    });
    // The two-byte field of S5 holds up to 65535; from 65536 records on, the three bytes of S6 are
    // needed.
    const int countType = records <= srecordMaxCount16 ? 5 : 6;
    appendSRecord(out, countType, sRecordAddressBytes(countType), records, {});
    const int endType = 10 - dataType; // S9 closes S1 data, S8 S2, S7 S3
    appendSRecord(out, endType, sRecordAddressBytes(endType), 0, {});
    return out;
}

QByteArray writeLoadFile(const SparseImage &image, LoadFormat format)
{
    switch (format) {
    case LoadFormat::Binary:
        // Raw binary has no addresses and so can't show a gap: addresses without data are filled
        // with the erased value and read back as data. The record formats leave them out.
        return image.filled(protocol::erasedByte);
    case LoadFormat::IntelHex:
        return writeIntelHex(image);
    case LoadFormat::SRecord:
        return writeSRecord(image);
    }
    return {};
}
