// The bank operations end to end: host link against the emulated programmer on a pty.
#include "emulated_link.h"
#include "image_file.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lists step, 2*step and so on as text, stopping at last. last itself appears only if it is a
// multiple of step: progressUpTo(16384, 1024) gives 16 entries from "1024" to "16384". step must
// be above zero, or the loop would not end.
QStringList progressUpTo(int last, int step)
{
    QStringList steps;
    for (int n = step; n <= last; n += step)
        steps.append(QString::number(n));
    return steps;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one and
// each data row; a _data slot supplies the rows of the test whose name it carries. A test prepares
// the emulator's faults, the dialog answers and the address field, runs one operation, then
// compares three sides: the bytes on the wire, the chip's contents, and the host's buffer and
// fields. Dialog answers have to be queued before the operation that asks for them.
class TestOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsTheSelectedBank();
    void addressTextIsSentAsTyped();
    void echoOfAnotherAddressLeavesTheListAddress();
    void badAddressTextSendsNothing_data();
    void badAddressTextSendsNothing();
    void withoutProgrammerNothingWaits();
    void missingEchoEndsTheOperation();
    void silentProgrammerTimesOut();
    void shortBankTimesOutAndCompletesLate();
    void operationAfterTimeOutGetsItsEcho();
    void operationsReportBusy();

    void saveWritesTheBankExactly();
    void saveAfterFailedReadWritesNothing();
    void saveSaysWhyInTheWindowsWords_data();
    void saveSaysWhyInTheWindowsWords();
    void verifyShowsBothChecksums_data();
    void verifyShowsBothChecksums();
    void verifyCancelledKeepsTheBank();
    void verifyAfterFailedReadStops();
    void unreadableFileIsReported_data();
    void unreadableFileIsReported();

    void writeSendsTheImageAndReadsItBack();
    void writeReadsBackAByteChangedAnywhereInTheBank();
    void writeAnsweredNoSendsNothingMore();
    void writeCancelledKeepsTheBuffer();
    void writeOfMissingFileNeverAsks();
    void writeStopsWhenAnAckIsLost();
    void twoWritesInOneSessionLandInTheirBanks();

    void eraseAfterYes();
    void eraseAnsweredNo();
    void eraseWithoutProgrammer();

private:
    // Selects and reads the bank at base, checking that it arrived whole.
    void readGoodBank(int base);
    // The file dialog of the next write is answered with image, saved as image.rom, and its
    // question with yes or no; the file's path, empty if it could not be saved.
    QString answerAWriteOf(const QByteArray &image, bool yes);

    // Rebuilt for each test, so faults, queued dialog answers, field histories and the wire log
    // cannot carry over from one test to the next.
    std::unique_ptr<EmulatedLink> m_rig;
};

void TestOperations::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    // Tests that never call setAddress() work on address 0; the writes among them expect "DI 0" on
    // the wire.
    REQUIRE_PTY(m_rig->connectWithChip(0));
}

void TestOperations::cleanup()
{
    m_rig.reset();
}

// Queues the answers in the order a write asks for them: the file first, then the question. If the
// file cannot be saved nothing is queued, so callers check the returned path before they start the
// write.
QString TestOperations::answerAWriteOf(const QByteArray &image, bool yes)
{
    const QString path = m_rig->files.filePath("image.rom");
    if (!writeFile(path, image))
        return {};
    m_rig->dialogs.answerOpen(path);
    m_rig->dialogs.answerYesNo(yes);
    return path;
}

// A failed QCOMPARE returns from this helper only, so the calling test is marked as failed but
// still runs on. The read leaves its own commands in the wire log; a test that checks the wire
// afterwards must first empty it with takeWire().
void TestOperations::readGoodBank(int base)
{
    m_rig->setAddress(QString::number(base));
    QCOMPARE(m_rig->operations->leerROM(), ChipError::None);
    QCOMPARE(m_rig->hostImage(), m_rig->chipBank(base));
}

