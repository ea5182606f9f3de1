// Raw, Intel HEX and S-record image files: recognition, every record type, bad input with its
// line, holes, the writer, and round trips through srec_cat and Python's intelhex.
#include "load_file.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Takes the place of an absent forced format in the int columns of the data tables. forcedFormat()
// maps it to nullopt, so no LoadFormat enumerator may have this value.
constexpr int noForcedFormat = -1;
// Upper limit for one run of an outside tool. runTool() converts it to milliseconds, 30000, so a
// tool that hangs fails its test instead of stopping the whole suite.
constexpr auto toolTime = std::chrono::seconds(30);

// "0000:0102 0010:AA": the given bytes of an image of size, holes elsewhere.
SparseImage imageOf(qint64 size, const QString &runs)
{
    // Addresses and bytes are both hexadecimal: "0010:AABB" sets 0x10 to AA and 0x11 to BB.
    // Nothing checks the text, so each part needs its colon; without one, fields[1] is out of
    // range.
    SparseImage image(size);
    // Parts are split at the space character only. Text from a tool that puts runs on lines of
    // their own has to be simplified first, as readByIntelHex() does.
    for (const QString &part : runs.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(u':');
        const qint64 address = fields[0].toLongLong(nullptr, 16);
        const QByteArray bytes = QByteArray::fromHex(fields[1].toLatin1());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            image.set(address + i, bytes[i]);
    }
    return image;
}

// The same written as imageOf takes it, so a failed comparison shows where.
QString runsOf(const SparseImage &image)
{
    // Addresses are padded to four digits and grow when they need more. Their letters come out
    // lower case while the bytes are upper case, as in "3fff0:AA". Tests therefore send their
    // expected text through imageOf() and runsOf() too, so that both sides are spelled alike.
    QStringList parts;
    for (const SparseImage::Run &run : image.runs())
        parts << QStringLiteral("%1:%2")
                     .arg(run.address, 4, 16, QLatin1Char('0'))
                     .arg(QString::fromLatin1(run.bytes.toHex().toUpper()));
    return parts.join(u' ');
}

// The line end follows the last record as well, so a case about a file without a final line end
// has to write its bytes out itself. An empty string gives a blank line, which counts: the n-th
// argument is line n in the expected errors. Records are C strings and can't hold a NUL.
QByteArray lines(std::initializer_list<const char *> records, const char *end = "\n")
{
    QByteArray text;
    for (const char *record : records)
        text.append(record).append(end);
    return text;
}

// For a failure message: the error's text; empty when there is none.
// The text as an editor saves it as "Unicode": a byte-order mark, then UTF-16.
QByteArray utf16(const QString &text,
                 QStringConverter::Encoding encoding = QStringConverter::Utf16LE)
{
    // The call returns a proxy that encodes only when it is converted to QByteArray. The
    // conversion takes place within this return statement, while the temporary encoder still
    // exists; keeping the proxy in an auto variable would leave it pointing at a dead encoder.
    return QStringEncoder(encoding, QStringEncoder::Flag::WriteBom)(text);
}

// Also called for results that loaded well, since it is the message argument of checks that pass;
// hence the test of the optional before it is used.
QString messageOf(const LoadResult &result)
{
    return result.error ? result.error->message() : QString();
}

// Turns a row's "forced" column into the argument readLoadFile() takes: nullopt leaves the format
// to be recognised from the content.
std::optional<LoadFormat> forcedFormat(int value)
{
    if (value == noForcedFormat)
        return std::nullopt;
    // No range check: a row must hold either noForcedFormat or the int of a real enumerator.
    return static_cast<LoadFormat>(value);
}

// A sparse image of size with a few runs of random bytes, some crossing 32-byte blocks and
// 64 KiB boundaries, and a 0xFF run that must survive as data, not as a hole.
SparseImage randomImage(qint64 size, quint32 seed)
{
    // A fixed seed gives the same image on every run, so a failing row can be repeated.
    QRandomGenerator random(seed);
    SparseImage image(size);
    // 0x1F is the last byte of the first 32-byte block, so two bytes from there already cross into
    // the next. 0x10000 - 3 is 0xFFFD, so a run of four or more reaches 0x10000. The last start
    // leaves 40 bytes, which lets a longer run end exactly at the image's last byte.
    const qint64 starts[] = {0, 0x1F, 0xFFF0, 0x10000 - 3, size / 2 + 5, size - 40};
    for (const qint64 start : starts) {
        // The upper bound is exclusive: a run is 1 to 69 bytes long, enough to span up to three or
        // four 32-byte blocks.
        const qint64 length = random.bounded(1, 70);
        // Clipped at the image's size. A start beyond the end of a small image makes the loop body
        // run zero times, so the same table of starts serves all sizes.
        for (qint64 a = start; a < std::min(size, start + length); ++a)
            image.set(a, static_cast<char>(random.bounded(256)));
    }
    // Forty bytes are more than one 32-byte block. With size 0x10000 the run is 0x4000 to 0x4027,
    // so the block at 0x4000 is nothing but 0xFF; a writer that took such a block for erased space
    // would lose it and fail the comparison.
    for (qint64 a = size / 4; a < size / 4 + 40; ++a)
        image.set(a, '\xFF');
    return image;
}

// exitCode stays -1 unless the program ended normally, so callers need just one comparison with 0
// to catch a crash, a timeout and a program that did not start.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends or toolTime is over. The arguments go to the program as they are,
// without a shell, so paths and scripts with spaces, quotes or line breaks need no quoting.
ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    // Also returns false when the program could not be started, so that case leaves through this
    // branch as well, with exit code -1.
    if (!process.waitForFinished(std::chrono::milliseconds(toolTime).count())) {
        // kill() only asks for the end; the second wait lets the process be gone before the
        // QProcess is destroyed, which must not happen while its program runs.
        process.kill();
        process.waitForFinished();
        run.err = "did not finish in time";
        return run;
    }
    // exitCode() means something only after a normal exit. A crash is mapped to -1 so that it
    // can't pass for success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A fixed path rather than a search through PATH: the Debian package installs intelhex for the
// system's interpreter, and another python3 found first might not see it.
const QString python = QStringLiteral("/usr/bin/python3");

// Why the oracles can't run; empty when they can. Missing tools fail the tests that need them.
QString oraclesMissing()
{
    // readBySrecCat() needs both programs, so each is looked for; the first one not found is named
    // in the message.
    for (const char *tool : {"srec_cat", "srec_info"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed: install the Debian package srecord "
                                  "(./setup.sh test does)")
                .arg(QLatin1String(tool));
    }
    // Importing the module is the test itself: Python exits with a non-zero code when the import
    // fails, and an interpreter that can't be started gives -1.
    if (runTool(python, {"-c", "import intelhex"}).exitCode != 0)
        return QStringLiteral("Python's intelhex is not importable by %1: install the Debian "
                              "package python3-intelhex (./setup.sh test does)")
            .arg(python);
    return {};
}

// Has to be a macro: QVERIFY2 fails a test by returning from the function it stands in. In a
// helper function it would leave just the helper, and the test would go on without its tools. It
// belongs at the start of a test that runs them.
#define REQUIRE_ORACLES()                                                                          \
    do {                                                                                           \
        const QString missing = oraclesMissing();                                                  \
        QVERIFY2(missing.isEmpty(), qPrintable(missing));                                          \
    } while (false)

