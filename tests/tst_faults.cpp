// Faults of the line, the programmer and the file system. After each, the program is still
// up, the operator fields say what happened, no file is left half-written, and the next
// operation works.
#include "emulated_link.h"
#include "espera.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs reads, writes and saves against an emulated programmer while a fault is switched on, then
// checks fields, files and wire traffic. Qt Test calls init() and cleanup() around every data row,
// so each one gets its own EmulatedLink in m_rig, connected and set to address 16384. A test sets
// its fault and scripts its dialog answers before it starts the operation, since the operation
// runs to its end inside the call. Every test then goes through nextOperationWorks(), which lifts
// the fault and reads another bank over the same rig. The executable also has a second role,
// chosen in main(): started with holdMode and a port path, it only occupies that port.
constexpr auto holdMode = "--hold-port";

// Child mode: holds a serial port open, the way another program would, until killed.
int holdPort(int argc, char **argv)
{
    // The serial port needs an application object before it, and exec() below keeps the process,
    // and with it the open port, alive until the parent kills it.
    QCoreApplication app(argc, argv);
    QSerialPort port(QString::fromLocal8Bit(argv[2]));
    if (!port.open(QIODevice::ReadWrite))
        return 1;
    // The parent waits for this output before it tries the port itself, so it may only be printed
    // once the open has succeeded. Stdout is a pipe here and therefore buffered: without the flush
    // the line would stay in the buffer while exec() runs.
    std::printf("holding\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// A linear congruential generator with a fixed seed, so every run and every call gives the same
// bytes and a failure can be repeated. A shorter result is a prefix of a longer one.
QByteArray garbage(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char &b : bytes) {
        // Unsigned arithmetic wraps at 2^32, which is the modulus the generator relies on. The top
        // byte is taken because the low bits of such a generator repeat after short periods. The
        // first step gives 3554416254, so the first byte is 211.
        state = state * 1103515245 + 12345;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unplugDuringARead();
    void unplugDuringAWrite();
    void silentAfterRead();
    void bankCutShort();
    void ackLost_data();
    void ackLost();
    void garbageBetweenCommands();
    void aMegabyteWithoutALineFeed();
    void identificationDuringACapture();
    void longBankIsRefused_data();
    void longBankIsRefused();
    void portHeldByAnotherProgram();
    void saveTargets_data();
    void saveTargets();
    void imageFiles_data();
    void imageFiles();

private:
    // The fault is gone: the next read of a bank must come back whole.
    void nextOperationWorks();
    QString writeImage(const QByteArray &bytes);
    // The file dialog and the question of the next write are answered with an image file.
    void answerAWriteOf(const QByteArray &image);
    // The last text recorded for the field, taken from its history. The field must have been
    // written at least once, as constLast() may not be called on an empty list.
    QString lastShown(Field field) const { return m_rig->fields.history(field).constLast(); }

    std::unique_ptr<EmulatedLink> m_rig;
};

void TestFaults::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    REQUIRE_PTY(m_rig->connectWithChip(100));
    m_rig->setAddress("16384");
}

// Runs after a failed test too, so the rig of one row is gone before init() builds the next.
void TestFaults::cleanup()
{
    m_rig.reset();
}

QString TestFaults::writeImage(const QByteArray &bytes)
{
    const QString path = m_rig->files.filePath("image.rom");
    writeFile(path, bytes);
    return path;
}

// The address differs from the one init() sets, so the echo "DK 49152<" can't be left over from
// the faulty operation. A failing QCOMPARE here marks the test as failed but returns only from
// this helper; the caller carries on with its next line.
void TestFaults::nextOperationWorks()
{
    m_rig->emulator.setFaults(quickFaults());
    m_rig->dialogs.clear();
    m_rig->setAddress("49152");
    QCOMPARE(m_rig->operations->leerROM(), ChipError::None);
    QCOMPARE(m_rig->hostImage(), m_rig->chipBank(49152));
    QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 49152<"));
    QCOMPARE(m_rig->field(Field::BveriRom), QString::number(m_rig->link->veri));
}

// Must come before writeRom(), which asks both questions while it runs.
void TestFaults::answerAWriteOf(const QByteArray &image)
{
    m_rig->dialogs.answerOpen(writeImage(image));
    m_rig->dialogs.answerYesNo(true);
}

void TestFaults::unplugDuringARead()
{
    m_rig->emulator.changeFaults([](auto &f) { f.paced = true; });
    // The timer fires from the event loop that turns while leerROM() waits, so the line drops in
    // the middle of the read. Pacing keeps the bank from being over before then.
    QTimer::singleShot(300, [this] { m_rig->unplug(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_rig->operations->leerROM(), ChipError::LinkLost);
    // 300 ms of this pass before the unplugging, which leaves less than 1200 ms for the loss to be
    // noticed.
    QVERIFY(clock.elapsed() < 1500);
    QCOMPARE(m_rig->fields.history(Field::Bconsola).count("Desconectado COM1"), 1);
    QCOMPARE(lastShown(Field::Bconsola), QString("Desconectado COM1"));
    QVERIFY(m_rig->replug());
    nextOperationWorks();
}

void TestFaults::unplugDuringAWrite()
{
    m_rig->emulator.changeFaults([](auto &f) { f.paced = true; });
    answerAWriteOf(patternImage(7));
    QTimer::singleShot(500, [this] { m_rig->unplug(); });
    m_rig->operations->writeRom();
    // The line that reports a completed write, built with the checksum now shown in BveriL, must
    // not have appeared at any moment, not just be absent at the end.
    QVERIFY(!m_rig->fields.history(Field::Bconsola2)
                 .contains("Write 16384 bytes VERI=" + m_rig->field(Field::BveriL) + "  to 16384"));
    QVERIFY(!m_rig->link->awaitingAnswer());
    QCOMPARE(lastShown(Field::Bconsola), QString("Desconectado COM1"));
    QVERIFY(m_rig->replug());
    nextOperationWorks();
}

void TestFaults::silentAfterRead()
{
    m_rig->emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    QCOMPARE(lastShown(Field::Bconsola), QString("Error fin de tiempo "));
    nextOperationWorks();
}

void TestFaults::bankCutShort()
{
    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter = 12000; });
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    // 11264 is 11 x 1024, the last multiple of 1024 within the 12000 bytes that arrive; the next,
    // 12288, is never reached.
    QCOMPARE(m_rig->field(Field::ProgressBar1), QString("11264"));
    QCOMPARE(lastShown(Field::Bconsola), QString("Error fin de tiempo "));
    nextOperationWorks();
}

// The number shown is the count of bytes acknowledged. 512 blocks make up 16384 bytes, so a block
// holds 32: losing the answer to block 256 leaves 255 x 32 = 8160.
void TestFaults::ackLost_data()
{
    QTest::addColumn<int>("block");     // the first block not acknowledged, from 1
    QTest::addColumn<QString>("shown"); // what the operator reads afterwards
    QTest::newRow("at block 1") << 1 << "Error fin de tiempo 0";
    QTest::newRow("at block 256") << 256 << "Error fin de tiempo 8160";
    QTest::newRow("at block 512") << 512 << "Error fin de tiempo 16352";
}

void TestFaults::ackLost()
{
    QFETCH(int, block);
    QFETCH(QString, shown);
    // The emulator counts the blocks it still answers, hence one less than the first unanswered
    // one; 0 means that not even block 1 is answered.
    m_rig->emulator.changeFaults([&](auto &f) { f.ackStopsAfterBlocks = block - 1; });
    answerAWriteOf(patternImage(7));
    // Empties the log of what connecting and setting the address sent, so the counts below cover
    // the write alone.
    m_rig->takeWire();
    m_rig->operations->writeRom();
    const QByteArray wire = m_rig->takeWire();
    QCOMPARE(wire.count("X \n"), block); // nothing sent after the lost acknowledgement
    QVERIFY(!wire.contains("L \n"));     // and no read-back
    QCOMPARE(lastShown(Field::Bconsola), shown);
    nextOperationWorks();
}

void TestFaults::garbageBetweenCommands()
{
    // Random bytes, then an acknowledgement line that shows when all of them were handled.
    QSignalSpy acks(m_rig->link.get(), &Grabador::blockAcknowledged);
    // The line feed in front ends whatever unfinished line the random bytes leave behind; without
    // it the "x" would be joined to that line and not be read as an acknowledgement.
    m_rig->emulator.sendRaw((garbage(5000) + "\nx\n").toStdString());
    QVERIFY(waitFor([&] { return !acks.isEmpty(); }));
    nextOperationWorks();
}

void TestFaults::aMegabyteWithoutALineFeed()
{
    constexpr int length = 1 << 20;
    // Each byte is mapped into 32 to 255, so a line feed (10) becomes 42 and nothing splits the
    // line. The cast to unsigned comes first because a negative char would give a negative
    // remainder.
    QByteArray line = garbage(length);
    for (char &b : line)
        b = static_cast<char>(32 + static_cast<unsigned char>(b) % 224); // no control bytes
    // The acknowledgement after it shows the whole line was taken, and line mode goes on.
    QSignalSpy acks(m_rig->link.get(), &Grabador::blockAcknowledged);
    m_rig->emulator.sendRaw((line + "\nx\n").toStdString());
    QVERIFY(waitFor([&] { return !acks.isEmpty(); }));
    nextOperationWorks();
}

void TestFaults::identificationDuringACapture()
{
    const QByteArray id("PROM1 programmer emulator\r\n");
    m_rig->emulator.changeFaults([&](auto &f) { f.insertIntoBank = id.toStdString(); });
    m_rig->link->portok = 1;
    // Taken as bank data, not as a line: which makes the bank too long.
    QCOMPARE(m_rig->operations->leerROM(), ChipError::BankTooLong);
    const QByteArray bank = m_rig->chipBank(16384);
    // The 27 bytes of the identification sit in the middle and push the last 27 bytes of the bank
    // out: 16411 arrive, and the host image keeps the first 16384.
    QCOMPARE(m_rig->hostImage(), (bank.left(8192) + id + bank.mid(8192)).left(16384));
    nextOperationWorks();
    // Looked up in the history because the field itself shows "DK 49152<" by now.
    QVERIFY(m_rig->fields.history(Field::Bconsola).contains("DK 16384<"));
}

void TestFaults::longBankIsRefused_data()
{
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<int>("at"); // bank bytes before it
    QTest::newRow("an echo at the start") << QByteArray("DK 0\r\n") << 0;
    QTest::newRow("two bytes in the middle") << QByteArray("\xff\x01") << 8192;
    QTest::newRow("an acknowledgement at the end") << QByteArray("x\r\n") << 16384;
    // At 16384 the extra bytes follow a complete bank, so a reader that stopped at the expected
    // size would accept it. Here 16390 bytes arrive.
    QTest::newRow("an echo at the end") << QByteArray("DK 0\r\n") << 16384;
}

void TestFaults::longBankIsRefused()
{
    QFETCH(QByteArray, inserted);
    QFETCH(int, at);
    m_rig->emulator.changeFaults([&](auto &f) {
        f.insertIntoBank = inserted.toStdString();
        f.insertIntoBankAt = at;
    });
    const QString path = m_rig->files.filePath("bank.rom");
    // Contents no bank could have, so the comparison after the refused save shows whether the file
    // was touched.
    const QByteArray before("an earlier bank");
    QVERIFY(writeFile(path, before));
    m_rig->fields.setText(Field::TextBox3, path);
    QSignalSpy acks(m_rig->link.get(), &Grabador::blockAcknowledged);
    m_rig->operations->saveRom();
    QCOMPARE(m_rig->field(Field::Bconsola2),
             QString::fromUtf8("Banco con bytes de más: lectura rechazada"));
    QCOMPARE(readFile(path), before);
    // No checksum is shown for a bank that was refused.
    QCOMPARE(m_rig->field(Field::BveriRom), QString());
    // What came behind the bank was no answer of the programmer's.
    QCOMPARE(acks.count(), 0);
    QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 16384<"));
    nextOperationWorks();
}

void TestFaults::portHeldByAnotherProgram()
{
    // The rig has to give up the port first, or the child could not open it.
    m_rig->link->Unload();
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {holdMode, m_rig->portPath});
    QVERIFY(holder.waitForReadyRead(5000));
    m_rig->link->serial();
    QVERIFY(!m_rig->link->MSComm1.PortOpen());
    QCOMPARE(m_rig->field(Field::Bconsola), QString("Error COM1"));
    holder.kill();
    // The system releases the port when the process has ended, and kill() only requests that;
    // reopening without this wait could still find it held.
    holder.waitForFinished();
    m_rig->link->serial();
    QCOMPARE(m_rig->field(Field::Bconsola), QString("OK 1"));
    nextOperationWorks();
}