void TestOperations::readsTheSelectedBank()
{
    m_rig->link->direccion = 16384; // the address held before this selection
    m_rig->setAddress("49152");
    QCOMPARE(m_rig->operations->leerROM(), ChipError::None);

    // The selection has to go out before the read command, because "L" carries no address of its
    // own.
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 49152\nL \n"));
    const QByteArray bank = m_rig->chipBank(49152);
    QCOMPARE(m_rig->hostImage(), bank);
    QCOMPARE(m_rig->link->bytesCaptured(), 16384);
    QCOMPARE(m_rig->link->direccion, 49152);
    // Capture must have ended with the last byte of the bank, or later answers would be taken for
    // bank data.
    QVERIFY(!m_rig->link->capturing());
    QCOMPARE(int(m_rig->link->veri), imageChecksum(bank));
    QCOMPARE(m_rig->field(Field::BveriRom), QString::number(imageChecksum(bank)));
    QCOMPARE(m_rig->field(Field::Bconsola2), QString("Direccion=16384"));
    QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 49152<"));
    // The whole history is compared, not just the final value: a reset to 0, then one step per
    // 1024 bytes, 17 entries in all.
    QCOMPARE(m_rig->fields.history(Field::ProgressBar1),
             QStringList({"0"}) + progressUpTo(16384, 1024));
}

// The typed text goes into the command unchanged, leading zeros included, and still means decimal
// 16384 when the bank is chosen.
void TestOperations::addressTextIsSentAsTyped()
{
    m_rig->setAddress("0016384");
    QCOMPARE(m_rig->operations->leerROM(), ChipError::None);
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 0016384\nL \n"));
    QCOMPARE(m_rig->hostImage(), m_rig->chipBank(16384));
}

// The echo is shown to the user but not used as the address: after "DK 999<" the read still
// succeeds and the link keeps the 32768 that was selected.
void TestOperations::echoOfAnotherAddressLeavesTheListAddress()
{
    m_rig->emulator.changeFaults([](auto &f) { f.echoedAddress = 999; });
    m_rig->setAddress("32768");
    QCOMPARE(m_rig->operations->leerROM(), ChipError::None);
    QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 999<"));
    QCOMPARE(m_rig->link->direccion, 32768);
}

void TestOperations::badAddressTextSendsNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("hex") << "0x4000";
    QTest::newRow("negative") << "-16384";
    QTest::newRow("leading space") << " 16384";
    QTest::newRow("trailing space") << "16384 ";
    // Commands end at a newline, so this text, sent as typed, would reach the programmer as a
    // selection followed by an erase of the chip.
    QTest::newRow("a second command") << "0\nERASECHIP";
    QTest::newRow("carriage return") << "0\r";
    // The added character is a superscript two, a digit-like sign outside ASCII, so a check that
    // accepts more than '0' to '9' would let it through.
    QTest::newRow("above 127") << QString("16384") + QChar(0xB2);
    // The chip has 16 banks of 16384 bytes, so its last address is 262143 and this is the first
    // one past it.
    QTest::newRow("past the chip") << "262144";
    // This is 2 to the power 32, which cut down to 32 bits becomes 0, a valid bank address. The
    // range check has to happen before any such narrowing.
    QTest::newRow("past 32 bits") << "4294967296";
}

void TestOperations::badAddressTextSendsNothing()
{
    QFETCH(QString, text);
    m_rig->setAddress(text);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_rig->operations->leerROM(), ChipError::BadAddress);
    // Far below the 2 seconds an operation waits for a missing echo, so the text was refused
    // before any waiting began.
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(m_rig->field(Field::Bconsola2).startsWith(QString::fromUtf8("Dirección no válida")));
    QVERIFY(!m_rig->link->capturing());
    QVERIFY(!m_rig->link->awaitingAnswer());
    QTest::qWait(100); // anything sent would have reached the emulator by now
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