// What srec_cat reads from a file: its data ranges from srec_info, their bytes from a binary
// it writes.
std::optional<SparseImage> readBySrecCat(const QString &path, const char *format, qint64 size)
{
    // Two runs are needed because a binary file has no holes: the gaps between data are filled in
    // it. srec_info tells which addresses are data, the binary what they contain.
    const ToolRun info = runTool("srec_info", {path, QLatin1String(format)});
    QTemporaryDir dir;
    const QString binary = dir.filePath("out.bin");
    const ToolRun cat = runTool("srec_cat", {path, QLatin1String(format), "-o", binary, "-Binary"});
    // A file that either program refuses gives nullopt. refusesWhatTheOraclesRefuse() relies on
    // this to learn the tools' verdict, so the warning is normal output for its refused rows.
    if (info.exitCode != 0 || cat.exitCode != 0) {
        qWarning() << "srec_cat:" << info.err << cat.err;
        return std::nullopt;
    }
    QFile file(binary);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    SparseImage image(size);
    // "Data:   000000 - 000003" then "        000010 - 000011": inclusive hex ranges.
    for (const QByteArray &line : info.out.split('\n')) {
        // simplified() reduces the padding to single spaces, and the label is removed: "Data:
        // 000000 - 000003" becomes the three words "000000", "-" and "000003". Continuation lines
        // have no label and come out in the same shape. Other lines of the report are skipped for
        // lacking three words with a dash in the middle.
        const QList<QByteArray> words = line.simplified().replace("Data: ", "").split(' ');
        if (words.size() != 3 || words[1] != "-")
            continue;
        const qint64 first = words[0].toLongLong(nullptr, 16);
        const qint64 last = words[2].toLongLong(nullptr, 16);
        // The last address belongs to the range, hence <=. The address serves as the offset into
        // the binary too, which srec_cat starts at address 0.
        for (qint64 a = first; a <= last; ++a)
            image.set(a, bytes.at(a));
    }
    return image;
}

// Prints a line such as "10:aabb" for each run, the form imageOf() takes. segments() gives an end
// that is one past the last byte while tobinstr() expects the last byte itself, hence end - 1. The
// text starts at the left margin because Python would reject an indented first statement.
const char *readHexScript = R"(
import sys
from intelhex import IntelHex
ih = IntelHex(sys.argv[1])
for start, end in ih.segments():
    print('%x:%s' % (start, ih.tobinstr(start, end - 1).hex()))
)";

std::optional<SparseImage> readByIntelHex(const QString &path, qint64 size)
{
    const ToolRun run = runTool(python, {"-c", readHexScript, path});
    if (run.exitCode != 0) {
        qWarning() << "intelhex:" << run.err;
        return std::nullopt;
    }
    // simplified() turns the line breaks between the printed runs into spaces, the separator
    // imageOf() splits at.
    return imageOf(size, QString::fromLatin1(run.out).simplified());
}

// Writes the image through intelhex, with a start address record of the kind asked for.
const char *writeHexScript = R"(
import sys
from intelhex import IntelHex
ih = IntelHex()
for part in sys.argv[3].split():
    address, data = part.split(':')
    for i, b in enumerate(bytes.fromhex(data)):
        ih[int(address, 16) + i] = b
if sys.argv[2] == 'segment':
    ih.start_addr = {'CS': 0x1234, 'IP': 0x5678}
elif sys.argv[2] == 'linear':
    ih.start_addr = {'EIP': 0x12345678}
ih.write_hex_file(sys.argv[1], byte_count=int(sys.argv[4]))
)";

// True only if the whole content was accepted by the write. The QFile is closed and flushed when
// the function returns, so a tool started afterwards sees the complete file.
bool saveFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test calls the private slots in the order declared. Before a test it runs the slot of the
// same name with _data, if there is one, and then calls the test once for each row, so the two
// names must stay in step. A new case is usually one more row; a new test also needs its
// declaration here.
class TestLoadFile : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryRecordType_data();
    void readsEveryRecordType();
    void refusesBadInput_data();
    void refusesBadInput();
    void badRecordsSayWhatIsWrong_data();
    void badRecordsSayWhatIsWrong();
    void sRecordsWithoutAnEndRecord_data();
    void sRecordsWithoutAnEndRecord();
    void rangeFromTheData();
    void holesStayHoles();
    void recognisesByContent_data();
    void recognisesByContent();
    void tellsTextFromBinary_data();
    void tellsTextFromBinary();
    void formatForFileName_data();
    void formatForFileName();
    void writesIntelHex();
    void writesSRecord_data();
    void writesSRecord();
    void roundTripsThroughOwnReader_data();
    void roundTripsThroughOwnReader();
    void oraclesReadOurFiles_data();
    void oraclesReadOurFiles();
    void readsSrecCatFiles_data();
    void readsSrecCatFiles();
    void readsIntelHexFiles_data();
    void readsIntelHexFiles();
    void refusesWhatTheOraclesRefuse_data();
    void refusesWhatTheOraclesRefuse();
};