void TestFaults::saveTargets_data()
{
    QTest::addColumn<QString>("target");  // relative to the test folder, or absolute
    QTest::addColumn<QString>("failure"); // the start of Bconsola2, empty when it saves
    // The whole of Bconsola2 where the reason is the program's own, %1 standing for the path;
    // empty where the system gives the reason.
    QTest::addColumn<QString>("message");
    QTest::newRow("new file") << "bank.rom"
                              << ""
                              << "";
    QTest::newRow("where a file already stands") << "existing.rom"
                                                 << ""
                                                 << "";
    QTest::newRow("a folder") << "folder"
                              << "No se pudo guardar"
                              << "No se pudo guardar %1: es una carpeta";
    QTest::newRow("in a read-only folder")
        << "locked/bank.rom"
        << "No se pudo guardar"
        << "No se pudo guardar %1: la carpeta es de solo lectura";
    QTest::newRow("a named pipe")
        << "pipe"
        << "No se pudo guardar"
        << "No se pudo guardar %1: es una tubería con nombre, no un archivo";
    QTest::newRow("in a missing folder") << "no/such/folder/bank.rom"
                                         << "No se pudo guardar"
                                         << "";
    QTest::newRow("where nothing can be created") << "/proc/bank.rom"
                                                  << "No se pudo guardar"
                                                  << "";
    QTest::newRow("no name") << ""
                             << "Falta el nombre"
                             << "Falta el nombre del archivo";
}

