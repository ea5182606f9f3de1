// Address ranges as the command line gives them, and the write plans, verify reports and blank
// checks over them.
#include "chip_range.h"
#include "range_work.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

const QString absent = QStringLiteral("(absent)");
constexpr int rangeOk = -1;

std::optional<QString> option(const QString &text)
{
    if (text == absent)
        return std::nullopt;
    return text;
}

// What flash does with the blocks: programming only clears bits.
void program(QByteArray &chip, const QList<BlockWrite> &blocks)
{
    for (const BlockWrite &block : blocks) {
        QCOMPARE(block.address % protocol::blockSize, 0);
        QCOMPARE(block.bytes.size(), protocol::blockSize);
        for (int i = 0; i < protocol::blockSize; ++i)
            chip[block.address + i] = static_cast<char>(chip[block.address + i] & block.bytes[i]);
    }
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    return bytes;
}

} // namespace

class TestRangeWork : public QObject
{
    Q_OBJECT

private slots:
    void choosesRange_data();
    void choosesRange();
    void plansInPlaceWrite_data();
    void plansInPlaceWrite();
    void countsBytesNeedingErase();
    void blocksAtTheRangeEdges();
    void plansWriteAfterErase();
    void reportsDifferences();
    void reportCutsRunsAtTen();
    void reportLeavesHolesOut();
    void reportsOnlyWhatLiesOutsideTheRange();
    void crcIsZlibs();
    void checksBlank();
};

void TestRangeWork::choosesRange_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("length");
    QTest::addColumn<int>("kind"); // rangeOk or a RangeErrorKind
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("lengthGiven");

    const int chip = protocol::chipSize;
    using K = RangeErrorKind;
    const auto ok = [&](const char *name, const QString &bank, const QString &offset,
                        const QString &length, int base, int size, bool given) {
        QTest::newRow(name) << bank << offset << length << rangeOk << base << size << given;
    };
    const auto bad = [&](const char *name, const QString &bank, const QString &offset,
                         const QString &length, K kind) {
        QTest::newRow(name) << bank << offset << length << int(kind) << 0 << 0 << false;
    };

    ok("nothing: the chip", absent, absent, absent, 0, chip, false);
    ok("bank 3", "3", absent, absent, 0xC000, protocol::bankSize, true);
    ok("bank 15", "15", absent, absent, 0x3C000, protocol::bankSize, true);
    ok("bank in hex", "0xA", absent, absent, 0x28000, protocol::bankSize, true);
    ok("offset to the end", absent, "0x8000", absent, 0x8000, chip - 0x8000, false);
    ok("offset decimal with length", absent, "65536", "100", 0x10000, 100, true);
    ok("upper-case 0X and hex digits", absent, "0X3fFf0", "0x10", 0x3FFF0, 16, true);
    ok("leading zero is decimal", absent, "010", "1", 10, 1, true);
    ok("last byte", absent, "0x3FFFF", "1", 0x3FFFF, 1, true);
    ok("length alone", absent, absent, "32768", 0, 0x8000, true);
    bad("bank 16", "16", absent, absent, K::BankOutOfRange);
    bad("bank and offset", "1", "0", absent, K::ConflictingOptions);
    bad("bank and length", "1", absent, "16384", K::ConflictingOptions);
    bad("offset at the chip's end", absent, "0x40000", absent, K::PastChipEnd);
    bad("length past the end", absent, "0x3FFFF", "2", K::PastChipEnd);
    bad("length of the chip plus one", absent, absent, "262145", K::PastChipEnd);
    bad("length 0", absent, "0", "0", K::EmptyRange);
    for (const char *text :
         {"", " 12", "12 ", "12k", "0x", "-1", "+1", "0x1g", "1e3", "1.0", "x10", "\u0661\u0662"}) {
        QTest::addRow("offset \"%s\"", text)
            << absent << QString::fromUtf8(text) << absent << int(K::BadNumber) << 0 << 0 << false;
    }
    // A number too large to work with is a number all the same: past the chip, not malformed.
    bad("offset past 32 bits", absent, "4294967296", absent, K::PastChipEnd);
    bad("offset of twenty digits", absent, "99999999999999999999", absent, K::PastChipEnd);
    bad("offset past 32 bits in hex", absent, "0x100000000", absent, K::PastChipEnd);
    bad("length past 32 bits", absent, "0", "0x1000000000", K::PastChipEnd);
    bad("bank past 32 bits", "4294967296", absent, absent, K::BankOutOfRange);
    bad("length not a number", absent, "0", "ten", K::BadNumber);
    bad("bank not a number", "one", absent, absent, K::BadNumber);
}