// Inputs that must load without an error or a warning. The expected column has imageOf()'s form,
// with addresses counted from the start of the chip.
void TestLoadFile::readsEveryRecordType_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("forced");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");

    // Formats travel through the int columns as ints; these short names keep the rows readable.
    const int none = noForcedFormat;
    const int hex = int(LoadFormat::IntelHex);
    const int srec = int(LoadFormat::SRecord);
    const int bin = int(LoadFormat::Binary);

    // A HEX record's last byte brings the sum of its bytes to 0 modulo 256: 04 + 00 + 00 + 00 + 01
    // + 02 + 03 + 04 is 0E, and F2 makes it 100. A changed or added record needs its checksum
    // worked out again.
    QTest::newRow("hex 00 01") << lines({":0400000001020304F2", ":02001000AABB89", ":00000001FF"})
                               << none << hex << "0000:01020304 0010:AABB";
    QTest::newRow("hex CRLF") << lines({":0400000001020304F2", ":00000001FF"}, "\r\n") << none
                              << hex << "0000:01020304";
    QTest::newRow("hex lower case")
        << lines({":02001000aabb89", ":00000001ff"}) << none << hex << "0010:AABB";
    QTest::newRow("hex no line end at the end")
        << QByteArray(":02001000AABB89\n:00000001FF") << none << hex << "0010:AABB";
    // 0x1A is the end-of-file character of old DOS text files. After the end record it must not
    // count as a further record.
    QTest::newRow("hex ended by Ctrl-Z")
        << QByteArray(":02001000AABB89\r\n:00000001FF\r\n\x1A") << none << hex << "0010:AABB";
    QTest::newRow("hex blank lines and trailing blanks")
        << lines({"", ":02001000AABB89  ", "", ":00000001FF\t", ""}) << none << hex << "0010:AABB";
    // A type 04 record gives the upper 16 bits of the addresses that follow: 0001 and 0020 make
    // 0x10020, then 0003 and FFF0 make 0x3FFF0. It stays in force until the next one.
    QTest::newRow("hex 04 above 64 KiB")
        << lines({":0400000001020304F2", ":020000040001F9", ":01002000558A", ":020000040003F7",
                  ":01FFF000AA66", ":00000001FF"})
        << none << hex << "0000:01020304 10020:55 3FFF0:AA";
    // A type 02 record gives a segment that is multiplied by 16: 1000 becomes 0x10000, and offset
    // 0020 lands at 0x10020.
    QTest::newRow("hex 02 segment")
        << lines({":020000021000EC", ":01002000558A", ":00000001FF"}) << none << hex << "10020:55";
    // The offset is 16 bits wide and wraps without carrying into the segment: C1 goes to 0x1FFFF,
    // C2 to offset 0000 of the same segment, 0x10000, and not to 0x20000.
    QTest::newRow("hex 02 wraps within its segment")
        << lines({":020000021000EC", ":02FFFF00C1C27D", ":00000001FF"}) << none << hex
        << "10000:C2 1FFFF:C1";
    // Start addresses for a processor hold no image bytes. Reading them must leave the image with
    // the data record's two bytes alone and give no warning.
    QTest::newRow("hex 03 and 05 ignored")
        << lines({":0400000300001234B3", ":02001000AABB89", ":04000005000123458E", ":00000001FF"})
        << none << hex << "0010:AABB";
    // Giving an address twice is accepted as long as the values agree; the conflicting rows of
    // refusesBadInput_data() cover a second value that differs.
    QTest::newRow("hex same value twice")
        << lines({":0400000001020304F2", ":0400000001020304F2", ":00000001FF"}) << none << hex
        << "0000:01020304";
    // An S-record's count byte covers address, data and checksum: 2 + 4 + 1 is 07. The checksum is
    // the ones' complement of the sum's low byte: 07 + 0A is 11, which gives EE. S5 says 0002 for
    // the two S1 records; the S0 header is not counted.
    QTest::newRow("srec S0 S1 S5 S9") << lines({"S0050000686929", "S107000001020304EE",
                                                "S1050010AABB85", "S5030002FA", "S9030000FC"})
                                      << none << srec << "0000:01020304 0010:AABB";
    // S2 has a three-byte address, 010020, and S8 is the end record that goes with it. A count
    // record is optional.
    QTest::newRow("srec S2 S8 without a count")
        << lines({"S2050100205584", "S804000000FB"}) << none << srec << "10020:55";
    QTest::newRow("srec S3 S7 CRLF lower case")
        << lines({"s307000300007788f6", "s70500000000fa"}, "\r\n") << none << srec << "30000:7788";
    QTest::newRow("srec S6 count")
        << lines({"S107000001020304EE", "S1050010AABB85", "S604000002F9", "S9030000FC"}) << none
        << srec << "0000:01020304 0010:AABB";
    QTest::newRow("hex after a UTF-8 byte-order mark")
        << "\xEF\xBB\xBF" + lines({":02001000AABB89", ":00000001FF"}, "\r\n") << none << hex
        << "0010:AABB";
    // lines() yields 8-bit text, which is widened to a QString before utf16() encodes it with its
    // byte-order mark.
    QTest::newRow("hex saved as UTF-16")
        << utf16(QString::fromLatin1(lines({":02001000AABB89", ":00000001FF"}, "\r\n"))) << none
        << hex << "0010:AABB";
    QTest::newRow("srec saved as big-endian UTF-16, forced")
        << utf16(QString::fromLatin1(lines({"S1050010AABB85", "S9030000FC"})),
                 QStringConverter::Utf16BE)
        << srec << srec << "0010:AABB";
    QTest::newRow("hex indented with spaces and tabs")
        << lines({"  :0400000001020304F2", "\t:02001000AABB89", " \t :00000001FF"}) << none << hex
        << "0000:01020304 0010:AABB";
    QTest::newRow("srec after a byte-order mark, indented")
        << "\xEF\xBB\xBF" + lines({"  S107000001020304EE", "\tS9030000FC"}) << none << srec
        << "0000:01020304";
    QTest::newRow("hex forced, after a byte-order mark")
        << "\xEF\xBB\xBF" + lines({":02001000AABB89", ":00000001FF"}) << hex << hex << "0010:AABB";
    // The length is passed because the data begins with a NUL; taken as a C string it would be
    // empty.
    QTest::newRow("raw binary") << QByteArray("\x00\x01\xFF\x02", 4) << none << bin
                                << "0000:0001FF02";
    // A colon that does not begin a line makes no record, so these three characters are loaded as
    // the bytes 68 69 3A.
    QTest::newRow("raw text not records") << QByteArray("hi:") << none << bin << "0000:68693A";
    QTest::newRow("hex forced") << lines({":02001000AABB89", ":00000001FF"}) << hex << hex
                                << "0010:AABB";
    // Forcing Binary switches recognition off. The same text unforced would be read as an end
    // record; here its eleven characters are the data, beginning with 3A for the colon.
    QTest::newRow("hex forced raw")
        << QByteArray(":00000001FF") << bin << bin << "0000:3A30303030303030314646";
    QTest::newRow("records after a comment forced raw")
        << QByteArray("; v1\n:00000001FF") << bin << bin << "0000:3B2076310A3A30303030303030314646";
    QTest::newRow("white space forced raw") << QByteArray(" \t\n") << bin << bin << "0000:20090A";
}

void TestLoadFile::readsEveryRecordType()
{
    QFETCH(QByteArray, content);
    QFETCH(int, forced);
    QFETCH(int, format);
    QFETCH(QString, expected);

    const ChipRange chip;
    // A default ChipRange covers the whole chip, as the size check below confirms, and with no
    // length mode given it must come back unchanged in result.range.
    const LoadResult result = readLoadFile(content, chip, forcedFormat(forced));
    QVERIFY2(result.ok(), qPrintable(messageOf(result)));
    QCOMPARE(int(result.format), format);
    QCOMPARE(result.range, chip);
    QCOMPARE(result.image.size(), protocol::chipSize);
    QCOMPARE(runsOf(result.image), runsOf(imageOf(protocol::chipSize, expected)));
    QVERIFY(result.warnings.isEmpty());
}

