// Work on ranges of the chip against the emulated programmer: reads through whole banks,
// blocks selected by their own address, holes left alone, blank blocks skipped after an erase,
// and the progress of a whole call.
#include "chip_image_operations.h"
#include "emulated_link.h"
#include "protocol.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// What becomes of the programmer around the erase of a chip write.
enum class EraseTrouble
{
    None,
    NotTakenAsItGoesOut, // the erase is not taken whole by the driver
    PulledWithinIt,      // half the command reaches the programmer, then the cable goes
    SilentAfterIt,       // the programmer answers nothing after it
};

enum class Call
{
    ReadChip,
    VerifyBank,
    WriteChip,
    WriteInPlace,
    RewriteChipWith,
};

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(EraseTrouble)

class TestChipImage : public QObject
{
    Q_OBJECT

private slots:
    void readsAnyRange_data();
    void readsAnyRange();
    void selectsABlockOnlyWhereNeeded();
    void writesInPlaceAroundHoles();
    void writesOnlyBlocksNotBlankAfterAnErase();
    void progressCoversTheWholeCall_data();
    void progressCoversTheWholeCall();
    void anEraseIsKnownOnlyOnceAnswered_data();
    void anEraseIsKnownOnlyOnceAnswered();
};

namespace {

QByteArray emulatedChip(const EmulatedLink &rig)
{
    return bytesOf(rig.emulator.chip());
}

QByteArray selection(qint32 address)
{
    return protocol::selectAddressCommand(QString::number(address));
}

} // namespace

void TestChipImage::readsAnyRange_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("banksRead");

    QTest::newRow("inside one bank") << 0x4010 << 100 << QList<int>{0x4000};
    QTest::newRow("across a bank's end") << 0x7FF0 << 0x20 << QList<int>{0x4000, 0x8000};
    QTest::newRow("three banks, unaligned")
        << 0x13FFF << 0x8002 << QList<int>{0x10000, 0x14000, 0x18000, 0x1C000};
    QTest::newRow("the chip's last byte") << 0x3FFFF << 1 << QList<int>{0x3C000};
}

void TestChipImage::readsAnyRange()
{
    QFETCH(int, base);
    QFETCH(int, length);
    QFETCH(QList<int>, banksRead);

    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(60));
    ChipImageOperations images(rig.operations->chip());
    const ChipResult result = images.read({base, length});
    QVERIFY(result.ok());
    QVERIFY(result.image == emulatedChip(rig).mid(base, length));
    // The programmer reads whole banks: each bank under the range, selected at its start.
    QByteArray expected;
    for (const int bank : banksRead)
        expected += selection(bank) + protocol::readBankCommand();
    QCOMPARE(rig.takeWire(), expected);
}

void TestChipImage::selectsABlockOnlyWhereNeeded()
{
    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(61));
    const QByteArray a(protocol::blockSize, '\x11');
    const QByteArray b(protocol::blockSize, '\x22');
    const QByteArray c(protocol::blockSize, '\x33');
    const QByteArray d(protocol::blockSize, '\x44');
    // Two blocks in a row, a jump, then one that runs into the next bank.
    const QList<BlockWrite> blocks{{0x100, a}, {0x120, b}, {0x3FE0, c}, {0x4000, d}};
    QByteArray chip(protocol::chipSize, '\xFF');
    rig.emulator.setChip(std::vector<std::uint8_t>(chip.begin(), chip.end()));

    const ChipResult written = rig.operations->chip().writeBlockList(blocks);
    QVERIFY(written.ok());
    QCOMPARE(written.bytesDone, 4 * protocol::blockSize);
    const QByteArray x = protocol::writeBlockCommand();
    QCOMPARE(rig.takeWire(), selection(0x100) + x + a + x + b + selection(0x3FE0) + x + c +
                                 selection(0x4000) + x + d);
    for (const BlockWrite &block : blocks)
        chip.replace(block.address, protocol::blockSize, block.bytes);
    QVERIFY(emulatedChip(rig) == chip);
}

void TestChipImage::writesInPlaceAroundHoles()
{
    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(62));
    ChipImageOperations images(rig.operations->chip());
    const QByteArray before = emulatedChip(rig);
    // An unaligned range; the file gives two runs that only clear bits, with a hole between
    // them inside one block and a hole spanning whole blocks.
    const ChipRange range{0x9013, 300};
    SparseImage file(range.length);
    for (const int at : {0, 1, 2, 3, 4, 20, 21, 250, 251, 299})
        file.set(at, static_cast<char>(before[range.base + at] & 0x0F));
    const QByteArray current = before.mid(range.base, range.length);
    const WritePlan plan = planRangeWrite(range.base, current, file);
    QVERIFY(plan.fitsWithoutErase());

    const ChipResult result =
        images.writeInPlace(range, before.mid(0x8000, protocol::bankSize), file);
    QVERIFY(result.ok());
    QCOMPARE(result.blocksWritten, plan.blocks.size());
    QCOMPARE(result.comparison->bytesCompared, range.length);
    QByteArray expected = before;
    expected.replace(range.base, range.length, file.overlaidOn(current));
    QVERIFY(emulatedChip(rig) == expected);
}