void TestRangeWork::choosesRange()
{
    QFETCH(QString, bank);
    QFETCH(QString, offset);
    QFETCH(QString, length);
    QFETCH(int, kind);

    const RangeChoice choice = chooseRange({option(bank), option(offset), option(length)});
    if (kind != rangeOk) {
        QVERIFY(!choice.ok());
        QCOMPARE(int(choice.error->kind), kind);
        QVERIFY(!choice.error->detail.isEmpty());
        return;
    }
    QFETCH(int, base);
    QFETCH(int, size);
    QFETCH(bool, lengthGiven);
    QVERIFY2(choice.ok(), qPrintable(choice.ok() ? QString() : choice.error->detail));
    QCOMPARE(choice.range, (ChipRange{base, size}));
    QCOMPARE(choice.lengthGiven, lengthGiven);
}

void TestRangeWork::plansInPlaceWrite_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("size");

    QTest::newRow("a bank") << 0x8000 << protocol::bankSize;
    QTest::newRow("unaligned both ends") << 0x11113 << 1000;
    QTest::newRow("inside one block") << 0x2005 << 7;
    QTest::newRow("the chip's end") << protocol::chipSize - 77 << 77;
}

void TestRangeWork::plansInPlaceWrite()
{
    // A chip with something on it; the range gets data that only clears bits, with holes.
    // Programming the planned blocks must give exactly the data over the range and leave every
    // other byte of the chip, inside and outside the range, as it was.
    QFETCH(int, base);
    QFETCH(int, size);
    QByteArray chip = randomBytes(protocol::chipSize, 1);
    const QByteArray current = chip.mid(base, size);
    const QByteArray mask = randomBytes(size, 2);
    SparseImage wanted(size);
    for (int i = 0; i < size; ++i) {
        if (i % 5 != 3)
            wanted.set(i, static_cast<char>(current[i] & mask[i]));
    }
    const WritePlan plan = planRangeWrite(base, current, wanted);
    QVERIFY(plan.fitsWithoutErase());
    QVERIFY(!plan.blocks.isEmpty());

    QByteArray expected = chip;
    expected.replace(base, size, wanted.overlaidOn(current));
    program(chip, plan.blocks);
    QCOMPARE(chip, expected);

    // Blocks in address order, each once, and only those with a changing byte.
    for (qsizetype i = 1; i < plan.blocks.size(); ++i)
        QVERIFY(plan.blocks[i].address > plan.blocks[i - 1].address);
    const WritePlan again = planRangeWrite(base, chip.mid(base, size), wanted);
    QCOMPARE(again.blocks.size(), 0);
    QCOMPARE(again.bytesChanging, 0);
}

void TestRangeWork::countsBytesNeedingErase()
{
    const QByteArray current = QByteArray::fromHex("0F1F0000FF");
    SparseImage wanted(current.size());
    wanted.set(0, '\x1F'); // a bit from 0 to 1: needs an erase
    wanted.set(1, '\x0F'); // only clears
    wanted.set(2, '\x00'); // the same
    wanted.set(4, '\x80'); // only clears
    // byte 3 is a hole: 0x00 there stays, whatever it would need
    const WritePlan plan = planRangeWrite(0x40, current, wanted);
    QCOMPARE(plan.bytesNeedingErase, 1);
    QCOMPARE(plan.bytesChanging, 3);
    QVERIFY(!plan.fitsWithoutErase());
    QCOMPARE(plan.blocks.size(), 1);
    QCOMPARE(plan.blocks[0].address, 0x40);
    QCOMPARE(plan.blocks[0].bytes.left(5), QByteArray::fromHex("1F0F00FF80"));
    QCOMPARE(plan.blocks[0].bytes.mid(5), QByteArray(27, '\xFF'));
}

