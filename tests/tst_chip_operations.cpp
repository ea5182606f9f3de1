// The value operations against the emulated programmer: what each returns, what it puts on
// the wire, and that it needs no operator boxes.
#include "chip_image_operations.h"
#include "chip_operations.h"
#include "emulated_link.h"
#include "image_file.h"
#include "received_bytes.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Ways the read is made to fail in readFailuresSayWhy. The first two are refused before anything
// is sent, the silent ones and the short bank make the host wait until its time runs out, and the
// last cuts the link while data arrives.
enum class Fault
{
    NoProgrammer,
    BadAddress,
    SilentAfterSelect,
    SilentAfterRead,
    ShortBank,
    UnplugDuringRead,
};

} // namespace

// Each test drives real operations over a link to an emulated programmer, then compares the
// result, the commands seen on the wire and the chip's bytes.
class TestChipOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readBankReturnsTheBank_data();
    void readBankReturnsTheBank();
    void readFailuresSayWhy_data();
    void readFailuresSayWhy();
    void verifyComparesEveryByte_data();
    void verifyComparesEveryByte();
    void readKeepsTheEchoedAddress();
    void writeBankWritesEveryBlock();
    void writeBankStopsAtALostAck();
    void wrongImageSizeSendsNothing_data();
    void wrongImageSizeSendsNothing();
    void eraseChipOrdersTheErase();
    void eraseChipNeedsTheProgrammer();
    void worksWithoutOperatorBoxes();
    void selectionAfterATimedOutReadDropsTheLateBank();

private:
    // The reference belongs to the current rig, so it holds only between init() and cleanup().
    ChipOperations &chip() { return m_rig->operations->chip(); }

    std::unique_ptr<EmulatedLink> m_rig;
};

void TestChipOperations::init()
{
    // A new rig for each test keeps injected faults, logged commands and chip contents from
    // reaching the next one.
    m_rig = std::make_unique<EmulatedLink>();
    // Seed 200 fixes the contents: bank 0 then equals patternImage(200), which
    // eraseChipNeedsTheProgrammer relies on.
    REQUIRE_PTY(m_rig->connectWithChip(200));
}

void TestChipOperations::cleanup()
{
    m_rig.reset();
}

void TestChipOperations::readBankReturnsTheBank_data()
{
    QTest::addColumn<int>("address");
    QTest::newRow("first bank") << 0;
    QTest::newRow("a middle bank") << 81920;
    // 245760 is 15 * 16384, the start of the last of the chip's 16 banks.
    QTest::newRow("last bank") << 245760;
}

void TestChipOperations::readBankReturnsTheBank()
{
    QFETCH(int, address);
    QSignalSpy progress(&chip(), &ChipOperations::progress);

    const ChipResult read = chip().readBank(address);

    QVERIFY(read.ok());
    QCOMPARE(read.error, ChipError::None);
    QCOMPARE(read.image, m_rig->chipBank(address));
    QCOMPARE(read.bytesDone, 16384);
    QCOMPARE(read.chipChecksum, imageChecksum(m_rig->chipBank(address)));
    QCOMPARE(m_rig->takeWire(), "DI " + QByteArray::number(address) + "\nL \n");
    // One signal per 1024 bytes: 16 * 1024 = 16384, so the counts run 1024, 2048 and so on up to
    // the whole bank.
    QCOMPARE(progress.count(), 16);
    for (int i = 0; i < progress.count(); ++i) {
        QCOMPARE(progress.at(i).at(0).toLongLong(), (i + 1) * 1024);
        QCOMPARE(progress.at(i).at(1).toLongLong(), 16384);
    }
}