void TestLoadFile::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("forced");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("length"); // 0: from the data to the chip's end
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("line");

    const int none = noForcedFormat;
    const int chip = protocol::chipSize;
    using K = LoadErrorKind;
    const QByteArray hexEnd = ":00000001FF\n";

    QTest::newRow("hex bad checksum")
        << lines({":0400000001020304F2", ":02001000AABB88", ":00000001FF"}) << none << 0 << chip
        << int(K::BadChecksum) << 2;
    // The length byte says 5 while four data bytes are there. F1 is the right checksum for the
    // bytes as written, so the length alone is wrong.
    QTest::newRow("hex length says more") << lines({":0500000001020304F1", ":00000001FF"}) << none
                                          << 0 << chip << int(K::BadLength) << 1;
    // Three bytes can't be a record: length, two address bytes, type and checksum already take
    // five.
    QTest::newRow("hex too short")
        << lines({":000000", ":00000001FF"}) << none << 0 << chip << int(K::BadLength) << 1;
    QTest::newRow("hex odd digits") << lines({":02001000AABB890", ":00000001FF"}) << none << 0
                                    << chip << int(K::BadLength) << 1;
    QTest::newRow("hex non-hex character")
        << lines({":0400000001020304F2", ":02001000AGBB89", ":00000001FF"}) << none << 0 << chip
        << int(K::NonHexCharacter) << 2;
    QTest::newRow("hex space inside") << lines({":02001000AA BB89", ":00000001FF"}) << none << 0
                                      << chip << int(K::NonHexCharacter) << 1;
    // The absence of an end record is reported at the last line of the file.
    QTest::newRow("hex missing end") << lines({":0400000001020304F2", ":02001000AABB89"}) << none
                                     << 0 << chip << int(K::MissingEndRecord) << 2;
    QTest::newRow("hex record after end") << lines({":00000001FF", ":02001000AABB89"}) << none << 0
                                          << chip << int(K::RecordAfterEnd) << 2;
    // The second record puts FF at address 2, where the first put 03; the line reported is the
    // later one.
    QTest::newRow("hex conflicting data")
        << lines({":0400000001020304F2", ":040000000102FF04F6", ":00000001FF"}) << none << 0 << chip
        << int(K::ConflictingData) << 2;
    QTest::newRow("hex unknown type") << lines({":00000006FA", ":00000001FF"}) << none << 0 << chip
                                      << int(K::UnknownRecordType) << 1;
    QTest::newRow("hex 04 of one byte")
        << lines({":0100000401FA", ":00000001FF"}) << none << 0 << chip << int(K::BadLength) << 1;
    QTest::newRow("hex end with data") << lines({":02001000AABB89", ":0100000101FD"}) << none << 0
                                       << chip << int(K::BadLength) << 2;
    // A byte outside ASCII must not turn the file into a binary: it is still read as Intel HEX,
    // and its second line is refused.
    QTest::newRow("hex with a Latin-1 comment")
        << lines({":02001000AABB89", "; caf\xE9", ":00000001FF"}) << none << 0 << chip
        << int(K::NotARecord) << 2;
    QTest::newRow("hex with a stray byte") << lines({":02001000AABB89", ":00000001FF\xE9"}) << none
                                           << 0 << chip << int(K::NonHexCharacter) << 2;
    QTest::newRow("hex line not a record") << lines({":02001000AABB89", "hello", ":00000001FF"})
                                           << none << 0 << chip << int(K::NotARecord) << 2;
    // File addresses count from the base of the range. The data covers 0x30 to 0x33, but a length
    // of 0x32 ends at 0x31, so the last two bytes do not fit.
    QTest::newRow("hex past the range") << lines({":040030001122334422", ":00000001FF"}) << none
                                        << 0x4000 << 0x32 << int(K::PastRangeEnd) << 1;
    // A length of 0 lets the data decide the range, so the chip is the only limit: base 0x10 plus
    // 0x3FFF0 is 0x40000, past the chip's end.
    QTest::newRow("hex past the chip") << lines({":020000040003F7", ":01FFF000AA66", ":00000001FF"})
                                       << none << 0x10 << 0 << int(K::PastChipEnd) << 2;
    // Offset 0xFFF0 is inside the range's length of 0x10000, yet 0x30010 + 0xFFF0 is 0x40000. The
    // chip's end is a limit of its own with its own error kind, even for a fixed range.
    QTest::newRow("hex past the chip in a fixed range")
        << lines({":01FFF000AA66", ":00000001FF"}) << none << 0x30010 << 0x10000
        << int(K::PastChipEnd) << 1;
    QTest::newRow("hex no data") << hexEnd << none << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("hex only a start address") << lines({":04000005000123458E", ":00000001FF"})
                                              << none << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("srec bad checksum")
        << lines({"S0050000686929", "S107000001020304EF", "S9030000FC"}) << none << 0 << chip
        << int(K::BadChecksum) << 2;
    // The count says 8 but 7 bytes follow. EE does not suit a count of 08 either, so this row also
    // fixes that the length is judged before the checksum.
    QTest::newRow("srec count byte too large") << lines({"S108000001020304EE", "S9030000FC"})
                                               << none << 0 << chip << int(K::BadLength) << 1;
    QTest::newRow("srec non-hex") << lines({"S1070000010203Z4EE", "S9030000FC"}) << none << 0
                                  << chip << int(K::NonHexCharacter) << 1;
    QTest::newRow("srec S5 count wrong")
        << lines({"S107000001020304EE", "S5030002FA", "S9030000FC"}) << none << 0 << chip
        << int(K::BadCount) << 2;
    QTest::newRow("srec S4") << lines({"S107000001020304EE", "S4030000FC", "S9030000FC"}) << none
                             << 0 << chip << int(K::UnknownRecordType) << 2;
    // A count that contradicts the data is an error at the count's own line, ahead of any verdict
    // on the absent end record.
    QTest::newRow("srec count wrong and no end")
        << lines({"S0050000686929", "S107000001020304EE", "S5030002FA"}) << none << 0 << chip
        << int(K::BadCount) << 3;
    QTest::newRow("srec S5 with a 4-byte field")
        << lines({"S107000001020304EE", "S50500000001F9", "S9030000FC"}) << none << 0 << chip
        << int(K::BadLength) << 2;
    QTest::newRow("srec S6 with a 2-byte field")
        << lines({"S107000001020304EE", "S6030001FB", "S9030000FC"}) << none << 0 << chip
        << int(K::BadLength) << 2;
    QTest::newRow("srec S9 with a 3-byte field") << lines({"S107000001020304EE", "S904000000FB"})
                                                 << none << 0 << chip << int(K::BadLength) << 2;
    // Two address bytes and one data byte have the same length as a three-byte field, so this
    // gives the same error as the row before it.
    QTest::newRow("srec end with data") << lines({"S107000001020304EE", "S904000011EA"}) << none
                                        << 0 << chip << int(K::BadLength) << 2;
    QTest::newRow("srec conflicting data")
        << lines({"S107000001020304EE", "S10700000102FF04F2", "S9030000FC"}) << none << 0 << chip
        << int(K::ConflictingData) << 2;
    // The range 0x11 ends at offset 0x10: AA fits there, BB at 0x11 is one byte too far.
    QTest::newRow("srec past the range")
        << lines({"S107000001020304EE", "S1050010AABB85", "S9030000FC"}) << none << 0 << 0x11
        << int(K::PastRangeEnd) << 2;
    QTest::newRow("srec no data") << lines({"S0050000686929", "S9030000FC"}) << none << 0 << chip
                                  << int(K::NoData) << 0;
    QTest::newRow("empty file") << QByteArray() << none << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("white space only")
        << QByteArray("  \r\n\t\n \n") << none << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("a byte-order mark and white space")
        << QByteArray("\xEF\xBB\xBF\n  \n") << none << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("white space forced hex")
        << QByteArray(" \n") << int(LoadFormat::IntelHex) << 0 << chip << int(K::NoData) << 0;
    QTest::newRow("hex after a comment")
        << lines({"; firmware 1.2", ":02001000AABB89", ":00000001FF"}) << none << 0 << chip
        << int(K::NotARecord) << 1;
    QTest::newRow("hex after a UTF-8 comment and a blank line")
        << lines({"# caf\xC3\xA9", "", ":02001000AABB89", ":00000001FF"}) << none << 0 << chip
        << int(K::NotARecord) << 1;
    QTest::newRow("srec after a name") << lines({"boot.srec", "S107000001020304EE", "S9030000FC"})
                                       << none << 0 << chip << int(K::NotARecord) << 1;
    QTest::newRow("hex after a byte-order mark, bad checksum")
        << "\xEF\xBB\xBF" + lines({":02001000AABB88", ":00000001FF"}) << none << 0 << chip
        << int(K::BadChecksum) << 1;
    QTest::newRow("indented hex, non-hex character")
        << lines({"  :0400000001020304F2", "  :02001000AGBB89", "  :00000001FF"}) << none << 0
        << chip << int(K::NonHexCharacter) << 2;
    // The checksum suits the altered address, 02 + 10 + 02 + 10 = 24 and DC, so the non-zero
    // address field is the one thing to refuse. The next three rows do the same for types 03, 04
    // and 05.
    QTest::newRow("hex 02 address field not zero")
        << lines({":020010021000DC", ":02001000AABB89", ":00000001FF"}) << none << 0 << chip
        << int(K::NonZeroAddress) << 1;
    QTest::newRow("hex 03 address field not zero")
        << lines({":02001000AABB89", ":0400100300001234A3", ":00000001FF"}) << none << 0 << chip
        << int(K::NonZeroAddress) << 2;
    QTest::newRow("hex 04 address field not zero")
        << lines({":020010040001E9", ":02001000AABB89", ":00000001FF"}) << none << 0 << chip
        << int(K::NonZeroAddress) << 1;
    QTest::newRow("hex 05 address field not zero")
        << lines({":02001000AABB89", ":04001005000123457E", ":00000001FF"}) << none << 0 << chip
        << int(K::NonZeroAddress) << 2;
    QTest::newRow("raw longer than the range")
        << QByteArray(0x4001, '\0') << none << 0x4000 << 0x4000 << int(K::PastRangeEnd) << 0;
    QTest::newRow("raw past the chip")
        << QByteArray(0x11, '\0') << none << chip - 0x10 << 0 << int(K::PastChipEnd) << 0;
    QTest::newRow("hex forced on raw") << QByteArray("\x01\x02", 2) << int(LoadFormat::IntelHex)
                                       << 0 << chip << int(K::WrongFormat) << 0;
    QTest::newRow("srec forced on hex")
        << hexEnd << int(LoadFormat::SRecord) << 0 << chip << int(K::WrongFormat) << 1;
    QTest::newRow("hex forced on text") << lines({"", "hello"}) << int(LoadFormat::IntelHex) << 0
                                        << chip << int(K::WrongFormat) << 2;
}