void TestOperations::withoutProgrammerNothingWaits()
{
    // Only the link's flag is cleared; the emulator stays connected, so the empty wire at the end
    // shows that the operation chose to send nothing.
    m_rig->link->portok = 0;
    m_rig->setAddress("0");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_rig->operations->leerROM(), ChipError::NotFound);
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(m_rig->field(Field::Bconsola2), QString("Grabador no encontrado"));
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

// The read command may follow only after the selection has been echoed. Without the echo the
// operation gives up after about 2 seconds, and neither a pending answer nor a capture is left
// behind.
void TestOperations::missingEchoEndsTheOperation()
{
    m_rig->emulator.changeFaults([](auto &f) { f.silentAfterSelect = true; });
    m_rig->setAddress("16384");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    // The lower bound shows that the full wait was given, the upper one that it was not repeated
    // or followed by the longer wait for a bank.
    QVERIFY(clock.elapsed() >= 2000 && clock.elapsed() < 3000);
    QCOMPARE(m_rig->field(Field::Bconsola), QString("Error fin de tiempo "));
    QVERIFY(!m_rig->link->awaitingAnswer());
    QVERIFY(!m_rig->link->capturing());
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 16384\n")); // no "L "
}

// Here the selection is echoed but no bank data follows, so the longer limit of about 5 seconds
// applies.
void TestOperations::silentProgrammerTimesOut()
{
    m_rig->emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
    // A marker value: if it is still there afterwards, the failed read has not published a
    // checksum.
    m_rig->fields.setText(Field::BveriRom, "77");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    QVERIFY2(clock.elapsed() >= 5000 && clock.elapsed() < 6000,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_rig->fields.printedLines(), QStringList({"Error fin de tiempo  21 "}));
    QCOMPARE(m_rig->field(Field::Bconsola), QString("Error fin de tiempo "));
    QCOMPARE(m_rig->field(Field::BveriRom), QString("77"));
    QVERIFY(m_rig->link->capturing()); // late bytes may still complete it

    // Each timed-out read prints one more line, below the last.
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    QCOMPARE(m_rig->fields.printedLines(),
             QStringList({"Error fin de tiempo  21 ", "Error fin de tiempo  21 "}));
}

// A timed-out read stays open. The first 5000 bytes are kept, and when the other 11384 arrive
// later the same capture completes and publishes its checksum, though leerROM() returned long
// before.
void TestOperations::shortBankTimesOutAndCompletesLate()
{
    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter = 5000; });
    m_rig->fields.setText(Field::BveriRom, "77");
    m_rig->setAddress("16384");
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    // Progress moves in steps of 1024, so 5000 bytes show as 4 * 1024 = 4096.
    QCOMPARE(m_rig->field(Field::ProgressBar1), QString("4096"));
    QCOMPARE(m_rig->field(Field::BveriRom), QString("77"));
    QCOMPARE(m_rig->link->bytesCaptured(), 5000);

    const QByteArray bank = m_rig->chipBank(16384);
    m_rig->emulator.sendRaw(bank.mid(5000).toStdString());
    // The late bytes are handled as events arrive, with no operation running, so the test has to
    // wait for the capture to close before it looks at the buffer.
    QVERIFY(waitFor([&] { return !m_rig->link->capturing(); }));
    QCOMPARE(m_rig->hostImage(), bank);
    QCOMPARE(m_rig->field(Field::BveriRom), QString::number(imageChecksum(bank)));
}

// After 100 bytes the first read is still capturing. The next operation must drop that capture
// before it selects; otherwise the echo "DK 32768<" would be stored as bank data and the wait for
// it would time out.
void TestOperations::operationAfterTimeOutGetsItsEcho()
{
    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter = 100; });
    QCOMPARE(m_rig->operations->leerROM(), ChipError::TimedOut);
    QVERIFY(m_rig->link->capturing());

    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter.reset(); });
    readGoodBank(32768);
    QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 32768<"));
}