void TestChipOperations::readFailuresSayWhy_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<ChipError>("error");
    // -1 marks a count that depends on timing; the test then accepts any part of a bank, from 1 to
    // 16383 bytes.
    QTest::addColumn<int>("bytesDone");
    QTest::addColumn<QByteArray>("wire");
    // How long the read lasts: from its start, or for an unplug from the cable's pull.
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    QTest::newRow("no programmer found")
        << Fault::NoProgrammer << ChipError::NotFound << 0 << QByteArray() << 0 << 500;
    QTest::newRow("address past the chip")
        << Fault::BadAddress << ChipError::BadAddress << 0 << QByteArray() << 0 << 500;
    // Without the echo the read command must not follow, so the wire holds the selection alone.
    QTest::newRow("no echo") << Fault::SilentAfterSelect << ChipError::TimedOut << 0
                             << QByteArray("DI 16384\n") << 2000 << 3000;
    QTest::newRow("no bank") << Fault::SilentAfterRead << ChipError::TimedOut << 0
                             << QByteArray("DI 16384\nL \n") << 5000 << 6000;
    // The two 5000s are unrelated: the bank stops after 5000 bytes, and the read gives up after at
    // least 5000 ms.
    QTest::newRow("bank cut short") << Fault::ShortBank << ChipError::TimedOut << 5000
                                    << QByteArray("DI 16384\nL \n") << 5000 << 6000;
    QTest::newRow("unplugged during the read")
        << Fault::UnplugDuringRead << ChipError::LinkLost << -1 << QByteArray() << 0 << 1000;
}

void TestChipOperations::readFailuresSayWhy()
{
    QFETCH(Fault, fault);
    QFETCH(ChipError, error);
    QFETCH(int, bytesDone);
    QFETCH(QByteArray, wire);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    qint32 address = 16384;
    QElapsedTimer clock;
    switch (fault) {
    case Fault::NoProgrammer:
        // The emulator still runs; only the link's own flag says that no programmer was found, so
        // the refusal has to come from the host.
        m_rig->link->portok = 0;
        break;
    case Fault::BadAddress:
        // The chip's size is the first address past its end, as the last byte is at 262143.
        address = 262144;
        break;
    case Fault::SilentAfterSelect:
        m_rig->emulator.changeFaults([](auto &f) { f.silentAfterSelect = true; });
        break;
    case Fault::SilentAfterRead:
        m_rig->emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
        break;
    case Fault::ShortBank:
        m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter = 5000; });
        break;
    case Fault::UnplugDuringRead:
        // Pacing keeps the bank still arriving when the cable is pulled 300 ms later.
        m_rig->emulator.changeFaults([](auto &f) { f.paced = true; });
        // The timer fires inside readBank, which has to process events while it waits. Restarting
        // the clock here makes the elapsed time count from the pull instead of from the start of
        // the read.
        QTimer::singleShot(300, this, [this, &clock] {
            m_rig->unplug();
            clock.start();
        });
        break;
    }

    clock.start();
    const ChipResult read = chip().readBank(address);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(read.error, error);
    QVERIFY(!read.ok());
    QVERIFY(read.image.isEmpty()); // nothing half-read is handed out
    if (bytesDone >= 0)
        QCOMPARE(read.bytesDone, bytesDone);
    else
        QVERIFY(read.bytesDone > 0 && read.bytesDone < 16384);
    QVERIFY2(elapsed >= minMs && elapsed < maxMs, qPrintable(QString::number(elapsed)));
    // After an unplug the wire is not compared, so the empty wire in that row means nothing.
    if (fault != Fault::UnplugDuringRead) {
        QTest::qWait(100); // anything more sent would have arrived by now
        QCOMPARE(m_rig->takeWire(), wire);
    }
}

void TestChipOperations::verifyComparesEveryByte_data()
{
    QTest::addColumn<QList<int>>("changed"); // offsets where the image differs from the bank
    // The two lists run in parallel: deltas[i] is added to the byte at changed[i], so they need
    // the same length.
    QTest::addColumn<QList<int>>("deltas");  // what is added to the bank's byte there
    QTest::newRow("identical") << QList<int>() << QList<int>();
    QTest::newRow("first byte") << QList<int>({0}) << QList<int>({1});
    // Adding 128 flips the byte's top bit, so it differs whatever the bank holds there.
    QTest::newRow("last byte") << QList<int>({16383}) << QList<int>({128});
    // Two changes that cancel out in the 8-bit checksum.
    QTest::newRow("same checksum") << QList<int>({4000, 9000}) << QList<int>({3, -3});
}