void TestChipImage::writesOnlyBlocksNotBlankAfterAnErase()
{
    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(63));
    ChipImageOperations images(rig.operations->chip());
    // 64 KiB of program at the start, a hole up to the end: three quarters need no block.
    SparseImage image(protocol::chipSize);
    const QByteArray program = bytesOf(sampleChip(64)).left(4 * protocol::bankSize);
    for (int i = 0; i < program.size(); ++i)
        image.set(i, program[i]);
    // One block inside the program is all 0xFF: it needs no writing either.
    for (int i = 0x2000; i < 0x2000 + protocol::blockSize; ++i)
        image.set(i, protocol::erasedByte);

    const ChipResult result = images.writeChip(image);
    QVERIFY(result.ok());
    QCOMPARE(result.blocksWritten, 4 * protocol::blocksPerBank - 1);
    QVERIFY(emulatedChip(rig) == image.filled(protocol::erasedByte));
    const QByteArray wire = rig.takeWire();
    QCOMPARE(wire.count(protocol::writeBlockCommand()), 4 * protocol::blocksPerBank - 1);
    QVERIFY(wire.contains("ERASECHIP\n"));
}

void TestChipImage::progressCoversTheWholeCall_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QList<ChipResult::Step>>("steps");

    using Step = ChipResult::Step;
    QTest::newRow("read the chip") << Call::ReadChip << qint64(262144) << QList<Step>{Step::Read};
    QTest::newRow("verify a bank") << Call::VerifyBank << qint64(16384) << QList<Step>{Step::Read};
    // Bank 5 of the image is left 0xFF: the erase has written it already. The rewrite replaces
    // bank 3 of the emulator's chip, whose banks all hold data, with 0xFF.
    QTest::newRow("write the chip") << Call::WriteChip << qint64(15 * 16384 + 262144)
                                    << QList<Step>{Step::Erase, Step::Write, Step::ReadBack};
    QTest::newRow("write a bank in place")
        << Call::WriteInPlace << qint64(2 * 16384) << QList<Step>{Step::Write, Step::ReadBack};
    QTest::newRow("rewrite the chip with a bank")
        << Call::RewriteChipWith << qint64(262144 + 15 * 16384 + 262144)
        << QList<Step>{Step::Read, Step::Erase, Step::Write, Step::ReadBack};
}

void TestChipImage::progressCoversTheWholeCall()
{
    QFETCH(Call, call);
    QFETCH(qint64, total);
    QFETCH(QList<ChipResult::Step>, steps);

    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(40));
    ChipImageOperations images(rig.operations->chip());
    QSignalSpy progress(&images, &ChipImageOperations::progress);
    QSignalSpy started(&images, &ChipImageOperations::stepStarted);
    const std::vector<std::uint8_t> sample = sampleChip(41);
    QByteArray chip(reinterpret_cast<const char *>(sample.data()), 262144);
    chip.replace(5 * 16384, 16384, QByteArray(16384, '\xFF'));
    const QByteArray bank = rig.chipBank(3 * 16384);

    ChipResult result;
    switch (call) {
    case Call::ReadChip:
        result = images.read({0, 262144});
        break;
    case Call::VerifyBank:
        result = images.verify({3 * 16384, 16384}, SparseImage::whole(bank));
        break;
    case Call::WriteChip:
        result = images.writeChip(SparseImage::whole(chip));
        break;
    case Call::WriteInPlace:
        result = images.writeInPlace({3 * 16384, 16384}, bank,
                                     SparseImage::whole(QByteArray(16384, '\0')));
        break;
    case Call::RewriteChipWith:
        result = images.rewriteChipWith({3 * 16384, 16384},
                                        SparseImage::whole(QByteArray(16384, '\xFF')));
        break;
    }
    QVERIFY(result.ok());
    // A read compares nothing; the rest compare the chip and find it as intended.
    QCOMPARE(result.comparison.has_value(), call != Call::ReadChip);
    QVERIFY(!result.comparison || result.comparison->identical());

    QList<ChipResult::Step> seen;
    for (const QList<QVariant> &signal : started)
        seen.append(signal.at(0).value<ChipResult::Step>());
    QCOMPARE(seen, steps);
    QVERIFY(!progress.isEmpty());
    // Done only grows and never passes the total, which ends at what was really moved (a
    // rewrite learns what it has to write only once it has read the chip).
    qint64 last = 0;
    for (const QList<QVariant> &signal : progress) {
        QVERIFY(signal.at(0).toLongLong() >= last);
        QVERIFY(signal.at(0).toLongLong() <= signal.at(1).toLongLong());
        last = signal.at(0).toLongLong();
    }
    QCOMPARE(progress.last().at(1).toLongLong(), total);
    QCOMPARE(last, total);
}