void TestOperations::operationsReportBusy()
{
    QSignalSpy busy(m_rig->operations.get(), &BankOperations::busyChanged);
    bool busyDuringRead = false;
    // leerROM() returns only once the read is over, so the busy state has to be sampled from
    // inside, whenever the port reports an event.
    connect(&m_rig->link->MSComm1, &MSComm::OnComm, this,
            [&] { busyDuringRead = busyDuringRead || m_rig->operations->isBusy(); });
    readGoodBank(0);
    QVERIFY(busyDuringRead);
    // One change to busy and one back: the selection and the read count as a single operation,
    // with no idle moment between them that would let another one start.
    QCOMPARE(busy.count(), 2);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QVERIFY(!m_rig->operations->isBusy());
}

// saveRom() reads the selected bank from the chip itself, so no separate read comes first; the
// target path is taken from TextBox3.
void TestOperations::saveWritesTheBankExactly()
{
    const QString path = m_rig->files.filePath("bank.rom");
    // With 20000 old bytes against 16384 new ones, a save that only overwrote the start would
    // leave 3616 'z' bytes at the end.
    QVERIFY(writeFile(path, QByteArray(20000, 'z'))); // an older, longer file
    m_rig->fields.setText(Field::TextBox3, path);
    m_rig->setAddress("65536");
    m_rig->operations->saveRom();
    QCOMPARE(readFile(path), m_rig->chipBank(65536));
    // No temporary file may remain next to the saved one.
    QCOMPARE(QDir(m_rig->files.path()).entryList(QDir::Files), QStringList({"bank.rom"}));
}

// Only 8000 of the 16384 bytes arrive. The existing file must not be opened for writing before the
// bank is complete, or the earlier contents would be lost.
void TestOperations::saveAfterFailedReadWritesNothing()
{
    const QString path = m_rig->files.filePath("bank.rom");
    const QByteArray before("an earlier bank");
    QVERIFY(writeFile(path, before));
    m_rig->emulator.changeFaults([](auto &f) { f.bankCutAfter = 8000; });
    m_rig->fields.setText(Field::TextBox3, path);
    m_rig->operations->saveRom();
    QCOMPARE(readFile(path), before);
    QCOMPARE(m_rig->field(Field::Bconsola2),
             QString::fromUtf8("Lectura incompleta: archivo no guardado"));
}

void TestOperations::saveSaysWhyInTheWindowsWords_data()
{
    QTest::addColumn<QString>("name"); // in the test's folder
    QTest::addColumn<QString>("cause");
    QTest::newRow("a missing folder") << "nodir/x.rom"
                                      << "no existe la carpeta";
    // l.rom -> rod/new.rom, with rod read-only: the rule holds for the link's target.
    QTest::newRow("a link into a read-only folder") << "l.rom"
                                                    << "la carpeta es de solo lectura";
}

void TestOperations::saveSaysWhyInTheWindowsWords()
{
    QFETCH(QString, name);
    QFETCH(QString, cause);
    const QString folder = m_rig->files.filePath("rod");
    QVERIFY(QDir().mkpath(folder));
    // The link's target is relative to the folder holding the link, and it does not exist yet, so
    // saving through the link would have to create a file inside rod.
    QVERIFY(QFile::link("rod/new.rom", m_rig->files.filePath("l.rom")));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const QString path = m_rig->files.filePath(name);
    m_rig->fields.setText(Field::TextBox3, path);
    m_rig->operations->saveRom();
    // Write permission is given back before the comparisons, because a failed one leaves the
    // function at once and would leave the folder read-only for the clean-up.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(m_rig->field(Field::Bconsola2),
             QStringLiteral("No se pudo guardar %1: %2").arg(path, cause));
    // Hidden files are listed too, so a temporary file left behind under a dotted name would also
    // fail the test.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The lengths cover both adjustments to a bank's size: of 20000 bytes the first 16384 count, and
// 1000 bytes are filled up with 15384 zeros.
void TestOperations::verifyShowsBothChecksums_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("a bank") << patternImage(40);
    QTest::newRow("all 255") << QByteArray(16384, char(255));
    QTest::newRow("longer than a bank") << patternImage(41, 20000);
    QTest::newRow("shorter than a bank") << patternImage(42, 1000);
}