void TestFaults::saveTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QDir folder(m_rig->files.path());
    folder.mkdir("folder");
    folder.mkdir("locked");
    QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    QCOMPARE(::mkfifo(QFile::encodeName(folder.filePath("pipe")).constData(), 0644), 0);
    // Longer than a 16384-byte bank, so a save that wrote over the old file without shortening it
    // would leave a tail and fail the comparison.
    const QByteArray older = garbage(30000);
    QVERIFY(writeFile(folder.filePath("existing.rom"), older));
    // An empty name must stay empty to reach the "no name" case, since filePath("") would return
    // the folder itself.
    const QString path =
        target.isEmpty() || QDir::isAbsolutePath(target) ? target : folder.filePath(target);
    m_rig->fields.setText(Field::TextBox3, path);
    m_rig->setAddress("81920");

    m_rig->operations->saveRom();

    const bool saved = failure.isEmpty();
    if (saved) {
        QCOMPARE(readFile(path), m_rig->chipBank(81920));
    } else {
        QVERIFY2(m_rig->field(Field::Bconsola2).startsWith(failure),
                 qPrintable(m_rig->field(Field::Bconsola2)));
        if (!path.isEmpty())
            QVERIFY(m_rig->field(Field::Bconsola2).startsWith(failure + " " + path + ": "));
        if (!message.isEmpty())
            QCOMPARE(m_rig->field(Field::Bconsola2),
                     message.contains("%1") ? message.arg(path) : message);
    }
    if (target != "existing.rom")
        QCOMPARE(readFile(folder.filePath("existing.rom")), older);
    QVERIFY(QFileInfo(folder.filePath("folder")).isDir());
    // The keyword is needed because stat is also the name of the function called below. The pipe
    // must still be a pipe afterwards, not replaced by a regular file.
    struct stat pipe
    {
    };
    QVERIFY(::stat(QFile::encodeName(folder.filePath("pipe")).constData(), &pipe) == 0 &&
            S_ISFIFO(pipe.st_mode));
    // Nothing half-written is left anywhere.
    QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed as well, so a temporary file with a leading dot would show up.
    // Folders and the pipe don't count as QDir::Files, which leaves just the files that belong
    // here to be taken out.
    files.removeAll("existing.rom");
    if (saved)
        files.removeAll(target);
    QCOMPARE(files, QStringList());
    QCOMPARE(QDir(folder.filePath("folder")).entryList(QDir::Files | QDir::Hidden), QStringList());
    nextOperationWorks();
}