void TestLoadFile::refusesBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(int, forced);
    QFETCH(int, base);
    QFETCH(int, length);
    QFETCH(int, kind);
    QFETCH(int, line);

    // With length 0 the range handed over reaches to the chip's end, and RangeLength::FromData
    // lets the reader shorten it. Any other length is fixed.
    const ChipRange range{base, length == 0 ? protocol::chipSize - base : length};
    const LoadResult result =
        readLoadFile(content, range, forcedFormat(forced),
                     length == 0 ? RangeLength::FromData : RangeLength::Fixed);
    // Must come before the lines below, which dereference the optional error.
    QVERIFY(!result.ok());
    QCOMPARE(int(result.error->kind), kind);
    QCOMPARE(result.error->line, line);
    // A refused file leaves no partial image behind that a caller could go on to use.
    QVERIFY(result.image.isEmpty());
    QVERIFY(!result.error->detail.isEmpty());
    const QString message = result.error->message();
    if (line > 0)
        QVERIFY2(message.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(message));
    else
        QVERIFY2(!message.startsWith(u"line"), qPrintable(message));
}

// Fixes the full wording of messages, numbers included, so a change of text in the reader needs
// the same change here.
void TestLoadFile::badRecordsSayWhatIsWrong_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    QTest::newRow("S5 with a 4-byte field")
        << lines({"S107000001020304EE", "S50500000001F9", "S9030000FC"})
        << "line 2: a count record's field is 2 bytes for S5 and 3 for S6; this S5 record's is 4";
    // This file has no end record either; the malformed count record is reported first.
    QTest::newRow("S6 with a 2-byte field")
        << lines({"S107000001020304EE", "S6030001FB"})
        << "line 2: a count record's field is 2 bytes for S5 and 3 for S6; this S6 record's is 2";
    QTest::newRow("S9 with a 3-byte field")
        << lines({"S107000001020304EE", "S904000000FB"})
        << "line 2: an end record's field is 4 bytes for S7, 3 for S8 and 2 for S9; this S9 "
           "record's is 3";
    QTest::newRow("04 with an address") << lines({":020010040001E9", ":00000001FF"})
                                        << "line 1: a type 04 record's address field must be "
                                           "0000, not 0010";
    // Columns start at 1 and a tab counts as one: tab, two spaces, the colon at 4, then 02001000
    // in columns 5 to 12, A at 13 and G at 14.
    QTest::newRow("non-hex column counts the indent")
        << lines({"\t  :02001000AGBB89", ":00000001FF"})
        << "line 1: non-hex character 'G' at column 14";
    QTest::newRow("a comment first") << lines({"; v1", ":00000001FF"})
                                     << "line 1: not an Intel HEX record: it does not begin with "
                                        "':'";
    QTest::newRow("white space only")
        << QByteArray("\n \n") << "the file holds nothing but white space";
}

void TestLoadFile::badRecordsSayWhatIsWrong()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const LoadResult result = readLoadFile(content, {});
    QVERIFY(!result.ok());
    QCOMPARE(result.error->message(), message);
}

// Unlike Intel HEX, S-records without an end record are accepted. A count that matches the data at
// the end of the file vouches for its completeness; otherwise the result has a warning.
void TestLoadFile::sRecordsWithoutAnEndRecord_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("warnedAt"); // the line of the warning; 0: none

    QTest::newRow("a count that matches")
        << lines({"S0030000FC", "S107000001020304EE", "S1050010AABB85", "S5030002FA"})
        << "0000:01020304 0010:AABB" << 0;
    QTest::newRow("an S6 count that matches")
        << lines({"S2050100205584", "S604000001FA"}) << "10020:55" << 0;
    QTest::newRow("neither an end nor a count")
        << lines({"S0030000FC", "S107000001020304EE", "S1050010AABB85", ""})
        << "0000:01020304 0010:AABB" << 4;
    // The count of 1 was right where it stands, but another data record follows that it does not
    // cover, so it can't confirm the end.
    QTest::newRow("data after the count")
        << lines({"S107000001020304EE", "S5030001FB", "S1050010AABB85"})
        << "0000:01020304 0010:AABB" << 3;
}

void TestLoadFile::sRecordsWithoutAnEndRecord()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(int, warnedAt);
    const LoadResult result = readLoadFile(content, {});
    QVERIFY2(result.ok(), qPrintable(messageOf(result)));
    QCOMPARE(int(result.format), int(LoadFormat::SRecord));
    QCOMPARE(runsOf(result.image), runsOf(imageOf(protocol::chipSize, expected)));
    if (warnedAt == 0) {
        QVERIFY(result.warnings.isEmpty());
        return;
    }
    // Compared before front() is called, which needs a warning to be there.
    QCOMPARE(result.warnings.size(), 1);
    const LoadWarning &warning = result.warnings.front();
    QCOMPARE(warning.kind, LoadWarningKind::UnconfirmedEnd);
    QCOMPARE(warning.line, warnedAt);
    QVERIFY2(warning.message().contains(u"cut short"), qPrintable(warning.message()));
}

