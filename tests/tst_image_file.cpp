// The plain image helpers: checksum, byte compare, reading and saving image files.
#include "image_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

} // namespace

class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void compare_data();
    void compare();
    void readFile_data();
    void readFile();
    void saveFile_data();
    void saveFile();

private:
    QTemporaryDir m_dir;
};

void TestImageFile::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("checksum");
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("one byte") << bytesOf({255}) << 255;
    QTest::newRow("wraps past 255") << bytesOf({200, 100}) << 44;
    QTest::newRow("256 ones") << QByteArray(256, char(1)) << 0;
    QTest::newRow("an erased bank") << QByteArray(16384, char(0xFF)) << 0;
    QTest::newRow("a bank of 0x80 and one 3")
        << QByteArray(16383, char(0x80)) + bytesOf({3}) << (16383 * 0x80 + 3) % 256;
}

void TestImageFile::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, checksum);
    QCOMPARE(int(imageChecksum(bytes)), checksum);
}

void TestImageFile::compare_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<qsizetype>("differing");
    QTest::addColumn<qsizetype>("first");
    const QByteArray bank = counting(16384);
    QByteArray oneOff = bank;
    oneOff[16383] = static_cast<char>(oneOff[16383] ^ 1);
    QByteArray scattered = bank;
    for (const int at : {17, 100, 9000})
        scattered[at] = static_cast<char>(~scattered[at]);

    QTest::newRow("identical") << bank << bank << qsizetype(0) << qsizetype(-1);
    QTest::newRow("both empty") << QByteArray() << QByteArray() << qsizetype(0) << qsizetype(-1);
    QTest::newRow("last byte, one bit") << bank << oneOff << qsizetype(1) << qsizetype(16383);
    QTest::newRow("three bytes") << bank << scattered << qsizetype(3) << qsizetype(17);
    QTest::newRow("actual shorter")
        << bank << bank.left(16000) << qsizetype(384) << qsizetype(16000);
    QTest::newRow("actual longer and different")
        << bank.left(100) << scattered.left(120) << qsizetype(21) << qsizetype(17);
    QTest::newRow("nothing came") << bank << QByteArray() << qsizetype(16384) << qsizetype(0);
}

void TestImageFile::compare()
{
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, actual);
    QFETCH(qsizetype, differing);
    QFETCH(qsizetype, first);
    const ImageComparison comparison = compareImages(expected, actual);
    QCOMPARE(comparison.differingBytes, differing);
    QCOMPARE(comparison.firstDifference, first);
    QCOMPARE(comparison.identical(), differing == 0);
}

void TestImageFile::readFile_data()
{
    QTest::addColumn<int>("fileSize"); // -1: no such file, -2: a folder
    QTest::addColumn<int>("size");
    QTest::addColumn<ImageFit>("fit");
    QTest::addColumn<char>("pad");
    QTest::addColumn<QString>("failure"); // the start of the error, empty when read

    const auto cutOrPad = ImageFit::CutOrPad;
    const auto padShorter = ImageFit::PadShorter;
    const auto exact = ImageFit::Exact;
    QTest::newRow("a bank") << 16384 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("short, padded with zeros") << 1000 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("empty, padded with zeros") << 0 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("long, cut") << 20000 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("short, padded with 0xFF") << 16383 << 16384 << padShorter << '\xFF' << "";
    QTest::newRow("long, refused when padding")
        << 16385 << 16384 << padShorter << '\xFF' << "%1 tiene 16385 bytes; se esperaban 16384";
    QTest::newRow("exactly a chip") << 262144 << 262144 << exact << '\xFF' << "";
    QTest::newRow("short, refused when exact")
        << 16384 << 262144 << exact << '\xFF' << "%1 tiene 16384 bytes; se esperaban 262144";
    QTest::newRow("long, refused when exact")
        << 16385 << 16384 << exact << '\0' << "%1 tiene 16385 bytes; se esperaban 16384";
    QTest::newRow("missing") << -1 << 16384 << cutOrPad << '\0' << "No se pudo abrir %1: ";
    QTest::newRow("a folder") << -2 << 16384 << cutOrPad << '\0' << "No se pudo abrir %1: ";
}

void TestImageFile::readFile()
{
    QFETCH(int, fileSize);
    QFETCH(int, size);
    QFETCH(ImageFit, fit);
    QFETCH(char, pad);
    QFETCH(QString, failure);
    const QString path = m_dir.filePath(QTest::currentDataTag());
    const QByteArray content = counting(qMax(fileSize, 0));
    if (fileSize == -2) {
        QVERIFY(QDir().mkpath(path));
    } else if (fileSize >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    const ImageRead read = readImageFile(path, size, fit, pad);

    if (failure.isEmpty()) {
        QVERIFY2(read.ok(), qPrintable(read.error));
        QByteArray expected = content.left(size);
        expected.append(QByteArray(size - expected.size(), pad));
        QCOMPARE(read.bytes, expected);
    } else {
        QVERIFY(!read.ok());
        QVERIFY2(read.error.startsWith(failure.arg(path)), qPrintable(read.error));
        QVERIFY(read.bytes.isEmpty());
    }
}

void TestImageFile::saveFile_data()
{
    QTest::addColumn<QString>("target");   // in the test folder
    QTest::addColumn<int>("existingSize"); // of a file already there; -1: none, -2: a folder
    QTest::addColumn<QString>("failure");  // the whole error, or its start when it ends in ": "
    QTest::newRow("new file") << "new.rom" << -1 << "";
    QTest::newRow("over a longer file") << "longer.rom" << 30000 << "";
    QTest::newRow("over a shorter file") << "shorter.rom" << 10 << "";
    QTest::newRow("a folder") << "folder" << -2 << "No se pudo guardar %1: es una carpeta";
    QTest::newRow("in a missing folder") << "no/such/bank.rom" << -1 << "No se pudo guardar %1: ";
}

void TestImageFile::saveFile()
{
    QFETCH(QString, target);
    QFETCH(int, existingSize);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = dir.filePath(target);
    if (existingSize == -2)
        QVERIFY(QDir().mkpath(path));
    else if (existingSize >= 0)
        QVERIFY(QFile(path).open(QIODevice::WriteOnly) && QFile::resize(path, existingSize));
    const QByteArray image = counting(16384);

    const QString error = saveImageFile(path, image);

    if (failure.isEmpty()) {
        QCOMPARE(error, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
    } else if (failure.endsWith(": ")) {
        QVERIFY2(error.startsWith(failure.arg(path)) && error.size() > failure.arg(path).size(),
                 qPrintable(error));
    } else {
        QCOMPARE(error, failure.arg(path));
    }
    // Nothing half-written is left beside the target.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(target);
    QCOMPARE(left, QStringList());
    if (existingSize == -2)
        QVERIFY(QFileInfo(path).isDir());
}

QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_image_file.moc"