void TestFaults::imageFiles_data()
{
    QTest::addColumn<int>("size"); // -1: no such file
    QTest::newRow("missing") << -1;
    QTest::newRow("empty") << 0;
    QTest::newRow("1 byte") << 1;
    QTest::newRow("16383 bytes") << 16383;
    QTest::newRow("16385 bytes") << 16385;
    QTest::newRow("20000 bytes") << 20000;
}

void TestFaults::imageFiles()
{
    QFETCH(int, size);
    const QString path =
        size < 0 ? m_rig->files.filePath("missing.rom") : writeImage(patternImage(3, size));
    // A longer file is cut to 16384 bytes and a shorter one filled up with zeros: 1 byte gets
    // 16383 zeros, 20000 bytes lose the last 3616. qMax turns the -1 of the missing file into an
    // empty image.
    QByteArray expected = patternImage(3, qMax(size, 0)).left(16384);
    expected.append(QByteArray(16384 - expected.size(), '\0'));
    // Filled with 0xFF so that zeros in the bank afterwards must have been written, and an
    // untouched bank can be recognised.
    m_rig->emulator.fillBank(16384, 0xFF);
    m_rig->dialogs.answerOpen(path);
    m_rig->dialogs.answerYesNo(true);
    m_rig->takeWire();

    m_rig->operations->writeRom();

    if (size < 0) {
        QVERIFY(m_rig->field(Field::Bconsola2).startsWith("No se pudo abrir " + path + ": "));
        QCOMPARE(m_rig->dialogs.shown().size(), 1); // no question about a file never read
        // Gives bytes sent late time to reach the emulator, so that the log below proves nothing
        // but the address command went out.
        EsperaMiliseg(100);
        QCOMPARE(m_rig->takeWire(), QByteArray("DI 16384\n"));
        QCOMPARE(m_rig->chipBank(16384), QByteArray(16384, char(0xFF)));
    } else {
        QCOMPARE(m_rig->chipBank(16384), expected);
        QCOMPARE(m_rig->hostImage(), expected);
        QCOMPARE(m_rig->field(Field::BveriRom), m_rig->field(Field::BveriL));
    }
    nextOperationWorks();
}

int main(int argc, char **argv)
{
    // Checked before the application object is made, because holdPort() creates its own and a
    // process may have only one. The count guarantees that argv[2], the port path, exists.
    if (argc > 2 && qstrcmp(argv[1], holdMode) == 0)
        return holdPort(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