void TestLoadFile::rangeFromTheData()
{
    // A bank's file starts at 0 whichever bank it goes to; without a length the range ends at
    // its last byte, for record files and raw ones alike.
    const QByteArray hex = lines({":02001000AABB89", ":00000001FF"});
    // The empty third argument forces no format; the length mode comes after it and so can't be
    // given alone.
    const LoadResult fromData =
        readLoadFile(hex, {0x8000, protocol::chipSize - 0x8000}, {}, RangeLength::FromData);
    QVERIFY(fromData.ok());
    // The last byte is at offset 0x11, so the length is 0x12, counted from the range's base and
    // not from the first data at 0x10. The extra parentheses keep the macro from taking the comma
    // inside the braces for one between its arguments.
    QCOMPARE(fromData.range, (ChipRange{0x8000, 0x12}));
    QCOMPARE(runsOf(fromData.image), QStringLiteral("0010:AABB"));
    QCOMPARE(fromData.image.size(), 0x12);

    // Without a length mode the range is fixed: it keeps its 0x4000 bytes although the data ends
    // at 0x11.
    const LoadResult fixed = readLoadFile(hex, {0x8000, 0x4000});
    QVERIFY(fixed.ok());
    QCOMPARE(fixed.range, (ChipRange{0x8000, 0x4000}));
    QCOMPARE(fixed.image.size(), 0x4000);

    const QByteArray raw(100, 'x');
    const LoadResult rawFromData =
        readLoadFile(raw, {0x100, protocol::chipSize - 0x100}, {}, RangeLength::FromData);
    QVERIFY(rawFromData.ok());
    QCOMPARE(rawFromData.range, (ChipRange{0x100, 100}));
    QCOMPARE(rawFromData.image.givenCount(), 100);

    // A raw file shorter than a fixed range leaves the rest as holes; the caller decides.
    const LoadResult rawShort = readLoadFile(raw, {0, protocol::bankSize});
    QVERIFY(rawShort.ok());
    QCOMPARE(rawShort.image.size(), protocol::bankSize);
    QCOMPARE(rawShort.image.givenCount(), 100);
}

void TestLoadFile::holesStayHoles()
{
    // Data at 0 to 3 and at 0x10, so the hole between them and the one after 0x10 can be told from
    // written bytes.
    const QByteArray hex = lines({":0400000001020304F2", ":0100100001EE", ":00000001FF"});
    const LoadResult result = readLoadFile(hex, {0, 0x20});
    QVERIFY(result.ok());
    const SparseImage &image = result.image;
    // Three measures differ here: 5 bytes are given, the extent is 0x11, one past the last given
    // byte, and the image's size is the range's 0x20.
    QCOMPARE(image.givenCount(), 5);
    QVERIFY(image.has(3));
    QVERIFY(!image.has(4));
    QVERIFY(!image.has(0x11));
    QCOMPARE(image.extent(), 0x11);
    // 0x55 occurs neither in the file nor as a fill value below, so a byte taken from underneath
    // can be recognised.
    const QByteArray under(0x20, '\x55');
    QByteArray expected = under;
    expected.replace(0, 4, QByteArray::fromHex("01020304"));
    expected[0x10] = '\x01';
    QCOMPARE(image.overlaidOn(under), expected);
    // Offset 4 lies between the runs and 0x1F behind the last one: filling must reach the image's
    // full size and not stop at its extent.
    QCOMPARE(image.filled('\xFF').at(4), '\xFF');
    QCOMPARE(image.filled('\0').at(0x1F), '\0');
}

void TestLoadFile::recognisesByContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("format");

    QTest::newRow("hex") << QByteArray("\n:00000001FF\n") << int(LoadFormat::IntelHex);
    QTest::newRow("srec") << QByteArray("S9030000FC\r\n") << int(LoadFormat::SRecord);
    // Text that looks like a record but is malformed is still recognised, so that the reader can
    // say what is wrong with it instead of loading it as raw bytes.
    QTest::newRow("bad hex is still hex") << QByteArray(":0z\n") << int(LoadFormat::IntelHex);
    // Fifteen bytes, the NUL included. Once the first line is a record, odd bytes on a later line
    // don't change the format; a NUL on the record's own line does, as the twelve-byte row below
    // shows.
    QTest::newRow("hex with a stray byte later")
        << QByteArray(":00000001FF\n\xE9\0\n", 15) << int(LoadFormat::IntelHex);
    QTest::newRow("colon alone") << QByteArray(":\n") << int(LoadFormat::Binary);
    QTest::newRow("S and a digit alone") << QByteArray("S1 header\n") << int(LoadFormat::Binary);
    QTest::newRow("S without a digit") << QByteArray("Sx\n") << int(LoadFormat::Binary);
    QTest::newRow("binary starting with a colon")
        << QByteArray(":00000001FF\0", 12) << int(LoadFormat::Binary);
    QTest::newRow("erased bytes") << QByteArray(16, '\xFF') << int(LoadFormat::Binary);
    // Recognition alone calls blank text Binary; readLoadFile() still refuses it with NoData
    // unless Binary is forced.
    QTest::newRow("blank text") << QByteArray("  \n\n") << int(LoadFormat::Binary);
    QTest::newRow("hex after a byte-order mark")
        << QByteArray("\xEF\xBB\xBF:00000001FF\n") << int(LoadFormat::IntelHex);
    QTest::newRow("indented srec") << QByteArray("\t S9030000FC\n") << int(LoadFormat::SRecord);
    QTest::newRow("hex saved as UTF-16")
        << utf16(QStringLiteral(":00000001FF\r\n")) << int(LoadFormat::IntelHex);
    // As UTF-16 these bytes are the units 013A and 0030, not a colon, so the mark alone does not
    // make a file text. The literal is split because "\x010" would be read as one escape; the 6
    // keeps the final NUL.
    QTest::newRow("binary after 0xFF 0xFE") << QByteArray("\xFF\xFE:\x01"
                                                          "0\x00",
                                                          6)
                                            << int(LoadFormat::Binary);
    QTest::newRow("hex after a comment in UTF-16")
        << utf16(QStringLiteral("; für 49F002 €\n:00000001FF\n")) << int(LoadFormat::IntelHex);
    // After the mark come a colon, a 0 and a single left-over byte. Half a UTF-16 unit means that
    // the file isn't UTF-16 text, although it starts like a record.
    QTest::newRow("binary after 0xFF 0xFE, odd size") << QByteArray(":\x00"
                                                                    "0\x00\x01",
                                                                    5)
                                                             .prepend("\xFF\xFE")
                                                      << int(LoadFormat::Binary);
    QTest::newRow("hex after a comment")
        << QByteArray("; v1.2\n:00000001FF\n") << int(LoadFormat::IntelHex);
    QTest::newRow("srec after a Latin-1 name")
        << QByteArray("caf\xE9\r\nS9030000FC\r\n") << int(LoadFormat::SRecord);
    QTest::newRow("text without records")
        << QByteArray("hello\nworld\n") << int(LoadFormat::Binary);
    // The search for a later record line ends at control bytes; otherwise raw data that happens to
    // contain record text would be taken for Intel HEX.
    QTest::newRow("binary with records after a control byte")
        << QByteArray("\x01\x02\n:00000001FF\n") << int(LoadFormat::Binary);
}

void TestLoadFile::recognisesByContent()
{
    QFETCH(QByteArray, content);
    QFETCH(int, format);
    QCOMPARE(int(detectLoadFormat(content)), format);
}

// Line ends, tabs and bytes above 0x7F may occur in text. Ctrl-Z is accepted only as the last
// byte, while NUL and DEL make the content binary.
void TestLoadFile::tellsTextFromBinary_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("text");

    QTest::newRow("records, CRLF") << QByteArray(":00000001FF\r\n") << true;
    QTest::newRow("a byte-order mark, tabs and Ctrl-Z")
        << QByteArray("\xEF\xBB\xBF\t:00000001FF\r\n\x1A") << true;
    QTest::newRow("a Latin-1 comment") << QByteArray("; caf\xE9\n") << true;
    QTest::newRow("a NUL") << QByteArray(":00000001FF\0", 12) << false;
    QTest::newRow("Ctrl-Z before the end") << QByteArray("\x1A:00000001FF") << false;
    QTest::newRow("DEL") << QByteArray("\x7F") << false;
}