// The chip is read first and its checksum shown; then the file takes its place in the host's
// buffer and gets a checksum of its own. Afterwards the buffer holds the file, not the bank.
void TestOperations::verifyShowsBothChecksums()
{
    QFETCH(QByteArray, file);
    const QString path = m_rig->files.filePath("image.rom");
    QVERIFY(writeFile(path, file));
    m_rig->dialogs.answerOpen(path);
    m_rig->setAddress("16384");
    m_rig->operations->verifyFile();

    QByteArray loaded = file.left(16384);
    // Zeros, not the 0xFF of erased flash, fill a short file. For files of a bank or more the
    // count is 0 and nothing is added.
    loaded.append(QByteArray(16384 - loaded.size(), '\0'));
    QCOMPARE(m_rig->field(Field::BveriRom), QString::number(imageChecksum(m_rig->chipBank(16384))));
    QCOMPARE(m_rig->field(Field::BveriFichero), QString::number(imageChecksum(loaded)));
    QCOMPARE(m_rig->field(Field::Bconsola2), path);
    QCOMPARE(m_rig->hostImage(), loaded);
    // An operation that opened a dialog nobody had prepared an answer for would be counted here.
    QCOMPARE(m_rig->dialogs.unscripted(), 0);
}

void TestOperations::verifyCancelledKeepsTheBank()
{
    m_rig->fields.setText(Field::BveriFichero, "5");
    // An empty path stands for a cancelled file dialog.
    m_rig->dialogs.answerOpen(QString());
    m_rig->setAddress("16384");
    m_rig->operations->verifyFile();
    QCOMPARE(m_rig->field(Field::Bconsola2), QString::fromUtf8("No se seleccionó ningún archivo"));
    // The bank was read before the dialog opened, so cancelling leaves the chip's data and its
    // checksum in place, and the file's checksum field keeps its marker.
    QCOMPARE(m_rig->hostImage(), m_rig->chipBank(16384));
    QCOMPARE(int(m_rig->link->veri), imageChecksum(m_rig->chipBank(16384)));
    QCOMPARE(m_rig->field(Field::BveriFichero), QString("5"));
}

// The file is asked for only after a complete read. No dialog answer is queued here, because none
// should be needed.
void TestOperations::verifyAfterFailedReadStops()
{
    m_rig->emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
    m_rig->fields.setText(Field::BveriRom, "");
    m_rig->operations->verifyFile();
    QVERIFY(m_rig->dialogs.shown().isEmpty());
    QCOMPARE(m_rig->field(Field::Bconsola2),
             QString::fromUtf8("Lectura incompleta: archivo sin verificar"));
    QCOMPARE(m_rig->field(Field::BveriRom), QString());
}

void TestOperations::unreadableFileIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.rom";
    QTest::newRow("a folder") << "folder";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and here
    // nobody does.
    QTest::newRow("a named pipe") << "pipe"; // must not block the program
}

void TestOperations::unreadableFileIsReported()
{
    QFETCH(QString, name);
    QDir(m_rig->files.path()).mkdir("folder");
    QCOMPARE(::mkfifo(QFile::encodeName(m_rig->files.filePath("pipe")).constData(), 0644), 0);
    const QString path = m_rig->files.filePath(name);
    // verifyFile() reads the same bank again before it opens the file, so the buffer should match
    // this copy unless the failed open has disturbed it.
    readGoodBank(0);
    const QByteArray bank = m_rig->hostImage();
    m_rig->fields.setText(Field::BveriFichero, "5");
    m_rig->dialogs.answerOpen(path);
    m_rig->operations->verifyFile();
    // The part after the colon is the reason, which differs between the rows, so only the fixed
    // start is compared.
    QVERIFY2(m_rig->field(Field::Bconsola2).startsWith("No se pudo abrir " + path + ": "),
             qPrintable(m_rig->field(Field::Bconsola2)));
    QCOMPARE(m_rig->hostImage(), bank);
    QCOMPARE(m_rig->field(Field::BveriFichero), QString("5"));
}

