// The pure rules of whole-chip work: which bytes flash can't take without an erase.
#include "chip_image_operations.h"

#include <QTest>

class TestChipImage : public QObject
{
    Q_OBJECT

private slots:
    void bytesNeedingErase_data();
    void bytesNeedingErase();
    void isErased_data();
    void isErased();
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

QTEST_GUILESS_MAIN(TestChipImage)
#include "tst_chip_image.moc"