void TestLoadFile::tellsTextFromBinary()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, text);
    QCOMPARE(isPlainText(content), text);
}

void TestLoadFile::formatForFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");

    // The upper-case names show that the suffix is compared without regard to case.
    for (const char *name : {"a.hex", "b/c.IHX", "d.ihex"})
        QTest::newRow(name) << QString::fromLatin1(name) << int(LoadFormat::IntelHex);
    for (const char *name : {"a.srec", "a.S19", "a.s28", "a.s37", "a.mot"})
        QTest::newRow(name) << QString::fromLatin1(name) << int(LoadFormat::SRecord);
    // Only the last suffix counts, so "a.hex.bin" is Binary. A name without a suffix falls back to
    // Binary too, even when the name itself is "hex".
    for (const char *name : {"a.bin", "hex", "a.hex.bin", "-", "a"})
        QTest::newRow(name) << QString::fromLatin1(name) << int(LoadFormat::Binary);
}

void TestLoadFile::formatForFileName()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QCOMPARE(int(loadFormatForFileName(name)), format);
    const LoadFormat named = static_cast<LoadFormat>(format);
    // A format's name must lead back to the same format. "hex" is a file suffix and not a format
    // name, hence nullopt below.
    QCOMPARE(loadFormatFromName(loadFormatName(named)), named);
    QCOMPARE(loadFormatFromName(QStringLiteral("hex")), std::nullopt);
}

void TestLoadFile::writesIntelHex()
{
    // A run crossing a block boundary is cut there; data above 64 KiB gets a type-04 record,
    // and a return below 64 KiB would get one back to 0.
    const SparseImage image = imageOf(protocol::chipSize, "001E:01020304 10020:55");
    // The run at 0x1E gives two bytes to the block ending at 0x1F and two to the one at 0x20. Type
    // 04 with 0001 comes directly before the first record that needs it.
    const QByteArray expected = lines(
        {":02001E000102DD", ":020020000304D7", ":020000040001F9", ":01002000558A", ":00000001FF"});
    QCOMPARE(writeIntelHex(image), expected);

    // A whole 32-byte block is one record; nothing below 64 KiB needs a type-04.
    const SparseImage block = SparseImage::whole(QByteArray(32, '\x11'));
    const QList<QByteArray> written = writeIntelHex(block).split('\n');
    QCOMPARE(written.size(), 3); // the data, the end, and the empty rest after the last line end
    // The length byte 20 is hexadecimal for 32.
    QVERIFY(written[0].startsWith(":20000000"));
    QCOMPARE(written[1], QByteArray(":00000001FF"));
}

void TestLoadFile::writesSRecord_data()
{
    QTest::addColumn<QString>("runs");
    QTest::addColumn<QByteArray>("expected");

    // Both rows use an image of the chip's size; the data's highest address picks the record type.
    // 0xFFF0 still fits S1's two address bytes, while 0x10020 needs S2, and the end record changes
    // with it from S9 to S8. S5 counts the data records alone.
    QTest::newRow("fits in 64 KiB: S1 and S9")
        << "0000:01020304 FFF0:AA"
        << lines({"S0030000FC", "S107000001020304EE", "S104FFF0AA62", "S5030002FA", "S9030000FC"});
    QTest::newRow("above 64 KiB: S2 and S8")
        << "10020:55" << lines({"S0030000FC", "S2050100205584", "S5030001FB", "S804000000FB"});
}

void TestLoadFile::writesSRecord()
{
    QFETCH(QString, runs);
    QFETCH(QByteArray, expected);
    QCOMPARE(writeSRecord(imageOf(protocol::chipSize, runs)), expected);
}

void TestLoadFile::roundTripsThroughOwnReader_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("size");

    for (const LoadFormat format : {LoadFormat::IntelHex, LoadFormat::SRecord}) {
        // 0x10000 is the largest size that needs no address above 16 bits; the whole chip goes
        // beyond it.
        for (const int size : {protocol::bankSize, 0x10000, protocol::chipSize}) {
            QTest::addRow("%s %d", qPrintable(loadFormatName(format)), size) << int(format) << size;
        }
    }
}

void TestLoadFile::roundTripsThroughOwnReader()
{
    QFETCH(int, format);
    QFETCH(int, size);
    // The seed differs from row to row but is the same on each run.
    const SparseImage image = randomImage(size, static_cast<quint32>(size + format));
    const QByteArray file = writeLoadFile(image, static_cast<LoadFormat>(format));
    // The range has the image's size, so a byte written past the end would be refused and not
    // merely ignored.
    const LoadResult back = readLoadFile(file, {0, size});
    QVERIFY2(back.ok(), qPrintable(messageOf(back)));
    QCOMPARE(int(back.format), format);
    QCOMPARE(runsOf(back.image), runsOf(image));

    // A raw file can't show holes. They are filled first and the result is marked as wholly given,
    // since every byte that comes back from a raw file counts as data.
    const SparseImage whole = SparseImage::whole(image.filled('\xFF'));
    const LoadResult raw = readLoadFile(writeLoadFile(whole, LoadFormat::Binary), {0, size});
    QVERIFY(raw.ok());
    QCOMPARE(raw.image, whole);
}

void TestLoadFile::oraclesReadOurFiles_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("size");

    for (const LoadFormat format : {LoadFormat::IntelHex, LoadFormat::SRecord}) {
        for (const int size : {0x10000, protocol::chipSize})
            QTest::addRow("%s %d", qPrintable(loadFormatName(format)), size) << int(format) << size;
    }
}

void TestLoadFile::oraclesReadOurFiles()
{
    // Stands first, so that a tool not installed fails with its own message before any file is
    // written.
    REQUIRE_ORACLES();
    QFETCH(int, format);
    QFETCH(int, size);
    const auto loadFormat = static_cast<LoadFormat>(format);
    const SparseImage image = randomImage(size, static_cast<quint32>(size * 3 + format));
    QTemporaryDir dir;
    const QString path = dir.filePath(loadFormat == LoadFormat::IntelHex ? "a.hex" : "a.srec");
    QVERIFY(saveFile(path, writeLoadFile(image, loadFormat)));

    // srec_cat is told the format rather than left to guess it, so it reads the file strictly as
    // what the writer claims to have written.
    const char *srecCatFormat = loadFormat == LoadFormat::IntelHex ? "-Intel" : "-Motorola";
    const std::optional<SparseImage> bySrecCat = readBySrecCat(path, srecCatFormat, size);
    QVERIFY(bySrecCat);
    QCOMPARE(runsOf(*bySrecCat), runsOf(image));
    // intelhex reads Intel HEX alone; S-records have srec_cat as their single outside reader.
    if (loadFormat == LoadFormat::IntelHex) {
        const std::optional<SparseImage> byIntelHex = readByIntelHex(path, size);
        QVERIFY(byIntelHex);
        QCOMPARE(runsOf(*byIntelHex), runsOf(image));
    }
}

