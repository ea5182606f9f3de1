// Whole-chip work: which bytes flash can't take without an erase, and the progress of a
// whole call against the emulated programmer.
#include "chip_image_operations.h"
#include "emulated_link.h"

#include <QSignalSpy>
#include <QTest>

namespace {

enum class Call
{
    ReadChip,
    VerifyBank,
    WriteChip,
    WriteBankInPlace,
    RewriteChipWithBank,
};

} // namespace

Q_DECLARE_METATYPE(Call)

class TestChipImage : public QObject
{
    Q_OBJECT

private slots:
    void bytesNeedingErase_data();
    void bytesNeedingErase();
    void isErased_data();
    void isErased();
    void progressCoversTheWholeCall_data();
    void progressCoversTheWholeCall();
};

void TestChipImage::bytesNeedingErase_data()
{
    QTest::addColumn<QByteArray>("bank");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<qsizetype>("needing");

    QTest::newRow("erased bank takes anything")
        << QByteArray(4, '\xFF') << QByteArray("\x00\x12\xFE\xFF", 4) << qsizetype(0);
    QTest::newRow("the same bytes")
        << QByteArray("\x5A\x00", 2) << QByteArray("\x5A\x00", 2) << qsizetype(0);
    QTest::newRow("only bits cleared")
        << QByteArray("\xF0\x0F", 2) << QByteArray("\x80\x01", 2) << qsizetype(0);
    QTest::newRow("one bit set in one byte")
        << QByteArray("\xF0\x0F\x00", 3) << QByteArray("\xF0\x1F\x00", 3) << qsizetype(1);
    QTest::newRow("every byte of a programmed bank")
        << QByteArray(3, '\x00') << QByteArray("\x01\x80\xFF", 3) << qsizetype(3);
    QTest::newRow("the high bit counts as much as the low one")
        << QByteArray("\x7F\xFE", 2) << QByteArray("\x80\x01", 2) << qsizetype(2);
}

void TestChipImage::bytesNeedingErase()
{
    QFETCH(QByteArray, bank);
    QFETCH(QByteArray, image);
    QFETCH(qsizetype, needing);
    QCOMPARE(::bytesNeedingErase(bank, image), needing);
}

void TestChipImage::isErased_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("erased");

    QTest::newRow("all 0xFF") << QByteArray(16384, '\xFF') << true;
    QTest::newRow("one 0xFE at the end") << QByteArray(16383, '\xFF') + '\xFE' << false;
    QTest::newRow("zeros") << QByteArray(16, '\0') << false;
}

void TestChipImage::isErased()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, erased);
    QCOMPARE(::isErased(bytes), erased);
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
        << Call::WriteBankInPlace << qint64(2 * 16384) << QList<Step>{Step::Write, Step::ReadBack};
    QTest::newRow("rewrite the chip with a bank")
        << Call::RewriteChipWithBank << qint64(262144 + 15 * 16384 + 262144)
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
        result = images.read(0, 262144);
        break;
    case Call::VerifyBank:
        result = images.verify(3 * 16384, bank);
        break;
    case Call::WriteChip:
        result = images.writeChip(chip);
        break;
    case Call::WriteBankInPlace:
        result = images.writeBankInPlace(3 * 16384, QByteArray(16384, '\0'));
        break;
    case Call::RewriteChipWithBank:
        result = images.rewriteChipWithBank(3 * 16384, QByteArray(16384, '\xFF'));
        break;
    }
    QVERIFY(result.ok());
    QCOMPARE(result.differingBytes, 0);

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