void TestOperations::writeSendsTheImageAndReadsItBack()
{
    // Programming flash can only turn bits from 1 to 0, so the bank is blanked first to be able to
    // take any image.
    m_rig->emulator.fillBank(16384, 0xFF);
    const QByteArray image = patternImage(77);
    const QString path = answerAWriteOf(image, true);
    QVERIFY(!path.isEmpty());
    m_rig->setAddress("16384");

    m_rig->operations->writeRom();

    const QString veri = QString::number(imageChecksum(image));
    // The order on the wire is select, all blocks, select again, read. The second selection brings
    // the address back to the start of the bank for the read-back.
    QCOMPARE(m_rig->takeWire(), "DI 16384\n" + blockCommands(image) + QByteArray("DI 16384\nL \n"));
    QCOMPARE(m_rig->chipBank(16384), image);
    QCOMPARE(m_rig->dialogs.shown().size(), 2);
    QCOMPARE(m_rig->dialogs.shown().at(1).text,
             QString::fromUtf8("¿WRITE ROM with") + path + " VERI=" + veri + " to 16384");
    QCOMPARE(m_rig->dialogs.shown().at(1).title, QString("Question"));
    QCOMPARE(m_rig->field(Field::BveriL), veri);
    QCOMPARE(m_rig->field(Field::BveriFichero), veri);
    QCOMPARE(m_rig->field(Field::BveriRom), veri);
    QCOMPARE(m_rig->hostImage(), image);

    const QStringList progress = m_rig->fields.history(Field::ProgressBar1);
    // 33 entries are the reset to 0 and 32 steps of 512 bytes. Only this first part is compared,
    // since the read-back adds its own progress after it.
    QCOMPARE(progress.mid(0, 33), QStringList({"0"}) + progressUpTo(16384, 512));
    const QStringList consola = m_rig->fields.history(Field::Bconsola);
    // The console shows the bytes sent so far and the value of the last one, so count 32 goes with
    // index 31. The cast matters because char may be signed: 0xA7 would otherwise print as -89.
    QVERIFY(consola.contains("32  " + QString::number(static_cast<unsigned char>(image[31]))));
    QVERIFY(
        consola.contains("16384  " + QString::number(static_cast<unsigned char>(image[16383]))));
    // Looked up in the history because the read-back later replaces this message, as the final
    // value below shows.
    QVERIFY(m_rig->fields.history(Field::Bconsola2)
                .contains("Write 16384 bytes VERI=" + veri + "  to 16384"));
    QCOMPARE(m_rig->field(Field::Bconsola2), QString("Direccion=16384"));
}

void TestOperations::writeReadsBackAByteChangedAnywhereInTheBank()
{
    // The programmer also zeroes a byte of the bank that the image wants nonzero: the bank is
    // read back whole, so its checksum beside the file's shows it.
    m_rig->emulator.fillBank(16384, 0xFF);
    const QByteArray image = patternImage(78);
    constexpr int stray = 9000;
    // If the image already held 0 here, the stray write would change nothing and the test would
    // prove nothing.
    QVERIFY(image[stray] != 0);
    auto faults = quickFaults();
    // 16384 + 9000 = 25384, well inside the bank, so checking only its first or last bytes would
    // miss the change.
    faults.strayWriteAddress = 16384 + stray;
    m_rig->emulator.setFaults(faults);
    const QString path = answerAWriteOf(image, true);
    QVERIFY(!path.isEmpty());
    m_rig->setAddress("16384");

    m_rig->operations->writeRom();

    QByteArray onChip = image;
    onChip[stray] = 0;
    QCOMPARE(m_rig->chipBank(16384), onChip);
    QCOMPARE(m_rig->field(Field::BveriFichero), QString::number(imageChecksum(image)));
    QCOMPARE(m_rig->field(Field::BveriRom), QString::number(imageChecksum(onChip)));
    // Guards the test itself: if both images happened to have the same checksum, the two fields
    // would agree despite the changed byte.
    QVERIFY(imageChecksum(onChip) != imageChecksum(image));
}