void TestLoadFile::readsSrecCatFiles_data()
{
    QTest::addColumn<QStringList>("output"); // srec_cat's output options
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("records"); // a record the output must hold for the row
    // Without an execution start address srec_cat writes no S-record end record.
    QTest::addColumn<bool>("startAddress");
    QTest::addColumn<bool>("warned"); // that a file cut short could not be told

    const int hex = int(LoadFormat::IntelHex);
    const int srec = int(LoadFormat::SRecord);
    // The line break in front ties the sought text to the beginning of a record, so the same
    // digits within data can't match.
    QTest::newRow("hex 04 linear")
        << QStringList{"-Intel"} << hex << QByteArray("\n:02000004") << true << false;
    QTest::newRow("hex 02 segments") << QStringList{"-Intel", "-address-length=3"} << hex
                                     << QByteArray("\n:02000002") << true << false;
    // "10" is the length byte for 16 data bytes.
    QTest::newRow("hex CRLF 16-byte records")
        << QStringList{"-Intel", "-CRLF", "-Output_Block_Size=16"} << hex << QByteArray("\r\n:10")
        << true << false;
    QTest::newRow("S28") << QStringList{"-Motorola", "-address-length=3"} << srec
                         << QByteArray("\nS5") << true << false;
    QTest::newRow("S37") << QStringList{"-Motorola", "-address-length=4"} << srec
                         << QByteArray("\nS3") << true << false;
    QTest::newRow("S28 CRLF") << QStringList{"-Motorola", "-CRLF"} << srec << QByteArray("\r\nS2")
                              << true << false;
    QTest::newRow("S28 count, no end record")
        << QStringList{"-Motorola"} << srec << QByteArray("\nS5") << false << false;
    // Without a count and an end record nothing shows that the file is complete, so this is the
    // one row that expects a warning.
    QTest::newRow("S37 neither count nor end record")
        << QStringList{"-Motorola", "-address-length=4", "-disable=data-count"} << srec
        << QByteArray("\nS3") << false << true;
}

void TestLoadFile::readsSrecCatFiles()
{
    REQUIRE_ORACLES();
    QFETCH(QStringList, output);
    QFETCH(int, format);
    QFETCH(QByteArray, records);
    QFETCH(bool, startAddress);
    QFETCH(bool, warned);
    // Runs placed with -offset from raw pieces: holes between them, one above 64 KiB.
    const SparseImage image = randomImage(protocol::chipSize, 7);
    QTemporaryDir dir;
    QStringList arguments;
    // A raw piece has no address of its own and would load at 0; its -offset moves it to where the
    // run was. Each input's options must follow its file name, and the address in the name keeps
    // the pieces apart.
    for (const SparseImage::Run &run : image.runs()) {
        const QString piece = dir.filePath(QStringLiteral("piece%1.bin").arg(run.address));
        QVERIFY(saveFile(piece, run.bytes));
        arguments << piece << "-Binary"
                  << "-offset" << QString::number(run.address);
    }
    const QString path = dir.filePath("out");
    // An execution start address makes srec_cat write the end record.
    if (startAddress)
        arguments << "-execution-start-address=0";
    // The output options apply to the file named by -o and therefore come after it.
    arguments << "-o" << path << output;
    const ToolRun cat = runTool("srec_cat", arguments);
    QVERIFY2(cat.exitCode == 0, cat.err.constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Guards the row itself: if srec_cat wrote another kind of record, the comparison below could
    // pass without trying what the row is named for.
    QVERIFY2(content.contains(records), content.left(200).constData());
    if (format == int(LoadFormat::SRecord)) {
        const bool ended =
            content.contains("\nS7") || content.contains("\nS8") || content.contains("\nS9");
        QCOMPARE(ended, startAddress);
        // In these rows a count record is absent exactly where a warning is expected, so this
        // confirms that the file gives the reader the reason for it.
        QCOMPARE(content.contains("\nS5") || content.contains("\nS6"), !warned);
    }

    const LoadResult result = readLoadFile(content, {});
    QVERIFY2(result.ok(), qPrintable(messageOf(result)));
    QCOMPARE(int(result.format), format);
    QCOMPARE(runsOf(result.image), runsOf(image));
    QCOMPARE(result.warnings.size(), warned ? 1 : 0);
}

void TestLoadFile::readsIntelHexFiles_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("recordBytes");

    QTest::newRow("no start address") << "none" << 16;
    QTest::newRow("segment start (03)") << "segment" << 32;
    // 255 is the most a HEX record's one-byte length can state.
    QTest::newRow("linear start (05)") << "linear" << 255;
}

void TestLoadFile::readsIntelHexFiles()
{
    REQUIRE_ORACLES();
    QFETCH(QString, start);
    QFETCH(int, recordBytes);
    const SparseImage image = randomImage(protocol::chipSize, 11);
    QTemporaryDir dir;
    const QString path = dir.filePath("ih.hex");
    // With -c, Python puts "-c" in sys.argv[0], so the path is argv[1], the start kind argv[2],
    // the runs argv[3] and the record size argv[4], as writeHexScript reads them.
    const ToolRun run = runTool(
        python, {"-c", writeHexScript, path, start, runsOf(image), QString::number(recordBytes)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // A start record holds four bytes at address 0000 with type 03 or 05. Finding it proves that
    // the file contains the record the reader has to ignore.
    if (start != u"none")
        QVERIFY(content.contains(start == u"segment" ? ":04000003" : ":04000005"));

    const LoadResult result = readLoadFile(content, {});
    QVERIFY2(result.ok(), qPrintable(messageOf(result)));
    QCOMPARE(int(result.format), int(LoadFormat::IntelHex));
    QCOMPARE(runsOf(result.image), runsOf(image));
}

void TestLoadFile::refusesWhatTheOraclesRefuse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");

    // Valid data and end records surround the one under test, so a refusal can only come from its
    // address field.
    const QByteArray data = ":02001000AABB89\n";
    const QByteArray end = ":00000001FF\n";
    // The 02 to 05 records' address field is 0000; the end record's is not looked at.
    QTest::newRow("02 at 0010") << ":020010021000DC\n" + data + end << false;
    QTest::newRow("03 at 0010") << data + ":0400100300001234A3\n" + end << false;
    QTest::newRow("04 at 0010") << ":020010040001E9\n" + data + end << false;
    QTest::newRow("05 at 0010") << data + ":04001005000123457E\n" + end << false;
    QTest::newRow("02 and 03 at 0000")
        << ":020000021000EC\n:0400000300001234B3\n" + data + end << true;
    QTest::newRow("04 and 05 at 0000")
        << ":020000040000FA\n:04000005000123458E\n" + data + end << true;
    // The end record's own address may be non-zero: 10 + 01 is 11 and EF completes the sum, and
    // all three readers accept it.
    QTest::newRow("01 at 0010") << data + ":00001001EF\n" << true;
}

void TestLoadFile::refusesWhatTheOraclesRefuse()
{
    REQUIRE_ORACLES();
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath("in.hex");
    QVERIFY(saveFile(path, content));
    // The same verdict is asked of srec_cat, intelhex and our reader. If one of them differs, the
    // rule in the table no longer describes common practice.
    QCOMPARE(readBySrecCat(path, "-Intel", protocol::chipSize).has_value(), accepted);
    QCOMPARE(readByIntelHex(path, protocol::chipSize).has_value(), accepted);
    const LoadResult result = readLoadFile(content, {});
    QCOMPARE(result.ok(), accepted);
    // A refusal by itself is not enough: our reader must have refused the record for its address
    // field and not for something else in the row.
    if (!accepted)
        QCOMPARE(result.error->kind, LoadErrorKind::NonZeroAddress);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after the class because the class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLoadFile)
#include "tst_load_file.moc"