void TestChipOperations::verifyComparesEveryByte()
{
    QFETCH(QList<int>, changed);
    QFETCH(QList<int>, deltas);
    const QByteArray bank = m_rig->chipBank(32768);
    QByteArray image = bank;
    for (int i = 0; i < changed.size(); ++i)
        image[changed[i]] = static_cast<char>(image[changed[i]] + deltas[i]);

    ChipImageOperations images(chip());
    const ChipResult verified = images.verify({32768, 16384}, SparseImage::whole(image));

    // Differing bytes are not an error: the verify succeeds once the bank is read, and the
    // differences are in the comparison.
    QVERIFY(verified.ok());
    // The result carries what was read from the chip, not the image it was compared with.
    QCOMPARE(verified.image, bank);
    QCOMPARE(verified.chipChecksum, imageChecksum(bank));
    QVERIFY(verified.comparison);
    const VerifyReport &comparison = *verified.comparison;
    QCOMPARE(comparison.fileChecksum, imageChecksum(image));
    QCOMPARE(comparison.differingBytes, changed.size());
    // Differences are reported by chip address, not by offset in the image: offset 4000 is
    // expected at 32768 + 4000 = 36768. -1 stands for no difference on both sides.
    QCOMPARE(comparison.firstDifferences.isEmpty() ? -1
                                                   : comparison.firstDifferences.first().address,
             changed.isEmpty() ? -1 : 32768 + changed.first());
}

// The address the programmer echoed is the link's to keep; the read does not overwrite it.
void TestChipOperations::readKeepsTheEchoedAddress()
{
    // The window's way: a selection, then a read of whatever the programmer selected.
    m_rig->emulator.changeFaults([](auto &f) { f.echoedAddress = 999; });
    // A selection alone accepts an echo other than the address asked for and passes it on in
    // echoedAddress.
    const ChipResult selected = chip().selectBank(32768);
    QVERIFY(selected.ok());
    QCOMPARE(selected.echoedAddress, 999);
    QVERIFY(chip().readSelectedBank().ok());
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 32768\nL \n"));
    QCOMPARE(m_rig->link->direccion, 999);
    // Reading a bank by its address refuses another echo before the read goes out.
    QCOMPARE(chip().readBank(32768).error, ChipError::WrongEcho);
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 32768\n"));
}

void TestChipOperations::writeBankWritesEveryBlock()
{
    // Starting from an erased bank, the final comparison can't be met by bytes that were there
    // before.
    m_rig->emulator.fillBank(49152, 0xFF);
    const QByteArray image = patternImage(55);
    QSignalSpy progress(&chip(), &ChipOperations::progress);

    const ChipResult written = writeBank(chip(), 49152, image);

    QVERIFY(written.ok());
    QCOMPARE(written.bytesDone, 16384);
    QCOMPARE(written.imageChecksum, imageChecksum(image));
    QCOMPARE(m_rig->chipBank(49152), image);
    QCOMPARE(m_rig->takeWire(), "DI 49152\n" + blockCommands(image)); // no read-back
    // One signal per 32-byte block: 16384 / 32 = 512.
    QCOMPARE(progress.count(), 512);
    QCOMPARE(progress.constFirst().at(0).toLongLong(), 32);
    QCOMPARE(progress.constLast().at(0).toLongLong(), 16384);
}

void TestChipOperations::writeBankStopsAtALostAck()
{
    // Blocks one to three are acknowledged; the fourth goes out and gets no answer, hence four
    // block commands but only 3 * 32 = 96 bytes done.
    m_rig->emulator.changeFaults([](auto &f) { f.ackStopsAfterBlocks = 3; });
    const QByteArray before = m_rig->chipBank(0);
    const QByteArray image = patternImage(56);

    const ChipResult written = writeBank(chip(), 0, image);

    QCOMPARE(written.error, ChipError::TimedOut);
    QCOMPARE(written.bytesDone, 96); // the blocks acknowledged
    QCOMPARE(m_rig->takeWire().count("X \n"), 4);
    QVERIFY(!m_rig->link->awaitingAnswer());
    // Bytes 96 to 127 belong to the unacknowledged fourth block and are left unchecked; from 128
    // on, nothing may have changed.
    QCOMPARE(m_rig->chipBank(0).mid(128), before.mid(128)); // nothing after the lost block
    // With acknowledgements back, a plain read shows that the timeout left the link usable.
    m_rig->emulator.changeFaults([](auto &f) { f.ackStopsAfterBlocks.reset(); });
    QVERIFY(chip().readBank(0).ok());
}

void TestChipOperations::wrongImageSizeSendsNothing_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte short") << 16383;
    QTest::newRow("one byte long") << 16385;
    QTest::newRow("a whole chip") << 262144;
}