// The bank is selected and the file loaded before the question is asked, so "no" still leaves the
// selection on the wire and the image and its checksum on the host. Only the programming is held
// back.
void TestOperations::writeAnsweredNoSendsNothingMore()
{
    const QByteArray image = patternImage(5);
    const QString path = answerAWriteOf(image, false);
    QVERIFY(!path.isEmpty());
    m_rig->setAddress("0");
    const QByteArray chipBefore = m_rig->chipBank(0);

    m_rig->operations->writeRom();
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 0\n"));
    QCOMPARE(m_rig->field(Field::ProgressBar1), QString("0"));
    QCOMPARE(m_rig->field(Field::BveriL), QString::number(imageChecksum(image)));
    QCOMPARE(m_rig->hostImage(), image);
    QCOMPARE(m_rig->chipBank(0), chipBefore);
}

void TestOperations::writeCancelledKeepsTheBuffer()
{
    readGoodBank(0);
    const QByteArray before = m_rig->hostImage();
    // Drops the commands of the preparatory read, so the last check sees only what writeRom()
    // sent.
    m_rig->takeWire();
    m_rig->dialogs.answerOpen(QString());
    m_rig->operations->writeRom();
    QCOMPARE(m_rig->field(Field::Bconsola2), QString::fromUtf8("No se seleccionó ningún archivo"));
    QCOMPARE(m_rig->hostImage(), before);
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 0\n"));
}

void TestOperations::writeOfMissingFileNeverAsks()
{
    const QString path = m_rig->files.filePath("missing.rom");
    m_rig->dialogs.answerOpen(path);
    // The "yes" is queued although it should stay unused: if the question did appear, the write
    // would go ahead and show up on the wire.
    m_rig->dialogs.answerYesNo(true);
    m_rig->operations->writeRom();
    QCOMPARE(m_rig->dialogs.shown().size(), 1); // the file dialog only
    QVERIFY(m_rig->field(Field::Bconsola2).startsWith("No se pudo abrir " + path));
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 0\n"));
}

// Each block of 32 bytes must be acknowledged before the next is sent. Blocks 1 and 2 are, so the
// message reports 64 bytes; block 3 is sent but never confirmed, so the wire holds 96 bytes and
// nothing after them.
void TestOperations::writeStopsWhenAnAckIsLost()
{
    m_rig->emulator.changeFaults([](auto &f) { f.ackStopsAfterBlocks = 2; });
    const QByteArray image = patternImage(9);
    const QString path = answerAWriteOf(image, true);
    QVERIFY(!path.isEmpty());

    QElapsedTimer clock;
    clock.start();
    m_rig->operations->writeRom();
    QVERIFY(clock.elapsed() >= 2000 && clock.elapsed() < 3500);
    QCOMPARE(m_rig->field(Field::Bconsola), QString("Error fin de tiempo 64"));
    QVERIFY(!m_rig->link->awaitingAnswer());
    QCOMPARE(m_rig->takeWire(), "DI 0\n" + blockCommands(image.left(96))); // no read-back

    // The lost acknowledgement must not spoil the session: with the fault removed, the next read
    // on the same link has to work.
    m_rig->emulator.changeFaults([](auto &f) { f.ackStopsAfterBlocks.reset(); });
    readGoodBank(0);
}