QTEST_GUILESS_MAIN(TestChipImage)
#include "tst_chip_image.moc"

void TestChipImage::anEraseIsKnownOnlyOnceAnswered_data()
{
    QTest::addColumn<bool>("rewrite"); // rewriteChipWith a bank, else writeChip
    QTest::addColumn<EraseTrouble>("trouble");
    QTest::addColumn<ChipError>("error");
    QTest::addColumn<ChipResult::Step>("step");
    QTest::addColumn<bool>("answered");

    using Step = ChipResult::Step;
    for (const bool rewrite : {false, true}) {
        const char *call = rewrite ? "rewrite" : "write";
        QTest::addRow("%s, answered", call)
            << rewrite << EraseTrouble::None << ChipError::None << Step::ReadBack << true;
        QTest::addRow("%s, link lost as the erase goes out", call)
            << rewrite << EraseTrouble::NotTakenAsItGoesOut << ChipError::LinkLost << Step::Erase
            << false;
        QTest::addRow("%s, cable pulled within the erase", call)
            << rewrite << EraseTrouble::PulledWithinIt << ChipError::LinkLost << Step::Write
            << false;
        QTest::addRow("%s, silent after the erase", call)
            << rewrite << EraseTrouble::SilentAfterIt << ChipError::TimedOut << Step::Write
            << false;
    }
}

void TestChipImage::anEraseIsKnownOnlyOnceAnswered()
{
    QFETCH(bool, rewrite);
    QFETCH(EraseTrouble, trouble);
    QFETCH(ChipError, error);
    QFETCH(ChipResult::Step, step);
    QFETCH(bool, answered);

    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(70));
    const QByteArray before = emulatedChip(rig);
    if (trouble == EraseTrouble::PulledWithinIt)
        rig.emulator.changeFaults([](auto &f) { f.unplugWithinLine = "ERASE"; });
    ChipImageOperations images(rig.operations->chip());
    connect(&images, &ChipImageOperations::stepStarted, this, [&](ChipResult::Step started) {
        if (started != ChipResult::Step::Erase)
            return;
        if (trouble == EraseTrouble::NotTakenAsItGoesOut) {
            // The programmer hangs and the line's buffers fill up: the erase is never taken
            // whole, and the port is given up.
            rig.emulator.changeFaults([](auto &f) { f.stopsReading = true; });
            rig.link->MSComm1.setOutput(QString(256 * 1024, QChar(' ')));
        }
        if (trouble == EraseTrouble::SilentAfterIt)
            rig.emulator.changeFaults([](auto &f) { f.silentAfterSelect = true; });
    });
    const QByteArray bank = bytesOf(sampleChip(71)).left(protocol::bankSize);
    QByteArray intended = bytesOf(sampleChip(72));
    if (rewrite)
        intended = before.left(4 * protocol::bankSize) + bank + before.mid(5 * protocol::bankSize);
    const ChipResult result =
        rewrite ? images.rewriteChipWith({4 * protocol::bankSize, protocol::bankSize},
                                         SparseImage::whole(bank))
                : images.writeChip(SparseImage::whole(intended));

    // A cable pulled within the erase is seen either while the host waits (the link is lost)
    // or when it next opens the port to go on (it can't be opened): which comes first is up
    // to the machine's timing, and both say the same of the chip.
    if (trouble == EraseTrouble::PulledWithinIt)
        QVERIFY2(result.error == ChipError::LinkLost || result.error == ChipError::Unplugged,
                 QByteArray::number(int(result.error)).constData());
    else
        QCOMPARE(result.error, error);
    QCOMPARE(result.step, step);
    // Handed over whole or in part, the erase may have taken: what the chip held may be gone,
    // and the image it was to hold is there to keep.
    QVERIFY(result.chipErased);
    QCOMPARE(result.eraseAnswered, answered);
    QVERIFY(result.intendedChip == intended);
    if (trouble == EraseTrouble::None)
        QVERIFY(emulatedChip(rig) == intended);
    if (trouble == EraseTrouble::PulledWithinIt)
        QVERIFY(emulatedChip(rig) == before);
}