void TestChipOperations::wrongImageSizeSendsNothing()
{
    QFETCH(int, size);
    // Address 0 is valid, so only the size can be refused: anything but exactly 16384 bytes is a
    // bad image.
    QCOMPARE(writeBank(chip(), 0, patternImage(1, size)).error, ChipError::BadImage);
    // Gives a command sent by mistake time to reach the emulator's log before it is found empty.
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

void TestChipOperations::eraseChipOrdersTheErase()
{
    QVERIFY(chip().eraseChip().ok());
    // The emulator may handle the command after eraseChip has returned, so both the log and the
    // chip are polled.
    QVERIFY(waitFor([&] { return m_rig->emulator.wireLog() == "ERASECHIP\n"; }));
    QVERIFY(waitFor([&] { return m_rig->chipBank(245760) == QByteArray(16384, char(0xFF)); }));
}

void TestChipOperations::eraseChipNeedsTheProgrammer()
{
    m_rig->link->portok = 0;
    QCOMPARE(chip().eraseChip().error, ChipError::NotFound);
    m_rig->link->portok = 1;
    m_rig->unplug();
    // The pull is noticed only after a while. The port must be seen closed first, so that the next
    // call meets an unplugged programmer and not a port still open.
    QVERIFY(waitFor([&] { return !m_rig->link->MSComm1.PortOpen(); }));
    QCOMPARE(chip().eraseChip().error, ChipError::Unplugged);
    // Neither refused call erased anything: bank 0 still holds its first contents.
    QCOMPARE(m_rig->chipBank(0), patternImage(200));
}

void TestChipOperations::worksWithoutOperatorBoxes()
{
    // A second emulator with a bare link and its own ChipOperations, so nothing of the rig's
    // set-up takes part in these calls.
    ProgrammerEmulator emulator;
    emulator.setFaults(m_rig->emulator.faults());
    QVERIFY(emulator.start());
    emulator.setChip(sampleChip(300));
    Grabador link(PortMap({QString::fromStdString(emulator.devicePath())}));
    QVERIFY(openAndIdentify(link));
    ChipOperations operations(link);

    const QByteArray image = patternImage(301);
    const ChipResult written = writeBank(operations, 16384, image);
    QVERIFY(written.ok());
    const ChipResult read = operations.readBank(16384);
    QVERIFY(read.ok());
    QCOMPARE(read.image, image);
    // Writing bank 1 must leave bank 0 as sampleChip(300) filled it.
    QCOMPARE(operations.readBank(0).image, patternImage(300));
}

void TestChipOperations::selectionAfterATimedOutReadDropsTheLateBank()
{
    // Counted in bytes, not milliseconds: how much of the bank arrives before the read times out.
    constexpr int inTime = 5000;
    m_rig->emulator.changeFaults([&](auto &f) { f.bankCutAfter = inTime; });
    const ChipResult timedOut = chip().readBank(16384);
    QCOMPARE(timedOut.error, ChipError::TimedOut);
    QCOMPARE(timedOut.bytesDone, inTime);
    // The next read needs a whole bank, so the cut is lifted before it.
    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter.reset(); });

    // More of the bank comes late, though not all of it: received, not yet handled, when the
    // next selection goes out. Still captured, it would swallow the echo; taken as reply
    // lines, its last piece would be glued to the front of the echo.
    constexpr int lateBytes = 3000;
    const QByteArray late = m_rig->chipBank(16384).mid(inTime, lateBytes);
    // A piece ending in a newline would be a finished line and could not stick to the echo, so the
    // case would go untested.
    QVERIFY(!late.endsWith('\n'));
    // The bytes are put straight into the host's port without passing through the emulator, so
    // they are there before the next selection on every run.
    ReceivedBytes::deliver(m_rig->link->MSComm1, late);

    const ChipResult read = chip().readBank(32768);
    QVERIFY(read.ok());
    QCOMPARE(read.image, m_rig->chipBank(32768));
    // Two selections and two reads in all: the second read succeeds at its first try, without a
    // repeated command.
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 16384\nL \nDI 32768\nL \n"));
}

QTEST_GUILESS_MAIN(TestChipOperations)
#include "tst_chip_operations.moc"
