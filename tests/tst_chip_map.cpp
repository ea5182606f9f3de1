// The map's arithmetic: how big a range's cells are, where they start, and each cell's state
// from the chip's bytes and what they should hold.
#include "chip_map.h"

#include <QTest>

using Cell = ChipMap::Cell;

namespace {

constexpr qint32 bankSize = 16384;
constexpr qint32 chipSize = 262144;

} // namespace

class TestChipMap : public QObject
{
    Q_OBJECT

private slots:
    void cellSizeAtBankAndChipEdges_data();
    void cellSizeAtBankAndChipEdges();
    void cellStatesFromTheBytes();
    void cellStatesAgainstWhatTheChipShouldHold();
};

void TestChipMap::cellSizeAtBankAndChipEdges_data()
{
    QTest::addColumn<qint32>("base");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<qint32>("cellSize");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("rows");

    QTest::newRow("the chip") << 0 << chipSize << 256 << 1024 << 16;
    QTest::newRow("a bank") << 5 * bankSize << bankSize << 256 << 64 << 1;
    QTest::newRow("a bank and a byte, to the chip's end")
        << chipSize - bankSize - 1 << bankSize + 1 << 256 << 65 << 2;
    QTest::newRow("a byte short of a bank: still 256, one row")
        << bankSize + 1 << bankSize - 1 << 256 << 64 << 1;
    QTest::newRow("half a bank: 128") << 0 << bankSize / 2 << 128 << 64 << 1;
    QTest::newRow("half a bank and a byte: 256") << 0 << bankSize / 2 + 1 << 256 << 33 << 1;
    QTest::newRow("4096 bytes: 64") << 0x3F000 << 4096 << 64 << 64 << 1;
    QTest::newRow("1280 bytes: 32") << 0x11000 << 1280 << 32 << 40 << 1;
    QTest::newRow("the last 256 bytes of the chip: 4") << chipSize - 256 << 256 << 4 << 64 << 1;
    QTest::newRow("65 bytes: 2") << 0 << 65 << 2 << 33 << 1;
    QTest::newRow("64 bytes: a byte each") << 0 << 64 << 1 << 64 << 1;
    QTest::newRow("16 bytes: 16 cells") << bankSize - 8 << 16 << 1 << 16 << 1;
    QTest::newRow("the chip's last byte") << chipSize - 1 << 1 << 1 << 1 << 1;
}

void TestChipMap::cellSizeAtBankAndChipEdges()
{
    QFETCH(qint32, base);
    QFETCH(qint32, length);
    QFETCH(qint32, cellSize);
    QFETCH(int, cells);
    QFETCH(int, rows);

    QCOMPARE(ChipMap::cellSizeFor(length), cellSize);
    const ChipMap map = ChipMap::of(base, QByteArray(length, '\xFF'));
    QCOMPARE(map.cellSize(), cellSize);
    QCOMPARE(map.cellCount(), cells);
    QCOMPARE(ChipMap::cellCount(length), cells);
    QCOMPARE(map.rowCount(), rows);
    QCOMPARE(map.cellAddress(0), base);
    // The last cell starts inside the range and the range ends inside it.
    const qint32 last = map.cellAddress(cells - 1);
    QVERIFY(last < base + length && base + length <= last + cellSize);
    QVERIFY(cells >= std::min(length, 16));
}

void TestChipMap::cellStatesFromTheBytes()
{
    // 1025 bytes take 32-byte cells, 33 of them, the last a byte long.
    QByteArray bytes(1025, '\xFF');
    bytes[40] = 0x12;          // cell 1
    bytes[32 * 7 + 31] = 0x7F; // the last byte of cell 7
    bytes[1024] = 0x00;        // the short last cell
    const ChipMap map = ChipMap::of(0x2000, bytes);
    QCOMPARE(map.cellSize(), 32);
    QCOMPARE(map.cellCount(), 33);
    QVERIFY(!map.compares());
    for (qsizetype i = 0; i < map.cellCount(); ++i)
        QCOMPARE(map.cells()[i], (i == 1 || i == 7 || i == 32) ? Cell::Data : Cell::Erased);
    QCOMPARE(map.count(Cell::Data), 3);
    QCOMPARE(map.count(Cell::Erased), 30);
}

void TestChipMap::cellStatesAgainstWhatTheChipShouldHold()
{
    // A bank: cells of 256 bytes.
    QByteArray chip(bankSize, '\xFF');
    chip.replace(0, 512, QByteArray(512, '\x55')); // cells 0 and 1 hold data
    SparseImage expected(bankSize);
    // Cell 0: given and equal. Cell 1: given, one byte differs at its end. Cell 2: one byte
    // given, equal (erased). Cell 3: nothing given. Cell 4: erased on the chip, the file wants
    // data. The rest: given, erased both.
    for (qint32 i = 0; i < 512; ++i)
        expected.set(i, '\x55');
    expected.set(511, '\x54');
    expected.set(2 * 256 + 9, '\xFF');
    for (qint32 i = 4 * 256; i < bankSize; ++i)
        expected.set(i, '\xFF');
    expected.set(4 * 256 + 100, '\x00');

    const ChipMap map = ChipMap::compared(3 * bankSize, chip, expected);
    QVERIFY(map.compares());
    QCOMPARE(map.cellCount(), 64);
    const QList<Cell> first{Cell::Data, Cell::Differs, Cell::Erased, Cell::NotCompared,
                            Cell::Differs};
    QCOMPARE(map.cells().mid(0, 5), first);
    QCOMPARE(map.cells().mid(5), QList<Cell>(59, Cell::Erased));
    QCOMPARE(map.count(Cell::NotCompared), 1);
    QCOMPARE(map.count(Cell::Differs), 2);
    // What was read equals what was meant: no cell differs, none is left out.
    const ChipMap same = ChipMap::compared(0, chip, SparseImage::whole(chip));
    QCOMPARE(same.cells(), ChipMap::of(0, chip).cells());
}

QTEST_GUILESS_MAIN(TestChipMap)
#include "tst_chip_map.moc"