void TestRangeWork::blocksAtTheRangeEdges()
{
    // A range from 0x1010 to 0x102F: two blocks, each selected by its own address, the bytes
    // outside the range sent as 0xFF.
    const QByteArray current(0x20, '\xFF');
    const WritePlan plan =
        planRangeWrite(0x1010, current, SparseImage::whole(QByteArray(0x20, 'A')));
    QCOMPARE(plan.blocks.size(), 2);
    QCOMPARE(plan.blocks[0], (BlockWrite{0x1000, QByteArray(16, '\xFF') + QByteArray(16, 'A')}));
    QCOMPARE(plan.blocks[1], (BlockWrite{0x1020, QByteArray(16, 'A') + QByteArray(16, '\xFF')}));
}

void TestRangeWork::plansWriteAfterErase()
{
    // A 64 KiB program in a 256 KiB chip, and one byte far above it: after an erase only the
    // blocks holding something other than 0xFF are sent.
    QByteArray image(protocol::chipSize, '\xFF');
    const QByteArray program64k = randomBytes(0x10000, 3);
    image.replace(0, program64k.size(), program64k);
    image.replace(0x8000, 0x40, QByteArray(0x40, '\xFF')); // two blank blocks inside it
    image[0x30005] = '\x00';
    const WritePlan plan = planErasedWrite(0, image);
    QCOMPARE(plan.blocks.size(), 0x10000 / protocol::blockSize - 2 + 1);
    QCOMPARE(plan.blocks.back().address, 0x30000);
    QVERIFY(plan.fitsWithoutErase());

    QByteArray erased(protocol::chipSize, '\xFF');
    program(erased, plan.blocks);
    QCOMPARE(erased, image);
}

void TestRangeWork::reportsDifferences()
{
    // A bank at 0x10000 whose 16 bytes at 0x11170 the chip holds at 0: the file wants 0xA7.
    const QByteArray file = randomBytes(protocol::bankSize, 4);
    QByteArray chip = file;
    chip.replace(0x1170, 16, QByteArray(16, '\0'));
    QByteArray wantedFile = file;
    wantedFile.replace(0x1170, 16, QByteArray(16, '\xA7'));
    // A byte where the file only clears bits of the chip's: no erase stands in its way.
    chip[0x2000] = '\xFF';
    wantedFile[0x2000] = '\x3C';
    const VerifyReport report = verifyRange(0x10000, chip, SparseImage::whole(wantedFile));

    QCOMPARE(report.bytesCompared, protocol::bankSize);
    QCOMPARE(report.differingBytes, 17);
    QCOMPARE(report.bytesNeedingErase, 16);
    QCOMPARE(report.firstDifferences.size(), VerifyReport::shownDifferences);
    QCOMPARE(report.firstDifferences[0].text(), QStringLiteral("0x11170 chip=0x00 file=0xA7"));
    QCOMPARE(report.firstDifferences[9].address, 0x11179);
    QCOMPARE(report.differingRuns.size(), 2);
    QCOMPARE(report.differingRuns[0].text(), QStringLiteral("0x11170-0x1117F (16 bytes)"));
    QCOMPARE(report.differingRuns[1].text(), QStringLiteral("0x12000 (1 byte)"));
    QCOMPARE(report.moreRuns, 0);
    QVERIFY(!report.identical());
    QVERIFY(report.chipCrc != report.fileCrc);

    const VerifyReport same = verifyRange(0x10000, wantedFile, SparseImage::whole(wantedFile));
    QVERIFY(same.identical());
    QCOMPARE(same.chipCrc, same.fileCrc);
    QCOMPARE(same.chipCrc, crc32(wantedFile));
    QCOMPARE(same.fileCrc, report.fileCrc);
    QVERIFY(same.differingRuns.isEmpty());
}

void TestRangeWork::reportCutsRunsAtTen()
{
    // Fifteen runs of two differing bytes, apart: ten shown, five more counted.
    const QByteArray file(0x400, '\x00');
    QByteArray chip = file;
    for (int run = 0; run < 15; ++run)
        chip.replace(run * 0x40, 2, "\x01\x01");
    const VerifyReport report = verifyRange(0, chip, SparseImage::whole(file));
    QCOMPARE(report.differingBytes, 30);
    QCOMPARE(report.bytesNeedingErase, 0); // the file only clears bits
    QCOMPARE(report.differingRuns.size(), VerifyReport::shownRuns);
    QCOMPARE(report.moreRuns, 5);
    QCOMPARE(report.differingRuns[9], (AddressRun{9 * 0x40, 9 * 0x40 + 1}));
    QCOMPARE(report.firstDifferences.size(), VerifyReport::shownDifferences);
    QCOMPARE(report.firstDifferences[9].address, 4 * 0x40 + 1);
}