void TestOperations::twoWritesInOneSessionLandInTheirBanks()
{
    const QList<int> banks = {16384, 49152};
    QList<QByteArray> images;
    for (const int base : banks) {
        m_rig->emulator.fillBank(base, 0xFF);
        // Seeds 61 and 63 differ from the numbers 0 and 2 that the neighbouring banks were filled
        // with, so an image landing in the wrong bank would be noticed.
        images.append(patternImage(base / 16384 + 60));
        const QString path = m_rig->files.filePath(QString("bank%1.rom").arg(base));
        QVERIFY(writeFile(path, images.constLast()));
        m_rig->dialogs.answerOpen(path);
        // Answers for both writes are queued up front, in the order open, yes, open, yes, and are
        // used up across the two calls.
        m_rig->dialogs.answerYesNo(true);
    }
    const int opens = m_rig->emulator.connections();

    for (const int base : banks) {
        m_rig->setAddress(QString::number(base));
        m_rig->operations->writeRom();
        QCOMPARE(m_rig->field(Field::BveriRom), m_rig->field(Field::BveriL));
    }

    QCOMPARE(m_rig->emulator.connections(), opens); // one session throughout
    QCOMPARE(m_rig->chipBank(16384), images.at(0));
    QCOMPARE(m_rig->chipBank(49152), images.at(1));
    QCOMPARE(m_rig->chipBank(0), patternImage(0)); // the banks around them untouched
    QCOMPARE(m_rig->chipBank(32768), patternImage(2));
    const QByteArray wire = m_rig->takeWire();
    // A bank of 16384 bytes makes 512 blocks of 32, each sent with its own "X" command.
    QCOMPARE(wire.count("X \n"), 2 * 512);
    QVERIFY(wire.startsWith("DI 16384\n"));
    // The second selection follows directly on the first write's read-back, so nothing extra is
    // sent between the two operations.
    QVERIFY(wire.contains("L \nDI 49152\nX \n"));
}

// Erasing sends one command without selecting a bank. It changes only the chip: the host keeps the
// old bank, its checksum and its address until the next read.
void TestOperations::eraseAfterYes()
{
    readGoodBank(16384);
    const QByteArray before = m_rig->hostImage();
    const QString checksum = m_rig->field(Field::BveriRom);
    m_rig->takeWire();
    m_rig->dialogs.answerYesNo(true);
    m_rig->operations->clearEeprom();

    QCOMPARE(m_rig->dialogs.shown().size(), 2);
    QCOMPARE(m_rig->dialogs.shown().at(0).text, QString::fromUtf8("¿CLEAR ROM "));
    QCOMPARE(m_rig->dialogs.shown().at(0).title, QString("Question      "));
    QCOMPARE(m_rig->dialogs.shown().at(1).kind, QString("ok"));
    QCOMPARE(m_rig->dialogs.shown().at(1).text, QString("-> CHIP ERASE <-"));
    QCOMPARE(m_rig->dialogs.shown().at(1).title, QString("    CHIP ERASE      "));
    // The command may still be on its way when clearEeprom() returns, so both the wire and the
    // chip are polled instead of checked once.
    QVERIFY(waitFor([&] { return m_rig->emulator.wireLog() == "ERASECHIP\n"; }));
    QVERIFY(waitFor([&] { return m_rig->chipBank(16384) == QByteArray(16384, char(0xFF)); }));
    QCOMPARE(m_rig->hostImage(), before);
    QCOMPARE(m_rig->field(Field::BveriRom), checksum);
    QCOMPARE(m_rig->link->direccion, 16384);
}

void TestOperations::eraseAnsweredNo()
{
    m_rig->dialogs.answerYesNo(false);
    m_rig->operations->clearEeprom();
    QCOMPARE(m_rig->dialogs.shown().size(), 1);
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

// The question comes before the check for a programmer, so one dialog is shown even here, but the
// "CHIP ERASE" notice must not follow.
void TestOperations::eraseWithoutProgrammer()
{
    m_rig->link->portok = 0;
    m_rig->dialogs.answerYesNo(true);
    m_rig->operations->clearEeprom();
    QCOMPARE(m_rig->dialogs.shown().size(), 1);
    QCOMPARE(m_rig->field(Field::Bconsola2), QString("Grabador no encontrado"));
    QTest::qWait(100);
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

// Runs the tests under a QCoreApplication, without a GUI, so an operation must reach its dialogs
// and fields through the rig and not through real widgets.
QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