void TestRangeWork::reportLeavesHolesOut()
{
    // The file gives bytes 0, 1 and 3; the chip differs at 1, 2 (a hole) and 3. A hole also
    // ends a run. Checksums and CRCs cover the given bytes only.
    const QByteArray chip = QByteArray::fromHex("01050607");
    SparseImage file(4);
    file.set(0, '\x01');
    file.set(1, '\x02');
    file.set(3, '\x09');
    const VerifyReport report = verifyRange(0x100, chip, file);
    QCOMPARE(report.bytesCompared, 3);
    QCOMPARE(report.differingBytes, 2);
    QCOMPARE(report.differingRuns.size(), 2);
    QCOMPARE(report.chipChecksum, quint8(0x01 + 0x05 + 0x07));
    QCOMPARE(report.fileChecksum, quint8(0x01 + 0x02 + 0x09));
    QCOMPARE(report.chipCrc, crc32(QByteArray::fromHex("010507")));
    QCOMPARE(report.fileCrc, crc32(QByteArray::fromHex("010209")));
}

void TestRangeWork::reportsOnlyWhatLiesOutsideTheRange()
{
    // Banks 4 and 5 read back around a range across their border: a byte changed in each
    // bank outside it, one right at each of its ends, and the range's own (changed) left out.
    const qint32 base = 0x10000;
    const ChipRange range{0x13F00, 0x200};
    const QByteArray expected = randomBytes(2 * protocol::bankSize, 5);
    QByteArray chip = expected;
    for (const qint32 at : {0x10005, 0x13EFF, 0x13F00, 0x13F80, 0x140FF, 0x14100, 0x17FFF})
        chip[at - base] = static_cast<char>(~chip[at - base]);
    const VerifyReport report = verifyOutside(base, chip, expected, range);
    QCOMPARE(report.bytesCompared, 2 * protocol::bankSize - range.length);
    QCOMPARE(report.differingBytes, 4);
    QCOMPARE(report.firstDifferences.size(), 4);
    QCOMPARE(report.firstDifferences[1].address, 0x13EFF);
    QCOMPARE(report.firstDifferences[2].address, 0x14100);
    QCOMPARE(report.firstDifferences[0].text(QStringLiteral("before")),
             QStringLiteral("0x10005 chip=0x%1 before=0x%2")
                 .arg(QString::number(quint8(chip[5]), 16).toUpper().rightJustified(2, '0'),
                      QString::number(quint8(expected[5]), 16).toUpper().rightJustified(2, '0')));
    // The range between them is no part of a run.
    QCOMPARE(report.differingRuns,
             (QList<AddressRun>{
                 {0x10005, 0x10005}, {0x13EFF, 0x13EFF}, {0x14100, 0x14100}, {0x17FFF, 0x17FFF}}));
    QVERIFY(verifyOutside(base, expected, expected, range).identical());
}

void TestRangeWork::crcIsZlibs()
{
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    QCOMPARE(crc32({}), 0u);
    // Against Python's zlib over a chip's worth of bytes.
    const QByteArray bytes = randomBytes(protocol::chipSize, 5);
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()))"});
    QVERIFY(python.waitForStarted());
    python.write(bytes);
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(python.readAllStandardOutput().trimmed().toUInt(), crc32(bytes));
}

void TestRangeWork::checksBlank()
{
    const BlankReport erased = blankCheck(0x4000, QByteArray(protocol::bankSize, '\xFF'));
    QVERIFY(erased.blank());
    QCOMPARE(erased.bytesChecked, protocol::bankSize);
    QCOMPARE(erased.firstNonBlank, -1);

    QByteArray written(protocol::bankSize, '\xFF');
    written[5] = '\xFE';
    written[9] = '\x00';
    const BlankReport report = blankCheck(0x4000, written);
    QVERIFY(!report.blank());
    QCOMPARE(report.nonBlankBytes, 2);
    QCOMPARE(report.firstNonBlank, 0x4005);
}

QTEST_GUILESS_MAIN(TestRangeWork)
#include "tst_range_work.moc"
