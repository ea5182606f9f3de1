// grabador-cli as a user runs it: the built program in a process of its own, against the
// emulated programmer on a pseudo-terminal. Checks exit codes, files and the chip's bytes.
#include "cli_runner.h"
#include "emulated_link.h"
#include "load_file.h"
#include "range_work.h"
#include "raw_pty.h"
#include "sparse_image.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// The expected texts in this file spell these sizes out as literals: 262144 bytes and a last
// address of 0x3FFFF for the chip, 16384 for a bank, and sixteen banks numbered 0 to 15. Changing
// either size means going through those literals as well, because they are not computed from the
// constants.
constexpr int chipSize = protocol::chipSize;
constexpr int bankSize = protocol::bankSize;
// One seed ties the two sides of the comparisons together: init() loads the emulator with
// sampleChip(chipSeed), and sampleBytes() makes the same bytes again as the expectation. Tests
// that need a chip image with other contents use chipSeed + 50.
constexpr int chipSeed = 300;

// Builds the sample chip afresh on each call instead of reading it back from the emulator, so it
// still gives the chip's first contents after a command has changed them. It relies on
// sampleChip() giving equal bytes for an equal seed.
QByteArray sampleBytes()
{
    return bytesOf(sampleChip(chipSeed));
}

// The sample chip's bank with some bits cleared: a bank can take it without an erase.
QByteArray clearedBitsOfBank(int bank)
{
    QByteArray image = sampleBytes().mid(bank * bankSize, bankSize);
    // An AND can clear bits but not set them, so no byte of the result asks for a 1 where the bank
    // holds a 0. With the mask 0x5A a held 0xFF becomes 0x5A and a held 0xA5 becomes 0x00; a bank
    // that holds these bytes takes them in place.
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(image[i] & 0x5A);
    return image;
}

// A bank image that needs bits set: the inverse of the sample chip's bank.
QByteArray invertedBank(int bank)
{
    QByteArray image = sampleBytes().mid(bank * bankSize, bankSize);
    // Each bit held at 0 is asked for as 1, so any byte other than 0xFF needs an erase before it
    // can be written: a held 0x0F becomes 0xF0. A held 0xFF becomes 0x00, which by itself would
    // need none.
    for (char &b : image)
        b = static_cast<char>(~b);
    return image;
}

// The banks the host read, in order: the bank each "L " found selected by the "DI " before it.
// A block's 32 bytes after its "X " are data, whatever they hold.
QList<int> banksReadOnTheWire(const QByteArray &wire)
{
    // A block's data follows its "X " line as raw bytes with no terminator, so its length has to
    // be known here to step over it. If the walk lost step by one byte, data would be parsed as
    // commands.
    constexpr int blockSize = 32;
    QList<int> banks;
    int selected = 0;
    // Walks the wire one line at a time. For "DI 16384\nL \n" the first line sets selected to
    // 16384 / 16384 = 1 and the second appends 1, so the result is one bank, bank 1. An "L "
    // before any selection would be counted for bank 0, the starting value of selected.
    for (qsizetype at = 0; at < wire.size();) {
        qsizetype end = wire.indexOf('\n', at);
        // A last line that has no newline yet is taken up to the end of the wire. The position
        // then becomes size + 1, which ends the loop.
        if (end < 0)
            end = wire.size();
        const QByteArray line = wire.mid(at, end - at);
        at = end + 1;
        // The address after "DI " is decimal, and the division rounds down to the bank that holds
        // it: 16704 gives bank 1, like 16384. The lines compared below keep the space before their
        // newline, so "L " and "X " have to be matched with it.
        if (line.startsWith("DI "))
            selected = line.mid(3).toInt() / bankSize;
        else if (line == "L ")
            banks.append(selected);
        else if (line == "X ")
            at += blockSize;
    }
    return banks;
}

// Both ends are included: banksFromTo(0, 15) gives the sixteen banks of the chip. A first above
// last gives an empty list.
QList<int> banksFromTo(int first, int last)
{
    QList<int> banks;
    for (int bank = first; bank <= last; ++bank)
        banks.append(bank);
    return banks;
}

// The chip is taken by value, so the caller's array is left as it was and calls can be nested in
// expressions. The image has to be exactly bankSize bytes long: replace() cuts out a whole bank,
// and a shorter image would shift the banks after it to lower addresses. That is why short images
// are filled up with 0xFF before they are passed in.
QByteArray withBank(QByteArray chip, int bank, const QByteArray &image)
{
    return chip.replace(bank * bankSize, bankSize, image);
}

// A chip to draw: bank 0 full of data, one byte of data in bank 5, a boot block in the top
// 4 KiB of bank 15, and every other byte erased.
QByteArray mapChip()
{
    QByteArray chip(chipSize, '\xFF');
    // Seven is odd, so 256 neighbouring bytes take each value from 0 to 255 once. A 256-byte map
    // cell therefore holds a single 0xFF, at offset 36 (36 * 7 + 3 = 255), among 255 other values,
    // and counts as data.
    for (int i = 0; i < bankSize; ++i)
        chip[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    // Byte 300 lies in the bank's second cell, 300 / 256 = 1, which is why the expected rows for
    // bank 5 begin with ".#". The tests that write to or verify this bank plant their changes
    // relative to the same offset.
    chip[5 * bankSize + 300] = '\x00';
    // 0x3F000 is 12288 bytes into bank 15, which is cell 48 of its 64. The expected row for that
    // bank is therefore 48 erased cells and then 16 with data.
    for (int i = 0; i < 4096; ++i)
        chip[0x3F000 + i] = static_cast<char>((i * 13) & 0xFF);
    return chip;
}

// One row of a map as printed: the bank, the address of its first cell, the cells.
QString mapRow(int bank, const QString &address, const QString &cells)
{
    // The bank is right-aligned in 4 characters, then come two spaces, a 7-character address and
    // two more spaces, so the cells begin at column 15; jsonMapAgreesWithTheText() cuts the rows
    // there. With 64 cells a row is 79 characters long, just inside the 80 columns that
    // mapShowsWhatTheChipHolds() checks.
    return QStringLiteral("%1  %2  %3").arg(bank, 4).arg(address, cells);
}

// The rows of the whole chip's map: every bank's row is fill unless given.
QStringList chipMapRows(const QHash<int, QString> &rows, char fill)
{
    QStringList lines;
    // The address is the bank's first byte in five upper-case hex digits: bank 1 starts at 16384
    // and gives 0x04000, bank 5 gives 0x14000. The prefix is added after toUpper(), so its x stays
    // small. A bank with no entry in rows gets 64 times the fill character.
    for (int bank = 0; bank < 16; ++bank)
        lines.append(
            mapRow(bank,
                   QStringLiteral("0x") +
                       QString::number(bank * bankSize, 16).toUpper().rightJustified(5, QChar('0')),
                   rows.value(bank, QString(64, QChar(fill)))));
    return lines;
}

// The map in what a command printed: from its title to its legend.
QStringList mapIn(const QByteArray &printed)
{
    // Finds the map inside whatever else was printed. The title is recognised by its first words
    // and the legend by its opening bracket, which comes before any colour escape, so the same
    // search works on coloured output. No title gives an empty list, and a map whose legend is
    // missing runs on to the last line, so a comparison with the expected map fails in both cases.
    const QStringList lines = QString::fromUtf8(printed).split('\n');
    qsizetype first = 0;
    while (first < lines.size() && !lines[first].startsWith(QStringLiteral("map of ")))
        ++first;
    if (first == lines.size())
        return {};
    qsizetype last = first;
    while (last < lines.size() && !lines[last].startsWith('['))
        ++last;
    return lines.mid(first, last - first + 1);
}

using Run = CliRun;

// What goes wrong on the link while a command runs.
enum class Trouble
{
    None,
    // The emulator does not echo a selection, so the host's wait for the address runs out. The
    // commands give up after 2000 ms here.
    SilentAfterSelect,
    // The selection is echoed but the read that follows brings no data: 0 of 16384 bytes, and a
    // wait of 5000 ms.
    SilentAfterRead,
    // The bank breaks off after 1000 of its 16384 bytes, which has to end as a time-out and must
    // not be saved as a shorter bank.
    ShortBank,
    // Ten blocks are acknowledged and the next is not. The chip then holds part of the bank, and
    // the message has to say how much of it.
    LostAck,
    // The link goes down after 8192 bytes of a bank, pulled from the emulator's side and so at the
    // same byte in each run.
    UnplugDuringRead,
    // Also pulled from the emulator's side, after ten blocks of a bank. The block under way at
    // that moment must not reach the chip.
    UnplugDuringWrite,
    // This one is pulled by the test itself, through the rig, when the wire shows the first block
    // going out after an ERASECHIP.
    UnplugAfterErase,
};

// The first sign of the window's language in what the command line printed: a byte outside
// ASCII or one of the window's words; empty when there is none.
QString spanishIn(const Run &run)
{
    // Both streams are searched, because a command may put its report on standard output and its
    // failure on standard error.
    const QByteArray printed = run.out + run.err;
    // The cast matters: where char is signed, a byte such as 0xC3 is negative and would not
    // compare above 0x7F. Accented letters in UTF-8 are made of bytes above 0x7F, so this loop
    // catches them and the word list below needs plain ASCII fragments alone.
    for (const char byte : printed)
        if (static_cast<unsigned char>(byte) > 0x7F)
            return QStringLiteral("a byte outside ASCII");
    // The search is case-sensitive, which is why a word that may begin a sentence or stand inside
    // one is listed in both spellings. "Direcci" stops just before its accented letter so that the
    // fragment stays ASCII.
    static const QStringList windowWords{
        "No se pudo",    "Grabador",     "archivo",       "carpeta", "Desconectado", "Conectado",
        "fin de tiempo", "desconectado", "no encontrado", "tiene",   "Direcci"};
    for (const QString &word : windowWords)
        if (printed.contains(word.toLatin1()))
            return word;
    return {};
}

} // namespace

// Every run that fails says why in English only: none of the window's words gets through.
#define QVERIFY_ENGLISH(run)                                                                       \
    QVERIFY2(spanishIn(run).isEmpty(),                                                             \
             qPrintable(spanishIn(run) + QStringLiteral(" in: ") + QString::fromUtf8((run).err)))

// Lets Trouble be the type of a test data column, which badLink_data() declares and badLink()
// fetches. The macro specialises a Qt template and has to stand outside any namespace, hence its
// place between the unnamed namespace and the class.
Q_DECLARE_METATYPE(Trouble)

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and, for a test with data,
    // around each of its rows. A row thus starts with a new emulator, a new folder and the sample
    // chip, whatever the row before it did.
    void init();
    void cleanup();

    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // ending; Qt Test pairs them by name and runs the second once per row. Renaming one of a pair
    // without the other leaves the test without its data.
    void mainPaths_data();
    void mainPaths();
    void verifyReportNamesTheDifferences_data();
    void verifyReportNamesTheDifferences();
    void refusesAWriteThatNeedsAnErase();
    void waitsForAProgrammerThatResetsOnOpen_data();
    void waitsForAProgrammerThatResetsOnOpen();
    void badUsage_data();
    void badUsage();
    void noProgrammer_data();
    void noProgrammer();
    void detectListensOnEveryPortAtOnce();
    void badLink_data();
    void badLink();
    void failuresSpeakEnglish_data();
    void failuresSpeakEnglish();
    void onATerminal_data();
    void onATerminal();
    void helpListsTheExitCodes();
    void hexWithHolesAtAnOffset_data();
    void hexWithHolesAtAnOffset();
    void blankCheck_data();
    void blankCheck();
    void standardInputAndOutput();
    void readWritesTheFormatOfItsName_data();
    void readWritesTheFormatOfItsName();
    void jsonOnEveryCommand_data();
    void jsonOnEveryCommand();
    void badLoadFilesSendNothing_data();
    void badLoadFilesSendNothing();
    void recordFilesAreWrittenAsTheirData_data();
    void recordFilesAreWrittenAsTheirData();
    void endOfInputAtThePromptEndsItsLine_data();
    void endOfInputAtThePromptEndsItsLine();
    void resultsNameWhatEachFigureIsOf_data();
    void resultsNameWhatEachFigureIsOf();
    void refusesWhatIsNoFileBeforeSending_data();
    void refusesWhatIsNoFileBeforeSending();
    void aPortHeldByAnotherProgramIsSaidToBeInUse_data();
    void aPortHeldByAnotherProgramIsSaidToBeInUse();
    void aSilentPortOpenElsewhereNamesTheProcess_data();
    void aSilentPortOpenElsewhereNamesTheProcess();
    void globalOptionsAreTakenByEveryCommand_data();
    void globalOptionsAreTakenByEveryCommand();
    void aHoleSpoiledByAnInPlaceWriteIsFound();
    void aByteChangedInTheBanksReadBackFailsTheWrite_data();
    void aByteChangedInTheBanksReadBackFailsTheWrite();
    void wrongEchoStopsTheCommand_data();
    void wrongEchoStopsTheCommand();
    void aBankLongerThanABankIsRefused_data();
    void aBankLongerThanABankIsRefused();
    void readChecksItsTargetAgainAtTheSave();
    void stopSignalEndsTheSearch();
    void aSignalIgnoredFromTheStartStaysIgnored_data();
    void aSignalIgnoredFromTheStartStaysIgnored();
    void stopSignalEndsLikeALostLink_data();
    void stopSignalEndsLikeALostLink();
    void refusesAWriteWithOneByteThatNeedsAnErase_data();
    void refusesAWriteWithOneByteThatNeedsAnErase();
    void rewriteReadsBackEveryBank();
    void aChipErasedThatReadsBackWrongIsKept_data();
    void aChipErasedThatReadsBackWrongIsKept();
    void eraseThatTheProgrammerNeverAnswered_data();
    void eraseThatTheProgrammerNeverAnswered();
    void stopSignalAsTheProgramEnds_data();
    void stopSignalAsTheProgramEnds();
    void eraseNeedsTheProgrammerToAnswerAfterwards();
    void asksOnlyWhenStandardInputIsATerminal();
    void portsListMayHaveSpaces();
    void readsOnlyTheBanksItChecks_data();
    void readsOnlyTheBanksItChecks();
    void mapShowsWhatTheChipHolds_data();
    void mapShowsWhatTheChipHolds();
    void mapIsColouredOnlyOnATerminal_data();
    void mapIsColouredOnlyOnATerminal();
    void jsonMapAgreesWithTheText();
    void mapOfAReadToStandardOutputGoesToStandardError();

private:
    // Runs grabador-cli with the arguments, COM1 mapped to the emulator unless the test maps
    // the ports itself; during runs between polls while the program is running.
    Run run(const QStringList &arguments, const std::function<void()> &during = {});
    // Gives the path of a name in the rig's own folder. That folder is also the working directory
    // of the commands started through run(), so a bare "in.bin" among the arguments and
    // file("in.bin") here are one file.
    QString file(const QString &name) const { return m_rig->files.filePath(name); }
    // Hidden files are listed too, so a temporary file left behind under a dotted name is noticed
    // as well as a plain one. Folders and named pipes are not part of the list.
    QStringList filesLeft() const
    {
        return QDir(m_rig->files.path()).entryList(QDir::Files | QDir::Hidden);
    }

    // Holds the emulated programmer, its pseudo-terminal and the folder for the test's files.
    // init() makes a new one and cleanup() destroys it, so nothing taken from it may be kept from
    // one row to the next.
    std::unique_ptr<EmulatedLink> m_rig;
    // Rebuilt from the system's environment by init(). A test that maps its own ports or opens its
    // own gate changes it before the run; the change is gone by the next row.
    QProcessEnvironment m_environment;
    // Set before each call of a run's callback, so a callback can send a signal to the process. It
    // is not reset when the process ends, and should be used inside the callback only.
    qint64 m_pid = 0;          // of the grabador-cli that run() has started
    SilentPorts m_silentPorts; // open until the test ends
    QString m_standardInput;   // the file a run reads as standard input; none when empty
};

void TestCli::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    // The faults start from quickFaults() here and in the tests that add one of their own, so that
    // a test changes the single field it is about and keeps the rest. setFaults() puts the whole
    // set in place at once; changeFaults() edits the set in force.
    m_rig->emulator.setFaults(quickFaults());
    REQUIRE_PTY(m_rig->replug());
    m_rig->emulator.setChip(sampleChip(chipSeed));
    m_environment = QProcessEnvironment::systemEnvironment();
    // The list maps devices to port names by position, so with the emulator as its one entry it is
    // COM1. Tests with several ports replace this value; an entry in third place is reported as
    // COM3.
    m_environment.insert("GRABADOR_PORTS", m_rig->portPath);
    // A chip kept after a failed rewrite lands among the test's files.
    m_environment.insert("TMPDIR", m_rig->files.path());
}

void TestCli::cleanup()
{
    // Without this the next row would feed its command the file of this one as standard input. The
    // environment needs no such reset, since init() builds it anew.
    m_standardInput.clear();
    m_rig.reset();
    m_silentPorts.clear();
}

// The one way most tests start the program: it hands over the environment, the standard input and
// the working directory that the test has set up in the members, so these have to be changed
// before the call. It comes back when the command has ended, with its exit code, both outputs and
// the time it took.
Run TestCli::run(const QStringList &arguments, const std::function<void()> &during)
{
    CliSetup setup;
    setup.environment = m_environment;
    setup.standardInput = m_standardInput;
    setup.workingDirectory = m_rig->files.path();
    return runCli(setup, arguments, [&](qint64 pid) {
        // The pid is stored before the test's callback is called, so the callback can use m_pid
        // from its first call on. The check below it is needed because calling an empty
        // std::function throws.
        m_pid = pid;
        if (during)
            during();
    });
}

void TestCli::mainPaths_data()
{
    // A row streams its values in the order of these columns, and each value has to have its
    // column's type. That is why an absent input is written as QByteArray() and not left out.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");      // written to in.bin first, when not empty
    QTest::addColumn<QByteArray>("chipBefore"); // the emulator's chip
    QTest::addColumn<QByteArray>("chipAfter");  // the chip when the command has ended
    QTest::addColumn<QByteArray>("output");     // expected in out.bin, when not empty
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<bool>("erases"); // ERASECHIP went out

    const QByteArray chip = sampleBytes();
    const QByteArray erased(chipSize, '\xFF');
    QTest::newRow("read the chip")
        << QStringList{"read", "-o", "out.bin"} << QByteArray() << chip << chip << chip
        << "read 262144 bytes from 0x00000 (0) to 0x3FFFF (262143)" << false;
    // Bank 5 starts at 5 * 16384 = 81920, so out.bin has to equal the 16384 bytes of the chip from
    // there and the report has to name 0x14000 to 0x17FFF.
    QTest::newRow("read bank 5") << QStringList{"read", "--bank", "5", "-o", "out.bin"}
                                 << QByteArray() << chip << chip << chip.mid(5 * bankSize, bankSize)
                                 << "from 0x14000 (81920) to 0x17FFF (98303)" << false;
    QTest::newRow("verify the chip") << QStringList{"verify", "in.bin"} << chip << chip << chip
                                     << QByteArray() << "differing bytes: 0" << false;
    // The last 16384 bytes of the chip are bank 15. The row checks the upper end of the address
    // range, where a bank ends together with the chip.
    QTest::newRow("verify bank 15")
        << QStringList{"verify", "--bank", "15", "in.bin"} << chip.right(bankSize) << chip << chip
        << QByteArray() << "differing bytes: 0" << false;
    // The bank is written over data without an erase, because each byte merely clears bits. The
    // expected chip is the old one with this bank replaced, so a change in any other bank fails
    // the row too.
    QTest::newRow("write a bank that only clears bits")
        << QStringList{"write", "--bank", "4", "--yes", "in.bin"} << clearedBitsOfBank(4) << chip
        << withBank(chip, 4, clearedBitsOfBank(4)) << QByteArray()
        << "written and verified: 16384 bytes from 0x10000 (65536)" << false;
    // The chip has no erase for a single bank: ERASECHIP clears all of it. The expected chip still
    // holds the other fifteen banks, which the command has to have read before the erase and
    // written back after it.
    QTest::newRow("write a bank with --erase: the other banks survive")
        << QStringList{"write", "--bank", "6", "--erase", "--yes", "in.bin"} << invertedBank(6)
        << chip << withBank(chip, 6, invertedBank(6)) << QByteArray() << "differing bytes: 0"
        << true;
    // The same option, but with an image that fits in place. The last column is false: --erase
    // allows an erase and does not order one, so ERASECHIP must not go out when it is not needed.
    QTest::newRow("write --erase that needs no erase")
        << QStringList{"write", "--bank", "6", "--erase", "--yes", "in.bin"} << clearedBitsOfBank(6)
        << chip << withBank(chip, 6, clearedBitsOfBank(6)) << QByteArray() << "differing bytes: 0"
        << false;
    // A write of the whole chip erases without being given --erase, as the last column says. There
    // are no other banks to lose, and the file gives each byte of the chip.
    QTest::newRow("write the chip")
        << QStringList{"write", "--yes", "in.bin"} << bytesOf(sampleChip(chipSeed + 50)) << chip
        << bytesOf(sampleChip(chipSeed + 50)) << QByteArray()
        << "written and verified: 262144 bytes" << true;
    // The file is 1000 bytes long, and --pad fills the other 15384 bytes of the bank with 0xFF.
    // The bank starts out erased, so the pattern can go in without an erase.
    QTest::newRow("write a short file with --pad into an erased bank")
        << QStringList{"write", "--bank", "9", "--pad", "--yes", "in.bin"} << patternImage(9, 1000)
        << withBank(chip, 9, QByteArray(bankSize, '\xFF'))
        << withBank(chip, 9, patternImage(9, 1000) + QByteArray(bankSize - 1000, '\xFF'))
        << QByteArray() << "differing bytes: 0" << false;
    QTest::newRow("erase") << QStringList{"erase", "--yes"} << QByteArray() << chip << erased
                           << QByteArray() << "chip erased" << true;
}

void TestCli::mainPaths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, chipBefore);
    QFETCH(QByteArray, chipAfter);
    QFETCH(QByteArray, output);
    QFETCH(QString, stdoutHas);
    QFETCH(bool, erases);

    // The chip is set again here because a row may start from something other than the sample that
    // init() has loaded.
    m_rig->emulator.setChip(vectorOf(chipBefore));
    if (!input.isEmpty())
        QVERIFY(writeFile(file("in.bin"), input));
    const Run result = run(arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(QString::fromUtf8(result.out).contains(stdoutHas), result.out.constData());
    // The whole chip is compared, not just the range the command was given, so damage to any other
    // bank shows up here.
    QVERIFY(bytesOf(m_rig->emulator.chip()) == chipAfter);
    if (!output.isEmpty())
        QVERIFY(readFile(file("out.bin")) == output);
    // Compares two truth values, so it fails both when a needed erase was not sent and when one
    // was sent that the row does not expect.
    QCOMPARE(m_rig->takeWire().contains("ERASECHIP\n"), erases);
    // Neither progress nor prompts reach a pipe.
    QVERIFY(!result.err.contains('\r'));
}

void TestCli::verifyReportNamesTheDifferences_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("format");     // of in.bin: "bin" or "ihex"
    QTest::addColumn<int>("base");           // chip address of the file's first address
    QTest::addColumn<QList<int>>("given");   // runs the file gives, [from, to) pairs; none: all
    QTest::addColumn<QList<int>>("changed"); // offsets in the file, from its start
    QTest::addColumn<QStringList>("ranges"); // the differing ranges the report lists

    // 200000 is 0x30D40. No range is given, so the file's offsets are the chip's addresses.
    QTest::newRow("the chip, one byte")
        << QStringList{"verify", "in.bin"} << "bin" << 0 << QList<int>{} << QList<int>{200000}
        << QStringList{"0x30D40 (1 byte)"};
    // Offsets 100 to 115 are sixteen neighbours, and the report has to join them into one range:
    // 0x8000 + 100 = 0x08064 up to 0x08073. The last byte of the bank, 16383, lies apart from them
    // and gets a range of its own at 0x0BFFF.
    QList<int> run;
    for (int i = 100; i < 116; ++i)
        run.append(i);
    QTest::newRow("bank 2, a run and the last byte")
        << QStringList{"verify", "--bank", "2", "in.bin"} << "bin" << 2 * bankSize << QList<int>{}
        << run + QList<int>{16383} << QStringList{"0x08064-0x08073 (16 bytes)", "0x0BFFF (1 byte)"};
    // A HEX file with holes at an offset: only its bytes count, and a hole ends a run.
    QTest::newRow("HEX at an offset, with holes")
        << QStringList{"verify", "--offset", "0x11000", "in.bin"} << "ihex" << 0x11000
        << QList<int>{0x100, 0x180, 0x181, 0x200, 0x400, 0x410}
        << QList<int>{0x170, 0x171, 0x17F, 0x181, 0x182, 0x183, 0x1FF, 0x400}
        << QStringList{"0x11170-0x11171 (2 bytes)", "0x1117F (1 byte)", "0x11181-0x11183 (3 bytes)",
                       "0x111FF (1 byte)", "0x11400 (1 byte)"};
    // Twelve single bytes, 1000 apart: 1, 1001, 2001 and so on. They cannot be joined, so there
    // are twelve ranges, of which the report lists ten and counts the other two. The second, for
    // example, is 1001 = 0x003E9.
    QList<int> scattered;
    QStringList firstTen;
    for (int i = 0; i < 12; ++i) {
        scattered.append(1000 * i + 1);
        if (i < 10)
            firstTen.append(
                QStringLiteral("0x%1 (1 byte)")
                    .arg(
                        QString::number(1000 * i + 1, 16).toUpper().rightJustified(5, QChar('0'))));
    }
    QTest::newRow("twelve ranges, ten shown")
        << QStringList{"verify", "in.bin"} << "bin" << 0 << QList<int>{} << scattered
        << firstTen + QStringList{"and 2 more"};
}

void TestCli::verifyReportNamesTheDifferences()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, format);
    QFETCH(int, base);
    QFETCH(QList<int>, given);
    QFETCH(QList<int>, changed);
    QFETCH(QStringList, ranges);

    // The range's length follows from the arguments: one bank with --bank, otherwise everything
    // from the base to the end of the chip. For the offset 0x11000 that is 262144 - 69632 = 192512
    // bytes.
    const int size = arguments.contains("--bank") ? bankSize : chipSize - base;
    const QByteArray chip = sampleBytes().mid(base, size);
    SparseImage image(size);
    if (given.isEmpty())
        given = {0, size};
    // The given runs come as pairs, from and to, with the end left out. Bytes outside them stay
    // holes in the image, which count neither as compared nor as differing. In the HEX row the
    // runs hold 128 + 127 + 16 = 271 bytes, and that is the number the report has to show.
    for (qsizetype run = 0; run < given.size(); run += 2)
        for (int i = given[run]; i < given[run + 1]; ++i)
            image.set(i, chip[i]);
    QStringList firstDifferences;
    int needingErase = 0;
    for (const int offset : changed) {
        // Flipping one bit, bit 4, makes the byte differ in a known way. Where the chip holds that
        // bit at 1 the file wants it cleared, which needs no erase; where the chip holds it at 0
        // the file wants it set. The count below collects the second kind.
        const char wanted = static_cast<char>(chip[offset] ^ 0x10);
        image.set(offset, wanted);
        if ((chip[offset] & 0x10) == 0)
            ++needingErase;
        // The report lists at most ten single differences, so no more are collected for the
        // comparison, while the total is checked against the full count.
        if (firstDifferences.size() < 10)
            firstDifferences.append(
                ByteDifference{base + offset, quint8(chip[offset]), quint8(wanted)}.text());
    }
    // A raw file has no way to express a hole, so it is written from the filled image. The rows in
    // that format give every byte of their range, and the fill does not show.
    QVERIFY(
        writeFile(file("in.bin"), format == "bin" ? image.filled('\xFF') : writeIntelHex(image)));
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Differences));
    const QString out = QString::fromUtf8(result.out);
    QVERIFY2(out.contains(QStringLiteral("bytes compared: %1\n").arg(image.givenCount())),
             result.out.constData());
    QVERIFY2(out.contains(QStringLiteral("differing bytes: %1\n").arg(changed.size())),
             result.out.constData());
    QVERIFY2(out.contains("first differences:\n  " + firstDifferences.join("\n  ") + '\n'),
             result.out.constData());
    QVERIFY2(out.contains("differing ranges:\n  " + ranges.join("\n  ") + '\n'),
             result.out.constData());
    // The checksum line is labelled with what it sums: the bank by its number, a range given by an
    // offset, or the chip. The test derives the label from the arguments in the same three cases.
    const QString region = arguments.contains("--bank")     ? "bank 2"
                           : arguments.contains("--offset") ? "range"
                                                            : "chip";
    QVERIFY2(out.contains(region + " checksum: ") && out.contains("file checksum: "),
             result.out.constData());
    // The hint about a missing erase has to appear with the right count when at least one
    // differing byte needs a bit set, and has to be absent when none does. Comparing the two truth
    // values checks both.
    QCOMPARE(out.contains(QStringLiteral("%1 of the differing bytes need a bit set that the chip "
                                         "holds at 0: the chip was probably not erased")
                              .arg(needingErase)),
             needingErase > 0);
    // Verifying must not write: no block command may be on the wire.
    QVERIFY(!m_rig->takeWire().contains("X \n"));
}

void TestCli::refusesAWriteThatNeedsAnErase()
{
    QByteArray image = clearedBitsOfBank(3);
    // Exactly three bytes ask for bits the bank holds at 0.
    const QByteArray bank = sampleBytes().mid(3 * bankSize, bankSize);
    // Every thousandth byte is looked at until three have been turned into their inverse. A byte
    // held as 0xFF is passed over, because its inverse 0x00 only clears bits and would not add to
    // the count. The other bytes of the image stay as clearedBitsOfBank() made them and ask for no
    // erase.
    int needing = 0;
    for (int i = 0; needing < 3; i += 1000) {
        if (static_cast<unsigned char>(bank[i]) != 0xFF) {
            image[i] = static_cast<char>(~bank[i]);
            ++needing;
        }
    }
    QVERIFY(writeFile(file("in.bin"), image));
    const Run result = run({"write", "--bank", "3", "--yes", "in.bin"});
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    QVERIFY2(result.err.contains("3 bytes") && result.err.contains("erase"),
             result.err.constData());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
    // The bank has to have been read, as the refusal rests on what the chip holds now, but neither
    // a block nor an erase may follow. takeWire() hands over what has arrived since it was last
    // called, so it is stored once and searched three times.
    const QByteArray wire = m_rig->takeWire();
    QVERIFY(wire.contains("L \n"));
    QVERIFY(!wire.contains("X \n"));
    QVERIFY(!wire.contains("ERASECHIP"));
}

void TestCli::waitsForAProgrammerThatResetsOnOpen_data()
{
    QTest::addColumn<bool>("amongOthers");
    QTest::addColumn<int>("opens");

    // Found by listening, then opened again for the work.
    QTest::newRow("found among two ports") << true << 2;
    // Nothing to search: opened once.
    QTest::newRow("the only port") << false << 1;
}

void TestCli::waitsForAProgrammerThatResetsOnOpen()
{
    QFETCH(bool, amongOthers);
    QFETCH(int, opens);

    // It resets on every open and ignores everything until it has identified itself.
    auto faults = quickFaults();
    // The two settings belong together: a restart on open, and 800 ms before the programmer names
    // itself. A command that sent its first line right after opening would find nobody listening,
    // so the read succeeds only if the host waits for the identification after each open.
    faults.bootsOnOpen = true;
    faults.identificationDelay = std::chrono::milliseconds(800);
    m_rig->emulator.setFaults(faults);
    if (amongOthers) {
        const QString silent = m_silentPorts.open();
        REQUIRE_PTY(!silent.isEmpty());
        // The silent port is put first, so that the program cannot pass by simply taking the first
        // port in the list.
        m_environment.insert("GRABADOR_PORTS", silent + ',' + m_rig->portPath);
    }
    const Run result = run({"read", "--bank", "3", "-o", "out.bin"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY(readFile(file("out.bin")) == sampleBytes().mid(3 * bankSize, bankSize));
    QCOMPARE(m_rig->emulator.connections(), opens);
}

void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("inputSize"); // of in.bin; -1: no file
    QTest::addColumn<QString>("stderrHas");

    // Each row should be wrong in one respect alone. Where a row's file or its other options could
    // also be refused, they are made right, so that the text looked for names the fault the row is
    // about.
    QTest::newRow("no command") << QStringList{} << -1 << "no command";
    QTest::newRow("unknown command") << QStringList{"burn"} << -1 << "unknown command";
    QTest::newRow("unknown option") << QStringList{"read", "--fast", "-o", "x"} << -1 << "fast";
    QTest::newRow("bank out of range")
        << QStringList{"read", "--bank", "16", "-o", "x"} << -1 << "0 to 15";
    QTest::newRow("bank not a number")
        << QStringList{"read", "--bank", "two", "-o", "x"} << -1 << "0 to 15";
    QTest::newRow("read without -o") << QStringList{"read"} << -1 << "-o FILE";
    // 4294967296 is 2 to the power 32. Cut down to 32 bits it would be 0, a perfectly good offset,
    // so the row fails if the number is narrowed before it is checked. The length in the next row
    // is the same number in hex.
    QTest::newRow("offset too large for 32 bits")
        << QStringList{"blank", "--offset", "4294967296"} << -1
        << "offset 4294967296 is past the end of the chip (last address 0x3FFFF)";
    QTest::newRow("length too large for 32 bits")
        << QStringList{"blank", "--length", "0x100000000"} << -1
        << "--length 0x100000000 is larger than the chip (262144 bytes)";
    QTest::newRow("bank given twice")
        << QStringList{"read", "--bank", "1", "--bank", "2", "-o", "x"} << -1
        << "--bank given twice (\"1\", \"2\")";
    QTest::newRow("bank given twice, short and long")
        << QStringList{"verify", "-b", "1", "--bank", "1", "in.bin"} << bankSize
        << "--bank given twice";
    QTest::newRow("bank with a space") << QStringList{"read", "--bank", " 3", "-o", "x"} << -1
                                       << "--bank takes a bank number from 0 to 15, not \" 3\"";
    QTest::newRow("bank with a trailing space")
        << QStringList{"read", "--bank", "3 ", "-o", "x"} << -1 << "0 to 15";
    QTest::newRow("bank with a sign")
        << QStringList{"read", "--bank", "+3", "-o", "x"} << -1 << "0 to 15";
    // The equals sign with nothing behind it passes an empty value, which is different from
    // leaving the option out: it has to be refused like any other text that is no bank number, and
    // not read as bank 0.
    QTest::newRow("empty bank") << QStringList{"read", "--bank=", "-o", "x"} << -1 << "0 to 15";
    QTest::newRow("output given twice")
        << QStringList{"read", "-o", "a.bin", "-o", "b.bin"} << -1 << "--output given twice";
    // Several ports are several programmers, but never one device twice.
    QTest::newRow("one device given twice")
        << QStringList{"--port", "/dev/null", "--port", "/dev/../dev/null", "detect"} << -1
        << "a port is never shared";
    // {port} in the output name stands for the port's short name. Both devices end in ttyX, so the
    // two programmers' images would both go to chip-ttyX.bin.
    QTest::newRow("two ports of one short name")
        << QStringList{"--port", "/a/ttyX", "--port", "/b/ttyX", "read", "-o", "chip-{port}.bin"}
        << -1 << "short name ttyX";
    QTest::newRow("doctor on two ports")
        << QStringList{"--port", "/dev/null", "--port", "/dev/zero", "doctor"} << -1
        << "doctor takes one --port";
    QTest::newRow("read into a missing folder")
        << QStringList{"read", "-o", "missing/out.bin"} << -1 << "does not exist";
    QTest::newRow("option of another command")
        << QStringList{"erase", "--bank", "2", "--yes"} << -1 << "erase takes no --bank";
    QTest::newRow("--map on erase")
        << QStringList{"erase", "--map", "--yes"} << -1 << "erase takes no --map";
    QTest::newRow("verify without a file") << QStringList{"verify"} << -1 << "one FILE";
    // An empty string is still an argument, so the count of files is right and the name itself has
    // to be looked at. The message shows it as a pair of quotes.
    QTest::newRow("verify an empty file name")
        << QStringList{"verify", ""} << -1 << "verify takes one FILE; \"\" names none";
    QTest::newRow("write an empty file name on every programmer")
        << QStringList{"--all", "write", "--yes", ""} << -1 << "names none";
    // No in.bin is created for this row, the size being -1, so the name in the arguments leads
    // nowhere.
    QTest::newRow("verify a missing file")
        << QStringList{"verify", "in.bin"} << -1 << "no such file";
    QTest::newRow("bank file for the chip")
        << QStringList{"verify", "in.bin"} << bankSize << "the chip is exactly 262144 bytes";
    // The file is 384 bytes short of a bank, and the refusal has to point to the option that would
    // allow it.
    QTest::newRow("short bank file without --pad")
        << QStringList{"write", "--bank", "1", "--yes", "in.bin"} << 16000 << "--pad";
    // One byte too many. --pad can make a file longer but not shorter, so the size is refused
    // although the option is there.
    QTest::newRow("long bank file, even with --pad")
        << QStringList{"verify", "--bank", "1", "--pad", "in.bin"} << 16385
        << "a bank is exactly 16384 bytes";
    // The file has exactly the chip's size, so the missing confirmation is the one thing left to
    // refuse. Standard input is no terminal in these runs, and there is nobody to ask.
    QTest::newRow("write with no terminal and no --yes")
        << QStringList{"write", "in.bin"} << chipSize << "--yes";
    QTest::newRow("erase with no terminal and no --yes") << QStringList{"erase"} << -1 << "--yes";
}

void TestCli::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, inputSize);
    QFETCH(QString, stderrHas);

    // The limit is 0 and not 1, so that a size of 0 would make an empty file, while -1 makes none
    // at all.
    if (inputSize >= 0)
        QVERIFY(writeFile(file("in.bin"), patternImage(1, inputSize)));
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    QVERIFY_ENGLISH(result);
    // Refused before the programmer was even opened.
    QCOMPARE(m_rig->emulator.connections(), 0);
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
}

void TestCli::noProgrammer_data()
{
    QTest::addColumn<QString>("ports"); // GRABADOR_PORTS; "emulator" and "silent" stand in
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stderrHas");

    // The doubled comma leaves an empty entry in the middle of the list, which has to be passed
    // over without upsetting the ports behind it.
    QTest::newRow("a programmer that never identifies, among silent ports")
        << "silent,silent,emulator,silent,,silent,silent" << QStringList{"read", "-o", "out.bin"}
        << "no programmer found";
    // GRABADOR_PORTS is set here but empty, which has to mean no ports and not a port without a
    // name. The message differs from the one for ports that stay silent.
    QTest::newRow("no ports at all") << "" << QStringList{"detect"} << "no serial ports";
    // The port named by --port is used instead of the list. in.bin is 1000 bytes long and --pad
    // accepts it, so the missing device is the only thing that can fail.
    QTest::newRow("--port with a missing device")
        << "emulator" << QStringList{"--port", "/nonexistent/ttyUSB9", "verify", "--pad", "in.bin"}
        << "cannot open /nonexistent/ttyUSB9";
}

void TestCli::noProgrammer()
{
    QFETCH(QString, ports);
    QFETCH(QStringList, arguments);
    QFETCH(QString, stderrHas);

    // The faults are made by a function that is called on the spot, so that the changed set is
    // handed over complete. The emulator then opens like a working port but does not say what it
    // is.
    m_rig->emulator.setFaults([] {
        auto faults = quickFaults();
        faults.noIdentification = true;
        return faults;
    }());
    QStringList devices;
    // Empty parts are kept on purpose: they carry the doubled comma and the empty list from the
    // table through to GRABADOR_PORTS, where join() writes them out again.
    for (const QString &entry : ports.split(',', Qt::KeepEmptyParts)) {
        if (entry == "silent") {
            devices.append(m_silentPorts.open());
            REQUIRE_PTY(!devices.last().isEmpty());
        } else {
            devices.append(entry == "emulator" ? m_rig->portPath : entry);
        }
    }
    m_environment.insert("GRABADOR_PORTS", devices.join(','));
    QVERIFY(writeFile(file("in.bin"), patternImage(1, 1000)));

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::NoProgrammer));
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    QVERIFY_ENGLISH(result);
    // Every port is listened to at once: one identification wait, not one per port.
    QVERIFY2(result.elapsedMs < 3000 + 2000, QByteArray::number(result.elapsedMs));
    QVERIFY(!QFileInfo::exists(file("out.bin")));
    // Searching means listening: no command may be sent to a port before it has identified itself
    // as a programmer.
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestCli::detectListensOnEveryPortAtOnce()
{
    // Programmers that take most of the identification wait, behind two silent ports.
    constexpr std::chrono::milliseconds slowIdentification{2000};
    m_rig->emulator.setFaults([&] {
        auto faults = quickFaults();
        // With the answer 2000 ms away and a wait of 3000 ms, the programmer is found in time only
        // if its port is listened to from the start. The limit below is 4000 ms, while two silent
        // ports first and then this one would take 8000 ms.
        faults.identificationDelay = slowIdentification;
        return faults;
    }());
    const QStringList devices{m_silentPorts.open(), m_silentPorts.open(), m_rig->portPath};
    REQUIRE_PTY(!devices.contains(QString()));
    m_environment.insert("GRABADOR_PORTS", devices.join(','));

    const Run result = run({"detect"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // The whole output is compared. COM3 comes from the device's third place in the list, not from
    // anything in its path.
    QCOMPARE(QString::fromUtf8(result.out),
             QStringLiteral("device: %1 (COM3)\nidentification: PROM1 programmer emulator\n")
                 .arg(m_rig->portPath));
    // One port after another would have taken 3000 ms for each silent port first.
    QVERIFY2(result.elapsedMs < 3000 + 1000, QByteArray::number(result.elapsedMs));
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestCli::badLink_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");
    // Zero means that the fault shows at once, as a pulled cable does, so no waiting time is
    // allowed for. badLink() adds its margin to this number.
    QTest::addColumn<int>("limitMs"); // the window's limit for what goes wrong

    const QStringList readChip{"read", "-o", "out.bin"};
    QTest::newRow("unplugged during a read")
        << Trouble::UnplugDuringRead << readChip << exitCodeOf(ExitCode::NoProgrammer)
        << "the link to the programmer was lost (unplugged?) while reading the bank at 0x00000 (0)"
        << 0;
    // The message has to say which address was not echoed, how long was waited and that nothing
    // more was sent. The last point tells the user that the chip was not touched after the fault.
    QTest::newRow("no echo to a selection")
        << Trouble::SilentAfterSelect << readChip << exitCodeOf(ExitCode::TimedOut)
        << "the programmer did not echo the address 0x00000 (0) within 2000 ms of its selection "
           "(time-out), while reading; nothing more was sent"
        << 2000;
    QTest::newRow("no bank after a read")
        << Trouble::SilentAfterRead << readChip << exitCodeOf(ExitCode::TimedOut)
        << "0 of 16384 bytes received" << 5000;
    QTest::newRow("a short bank")
        << Trouble::ShortBank << QStringList{"read", "--bank", "2", "-o", "out.bin"}
        << exitCodeOf(ExitCode::TimedOut)
        << "reading the bank at 0x08000 (32768), 1000 of 16384 bytes received" << 5000;
    // Ten blocks of 32 bytes are 320 bytes, or 0x140, so the block that got no acknowledgement
    // starts at 0x4000 + 0x140 = 0x04140. The next row loses the cable at the same place, but ends
    // with the exit code for a lost link and without a wait.
    QTest::newRow("a lost acknowledgement")
        << Trouble::LostAck << QStringList{"write", "--bank", "1", "--yes", "in.bin"}
        << exitCodeOf(ExitCode::TimedOut)
        << "writing the block at 0x04140 (16704), 320 of 16384 bytes acknowledged" << 2000;
    QTest::newRow("unplugged during a write")
        << Trouble::UnplugDuringWrite << QStringList{"write", "--bank", "1", "--yes", "in.bin"}
        << exitCodeOf(ExitCode::NoProgrammer)
        << "the link to the programmer was lost (unplugged?) while writing the block at 0x04140 "
           "(16704), 320 of 16384 bytes acknowledged"
        << 0;
    // The text looked for is the beginning of the command that the message gives for writing the
    // chip again. The file it names has a name of its own in each run, so badLink() finds it in
    // the folder and checks it there.
    QTest::newRow("unplugged after the erase of a rewrite")
        << Trouble::UnplugAfterErase
        << QStringList{"write", "--bank", "1", "--erase", "--yes", "in.bin"}
        << exitCodeOf(ExitCode::NoProgrammer) << "grabador-cli write " << 0;
}

void TestCli::badLink()
{
    QFETCH(Trouble, trouble);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    QFETCH(int, limitMs);

    // A rewrite erases only when it has to, so this case needs an image with bits to set. The
    // others need one that goes in place, or the write would be refused before the fault could
    // happen.
    const QByteArray image =
        trouble == Trouble::UnplugAfterErase ? invertedBank(1) : clearedBitsOfBank(1);
    QVERIFY(writeFile(file("in.bin"), image));
    auto faults = quickFaults();
    faults.silentAfterSelect = trouble == Trouble::SilentAfterSelect;
    faults.silentAfterRead = trouble == Trouble::SilentAfterRead;
    // A count is set only in its own case; in the others it keeps the value that quickFaults()
    // gives it.
    if (trouble == Trouble::ShortBank)
        faults.bankCutAfter = 1000;
    if (trouble == Trouble::LostAck)
        faults.ackStopsAfterBlocks = 10;
    // Pulled by the programmer's side at a set point of the transfer, not when a poll of the
    // wire here gets round to it: a late poll would pull between two banks, where the loss is
    // only found as the port fails to reopen.
    if (trouble == Trouble::UnplugDuringRead)
        faults.unplugWithinBank = 8192;
    if (trouble == Trouble::UnplugDuringWrite)
        faults.unplugAfterBlocks = 10;
    m_rig->emulator.setFaults(faults);

    // The cable is pulled once the wire shows the rewrite under way after its erase.
    const QByteArray unplugAfter =
        trouble == Trouble::UnplugAfterErase ? "DI 16384\nX \n" : QByteArray();
    QByteArray wire;
    bool unplugged = false;
    QElapsedTimer sinceUnplug;
    const Run result = run(arguments, [&] {
        if (unplugAfter.isEmpty() || unplugged)
            return;
        // takeWire() gives only what is new, so the pieces are joined up: the mark may arrive in
        // two of them.
        wire += m_rig->takeWire();
        // The mark counts only behind the erase. Before the erase has been seen this position is
        // -1, which is no valid start for the search; the second half of the condition rules that
        // case out.
        const qsizetype erase = wire.indexOf("ERASECHIP\n");
        if (wire.indexOf(unplugAfter, trouble == Trouble::UnplugAfterErase ? erase : 0) >= 0 &&
            (trouble != Trouble::UnplugAfterErase || erase >= 0)) {
            m_rig->unplug();
            unplugged = true;
            sinceUnplug.start();
        }
    });
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    QVERIFY_ENGLISH(result);
    // Makes sure that the cable was really pulled when the case calls for it. Without this, a
    // command that failed early for another reason could pass for one that lost its link.
    QCOMPARE(unplugged, !unplugAfter.isEmpty());
    const bool pulledByTheProgrammer =
        trouble == Trouble::UnplugDuringRead || trouble == Trouble::UnplugDuringWrite;
    if (pulledByTheProgrammer)
        QVERIFY(!m_rig->emulator.hostConnected());
    // Within the window's limit for the fault, plus finding the programmer and a margin; an
    // unplug is noticed at once.
    constexpr int margin = 1500;
    // With the cable pulled by the test the clock starts at that moment; in the other cases the
    // whole run is measured, including the search for the programmer.
    const qint64 afterFault = unplugged ? sinceUnplug.elapsed() : result.elapsedMs;
    QVERIFY2(afterFault < limitMs + margin, QByteArray::number(afterFault));

    // No output file, whole or half, and no temporary file beside it.
    QVERIFY(!QFileInfo::exists(file("out.bin")));
    // in.bin is the test's own file, so it is taken off the list before anything is judged to be
    // left over.
    QStringList left = filesLeft();
    left.removeAll("in.bin");
    if (trouble == Trouble::UnplugAfterErase) {
        // The chip it meant to write is kept, and named in the message.
        QCOMPARE(left.size(), 1);
        QVERIFY(result.err.contains(left.first().toUtf8()));
        QVERIFY(readFile(file(left.first())) == withBank(sampleBytes(), 1, image));
    } else {
        QCOMPARE(left, QStringList());
    }
    if (trouble == Trouble::LostAck || trouble == Trouble::UnplugDuringWrite) {
        QVERIFY2(
            result.err.contains("bank 1 is partly written (10 blocks of 32 bytes acknowledged)"),
            result.err.constData());
        // The first 320 bytes of the bank have to be the new ones, as their blocks were
        // acknowledged. What became of the eleventh block is checked only for the pulled cable.
        const QByteArray chip = bytesOf(m_rig->emulator.chip());
        QVERIFY(chip.mid(16384, 320) == image.left(320));
        if (trouble == Trouble::UnplugDuringWrite) {
            // The block that went with the cable was never programmed.
            const QByteArray before = sampleBytes().mid(16384 + 320, 32);
            // Makes sure that the eleventh block would have changed the chip. If the old and the
            // new bytes were equal, the next check would hold whether or not the block had been
            // written.
            QVERIFY(image.mid(320, 32) != before);
            QVERIFY(chip.mid(16384 + 320, 32) == before);
        }
    }
    if (trouble == Trouble::LostAck) {
        // The ten acknowledged blocks stay written, and the same command finishes the rest.
        m_rig->emulator.setFaults(quickFaults());
        // Throws away what the first run sent, so that the count at the end is of the second run
        // alone.
        m_rig->takeWire();
        const Run again = run(arguments);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QVERIFY(bytesOf(m_rig->emulator.chip()) == withBank(sampleBytes(), 1, image));
        // A bank is 512 blocks. At most 501 may go out the second time, so blocks that already
        // hold their data are left out and the command takes up the work instead of starting over.
        QVERIFY(m_rig->takeWire().count("X \n") < 512 - 10);
    }
}

// The failures that come from files and ports rather than from the link, each of which has
// a Spanish counterpart in the window.
void TestCli::failuresSpeakEnglish_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("missing image")
        << QStringList{"verify", "nothing.bin"} << exitCodeOf(ExitCode::Refused) << "no such file";
    QTest::newRow("folder as image")
        << QStringList{"verify", "folder"} << exitCodeOf(ExitCode::Refused) << "folder";
    // Opening a named pipe for reading normally blocks until somebody opens it for writing. The
    // command would hang here if it opened the file before looking at what kind it is.
    QTest::newRow("named pipe as image")
        << QStringList{"verify", "--pad", "fifo"} << exitCodeOf(ExitCode::Refused) << "named pipe";
    QTest::newRow("image of the wrong size")
        << QStringList{"write", "--bank", "1", "--yes", "short.bin"}
        << exitCodeOf(ExitCode::Refused) << "100 bytes";
    // The name exists but is a folder, so it must not be taken for a file to be replaced.
    QTest::newRow("output is a folder")
        << QStringList{"read", "-o", "folder"} << exitCodeOf(ExitCode::Refused) << "folder";
    QTest::newRow("output is a named pipe") << QStringList{"read", "--bank", "0", "-o", "fifo"}
                                            << exitCodeOf(ExitCode::Refused) << "named pipe";
    QTest::newRow("output in a read-only folder")
        << QStringList{"read", "--bank", "0", "-o", "read-only/out.bin"}
        << exitCodeOf(ExitCode::Refused) << "cannot write";
    QTest::newRow("output in a missing folder")
        << QStringList{"read", "-o", "missing/out.bin"} << exitCodeOf(ExitCode::Refused)
        << "does not exist";
    // The port does not exist, so the exit code is the one for a missing programmer and not the
    // one for bad arguments.
    QTest::newRow("port that cannot be opened")
        << QStringList{"--port", "/nonexistent/ttyUSB9", "erase", "--yes"}
        << exitCodeOf(ExitCode::NoProgrammer) << "cannot open";
}

void TestCli::failuresSpeakEnglish()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    // Everything the rows refer to is created for each of them: a folder, a folder without write
    // permission, a named pipe and a file of 100 bytes. What a row does not name does no harm.
    QDir files(m_rig->files.path());
    QVERIFY(files.mkdir("folder") && files.mkdir("read-only"));
    QVERIFY(
        QFile::setPermissions(file("read-only"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QCOMPARE(::mkfifo(QFile::encodeName(file("fifo")).constData(), 0644), 0);
    QVERIFY(writeFile(file("short.bin"), QByteArray(100, '\0')));

    const Run result = run(arguments);
    // Write permission is given back right after the run, before the first check can end the test.
    // The rig could otherwise fail to delete the folder.
    QFile::setPermissions(file("read-only"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    QVERIFY_ENGLISH(result);
    QVERIFY(!QFileInfo::exists(file("read-only/out.bin")));
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
}

void TestCli::onATerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("progressShown");
    QTest::addColumn<bool>("erased");

    QTest::newRow("erase, answered y")
        << QStringList{"erase"} << QByteArray("y\n") << 0 << false << true;
    QTest::newRow("erase, answered n") << QStringList{"erase"} << QByteArray("n\n")
                                       << exitCodeOf(ExitCode::Refused) << false << false;
    // The prompt is "[y/N]", with no as the answer for a bare return. Nothing but an explicit yes
    // may erase the chip, so this row expects the same as an n.
    QTest::newRow("erase, answered with a bare return")
        << QStringList{"erase"} << QByteArray("\n") << exitCodeOf(ExitCode::Refused) << false
        << false;
    // A write reports every block: hundreds of updates a second for the line to thin out.
    QTest::newRow("write shows progress") << QStringList{"write", "--bank", "0", "--yes", "in.bin"}
                                          << QByteArray() << 0 << true << false;
    // The same write as in the row above with --quiet added, so a progress line that appears here
    // can only mean that the option was not heeded.
    QTest::newRow("write --quiet shows none")
        << QStringList{"--quiet", "write", "--bank", "0", "--yes", "in.bin"} << QByteArray() << 0
        << false << false;
}

void TestCli::onATerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(bool, progressShown);
    QFETCH(bool, erased);

    // Paced, so a write lasts long enough for the progress line to be redrawn many times.
    const bool writes = arguments.contains("write");
    // The file is needed only by the rows that write, and so is the slower line. An erase without
    // pacing keeps the other rows short.
    if (writes) {
        auto faults = quickFaults();
        faults.paced = true;
        m_rig->emulator.setFaults(faults);
        QVERIFY(writeFile(file("in.bin"), clearedBitsOfBank(0)));
    }
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);
    const QString terminalPath = QString::fromStdString(terminal->slavePath);

    // The program is started directly and not through run(), because its standard input and
    // standard error have to be a terminal. Standard output stays a pipe, so the test can tell
    // what goes to the user's screen from what is the result.
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_rig->files.path());
    process.setStandardInputFile(terminalPath);
    process.setStandardErrorFile(terminalPath);
    QElapsedTimer clock;
    clock.start();
    giveDefaultStopSignals(process);
    process.start(cliProgram(), arguments);
    QVERIFY(process.waitForStarted());
    QByteArray shown;
    // Rows without an answer count as answered from the start, and nothing is typed in them.
    bool answered = answer.isEmpty();
    const bool ended = finishOnTerminal(process, terminal->master, shown, [&] {
        // The answer is typed only once the prompt has been shown. A partial write leaves answered
        // false, which brings the callback back here on the next poll.
        if (!answered && shown.contains("[y/N] "))
            answered =
                ::write(terminal->master, answer.constData(), answer.size()) == answer.size();
    });
    const qint64 elapsedMs = clock.elapsed();
    ::close(terminal->master);
    ::close(terminal->slave);
    QVERIFY(ended);
    QCOMPARE(process.exitCode(), exitCode);
    // The prompt has to appear exactly in the rows that answer it: a write with --yes must not
    // ask.
    QCOMPARE(shown.contains("[y/N] "), !answer.isEmpty());
    // Compares two truth values: the chip is all 0xFF after a yes, and must not be after a refusal
    // or a write.
    QCOMPARE(bytesOf(m_rig->emulator.chip()) == QByteArray(chipSize, '\xFF'), erased);

    // The text counted stands once in each drawing of the progress line, so its count is the
    // number of times the line was drawn.
    const qsizetype redraws = shown.count("bytes  ");
    QCOMPARE(redraws > 0, progressShown);
    if (progressShown) {
        // The total is 32768, twice the 16384 bytes of the bank, so the progress covers more of
        // the work than the bytes that are sent.
        QVERIFY2(shown.contains(" / 32768 bytes") && shown.contains("KiB/s") &&
                     shown.contains("left"),
                 shown.constData());
        // At most about ten a second, and the line is cleared at the end.
        QVERIFY2(redraws <= elapsedMs / 100 + 3, QByteArray::number(redraws));
        // The lower limit goes with the upper one: a line drawn once at the end would satisfy the
        // limit per second and still be of no use as progress.
        QVERIFY(redraws >= 10);
        QVERIFY(shown.endsWith('\r'));
    }
    if (writes) {
        QVERIFY(bytesOf(m_rig->emulator.chip()) ==
                withBank(sampleBytes(), 0, clearedBitsOfBank(0)));
        // The result goes to standard output, not onto the terminal.
        QVERIFY(process.readAllStandardOutput().contains("written and verified"));
    }
}

void TestCli::endOfInputAtThePromptEndsItsLine_data()
{
    QTest::addColumn<int>("signal"); // sent instead of typing Ctrl-D; 0: Ctrl-D
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-D") << 0 << exitCodeOf(ExitCode::Refused);
    QTest::newRow("SIGINT") << int(SIGINT) << exitCodeOnSignal(SIGINT);
}

// Ends the wait at the prompt in two ways, by the end of the input and by an interrupt. In both,
// the message has to start on a line of its own, and nothing may be erased.
void TestCli::endOfInputAtThePromptEndsItsLine()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    // A terminal as a shell leaves it, where Ctrl-D ends the input.
    termios cooked{};
    QCOMPARE(::tcgetattr(terminal->slave, &cooked), 0);
    // openRawPty() gives a raw terminal, where the byte 4 is data like any other. With ICANON on
    // and 4 as the end-of-file character, the terminal driver turns that byte into an end of
    // input, as it does for a user at a shell.
    cooked.c_lflag |= ICANON;
    cooked.c_cc[VEOF] = 4;
    QCOMPARE(::tcsetattr(terminal->slave, TCSANOW, &cooked), 0);
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);
    const QString terminalPath = QString::fromStdString(terminal->slavePath);

    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setStandardInputFile(terminalPath);
    process.setStandardErrorFile(terminalPath);
    giveDefaultStopSignals(process);
    process.start(cliProgram(), {"erase"});
    QVERIFY(process.waitForStarted());
    QByteArray shown;
    bool answered = false;
    const bool ended = finishOnTerminal(process, terminal->master, shown, [&] {
        if (answered || !shown.contains("[y/N] "))
            return;
        // Done once, after the prompt has been seen: either the signal to the process or the byte
        // 4 typed on the terminal's other end.
        answered = signal != 0 ? ::kill(static_cast<pid_t>(process.processId()), signal) == 0
                               : ::write(terminal->master, "\x04", 1) == 1;
    });
    ::close(terminal->master);
    ::close(terminal->slave);
    QVERIFY(ended);
    QVERIFY(answered);
    // A process killed by a signal would be reported as crashed. The interrupt therefore has to be
    // handled by the program, which then ends by itself with the exit code for that signal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // The newline right behind the prompt is what the test is named for: neither an end of input
    // nor a signal leaves one on the screen, so the program has to print it before its message.
    QVERIFY2(shown.contains("[y/N] \ngrabador-cli: nothing erased"), shown.constData());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
    QVERIFY(!m_rig->takeWire().contains("ERASECHIP"));
}

void TestCli::helpListsTheExitCodes()
{
    const Run result = run({"--help"});
    QCOMPARE(result.exitCode, 0);
    const QString help = QString::fromUtf8(result.out);
    QVERIFY(help.startsWith("Usage: grabador-cli [--port DEVICE] [--quiet] COMMAND ..."));
    for (const char *line : {"0  success", "1  a verify or read-back found differences",
                             "2  bad usage, a bad file, or a refused write",
                             "3  no programmer found, the port can't be opened, or the link was "
                             "lost",
                             "4  the programmer stopped answering (time-out)"})
        QVERIFY2(help.contains(QLatin1String(line)), line);
    // Asking for help must not open the port, which would restart some programmers.
    QCOMPARE(m_rig->emulator.connections(), 0);
}

void TestCli::hexWithHolesAtAnOffset_data()
{
    QTest::addColumn<QStringList>("options");
    // True starts the range off as 0xFF, so the file's data goes in without an erase. False leaves
    // the sample's data there, and the row then has to give --erase.
    QTest::addColumn<bool>("blankFirst"); // the range erased before, or holding the sample
    QTest::addColumn<bool>("erases");

    // The offset is deliberately not a multiple of 32: it lies 0x13 = 19 bytes into a block. The
    // file's addresses and the chip's blocks are therefore out of step, and blocks at the edges
    // have to be filled up with what the chip holds.
    QTest::newRow("into an erased range") << QStringList{"--offset", "0x11013"} << true << false;
    QTest::newRow("over data, with --erase")
        << QStringList{"--offset", "0x11013", "--erase"} << false << true;
    QTest::newRow("S-record into a bank")
        << QStringList{"--bank", "4", "--format", "srec"} << true << false;
}

void TestCli::hexWithHolesAtAnOffset()
{
    QFETCH(QStringList, options);
    QFETCH(bool, blankFirst);
    QFETCH(bool, erases);

    const bool bank = options.contains("--bank");
    const int base = bank ? 4 * bankSize : 0x11013;
    QByteArray before = sampleBytes();
    // The mask rounds the base down to its bank: 0x11013 gives 0x10000. Two banks are cleared,
    // because the range is 0x4000 bytes long and from that offset reaches over 0x14000 into the
    // next bank.
    if (blankFirst)
        before.replace(base & ~(bankSize - 1), 2 * bankSize, QByteArray(2 * bankSize, '\xFF'));
    m_rig->emulator.setChip(vectorOf(before));
    // Three runs with holes between them: one inside a block, one across several blocks and
    // a bank's end, and a single byte; everything else is a hole.
    SparseImage image(0x4000);
    // The whole range gets a pattern, but only the three runs are taken from it. With the offset
    // 0x11013 the first lies at 0x11018 to 0x1101B, inside one block, and the second runs from
    // 0x11113 to 0x1403F, across the end of bank 4 at 0x14000.
    const QByteArray program = patternImage(77, 0x4000);
    for (const auto &[from, to] :
         {std::pair{0x5, 0x9}, std::pair{0x100, 0x3000 - 0x13 + 0x40}, std::pair{0x3F00, 0x3F01}})
        for (int i = from; i < to; ++i)
            image.set(i, program[i]);
    // The file is called in.hex in either case, so for the S-record row the name and the content
    // disagree and --format has to decide.
    const bool srec = options.contains("srec");
    QVERIFY(writeFile(file("in.hex"), srec ? writeSRecord(image) : writeIntelHex(image)));

    const Run result = run(QStringList{"write", "--yes"} + options + QStringList{"in.hex"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // After an erase the whole chip is written back and verified.
    const QString written =
        erases ? QStringLiteral("written and verified: 262144 bytes from 0x00000 (0) (the chip, "
                                "with ")
               : QStringLiteral("written and verified: %1 bytes").arg(image.givenCount());
    QVERIFY2(result.out.contains(written.toUtf8()), result.out.constData());
    QByteArray expected = before;
    for (const SparseImage::Run &data : image.runs())
        expected.replace(base + data.address, data.bytes.size(), data.bytes);
    // Byte for byte: the file's data is there, every other byte as it was.
    QVERIFY(bytesOf(m_rig->emulator.chip()) == expected);

    const QByteArray wire = m_rig->takeWire();
    QCOMPARE(wire.contains("ERASECHIP\n"), erases);
    const qsizetype blocks = wire.count("X \n");
    if (erases) {
        // After the erase only the chip's blocks that are not all 0xFF go out again.
        qsizetype notBlank = 0;
        // A block of 32 bytes of 0xFF already stands in the chip after an erase, so sending it
        // would change nothing. The expected number of blocks is counted from the chip as it
        // should end up.
        for (int at = 0; at < chipSize; at += 32)
            notBlank += expected.mid(at, 32) != QByteArray(32, '\xFF');
        QCOMPARE(blocks, notBlank);
    } else {
        // Only the blocks that hold the file's data.
        QCOMPARE(blocks, planRangeWrite(base, before.mid(base, image.size()), image).blocks.size());
        QVERIFY(blocks < image.size() / 32);
    }
}

void TestCli::blankCheck_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("written"); // a chip address written before; -1: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");

    QTest::newRow("an erased chip")
        << QStringList{} << -1 << 0
        << "blank: all 262144 bytes from 0x00000 (0) to 0x3FFFF (262143) are 0xFF";
    // 0x2ABCD is 175053. One byte of the chip is not 0xFF, and the report has to give the count,
    // the range looked at and the first address in both notations.
    QTest::newRow("one byte written")
        << QStringList{} << 0x2ABCD << exitCodeOf(ExitCode::Differences)
        << "not blank: 1 of 262144 bytes from 0x00000 (0) to 0x3FFFF (262143) are not 0xFF, "
           "the first at 0x2ABCD (175053)";
    // The range begins one byte after the one written, so a start that is off by one would find it
    // and fail. The 256 bytes end at 0x2ACCD.
    QTest::newRow("a range beside the written byte")
        << QStringList{"--offset", "0x2ABCE", "--length", "0x100"} << 0x2ABCD << 0
        << "blank: all 256 bytes from 0x2ABCE (175054) to 0x2ACCD (175309) are 0xFF";
    // 0x2ABCD lies in bank 10, which starts at 0x28000. The address in the report has to be the
    // chip's and not the offset in the bank.
    QTest::newRow("the bank holding it")
        << QStringList{"--bank", "10"} << 0x2ABCD << exitCodeOf(ExitCode::Differences)
        << "the first at 0x2ABCD (175053)";
}

void TestCli::blankCheck()
{
    QFETCH(QStringList, options);
    QFETCH(int, written);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);

    QByteArray chip(chipSize, '\xFF');
    // 0x7F differs from an erased byte in a single bit, so the check has to look at whole bytes
    // and not merely for zeros.
    if (written >= 0)
        chip[written] = '\x7F';
    m_rig->emulator.setChip(vectorOf(chip));
    const Run result = run(QStringList{"blank"} + options);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(result.out).contains(stdoutHas), result.out.constData());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == chip);
    const QByteArray wire = m_rig->takeWire();
    QVERIFY(!wire.contains("X \n") && !wire.contains("ERASECHIP"));
}

// Takes an image from standard input and gives one on standard output. The runs build on each
// other: the first writes bank 7, and the later ones verify and read what it left there, so their
// order matters.
void TestCli::standardInputAndOutput()
{
    // A bank's S-record on standard input, written in place (it only clears bits).
    const QByteArray bank = clearedBitsOfBank(7);
    QVERIFY(writeFile(file("stdin.srec"), writeSRecord(SparseImage::whole(bank))));
    m_standardInput = file("stdin.srec");
    // The file's name does not reach the program, which sees a dash, so the S-record format has to
    // be recognised from the content.
    const Run written = run({"write", "--bank", "7", "--yes", "-"});
    QVERIFY2(written.exitCode == 0, written.err.constData());
    QVERIFY(written.out.contains("written and verified: 16384 bytes from 0x1C000 (114688)"));
    QVERIFY(bytesOf(m_rig->emulator.chip()) == withBank(sampleBytes(), 7, bank));
    const Run verified = run({"verify", "--bank", "7", "-"});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QVERIFY(verified.out.contains("differing bytes: 0\n"));
    // The runs from here on read no standard input; without this they would be given the S-record
    // file again.
    m_standardInput.clear();

    // The image alone on standard output, in the format asked for; the report on standard
    // error.
    const ChipRange range{0x1C000 - 10, 100};
    const Run read =
        run({"read", "--offset", "0x1BFF6", "--length", "100", "--format", "ihex", "-o", "-"});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    // Standard output is parsed as a whole as Intel HEX. A line of the report among the records
    // would make this fail, so it also proves that the report went elsewhere.
    const LoadResult back = readLoadFile(read.out, range, LoadFormat::IntelHex);
    QVERIFY2(back.ok(), read.out.constData());
    QVERIFY(back.image.filled('\0') ==
            withBank(sampleBytes(), 7, bank).mid(range.base, range.length));
    QVERIFY(read.err.contains("read 100 bytes from 0x1BFF6 (114678) to 0x1C059 (114777) into "
                              "standard output (ihex)"));
    QVERIFY(read.err.contains("range checksum: "));
    const Run raw = run({"read", "--bank", "7", "-o", "-"});
    QVERIFY(raw.exitCode == 0);
    // The raw format has nowhere to hide an extra byte: the output has to be equal to the bank,
    // with no newline and no text added.
    QVERIFY(raw.out == bank);
    // Standard output by the system's name for it, a pipe here: no file to replace.
    const Run byName = run({"read", "--bank", "7", "-o", "/dev/stdout"});
    QVERIFY2(byName.exitCode == 0, byName.err.constData());
    QVERIFY(byName.out == bank);
    QVERIFY(byName.err.contains("into standard output (bin)"));
}

void TestCli::readWritesTheFormatOfItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("format"); // LoadFormat

    QTest::newRow(".hex") << "out.hex" << QStringList{} << int(LoadFormat::IntelHex);
    // The ending is in capitals and is lower case in other rows, so the lookup of the format must
    // not depend on case.
    QTest::newRow(".IHX") << "out.IHX" << QStringList{} << int(LoadFormat::IntelHex);
    QTest::newRow(".s19") << "out.s19" << QStringList{} << int(LoadFormat::SRecord);
    QTest::newRow(".mot") << "out.mot" << QStringList{} << int(LoadFormat::SRecord);
    QTest::newRow(".rom") << "out.rom" << QStringList{} << int(LoadFormat::Binary);
    // Name and option disagree here, and the option has to win, since it is what the user asked
    // for outright.
    QTest::newRow("--format over the name")
        << "out.hex" << QStringList{"--format", "srec"} << int(LoadFormat::SRecord);
}

void TestCli::readWritesTheFormatOfItsName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(int, format);

    // A range across a bank's end.
    const ChipRange range{0x1FF00, 0x300};
    const Run result =
        run(QStringList{"read", "--offset", "0x1FF00", "--length", "0x300", "-o", name} + options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QByteArray written = readFile(file(name));
    // The format is judged by the file's content, not by its name, so a file with the right ending
    // and the wrong content fails.
    QCOMPARE(int(detectLoadFormat(written)), format);
    // Addresses count from the range's start, as a load file's do.
    const LoadResult back = readLoadFile(written, range, LoadFormat(format));
    QVERIFY2(back.ok(), written.left(200).constData());
    // Every byte of the range has to be given by a record, those that are 0xFF included. A read is
    // a full copy and must not leave holes for erased bytes.
    QCOMPARE(back.image.givenCount(), range.length);
    QVERIFY(back.image.filled('\0') == sampleBytes().mid(range.base, range.length));
}

void TestCli::jsonOnEveryCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorKind"); // empty: "error" is null
    QTest::addColumn<QString>("key");       // an object the command adds
    QTest::addColumn<QString>("field");     // a number in it
    QTest::addColumn<qint64>("value");

    // With an empty key the field is looked up in the outermost object; here that is the number of
    // the port, 1 for COM1.
    QTest::newRow("detect") << QStringList{"detect"} << 0 << ""
                            << ""
                            << "port" << qint64(1);
    QTest::newRow("read") << QStringList{"read", "--bank", "2", "-o", "out.hex"} << 0 << ""
                          << "range"
                          << "base" << qint64(2 * bankSize);
    QTest::newRow("verify, one byte differing")
        << QStringList{"verify", "--bank", "3", "in.bin"} << exitCodeOf(ExitCode::Differences)
        << "differences"
        << "comparison"
        << "differingBytes" << qint64(1);
    QTest::newRow("write in place")
        << QStringList{"write", "--bank", "3", "--yes", "in.bin"} << 0 << ""
        << "readBack"
        << "bytesCompared" << qint64(bankSize);
    QTest::newRow("erase") << QStringList{"erase", "--yes"} << 0 << ""
                           << ""
                           << "" << qint64(0);
    // The sample's bank 0 holds data from its first byte, so the first byte that is not blank is
    // at address 0. The test asks for the value with -1 as default, which keeps a missing field
    // from passing for this 0.
    QTest::newRow("blank, not blank")
        << QStringList{"blank", "--bank", "0"} << exitCodeOf(ExitCode::Differences) << "differences"
        << "blankCheck"
        << "firstNonBlank" << qint64(0);
    // Refused before a programmer is looked for, yet standard output still has to hold a complete
    // object with the error in it.
    QTest::newRow("bad usage") << QStringList{"blank", "--bank", "99"}
                               << exitCodeOf(ExitCode::Refused) << "usage"
                               << ""
                               << "" << qint64(0);
    // in.bin holds raw bytes, and the forced format makes them a bad file rather than a bad use of
    // the options. The kind of the error tells the two apart, while the exit code is the same.
    QTest::newRow("a bad file") << QStringList{"verify", "--format", "ihex", "in.bin"}
                                << exitCodeOf(ExitCode::Refused) << "bad-file"
                                << ""
                                << "" << qint64(0);
}

void TestCli::jsonOnEveryCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errorKind);
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(qint64, value);

    // Bank 3 with its bits cleared and one byte more: verify finds one difference, write
    // takes it without an erase.
    QByteArray image = clearedBitsOfBank(3);
    if (arguments.first() == "verify")
        image = sampleBytes().mid(3 * bankSize, bankSize);
    image[1234] = static_cast<char>(image[1234] & 0x0F);
    if (arguments.first() == "verify" && image == sampleBytes().mid(3 * bankSize, bankSize))
        image[1234] = '\x0F';
    QVERIFY(writeFile(file("in.bin"), image));
    const Run result = run(QStringList{"--json"} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    QJsonParseError parseError;
    // All of standard output is parsed, so anything printed beside the object makes the parse
    // fail. This is what a script that reads the output depends on.
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &parseError);
    QVERIFY2(parseError.error == QJsonParseError::NoError && document.isObject(),
             result.out.constData());
    const QJsonObject object = document.object();
    QCOMPARE(object.value("command").toString(), arguments.first());
    // The default of -1 is no exit code, so an object without this field does not pass for one
    // that says 0.
    QCOMPARE(object.value("exitCode").toInt(-1), exitCode);
    // On success the field is there and null, and in a failure it is an object with a kind for
    // programs and a message for people.
    if (errorKind.isEmpty()) {
        QVERIFY(object.value("error").isNull());
    } else {
        QCOMPARE(object.value("error").toObject().value("kind").toString(), errorKind);
        QVERIFY(!object.value("error").toObject().value("message").toString().isEmpty());
    }
    // The device is known only once a programmer has been found, which the refused commands do not
    // get to.
    if (exitCode != 2)
        QCOMPARE(object.value("device").toString(), m_rig->portPath);
    const QJsonObject holder = key.isEmpty() ? object : object.value(key).toObject();
    if (!field.isEmpty())
        QCOMPARE(holder.value(field).toInteger(-1), value);
    if (arguments.first() == "verify" && exitCode == 1) {
        const QJsonObject comparison = object.value("comparison").toObject();
        const QJsonObject difference =
            comparison.value("firstDifferences").toArray().at(0).toObject();
        // The address is the chip's, not the file's: 3 * 16384 + 1234 = 50386.
        QCOMPARE(difference.value("address").toInt(), 3 * bankSize + 1234);
        // A CRC-32 takes all 32 bits and may be too large for an int, hence the 64-bit comparison.
        // One sum is of the chip's bytes and the other of the file's, so swapping them would be
        // noticed.
        QCOMPARE(comparison.value("chipCrc32").toInteger(),
                 qint64(crc32(sampleBytes().mid(3 * bankSize, bankSize))));
        QCOMPARE(comparison.value("fileCrc32").toInteger(), qint64(crc32(image)));
    }
}

void TestCli::badLoadFilesSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("stderrHas");

    const QStringList writeBank{"write", "--bank", "1", "--yes", "in.hex"};
    // A correct file of 64 bytes from which the broken ones below are made, so that each of those
    // is wrong in one place.
    const QByteArray good = writeIntelHex([] {
        SparseImage image(64);
        for (int i = 0; i < 64; ++i)
            image.set(i, char(i));
        return image;
    }());
    // Changes the last character before the first newline, the low digit of the first record's
    // checksum. It becomes 0, or 1 if it was 0, so it is still a hex digit and the record fails by
    // its sum alone.
    QByteArray badChecksum = good;
    badChecksum[badChecksum.indexOf('\n') - 1] =
        badChecksum[badChecksum.indexOf('\n') - 1] == '0' ? '1' : '0';
    QTest::newRow("a bad checksum") << writeBank << badChecksum << "in.hex: line 1: bad checksum";
    // The last colon begins the end record, so cutting there leaves the data whole and removes the
    // one sign that the file is complete.
    QTest::newRow("no end record")
        << writeBank << good.left(good.lastIndexOf(":")) << "the file ends without an end record";
    QTest::newRow("a non-hex character")
        << writeBank << QByteArray(":02000000G0017D\n:00000001FF\n") << "line 1";
    // The record's checksum is right: 02 + 40 + AA + 55 is 0x141, and BF brings the low byte to 0.
    // Its address, 0x4000, is the first one behind a bank, so the range is what it offends
    // against.
    QTest::newRow("data past the bank")
        << writeBank << QByteArray(":02400000AA55BF\n:00000001FF\n") << "past the end of the range";
    // The offset is the chip's last address and the record holds two bytes, so the first would fit
    // and the second would go to 0x40000. The file has to be refused whole, not written as far as
    // it goes.
    QTest::newRow("data past the chip")
        << QStringList{"write", "--offset", "0x3FFFF", "--yes", "in.hex"}
        << QByteArray(":02000000AA55FF\n:00000001FF\n") << "past the end of the chip";
    // Both records are correct in themselves and give address 0, once as AA and once as BB. The
    // message has to point back to the line that gave it first.
    QTest::newRow("two values for one address")
        << QStringList{"verify", "in.hex"}
        << QByteArray(":01000000AA55\n:01000000BB44\n:00000001FF\n") << "by line 1";
    QTest::newRow("not the forced format")
        << QStringList{"verify", "--format", "srec", "in.hex"} << good << "not an S-record file";
    QTest::newRow("a raw file past the bank")
        << QStringList{"verify", "--bank", "1", "--format", "bin", "in.hex"}
        << QByteArray(bankSize + 1, 'x') << "a bank is exactly 16384 bytes";
    QTest::newRow("an empty file") << writeBank << QByteArray() << "empty";
    QTest::newRow("nothing but white space")
        << QStringList{"write", "--pad", "--yes", "in.hex"} << QByteArray(" \r\n\t\n")
        << "in.hex: the file holds nothing but white space\n";
    // A text file is told what is wrong with it, and not to write it raw.
    QTest::newRow("a comment before the records")
        << QStringList{"write", "--offset", "0x11000", "--erase", "--yes", "in.hex"}
        << "; version 2\n" + good
        << "in.hex: line 1: not an Intel HEX record: it does not begin with ':'\n";
    // The length is passed because the content has a zero byte in it, at which the constructor
    // would otherwise stop. The first character makes the file look like Intel HEX, so the message
    // has to mention how to have it taken as raw.
    QTest::newRow("a raw image that begins like HEX")
        << QStringList{"write", "--bank", "1", "--pad", "--yes", "in.hex"}
        << QByteArray(":0z\n\0\x01\x02", 7)
        << "(read as ihex; if it is a raw image, give --format bin)";
    // The checksum is right (02 + 10 + 04 + 01 + E9 = 0x100), which leaves the address field as
    // the only fault. A type 04 record carries the upper half of the addresses that follow, and
    // its own address field has no use.
    QTest::newRow("an 04 record with an address")
        << writeBank << QByteArray(":020010040001E9\n:02001000AABB89\n:00000001FF\n")
        << "in.hex: line 1: a type 04 record's address field must be 0000, not 0010\n";
}

void TestCli::badLoadFilesSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(QString, stderrHas);

    // The name is in.hex even where the content is something else, since the messages that are
    // looked for quote the name.
    QVERIFY(writeFile(file("in.hex"), content));
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    // Refused before the programmer's port was even opened: nothing reached it.
    QCOMPARE(m_rig->emulator.connections(), 0);
    QVERIFY(m_rig->takeWire().isEmpty());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
}

void TestCli::recordFilesAreWrittenAsTheirData_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("base");            // of the range; -1: the whole chip, no range given
    QTest::addColumn<bool>("srec");           // S-record, or Intel HEX
    QTest::addColumn<QByteArray>("prefix");   // before the file's first line
    QTest::addColumn<QByteArray>("indent");   // before each line
    QTest::addColumn<QStringList>("dropped"); // the records left out, by their first characters
    QTest::addColumn<bool>("warned");         // that a file cut short could not be told

    // The three bytes of the UTF-8 byte-order mark, which some editors put in front of a text.
    // They come before the first record, where the reader would otherwise expect a colon or an S.
    const QByteArray bom = "\xEF\xBB\xBF";
    QTest::newRow("HEX after a byte-order mark, the whole chip")
        << QStringList{} << -1 << false << bom << QByteArray() << QStringList{} << false;
    QTest::newRow("HEX after a byte-order mark, --erase at an offset")
        << QStringList{"--offset", "0x11000", "--erase"} << 0x11000 << false << bom << QByteArray()
        << QStringList{} << false;
    QTest::newRow("indented HEX into a bank")
        << QStringList{"--bank", "4"} << 4 * bankSize << false << QByteArray() << QByteArray("  \t")
        << QStringList{} << false;
    QTest::newRow("indented S-record after a byte-order mark, the whole chip")
        << QStringList{"--erase"} << -1 << true << bom << QByteArray("\t") << QStringList{}
        << false;
    // S9 is an end record and S5 a count of the data records. Without the first, the count still
    // shows whether lines are missing, so no warning is due; the row after this one leaves out
    // both, and then the warning has to come.
    QTest::newRow("S-record with a count and no end record")
        << QStringList{"--bank", "4"} << 4 * bankSize << true << QByteArray() << QByteArray()
        << QStringList{"S9"} << false;
    QTest::newRow("S-record with neither an end record nor a count")
        << QStringList{"--bank", "4"} << 4 * bankSize << true << QByteArray() << QByteArray()
        << QStringList{"S9", "S5"} << true;
}

void TestCli::recordFilesAreWrittenAsTheirData()
{
    QFETCH(QStringList, options);
    QFETCH(int, base);
    QFETCH(bool, srec);
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, indent);
    QFETCH(QStringList, dropped);
    QFETCH(bool, warned);

    const bool wholeChip = base < 0;
    QByteArray before = sampleBytes();
    // A bank written without --erase starts erased, so the file's data can go on as it is.
    if (!wholeChip && !options.contains("--erase"))
        before.replace(base, bankSize, QByteArray(bankSize, '\xFF'));
    m_rig->emulator.setChip(vectorOf(before));
    SparseImage image(bankSize);
    const QByteArray program = patternImage(31, bankSize);
    // The first run is 0x80 bytes long and the second 0x21, which is one byte more than a block.
    // The rest of the bank is a hole.
    for (const auto &[from, to] : {std::pair{0x10, 0x90}, std::pair{0x1000, 0x1021}})
        for (int i = from; i < to; ++i)
            image.set(i, program[i]);
    QByteArray content = prefix;
    // The file is taken apart into lines and put together again with the row's changes: the indent
    // in front, CR LF at the end, and the dropped record types left out. Lines are matched by
    // their first characters before the indent is added. The prefix stands once, in front of the
    // first line's indent.
    for (const QByteArray &line : (srec ? writeSRecord(image) : writeIntelHex(image)).split('\n')) {
        const bool drop = std::any_of(dropped.begin(), dropped.end(), [&](const QString &type) {
            return line.startsWith(type.toLatin1());
        });
        if (!line.isEmpty() && !drop)
            content += indent + line + "\r\n";
    }
    QVERIFY(writeFile(file("in.hex"), content));

    const Run result = run(QStringList{"write", "--yes"} + options + QStringList{"in.hex"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.out.contains("written and verified"), result.out.constData());
    // A warning belongs on standard error and does not change the exit code, so the run has to
    // have succeeded either way.
    QCOMPARE(result.err.contains("in.hex: warning: line "), warned);
    if (warned)
        QVERIFY2(result.err.contains("could not be told"), result.err.constData());
    // The file's data where its addresses say, every other byte as it was or, after a whole
    // chip's erase, erased.
    QByteArray expected = wholeChip ? QByteArray(chipSize, '\xFF') : before;
    for (const SparseImage::Run &data : image.runs())
        expected.replace(std::max(base, 0) + data.address, data.bytes.size(), data.bytes);
    QVERIFY(bytesOf(m_rig->emulator.chip()) == expected);
}

namespace {

// As the program prints a checksum: "90 (0x5A)".
QString checksumOf(const QByteArray &bytes)
{
    // The sum is kept to 8 bits at each step: after 0xFF a further 0x02 gives 0x101, which is
    // stored as 0x01.
    int sum = 0;
    for (const char b : bytes)
        sum = (sum + static_cast<unsigned char>(b)) & 0xFF;
    // toUpper() is there for the hex digits but catches the x of the prefix as well, so the last
    // step turns "0X" back: 90 goes from "90 (0x5a)" over "90 (0X5A)" to "90 (0x5A)".
    return QStringLiteral("%1 (0x%2)")
        .arg(sum)
        .arg(sum, 2, 16, QChar('0'))
        .toUpper()
        .replace("0X", "0x");
}

} // namespace

void TestCli::resultsNameWhatEachFigureIsOf_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input"); // in.bin, when not empty
    QTest::addColumn<QString>("out");      // all of standard output

    // "90 (0x5A), CRC-32 0x1A2B3C4D", as the program prints both sums of the bytes.
    const auto sums = [](const QByteArray &bytes) {
        return checksumOf(bytes) + ", CRC-32 0x" +
               QStringLiteral("%1").arg(crc32(bytes), 8, 16, QChar('0')).toUpper();
    };
    const QByteArray chip = sampleBytes();
    const QByteArray bank5 = chip.mid(5 * bankSize, bankSize);
    // The expected text is all of standard output. An added, missing or reordered line fails the
    // row, so these rows have to be changed together with the wording of the reports.
    QTest::newRow("read a bank")
        << QStringList{"read", "--bank", "5", "-o", "out.bin"} << QByteArray()
        << "read 16384 bytes from 0x14000 (81920) to 0x17FFF (98303) into out.bin (bin)\n"
           "bank 5 checksum: " +
               sums(bank5) + "\n";
    QTest::newRow("read the chip") << QStringList{"read", "-o", "out.bin"} << QByteArray()
                                   << "read 262144 bytes from 0x00000 (0) to 0x3FFFF (262143) "
                                      "into out.bin (bin)\nchip checksum: " +
                                          sums(chip) + "\n";
    QTest::newRow("verify a bank")
        << QStringList{"verify", "--bank", "5", "in.bin"} << bank5
        << "verified bank 5 from 0x14000 (81920) to 0x17FFF (98303)\nbanks read: 5\nbytes "
           "compared: 16384\n"
           "bank 5 checksum: " +
               sums(bank5) + "\nfile checksum: " + sums(bank5) + "\ndiffering bytes: 0\n";
    // 512 blocks are the bank's 16384 bytes in pieces of 32, so each of its blocks is expected to
    // change. Chip and file are summed separately, and both sums are of the new contents.
    QTest::newRow("write a bank in place")
        << QStringList{"write", "--bank", "4", "--yes", "in.bin"} << clearedBitsOfBank(4)
        << "blocks written: 512 (16384 bytes)\nread back bank 4 from 0x10000 (65536) to 0x13FFF "
           "(81919)\nbytes compared: 16384\nbank 4 checksum: " +
               sums(clearedBitsOfBank(4)) + "\nfile checksum: " + sums(clearedBitsOfBank(4)) +
               "\ndiffering bytes: 0\nwritten and verified: 16384 bytes from 0x10000 (65536), "
               "bank 4 read back whole\n";
    // The other banks are written back after the erase, so the report is about the chip: 8192
    // blocks of 32 bytes. What lies outside bank 6 is 262144 - 16384 = 245760 bytes, and it is
    // accounted for on a line of its own.
    const QByteArray rewritten = withBank(chip, 6, invertedBank(6));
    QTest::newRow("write a bank with an erase")
        << QStringList{"write", "--bank", "6", "--erase", "--yes", "in.bin"} << invertedBank(6)
        << "blocks written: 8192 (262144 bytes), after an erase of the chip\nread back the chip "
           "from 0x00000 (0) to 0x3FFFF (262143)\nbytes compared: 262144\nchip checksum: " +
               sums(rewritten) + "\nintended chip checksum: " + sums(rewritten) +
               "\ndiffering bytes: 0\noutside the range: 245760 bytes of the chip compared, "
               "none lost in the rewrite\nwritten and verified: 262144 bytes from 0x00000 (0) "
               "(the chip, with bank 6 from in.bin)\n";
}

void TestCli::resultsNameWhatEachFigureIsOf()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, out);
    if (!input.isEmpty())
        QVERIFY(writeFile(file("in.bin"), input));
    const Run result = run(arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(QString::fromUtf8(result.out), out);
}

void TestCli::refusesWhatIsNoFileBeforeSending_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setUp"); // what stands at the file's path
    QTest::addColumn<QString>("stderrHas");

    // The rows that share these arguments differ only in what stands at out.bin when the command
    // starts.
    const QStringList readInto{"read", "--bank", "1", "-o", "out.bin"};
    QTest::newRow("read into a read-only file") << readInto << "read-only file"
                                                << "cannot write out.bin: the file is read-only";
    QTest::newRow("read into a named pipe")
        << readInto << "named pipe"
        << "cannot write out.bin: it is a named pipe, not a file";
    QTest::newRow("read into a device") << readInto << "device"
                                        << "cannot write out.bin: it is a device, not a file";
    QTest::newRow("read into a read-only folder")
        << QStringList{"read", "-o", "rod/out.bin"} << "read-only folder"
        << "cannot write rod/out.bin: the folder is read-only";
    // The name given is a link in a writable folder, but its target does not exist and would have
    // to be created in the read-only one. The check has to follow the link to find the folder that
    // counts.
    QTest::newRow("read through a dangling link into a read-only folder")
        << QStringList{"read", "-o", "l.bin"} << "link into a read-only folder"
        << "cannot write l.bin: the folder is read-only";
    // Each kind is tried with and without --pad. That option makes a short file acceptable, so
    // with it a pipe or a device has to be refused for what it is and cannot be caught by its
    // size.
    for (const char *pad : {"", "--pad"}) {
        const QStringList padding = *pad ? QStringList{pad} : QStringList{};
        QTest::addRow("verify a named pipe %s", pad)
            << QStringList{"verify"} + padding + QStringList{"out.bin"} << "named pipe"
            << "cannot open out.bin: it is a named pipe, not a file";
        QTest::addRow("write a device %s", pad)
            << QStringList{"write", "--bank", "2", "--yes"} + padding + QStringList{"out.bin"}
            << "device"
            << "cannot open out.bin: it is a device, not a file";
    }
}

void TestCli::refusesWhatIsNoFileBeforeSending()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setUp);
    QFETCH(QString, stderrHas);

    const QByteArray out = QFile::encodeName(file("out.bin"));
    const QString folder = file("rod");
    if (setUp == "read-only file") {
        QVERIFY(writeFile(file("out.bin"), "kept"));
        QCOMPARE(::chmod(out.constData(), 0444), 0);
    } else if (setUp == "named pipe") {
        QCOMPARE(::mkfifo(out.constData(), 0644), 0);
    } else if (setUp == "device") {
        // The device is reached through a link, so the name itself is an ordinary entry in the
        // folder, and what it leads to decides.
        QVERIFY(QFile::link("/dev/null", file("out.bin")));
    } else {
        QVERIFY(QDir().mkpath(folder));
        // Mode 0555 leaves the folder readable and searchable but lets nothing be created in it.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        if (setUp == "link into a read-only folder")
            QVERIFY(QFile::link("rod/new.bin", file("l.bin")));
    }
    const Run result = run(arguments);
    // The mode is put back before the checks, so that the folder can be deleted however the test
    // ends. Rows without that folder make chmod() fail with -1, and the expected value allows for
    // it.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), QDir(folder).exists() ? 0 : -1);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    const QString err = QString::fromUtf8(result.err);
    QVERIFY2(err.contains(stderrHas), result.err.constData());
    // A message that speaks of bytes would mean that the pipe or device was read, or measured, as
    // though it were a file.
    QVERIFY2(!err.contains("bytes"), result.err.constData());
    // Refused before the programmer was even opened, and nothing appeared.
    QCOMPARE(m_rig->emulator.connections(), 0);
    QVERIFY(m_rig->takeWire().isEmpty());
    QVERIFY(!QFileInfo::exists(file("rod/new.bin")) && !QFileInfo::exists(file("rod/out.bin")));
    // The file that was there has to keep its content, as a refusal must not empty or replace it.
    if (setUp == "read-only file")
        QCOMPARE(readFile(file("out.bin")), QByteArray("kept"));
}

void TestCli::aPortHeldByAnotherProgramIsSaidToBeInUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The holder is the window's link, which claims the device, and the command names the
    // device itself instead of the link's symlink.
    QTest::addColumn<bool>("byDevice");
    QTest::newRow("detect") << QStringList{"detect"} << false;
    QTest::newRow("read") << QStringList{"read", "--bank", "1", "-o", "out.bin"} << false;
    QTest::newRow("detect on --port") << QStringList{"--port", "PORT", "detect"} << false;
    // Another name gets past the serial layer's lock file, and root past the tty's exclusive
    // mode: only the claim on the device itself keeps the second process out, at once.
    QTest::newRow("erase on the device itself")
        << QStringList{"--port", "PORT", "erase", "--yes"} << true;
}

void TestCli::aPortHeldByAnotherProgramIsSaidToBeInUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, byDevice);
    // portPath is a link to the pseudo-terminal. Resolving it gives the device a second name,
    // under which the command looks for it while the link holds it under the first.
    const QString device =
        byDevice ? QFileInfo(m_rig->portPath).canonicalFilePath() : m_rig->portPath;
    // "PORT" in the table stands for a device that is not known until the rig is set up. The match
    // is case-sensitive, so the option --port is left as it is.
    arguments.replaceInStrings("PORT", device);
    // Naming the port here does not open it. Of the two holders only one is put to use: the plain
    // serial port, or the window's link, which also has to identify the programmer first.
    QSerialPort holder(m_rig->portPath);
    std::unique_ptr<Grabador> link;
    if (byDevice) {
        link = std::make_unique<Grabador>(PortMap({m_rig->portPath}));
        QVERIFY(openAndIdentify(*link));
    } else {
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }
    const Run result = run(arguments);
    // Both holders are let go before the checks, so a failed check does not leave the port taken.
    holder.close();
    link.reset();
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::NoProgrammer));
    // Refused at once as in use, not after a silent wait for an identification that the
    // holder's earlier open already took.
    QVERIFY2(QString::fromUtf8(result.err)
                 .contains(QStringLiteral("%1 is in use by another program (%2 (tst_cli)); close "
                                          "it and try again")
                               .arg(device)
                               .arg(QCoreApplication::applicationPid())),
             result.err.constData());
    QVERIFY2(!result.err.contains("identify"), result.err.constData());
    // The first letter is left out so that "Permission" and "permission" are both caught. The user
    // has to be told that the port is in use, not that a right is missing.
    QVERIFY(!result.err.contains("ermission"));
    QVERIFY(m_rig->takeWire().isEmpty());
    QCOMPARE(m_rig->emulator.connections(), 1); // the holder's open, and no other
}

void TestCli::aSilentPortOpenElsewhereNamesTheProcess_data()
{
    QTest::addColumn<QString>("ports"); // "emulator" and "silent" stand in
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the only port") << "emulator" << QStringList{"read", "-o", "out.bin"};
    // The list is empty and the port comes from --port alone. No device is collected from the
    // list, and the loop over the devices at the end has nothing to check in this row.
    QTest::newRow("--port") << "" << QStringList{"--port", "PORT", "detect"};
    QTest::newRow("among silent ports")
        << "silent,emulator,silent" << QStringList{"blank", "--bank", "0"};
}

void TestCli::aSilentPortOpenElsewhereNamesTheProcess()
{
    QFETCH(QString, ports);
    QFETCH(QStringList, arguments);
    // A serial terminal left open takes no lock: the port opens, and the identification it
    // read long ago never comes again.
    m_rig->emulator.setFaults([] {
        auto faults = quickFaults();
        faults.noIdentification = true;
        return faults;
    }());
    QStringList devices;
    // Empty parts are skipped here, so an empty list gives no device at all.
    for (const QString &entry : ports.split(',', Qt::SkipEmptyParts)) {
        devices.append(entry == "emulator" ? m_rig->portPath : m_silentPorts.open());
        REQUIRE_PTY(!devices.last().isEmpty());
    }
    m_environment.insert("GRABADOR_PORTS", devices.join(','));
    arguments.replaceInStrings("PORT", m_rig->portPath);
    // Opens the port as a simple terminal program would, without a lock. O_NOCTTY keeps the
    // pseudo-terminal from becoming this process's controlling terminal, and O_NONBLOCK keeps the
    // open from waiting.
    const int terminal =
        ::open(QFile::encodeName(m_rig->portPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(terminal >= 0);
    // A failed check returns from the function on the spot, so the descriptor is closed by a guard
    // and not by a line at the end.
    const auto closeTerminal = qScopeGuard([&] { ::close(terminal); });

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::NoProgrammer));
    const QString err = QString::fromUtf8(result.err);
    QVERIFY2(err.contains(QStringLiteral("%1 is open in another program (%2 (tst_cli)) that took "
                                         "no lock on it and may be reading the programmer's "
                                         "replies; close it and try again")
                              .arg(m_rig->portPath)
                              .arg(QCoreApplication::applicationPid())),
             result.err.constData());
    // The silent ports are held by this process too: each is named, once.
    for (const QString &device : devices)
        QCOMPARE(err.count(QStringLiteral("%1 is open in another program (%2 (tst_cli))")
                               .arg(device)
                               .arg(QCoreApplication::applicationPid())),
                 1);
    QVERIFY_ENGLISH(result);
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestCli::globalOptionsAreTakenByEveryCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--quiet list") << QStringList{"--quiet", "list"};
    QTest::newRow("-q list") << QStringList{"-q", "list"};
    QTest::newRow("--json --quiet list") << QStringList{"--json", "--quiet", "list"};
    // The same options after the command. Their place must not matter, and the object printed has
    // to be complete in either order.
    QTest::newRow("list --quiet --json") << QStringList{"list", "--quiet", "--json"};
    QTest::newRow("--quiet detect") << QStringList{"--quiet", "detect"};
}

void TestCli::globalOptionsAreTakenByEveryCommand()
{
    QFETCH(QStringList, arguments);
    const Run result = run(arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // Nothing at all may be on standard error, neither progress nor a note, when everything went
    // well.
    QVERIFY(result.err.isEmpty());
    if (arguments.contains("--json")) {
        const QJsonObject object = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(object["command"].toString(), QStringLiteral("list"));
        QCOMPARE(object["exitCode"].toInt(), 0);
        QVERIFY(object["error"].isNull());
    }
    // The programmer is found and named, however it was asked: list names the device itself.
    const QString named = arguments.contains("list")
                              ? QFileInfo(m_rig->portPath).canonicalFilePath()
                              : m_rig->portPath;
    QVERIFY2(result.out.contains(named.toUtf8()), result.out.constData());
    QVERIFY(result.out.contains("PROM1 programmer emulator"));
}

void TestCli::aHoleSpoiledByAnInPlaceWriteIsFound()
{
    // A range holding data at its two ends and a hole between them: while the blocks go in
    // place, a stray write clears a byte of the hole. The read-back compares the hole too.
    constexpr int base = 0x11000;
    // The address is 0x123 into a range whose data covers 0 to 0x3F and 0x3C0 to 0x3FF, so it lies
    // in the hole between them.
    constexpr int strayAddress = base + 0x123;
    const QByteArray before = sampleBytes();
    // The stray write sets the byte to 0. If it were 0 already nothing would change, and the test
    // would have nothing to find.
    QVERIFY(before[strayAddress] != 0);
    SparseImage image(0x400);
    for (int i = 0; i < 0x40; ++i) {
        // Both masks clear bits only, so the write goes in place and no erase hides the damage.
        // Keeping the lower half at one end and the upper half at the other makes the two runs
        // different.
        image.set(i, static_cast<char>(before[base + i] & 0x0F));
        image.set(0x3C0 + i, static_cast<char>(before[base + 0x3C0 + i] & 0xF0));
    }
    QVERIFY(writeFile(file("in.hex"), writeIntelHex(image)));
    auto faults = quickFaults();
    faults.strayWriteAddress = strayAddress;
    m_rig->emulator.setFaults(faults);

    const Run result = run({"write", "--offset", QString::number(base), "--yes", "in.hex"});
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Differences));
    const QString out = QString::fromUtf8(result.out);
    // 1024 is the length of the range, while the file gives just 128 bytes. The hole has to be
    // among the bytes compared, or the changed byte would go unnoticed.
    QVERIFY2(out.contains("bytes compared: 1024\n"), result.out.constData());
    QVERIFY2(out.contains("differing bytes: 1\n"), result.out.constData());
    // What the hole held before the write, named at its address.
    const QString held = QString::number(static_cast<quint8>(before[strayAddress]), 16)
                             .toUpper()
                             .rightJustified(2, QChar('0'));
    QVERIFY2(out.contains(
                 QStringLiteral("first differences:\n  0x11123 chip=0x00 file=0x%1\n").arg(held)),
             result.out.constData());
    QVERIFY2(out.contains("differing ranges:\n  0x11123 (1 byte)\n"), result.out.constData());
    QVERIFY(!out.contains("written and verified"));
    // The chip that is expected has the file's data and the old bytes, with the one stray zero on
    // top, which shows that the fault did happen and did nothing else.
    QByteArray intended = before;
    for (const SparseImage::Run &data : image.runs())
        intended.replace(base + data.address, data.bytes.size(), data.bytes);
    intended[strayAddress] = 0;
    QVERIFY(bytesOf(m_rig->emulator.chip()) == intended);
    QVERIFY(!m_rig->takeWire().contains("ERASECHIP"));
}

void TestCli::aByteChangedInTheBanksReadBackFailsTheWrite_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("erase");   // the file needs an erase, and --erase is given
    QTest::addColumn<int>("stray");    // the chip address every block written also zeroes
    QTest::addColumn<QString>("kind"); // the error's; empty: the write succeeds
    // Its message, up to the changed byte's value; or, for a success, its last line.
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("label"); // what the report calls the value the byte should have

    const QString readBack = QStringLiteral("the read-back differs from what was written");
    // The placeholders are filled in two steps, the count first and then the banks together with
    // the address. The text breaks off before the value the byte should have had, which the test
    // adds when it knows the byte.
    const QString inPlace = QStringLiteral("bytes outside the range changed: 1 of the %1 bytes "
                                           "of %2 outside the range are not what they held "
                                           "before the write (the first: 0x%3 chip=0x00 before=");
    const QString rewritten = QStringLiteral("bytes outside the range changed: 1 of the %1 bytes "
                                             "of the chip outside the range are not what the "
                                             "erase was to write back (the first: 0x%2 "
                                             "chip=0x00 intended=");
    QTest::newRow("inside the range")
        << 0x11000 << 0x400 << false << 0x11123 << "differences" << readBack << "file";
    // The range is 0x400 bytes long and lies in bank 4, so 16384 - 1024 = 15360 bytes of that bank
    // are outside it. They were read before the write and are read again after it, so the change
    // at 0x10123 can be told.
    QTest::newRow("in the range's bank, outside it")
        << 0x11000 << 0x400 << false << 0x10123 << "changed-outside-range"
        << inPlace.arg(bankSize - 0x400).arg("bank 4", "10123") << "before";
    // The range takes the last 0x100 bytes of bank 4 and the first 0x100 of bank 5, so two banks
    // are read back and 32768 - 512 = 32256 of their bytes lie outside it.
    QTest::newRow("in the other bank of a range across two")
        << 0x13F00 << 0x200 << false << 0x14123 << "changed-outside-range"
        << inPlace.arg(2 * bankSize - 0x200).arg("banks 4, 5", "14123") << "before";
    // Only a read of the whole chip would see it: the success says what was read back.
    QTest::newRow("in a bank the write does not read back")
        << 0x11000 << 0x400 << false << 0x2A000 << ""
        << "written and verified: 1024 bytes from 0x11000 (69632), bank 4 read back whole"
        << "";
    QTest::newRow("--erase, inside the range")
        << 0x11000 << 0x400 << true << 0x11123 << "differences" << readBack << "file";
    // With an erase the bytes outside the range are the rest of the chip, 262144 - 1024 = 261120,
    // and the value a byte should have is the one meant to be written back, called intended and
    // not before.
    QTest::newRow("--erase, in the range's bank, outside it")
        << 0x11000 << 0x400 << true << 0x10123 << "changed-outside-range"
        << rewritten.arg(chipSize - 0x400).arg("10123") << "intended";
    QTest::newRow("--erase, in the other bank of a range across two")
        << 0x13F00 << 0x200 << true << 0x14123 << "changed-outside-range"
        << rewritten.arg(chipSize - 0x200).arg("14123") << "intended";
    // After the erase every bank is read back.
    QTest::newRow("--erase, in a bank no block goes to")
        << 0x11000 << 0x400 << true << 0x2A000 << "changed-outside-range"
        << rewritten.arg(chipSize - 0x400).arg("2A000") << "intended";
}

void TestCli::aByteChangedInTheBanksReadBackFailsTheWrite()
{
    QFETCH(int, base);
    QFETCH(int, length);
    QFETCH(bool, erase);
    QFETCH(int, stray);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QFETCH(QString, label);

    // A raw file at an offset: its bits cleared, it fits in place; inverted, it needs the
    // erase. Every block written also zeroes the stray byte.
    const QByteArray before = sampleBytes();
    QByteArray input = before.mid(base, length);
    // Without an erase the lowest bit of each byte is cleared, which always fits in place. With
    // one, each byte is inverted, which asks for bits the chip holds at 0 and so forces the erase.
    for (char &b : input)
        b = static_cast<char>(erase ? ~b : b & 0xFE);
    QVERIFY(writeFile(file("in.bin"), input));
    // replace() changes the array it is called on, so it works on a copy and leaves before as it
    // is for the second pass of the loop.
    QByteArray intended = QByteArray(before).replace(base, length, input);
    // The byte must not be meant to be 0, as the stray write would then do no harm. It is taken
    // from the intended chip because it may lie inside the range, where the file decides its
    // value.
    QVERIFY(intended[stray] != 0);
    QByteArray onChip = intended;
    onChip[stray] = 0;
    const QString value =
        QString::number(quint8(intended[stray]), 16).toUpper().rightJustified(2, '0');
    const QString changed =
        QStringLiteral("  0x%1 chip=0x00 %2=0x%3\n")
            .arg(QString::number(stray, 16).toUpper().rightJustified(5, '0'), label, value);
    // A byte outside the range is the message's whole story: the range itself is as written.
    if (kind == "changed-outside-range")
        said += "0x" + value + ")\n";
    QStringList arguments{"write", "--offset", QString::number(base), "--yes", "in.bin"};
    if (erase)
        arguments.append("--erase");

    // The text, then --json, each on the chip as it was.
    for (const bool asJson : {false, true}) {
        m_rig->emulator.setChip(vectorOf(before));
        auto faults = quickFaults();
        faults.strayWriteAddress = stray;
        m_rig->emulator.setFaults(faults);
        const Run result = run(asJson ? QStringList{"--json"} + arguments : arguments);
        const QString err = QString::fromUtf8(result.err);
        // The chip is spoiled in each row, including the one that reports success. That row shows
        // the limit of what a write reads back.
        QVERIFY(bytesOf(m_rig->emulator.chip()) == onChip);
        if (kind.isEmpty()) {
            QVERIFY2(result.exitCode == 0, result.err.constData());
            if (!asJson)
                QVERIFY2(result.out.endsWith((said + '\n').toUtf8()), result.out.constData());
            continue;
        }
        QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Differences));
        QVERIFY2(err.contains(said), result.err.constData());
        QVERIFY(!result.out.contains("written and verified"));
        // The rescue of an erased chip that reads back wrong is as before.
        QCOMPARE(err.contains("what it should hold is saved in"), erase);
        if (!asJson) {
            QVERIFY2(result.out.contains(changed.toUtf8()), result.out.constData());
            // The chip was read just before the write, or erased by it: never "not erased".
            QVERIFY2(!result.out.contains("probably not erased"), result.out.constData());
            // The wording has to fit the cause. After an erase the byte did not take its value;
            // without one the chip had just been read and was known to accept the data.
            if (kind == "differences")
                QVERIFY2(result.out.contains(erase
                                                 ? "although the chip was erased first"
                                                 : "just before the write, which needed no erase"),
                         result.out.constData());
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(object.value("error").toObject().value("kind").toString(), kind);
        // The byte is told where it lies: in the range's comparison or outside it.
        const bool outside = kind == "changed-outside-range";
        const QJsonObject report = object.value(outside ? "outsideRange" : "readBack").toObject();
        QCOMPARE(report.value("differingBytes").toInt(), 1);
        const QJsonObject first = report.value("firstDifferences").toArray().at(0).toObject();
        QCOMPARE(first.value("address").toInt(), stray);
        QCOMPARE(first.value("chip").toInt(), 0);
        // The field is called file in both reports, though for a byte outside the range its value
        // comes from the chip as it was or was to be.
        QCOMPARE(first.value("file").toInt(), int(quint8(intended[stray])));
        const QJsonObject changedRun = report.value("differingRanges").toArray().at(0).toObject();
        // The last address belongs to the range, so for a single byte first and last are equal.
        QCOMPARE(changedRun.value("first").toInt(), stray);
        QCOMPARE(changedRun.value("last").toInt(), stray);
    }
}

void TestCli::wrongEchoStopsTheCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The whole of the traffic is compared, so a single byte sent after the wrong echo fails the
    // row.
    QTest::addColumn<QByteArray>("wire"); // all the host sends
    QTest::addColumn<QString>("stderrHas");

    const QString bankOne =
        "the programmer selected 0x08000 (32768) when asked for 0x04000 (16384)";
    QTest::newRow("read a bank") << QStringList{"read", "--bank", "1", "-o", "out.bin"}
                                 << QByteArray("DI 16384\n") << bankOne;
    QTest::newRow("verify a bank")
        << QStringList{"verify", "--bank", "1", "in.bin"} << QByteArray("DI 16384\n") << bankOne;
    QTest::newRow("write a bank") << QStringList{"write", "--bank", "1", "--yes", "in.bin"}
                                  << QByteArray("DI 16384\n") << bankOne;
    QTest::newRow("read the chip")
        << QStringList{"read", "-o", "out.bin"} << QByteArray("DI 0\n")
        << "the programmer selected 0x08000 (32768) when asked for 0x00000 (0)";
    // An erase has no answer, so the command selects address 0 afterwards to hear from the
    // programmer. Here that selection is what goes wrong, after ERASECHIP has been sent, and the
    // message has to say so.
    QTest::newRow("erase") << QStringList{"erase", "--yes"} << QByteArray("ERASECHIP\nDI 0\n")
                           << "after the erase the programmer selected 0x08000 (32768)";
}

void TestCli::wrongEchoStopsTheCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, wire);
    QFETCH(QString, stderrHas);

    QVERIFY(writeFile(file("in.bin"), clearedBitsOfBank(1)));
    // The emulator names 0x08000 in its echo whatever was asked for. The rows ask for other
    // addresses, so reading or writing on would concern the wrong bank.
    m_rig->emulator.changeFaults([](auto &f) { f.echoedAddress = 2 * bankSize; });
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::TimedOut));
    QVERIFY2(QString::fromUtf8(result.err).contains(stderrHas), result.err.constData());
    QCOMPARE(m_rig->takeWire(), wire);
    QVERIFY(!QFileInfo::exists(file("out.bin")));
}

void TestCli::aBankLongerThanABankIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("inserted"); // sent within every bank
    QTest::addColumn<int>("at");              // after this many of the bank's bytes
    QTest::addColumn<QString>("stderrHas");
    QTest::addColumn<bool>("writes"); // the chip ends up holding in.bin

    // The extra bytes look like the echo of a selection. Counted as data they would move the whole
    // bank on by their number and push its end out, so the surplus has to be noticed.
    QTest::newRow("read a bank, an echo at its start")
        << QStringList{"read", "--bank", "5", "-o", "out.bin"} << QByteArray("DK 0\r\n") << 0
        << "while reading bank 5 at 0x14000 (81920)" << false;
    // The surplus byte comes behind a complete bank. Stopping at 16384 bytes would miss it and
    // leave it to be taken for the start of the next answer.
    QTest::newRow("read the chip, a byte at the bank's end")
        << QStringList{"read", "-o", "out.bin"} << QByteArray("x") << bankSize
        << "while reading bank 0 at 0x00000 (0)" << false;
    QTest::newRow("verify a bank, two bytes in its middle")
        << QStringList{"verify", "--bank", "1", "in.bin"} << QByteArray("\xff\x01") << bankSize / 2
        << "while reading bank 1 at 0x04000 (16384)" << false;
    QTest::newRow("blank check a bank, a line at its end")
        << QStringList{"blank", "--bank", "3"} << QByteArray("x\r\n") << bankSize
        << "while reading bank 3 at 0x0C000 (49152)" << false;
    // A write in place reads the bank first. The fault shows in that read, before anything was
    // sent to the chip, and the message has to say that the chip is unchanged.
    QTest::newRow("write a bank, an echo in the middle of the bank it reads first")
        << QStringList{"write", "--bank", "1", "--yes", "in.bin"} << QByteArray("DK 0\r\n")
        << bankSize / 2 << "the chip is unchanged: nothing was written" << false;
    // A write of the whole chip reads nothing before its erase, so the fault first shows in the
    // read-back. By then the chip holds the new data, which is what the last column records.
    QTest::newRow("write the chip, a byte at the start of the first bank read back")
        << QStringList{"write", "--yes", "in.bin"} << QByteArray("x") << 0
        << "while reading back bank 0 at 0x00000 (0)" << true;
}

void TestCli::aBankLongerThanABankIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, inserted);
    QFETCH(int, at);
    QFETCH(QString, stderrHas);
    QFETCH(bool, writes);

    const QByteArray chip = sampleBytes();
    // Each row gets an in.bin, needed or not: the bank with its bits cleared where --bank is
    // given, otherwise a different chip.
    const QByteArray input =
        arguments.contains("--bank") ? clearedBitsOfBank(1) : bytesOf(sampleChip(chipSeed + 50));
    QVERIFY(writeFile(file("in.bin"), input));
    m_rig->emulator.changeFaults([&](auto &f) {
        f.insertIntoBank = inserted.toStdString();
        f.insertIntoBankAt = at;
    });
    // With --json one run shows both sides: the kind of the error on standard output and the
    // readable message on standard error.
    const Run result = run(QStringList{"--json"} + arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::TimedOut));
    const QJsonObject error =
        QJsonDocument::fromJson(result.out).object().value("error").toObject();
    QCOMPARE(error.value("kind").toString(), QString("bank-too-long"));
    QVERIFY2(error.value("message").toString().contains("more bytes than a bank holds (16384)"),
             result.out.constData());
    QVERIFY2(result.errText().contains(stderrHas), result.err.constData());
    QVERIFY_ENGLISH(result);
    // Nothing of the bank is kept: no output, whole or half, and no file beside it.
    QCOMPARE(filesLeft(), QStringList{"in.bin"});
    QVERIFY(bytesOf(m_rig->emulator.chip()) == (writes ? input : chip));

    // The next command on the same programmer works.
    m_rig->emulator.setFaults(quickFaults());
    // The faults are back to normal for this run, so the read shows that the failed command left
    // neither the port nor the programmer in a state that stops the next one.
    const Run next = run({"read", "--bank", "2", "-o", "next.bin"});
    QCOMPARE(next.exitCode, exitCodeOf(ExitCode::Success));
    QVERIFY(readFile(file("next.bin")) ==
            bytesOf(m_rig->emulator.chip()).mid(2 * bankSize, bankSize));
}

void TestCli::readChecksItsTargetAgainAtTheSave()
{
    const QString folder = file("rod");
    QVERIFY(QDir().mkpath(folder));
    auto faults = quickFaults();
    faults.paced = true;
    // At the line's pace the bank takes long enough for the folder to be locked while its bytes
    // are still arriving. The check at the start of the command has then passed, and only one made
    // at the save can notice.
    m_rig->emulator.setFaults(faults);
    // The folder turns read-only while the bank is on its way.
    bool locked = false;
    const Run result = run({"read", "--bank", "1", "-o", "rod/out.bin"}, [&] {
        // Looks at the emulator's log without taking anything from it. The read command on the
        // wire shows that the first check of the folder lies behind.
        if (!locked && m_rig->emulator.wireLog().find("L \n") != std::string::npos)
            locked = ::chmod(QFile::encodeName(folder).constData(), 0555) == 0;
    });
    // The folder is made writable again before the checks, so that it can be removed even if one
    // of them fails.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QVERIFY(locked);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    QVERIFY2(result.err.contains("cannot write rod/out.bin: the folder is read-only"),
             result.err.constData());
    // The list of hidden files is part of this: a temporary file started beside the target has to
    // be gone as well.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::stopSignalEndsTheSearch()
{
    // Two ports to listen on, neither of which will ever answer.
    m_rig->emulator.changeFaults([](auto &f) { f.noIdentification = true; });
    const QString silent = m_silentPorts.open();
    REQUIRE_PTY(!silent.isEmpty());
    m_environment.insert("GRABADOR_PORTS", silent + ',' + m_rig->portPath);
    QElapsedTimer sinceSignal;
    const Run result = run({"detect"}, [&] {
        // A connection means that the program has opened the emulator's port and is listening. The
        // timer doubles as the mark that the signal has been sent, as it becomes valid when it is
        // started.
        if (!sinceSignal.isValid() && m_rig->emulator.connections() > 0) {
            QCOMPARE(::kill(static_cast<pid_t>(m_pid), SIGINT), 0);
            sinceSignal.start();
        }
    });
    // A failed check inside the callback leaves the callback and not the test, so what it was
    // meant to do is checked again here.
    QVERIFY(sinceSignal.isValid());
    QCOMPARE(result.exitCode, exitCodeOnSignal(SIGINT));
    QVERIFY2(result.err.contains("interrupted by SIGINT while searching for the programmer"),
             result.err.constData());
    // Not the rest of the 3 s the search would have listened.
    QVERIFY2(sinceSignal.elapsed() < 1000, QByteArray::number(sinceSignal.elapsed()));
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestCli::aSignalIgnoredFromTheStartStaysIgnored_data()
{
    QTest::addColumn<int>("sent"); // while the bank is on its way, hangup ignored from the start
    QTest::addColumn<int>("exitCode"); // the read's

    QTest::newRow("the hangup it ignores") << int(SIGHUP) << 0;
    // The counterpart to the first row: ignoring the hangup must not make the command deaf to the
    // other signals.
    QTest::newRow("an interrupt it does not") << int(SIGINT) << exitCodeOnSignal(SIGINT);
}

// Started under nohup, the command must outlive the hangup it was told to ignore.
void TestCli::aSignalIgnoredFromTheStartStaysIgnored()
{
    QFETCH(int, sent);
    QFETCH(int, exitCode);
    auto faults = quickFaults();
    faults.paced = true; // the bank takes 1.4 s, so the signal comes during it
    m_rig->emulator.setFaults(faults);
    CliSetup setup;
    setup.environment = m_environment;
    setup.workingDirectory = m_rig->files.path();
    // nohup sets SIGHUP to be ignored and then becomes the command by exec, so the pid passed to
    // the callback is that of grabador-cli by the time its read command shows on the wire.
    setup.prefix = QStringList{"nohup"};
    bool signalled = false;
    QByteArray wire;
    const CliRun result = runCli(setup, {"read", "--bank", "2", "-o", "out.bin"}, [&](qint64 pid) {
        wire += m_rig->takeWire();
        // The read command has been sent but its bank is still on the way, so the signal falls
        // into a wait for data.
        if (!signalled && wire.contains("L \n")) {
            QCOMPARE(::kill(static_cast<pid_t>(pid), sent), 0);
            signalled = true;
        }
    });
    QVERIFY(signalled);
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    // The file is there after the hangup that was ignored, and not after the interrupt: an
    // unfinished read leaves nothing.
    QCOMPARE(QFileInfo::exists(file("out.bin")), exitCode == 0);
    if (exitCode == 0)
        QVERIFY(readFile(file("out.bin")) == sampleBytes().mid(2 * bankSize, bankSize));
}

void TestCli::stopSignalEndsLikeALostLink_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("arguments");
    // The signal goes once the wire shows these, in this order: the phase has begun. From the
    // mark numbered pacedFrom on (-1: from the start) the emulator runs at the line's rate, so
    // the phase lasts.
    QTest::addColumn<QByteArrayList>("marks");
    QTest::addColumn<int>("pacedFrom");
    QTest::addColumn<QString>("state");   // the line that says what the chip holds
    QTest::addColumn<bool>("rescueFile"); // the chip it meant to write is kept in $TMPDIR
    QTest::addColumn<bool>("chipKept");   // the emulated chip is as it was

    const QStringList rewrite{"write", "--bank", "1", "--erase", "--yes", "in.bin"};
    for (const char *name : {"SIGINT", "SIGTERM", "SIGHUP"}) {
        // The row names need the signal as text and the test needs its number.
        // stopSignalEndsLikeALostLink() takes the first word of the row's name for the message it
        // expects, so each name here has to begin with the signal's.
        const int signal = QByteArray(name) == "SIGINT"    ? SIGINT
                           : QByteArray(name) == "SIGTERM" ? SIGTERM
                                                           : SIGHUP;
        // The only mark is a read, which comes before any erase, so the chip is whole and no file
        // has to be kept.
        QTest::addRow("%s before the erase of a rewrite", name)
            << signal << rewrite << QByteArrayList{"L \n"} << -1
            << "the chip is unchanged: nothing was written" << false << true;
        QTest::addRow("%s after the erase of a rewrite", name)
            << signal << rewrite << QByteArrayList{"ERASECHIP\n", "X \n"} << 0
            << "the chip was erased and is not fully written; what it should hold is saved in "
            << true << false;
        // The selection of address 0 followed by a read is the start of the read-back. It is
        // looked for behind ERASECHIP, because the read before the erase may have begun the same
        // way.
        QTest::addRow("%s during the read-back of a rewrite", name)
            << signal << rewrite << QByteArrayList{"ERASECHIP\n", "DI 0\nL \n"} << 0
            << "the chip was erased and written, but the read-back did not finish; what it "
               "should hold is saved in "
            << true << false;
    }
    // The file the user gave still holds the whole chip, so nothing is saved, and the message
    // gives the command that writes that file again.
    QTest::newRow("SIGINT after the erase of a whole-chip write")
        << SIGINT << QStringList{"write", "--yes", "in.bin"}
        << QByteArrayList{"ERASECHIP\n", "X \n"} << 0
        << "the chip was erased and is not fully written: write it again with  grabador-cli "
           "write in.bin"
        << false << false;
    // Standard input is gone once read: the chip it meant to write is kept.
    QTest::newRow("SIGHUP after the erase of a whole-chip write from standard input")
        << SIGHUP << QStringList{"write", "--yes", "-"} << QByteArrayList{"ERASECHIP\n", "X \n"}
        << 0 << "the chip was erased and is not fully written; what it should hold is saved in "
        << true << false;
    QTest::newRow("SIGTERM during a read")
        << SIGTERM << QStringList{"read", "-o", "out.bin"} << QByteArrayList{"L \n"} << -1
        << "nothing written to out.bin; the chip is unchanged" << false << true;
}

void TestCli::stopSignalEndsLikeALostLink()
{
    QFETCH(int, signal);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, marks);
    QFETCH(int, pacedFrom);
    QFETCH(QString, state);
    QFETCH(bool, rescueFile);
    QFETCH(bool, chipKept);

    const bool rewrite = arguments.contains("--erase");
    // For a rewrite the image is one bank that needs an erase; in the other rows it is a whole
    // chip. The read takes no notice of it.
    const QByteArray image = rewrite ? invertedBank(1) : bytesOf(sampleChip(chipSeed + 50));
    QVERIFY(writeFile(file("in.bin"), image));
    if (arguments.contains("-"))
        m_standardInput = file("in.bin");
    // Only bank 1 holds data: a rewrite writes one bank back, which at the line's rate takes
    // 1.7 s, and its read-back begins soon after.
    const QByteArray chipBefore =
        withBank(QByteArray(chipSize, '\xFF'), 1, sampleBytes().mid(bankSize, bankSize));
    m_rig->emulator.setChip(vectorOf(chipBefore));
    auto faults = quickFaults();
    // Rows that end before the erase are slow from the start. The others run quickly up to the
    // erase and are slowed down by the callback, which keeps the reading beforehand short.
    faults.paced = pacedFrom < 0;
    m_rig->emulator.setFaults(faults);

    QByteArray wire;
    qsizetype wireAtSignal = -1;
    QElapsedTimer sinceSignal;
    const Run result = run(arguments, [&] {
        // wireAtSignal is -1 until the signal has gone out. After that the callback must leave the
        // wire alone, because the rest of it is examined at the end of the test.
        if (wireAtSignal >= 0)
            return;
        wire += m_rig->takeWire();
        qsizetype at = 0;
        // Looks for the marks one behind the other, each from the place of the one before. The
        // first that is missing makes the position -1 and ends the search until the next poll.
        for (qsizetype mark = 0; mark < marks.size() && at >= 0; ++mark) {
            at = wire.indexOf(marks.at(mark), at);
            // Slowed down as soon as the mark is seen, before the later ones are looked for, so
            // that the phase the signal has to hit is still going on when it arrives. Doing this
            // again on a later poll changes nothing.
            if (at >= 0 && mark == pacedFrom)
                m_rig->emulator.changeFaults([](auto &f) { f.paced = true; });
        }
        if (at < 0)
            return;
        QCOMPARE(::kill(static_cast<pid_t>(m_pid), signal), 0);
        sinceSignal.start();
        // Whatever the emulator has taken in by now was on its way before the signal.
        wire += m_rig->takeWire();
        wireAtSignal = wire.size();
    });
    QVERIFY2(wireAtSignal >= 0, "the phase was never reached");
    QCOMPARE(result.exitCode, exitCodeOnSignal(signal));
    const QString err = QString::fromUtf8(result.err);
    // Takes the signal's name from the first word of the row's name, so "SIGTERM during a read"
    // has to give "interrupted by SIGTERM while ".
    QVERIFY2(
        err.contains(QStringLiteral("interrupted by %1 while ")
                         .arg(QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0))),
        result.err.constData());
    QVERIFY2(err.contains("grabador-cli: " + state), result.err.constData());
    // The waits end at once; only a block in flight has its acknowledgement awaited.
    QVERIFY2(sinceSignal.elapsed() < 1500, QByteArray::number(sinceSignal.elapsed()));
    // Nothing sent after the signal beyond the block or command in flight.
    const QByteArray after = m_rig->takeWire();
    QVERIFY2(after.size() <= 3 + 32 && after.count("X \n") <= 1 && !after.contains("L \n") &&
                 !after.contains("ERASECHIP"),
             after.toHex().constData());

    // Compares two truth values: the chip is as before where the signal came ahead of the erase,
    // and has to be changed where it came after.
    QCOMPARE(bytesOf(m_rig->emulator.chip()) == chipBefore, chipKept);
    QVERIFY(!QFileInfo::exists(file("out.bin")));
    QStringList left = filesLeft();
    left.removeAll("in.bin");
    if (rescueFile) {
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("grabador-chip-"));
        QVERIFY(err.contains(file(left.first())));
        // The file has to hold the chip that was meant, not the one that was found: for a rewrite
        // the old contents with the new bank in them, otherwise the image itself.
        QVERIFY(readFile(file(left.first())) == (rewrite ? withBank(chipBefore, 1, image) : image));
    } else {
        QCOMPARE(left, QStringList());
    }
}

void TestCli::refusesAWriteWithOneByteThatNeedsAnErase_data()
{
    QTest::addColumn<int>("offset"); // of the one byte, in the bank
    // The first, a middle and the last byte of the bank. A comparison that stops a byte early or
    // starts a byte late would let one of them through.
    QTest::newRow("the first byte") << 0;
    QTest::newRow("a middle byte") << 7777;
    QTest::newRow("the last byte") << bankSize - 1;
}

void TestCli::refusesAWriteWithOneByteThatNeedsAnErase()
{
    QFETCH(int, offset);
    const QByteArray bank = sampleBytes().mid(3 * bankSize, bankSize);
    const auto held = static_cast<unsigned char>(bank[offset]);
    // A byte of 0xFF has no 0 bit left to set, so the image could not be made to need an erase at
    // this place.
    QVERIFY(held != 0xFF);
    // Every other byte only clears bits; this one wants its lowest 0 bit set.
    QByteArray image = clearedBitsOfBank(3);
    // held + 1 turns the lowest 0 bit into a 1 and clears the ones below it, and the mask ~held
    // keeps just that bit. For 0x53 the sum is 0x54, the mask 0xAC, the result 0x04, and the byte
    // becomes 0x57.
    image[offset] = static_cast<char>(held | (~held & (held + 1)));
    QVERIFY(writeFile(file("in.bin"), image));

    const Run result = run({"write", "--bank", "3", "--yes", "in.bin"});
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Refused));
    // One byte counted, not eleven or a hundred and one.
    QVERIFY2(QString::fromUtf8(result.err).contains(QRegularExpression("(^|\\D)1 bytes? ")) &&
                 result.err.contains("erase"),
             result.err.constData());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
    const QByteArray wire = m_rig->takeWire();
    // The refusal has to come before the first block. A write that began and stopped at the byte
    // it cannot set would leave the bank half new.
    QVERIFY(!wire.contains("X \n"));
    QVERIFY(!wire.contains("ERASECHIP"));
}

void TestCli::rewriteReadsBackEveryBank()
{
    // While the chip is written back, a stray write spoils one byte of bank 2: only a
    // read-back of every bank, not just the one replaced, can see it.
    constexpr int strayAddress = 2 * bankSize + 100;
    QVERIFY(sampleBytes()[strayAddress] != 0);
    auto faults = quickFaults();
    faults.strayWriteAddress = strayAddress;
    m_rig->emulator.setFaults(faults);
    // The inverse of the bank cannot go in place, so the command has to erase the chip and write
    // the other banks back, which is when the stray write falls on bank 2.
    QVERIFY(writeFile(file("in.bin"), invertedBank(6)));

    const Run result = run({"write", "--bank", "6", "--erase", "--yes", "in.bin"});
    QVERIFY2(result.exitCode == exitCodeOf(ExitCode::Differences), result.err.constData());
    const QString out = QString::fromUtf8(result.out);
    QVERIFY2(out.contains("differing bytes: 1"), result.out.constData());
    QVERIFY2(out.contains("first differences:\n  0x08064 chip=0x00 file="), result.out.constData());
    QVERIFY2(out.contains("differing ranges:\n  0x08064 (1 byte)\n"), result.out.constData());
    // Right after its own erase, a 0 where a 1 was written is a byte that failed to program.
    QVERIFY2(out.contains("1 of the differing bytes hold at 0 a bit that was written as 1, "
                          "although the chip was erased first: those bytes did not take the "
                          "written value (the chip or the programmer failed to program them)\n"),
             result.out.constData());
    QVERIFY(!out.contains("not erased"));
    QVERIFY(!out.contains("written and verified"));
    // The byte lies outside the bank written, among those the erase was to write back.
    QVERIFY2(out.contains("outside the range: 245760 bytes of the chip compared, 1 lost in the "
                          "rewrite\nfirst changes:\n  0x08064 chip=0x00 intended="),
             result.out.constData());
    QVERIFY2(result.err.contains("bytes outside the range changed: 1 of the 245760 bytes of the "
                                 "chip outside the range are not what the erase was to write "
                                 "back (the first: 0x08064 chip=0x00 intended="),
             result.err.constData());
    QByteArray intended = withBank(sampleBytes(), 6, invertedBank(6));
    intended[strayAddress] = 0;
    QVERIFY(bytesOf(m_rig->emulator.chip()) == intended);
}

void TestCli::aChipErasedThatReadsBackWrongIsKept_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");    // in.bin, given as a file or on standard input
    QTest::addColumn<QByteArray>("intended"); // what the chip should hold afterwards
    QTest::addColumn<bool>("rescueFile");     // else the message points at in.bin
    QTest::addColumn<bool>("portGiven");      // --port names the programmer's device

    const QByteArray chip = sampleBytes();
    QTest::newRow("a bank with --erase")
        << QStringList{"write", "--bank", "6", "--erase", "--yes", "in.bin"} << invertedBank(6)
        << withBank(chip, 6, invertedBank(6)) << true << false;
    // The command to run next names the programmer the user named: another may answer a search.
    QTest::newRow("a bank with --erase, its port given")
        << QStringList{"write", "--bank", "6", "--erase", "--yes", "in.bin"} << invertedBank(6)
        << withBank(chip, 6, invertedBank(6)) << true << true;
    // 0x24100 lies in bank 9, which starts at 0x24000, so the 0x300 bytes fall well inside the
    // bank and there are bytes to keep on both sides of them.
    const QByteArray patch = invertedBank(9).left(0x300);
    QTest::newRow("an offset with --erase")
        << QStringList{"write", "--offset", "0x24100", "--erase", "--yes", "in.bin"} << patch
        << QByteArray(chip).replace(0x24100, patch.size(), patch) << true << false;
    const QByteArray other = bytesOf(sampleChip(chipSeed + 50));
    // Standard input cannot be read a second time, so the chip that was meant has to be saved
    // although the user gave all of it. The row after this one has the same data in a file, and
    // there nothing is saved.
    QTest::newRow("the chip from standard input")
        << QStringList{"write", "--yes", "-"} << other << other << true << false;
    QTest::newRow("the chip from a file")
        << QStringList{"write", "--yes", "in.bin"} << other << other << false << false;
    QTest::newRow("the chip from a file, its port given")
        << QStringList{"write", "--yes", "in.bin"} << other << other << false << true;
}

void TestCli::aChipErasedThatReadsBackWrongIsKept()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, intended);
    QFETCH(bool, rescueFile);
    QFETCH(bool, portGiven);
    // The beginning of the command in the message, with the trailing space that stands in front of
    // "write".
    const QString cli = portGiven ? "grabador-cli --port " + m_rig->portPath + ' '
                                  : QStringLiteral("grabador-cli ");
    if (portGiven)
        arguments = QStringList{"--port", m_rig->portPath} + arguments;
    // A stray write clears one byte of bank 2 while the chip is written: the read-back finds
    // it, and the other banks' bytes, read before the erase, are on the chip no longer whole.
    constexpr int strayAddress = 2 * bankSize + 100;
    // The stray write puts a 0 there, so the intended byte has to be something else for the
    // read-back to differ.
    QVERIFY(intended[strayAddress] != 0);
    auto faults = quickFaults();
    faults.strayWriteAddress = strayAddress;
    m_rig->emulator.setFaults(faults);
    QVERIFY(writeFile(file("in.bin"), input));
    if (arguments.contains("-"))
        m_standardInput = file("in.bin");

    const Run result = run(QStringList{"--json"} + arguments);
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::Differences));
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    // A range's write tells a byte changed outside it apart; the chip's has no outside.
    const bool range = arguments.contains("--bank") || arguments.contains("--offset");
    QCOMPARE(object.value("error").toObject().value("kind").toString(),
             QString(range ? "changed-outside-range" : "differences"));
    // Compared as a JSON value and not converted, so a missing or null field does not count as
    // true. Elsewhere null stands for an erase whose outcome is not known.
    QCOMPARE(object.value("chipErased"), QJsonValue(true));
    QCOMPARE(object.value("readBack").toObject().value("differingBytes").toInt(), 1);
    // A write of the whole chip has nothing outside its range. If the object is missing there, the
    // conversion gives the 0 that is expected.
    QCOMPARE(object.value("outsideRange").toObject().value("differingBytes").toInt(),
             range ? 1 : 0);
    QByteArray onChip = intended;
    onChip[strayAddress] = 0;
    QVERIFY(bytesOf(m_rig->emulator.chip()) == onChip);
    QVERIFY(m_rig->takeWire().contains("ERASECHIP\n"));

    const QString err = QString::fromUtf8(result.err);
    // in.bin belongs to the test. Anything else in the folder was left by the command, since
    // TMPDIR points here.
    QStringList left = filesLeft();
    left.removeAll("in.bin");
    if (rescueFile) {
        QCOMPARE(left.size(), 1);
        const QString kept = file(left.first());
        QVERIFY2(err.contains(QStringLiteral("what it should hold is saved in %1: write it with  "
                                             "%2write %1")
                                  .arg(kept, cli)),
                 result.err.constData());
        QCOMPARE(object.value("rescueFile").toString(), kept);
        // The saved file has to be the intended chip, without the stray zero that the chip itself
        // now has.
        QVERIFY(readFile(kept) == intended);
    } else {
        QCOMPARE(left, QStringList());
        QVERIFY2(err.contains(": write it again with  " + cli + "write in.bin"),
                 result.err.constData());
        // With the user's own file as the way back, no second copy may be mentioned, not even as
        // an empty field.
        QVERIFY(!object.contains("rescueFile"));
    }
}

void TestCli::eraseThatTheProgrammerNeverAnswered_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("pulled"); // the cable is pulled within ERASECHIP, else the
                                      // programmer goes silent after it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");
    QTest::addColumn<bool>("rescueFile"); // else no file is left

    // The wording leaves open whether the erase took place. The command cannot know: it was sent,
    // and nothing came back after it.
    const QString unanswered = "the erase went out but the programmer did not answer after it: "
                               "the chip may have been erased, and nothing was written to it";
    const QStringList rewrite{"write", "--bank", "1", "--erase", "--yes", "in.bin"};
    QTest::newRow("a bank with --erase, cable pulled")
        << rewrite << true << exitCodeOf(ExitCode::NoProgrammer)
        << unanswered + "; what it should hold is saved in " << true;
    QTest::newRow("the chip from a file, cable pulled")
        << QStringList{"write", "--yes", "in.bin"} << true << exitCodeOf(ExitCode::NoProgrammer)
        << unanswered + ": write it again with  grabador-cli write in.bin" << false;
    QTest::newRow("the chip from standard input, cable pulled")
        << QStringList{"write", "--yes", "-"} << true << exitCodeOf(ExitCode::NoProgrammer)
        << unanswered + "; what it should hold is saved in " << true;
    // A plain erase has no image to save or to write again, so its message stops at the state of
    // the chip.
    QTest::newRow("erase, cable pulled")
        << QStringList{"erase", "--yes"} << true << exitCodeOf(ExitCode::NoProgrammer)
        << "the link to the programmer was lost after the erase was sent, before the programmer "
           "answered: the chip may have been erased"
        << false;
    QTest::newRow("erase, silent after it")
        << QStringList{"erase", "--yes"} << false << exitCodeOf(ExitCode::TimedOut)
        << "the programmer stopped answering (time-out) after the erase was sent: the chip may "
           "have been erased"
        << false;
}

void TestCli::eraseThatTheProgrammerNeverAnswered()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, pulled);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    QFETCH(bool, rescueFile);

    const bool rewrite = arguments.contains("--erase");
    const QByteArray image = rewrite ? invertedBank(1) : bytesOf(sampleChip(chipSeed + 50));
    QVERIFY(writeFile(file("in.bin"), image));
    if (arguments.contains("-"))
        m_standardInput = file("in.bin");
    auto faults = quickFaults();
    // The link goes down when the first five letters of ERASECHIP have arrived. For the host the
    // command has been sent, while the emulator never gets a complete line.
    if (pulled)
        faults.unplugWithinLine = "ERASE";
    else
        faults.silentAfterSelect = true; // erase selects nothing before its erase
    m_rig->emulator.setFaults(faults);
    const Run result = run(QStringList{"--json"} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    const QString err = QString::fromUtf8(result.err);
    QVERIFY2(err.contains("grabador-cli: " + stderrHas), result.err.constData());
    // Neither wording may appear, as each would state something the command does not know.
    QVERIFY2(!err.contains("was erased") && !err.contains("chip erased"), result.err.constData());
    // Unknown, not false: the chip may have been erased, and not true: it may not.
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    // A missing field would come back as undefined and not as null, so the field has to be there
    // and say that the answer is not known.
    QVERIFY2(object.contains("chipErased") && object.value("chipErased").isNull(),
             result.out.constData());
    QCOMPARE(object.value("exitCode").toInt(), exitCode);
    if (pulled) {
        // Half the command reached the programmer: it never erased.
        QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
        // Makes sure that the cable was pulled by the fault and that the command did not end for
        // another reason.
        QVERIFY(!m_rig->emulator.hostConnected());
    }
    QStringList left = filesLeft();
    left.removeAll("in.bin");
    if (rescueFile) {
        QCOMPARE(left.size(), 1);
        QVERIFY(err.contains(file(left.first())));
        // The same path in the message and in the object, so that a person and a script are led to
        // one file.
        QCOMPARE(object.value("rescueFile").toString(), file(left.first()));
        QVERIFY(readFile(file(left.first())) ==
                (rewrite ? withBank(sampleBytes(), 1, image) : image));
    } else {
        QCOMPARE(left, QStringList());
    }
}

void TestCli::stopSignalAsTheProgramEnds_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // the command's own

    QTest::newRow("SIGINT after blank") << SIGINT << QStringList{"blank", "--bank", "8"} << 0;
    QTest::newRow("SIGHUP after read -o -")
        << SIGHUP << QStringList{"read", "--bank", "3", "-o", "-"} << 0;
    QTest::newRow("SIGTERM after a write from standard input")
        << SIGTERM << QStringList{"write", "--offset", "0x1C000", "--yes", "-"} << 0;
    // The command's own result is 1 here, so the row shows that a late signal changes no exit
    // code, whether it stands for success or for differences.
    QTest::newRow("SIGINT after a verify that differs")
        << SIGINT << QStringList{"verify", "--bank", "7", "in.bin"}
        << exitCodeOf(ExitCode::Differences);
}

void TestCli::stopSignalAsTheProgramEnds()
{
    QFETCH(int, signal);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    // Bank 8 is erased so that the blank check in the first row succeeds. The other rows do not
    // touch it.
    m_rig->emulator.fillBank(8 * bankSize, 0xFF);
    const QByteArray bank = clearedBitsOfBank(7);
    QVERIFY(writeFile(file("in.bin"), bank));
    if (arguments.contains("-") && arguments.first() == "write")
        m_standardInput = file("in.bin");
    // The program's last wait, once everything else is done: the signal lands there.
    const QString gate = file("exit-gate");
    // The program opens this pipe for reading as its last act and waits there. That gives the test
    // a fixed point at which the work is done and the process still exists.
    QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    m_environment.insert("GRABADOR_CLI_TEST_EXIT_GATE", gate);
    bool signalled = false;
    const Run result = run(arguments, [&] {
        if (signalled)
            return;
        // Opens only once the program waits at the gate.
        const int writer = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            return;
        // The signal goes first and the pipe is closed after it. Closing lets the program go on
        // and end, and the signal could then come too late.
        QCOMPARE(::kill(static_cast<pid_t>(m_pid), signal), 0);
        signalled = true;
        ::close(writer);
    });
    QVERIFY(signalled);
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    // The work was finished when the signal came, so calling it interrupted would be wrong, even
    // as a mere note.
    QVERIFY2(!result.err.contains("interrupted"), result.err.constData());
    if (arguments.contains("-o"))
        QVERIFY(result.out == sampleBytes().mid(3 * bankSize, bankSize));
    // 0x1C000 is where bank 7 starts and the input is as long as a bank, so all of bank 7 has to
    // be the new data.
    if (arguments.first() == "write")
        QVERIFY(m_rig->chipBank(7 * bankSize) == bank);
}

void TestCli::eraseNeedsTheProgrammerToAnswerAfterwards()
{
    // The erase itself has no answer: a programmer that goes quiet after it has not been seen
    // to take it.
    auto faults = quickFaults();
    faults.silentAfterSelect = true;
    m_rig->emulator.setFaults(faults);

    const Run result = run({"erase", "--yes"});
    QCOMPARE(result.exitCode, exitCodeOf(ExitCode::TimedOut));
    QVERIFY2(result.err.contains("after the erase"), result.err.constData());
    QVERIFY(!result.out.contains("chip erased"));
    const QByteArray wire = m_rig->takeWire();
    // The selection sent after the erase is the question that the programmer has to answer. With
    // no answer to it the exit code is that of a time-out.
    QVERIFY(wire.startsWith("ERASECHIP\nDI "));
}

void TestCli::asksOnlyWhenStandardInputIsATerminal()
{
    // Standard error is a terminal, standard input a pipe with a yes waiting in it: the yes
    // was typed by nobody, and is not taken.
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_rig->files.path());
    process.setStandardErrorFile(QString::fromStdString(terminal->slavePath));
    giveDefaultStopSignals(process);
    process.start(cliProgram(), {"erase"});
    QVERIFY(process.waitForStarted());
    // The yes is put into the pipe and the pipe closed, so a program that did read it would find
    // both an answer and the end of the input, and would erase.
    process.write("y\n");
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(10000);
    QByteArray shown;
    char buffer[4096];
    ssize_t n = 0;
    // Reads what the program has shown once it has ended. The descriptor does not block, so the
    // loop ends when nothing is left.
    while ((n = ::read(terminal->master, buffer, sizeof buffer)) > 0)
        shown.append(buffer, n);
    ::close(terminal->master);
    ::close(terminal->slave);
    QVERIFY(finished);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(shown.contains("no terminal to ask on") && !shown.contains("[y/N]"),
             shown.constData());
    QVERIFY(bytesOf(m_rig->emulator.chip()) == sampleBytes());
    // The port was not even written to: the question whether there is somebody to ask comes before
    // any command to the programmer.
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestCli::portsListMayHaveSpaces()
{
    // The spaces around the path have to be removed, as no device has a name with them. The blank
    // first entry still takes a place, which makes the emulator the second port, COM2.
    m_environment.insert("GRABADOR_PORTS", "  , " + m_rig->portPath + " ");
    const Run result = run({"detect"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(QString::fromUtf8(result.out),
             QStringLiteral("device: %1 (COM2)\nidentification: PROM1 programmer emulator\n")
                 .arg(m_rig->portPath));
}

void TestCli::readsOnlyTheBanksItChecks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("given");     // [from, to) runs of the sample chip in in.hex,
                                               // counting from the range's start; none: no file
    QTest::addColumn<bool>("raw");             // in.hex holds the given bytes raw instead
    QTest::addColumn<QList<int>>("banksRead"); // in order
    QTest::addColumn<QString>("stdoutHas");    // in the text, when not empty
    QTest::addColumn<int>("exitCode");

    const QStringList verifyFile{"verify", "in.hex"};
    // A boot loader's HEX file: 7454 bytes, all of them in the last bank.
    QTest::newRow("verify a file whose data lies in one bank")
        << verifyFile << QList<int>{0x3E000, 0x3E000 + 7454} << false << QList<int>{15}
        << "banks read: 15 (1 of the 16 under the chip; the others hold none of the file's data)"
        << 0;
    QTest::newRow("verify a file with data in the first and the last bank")
        << verifyFile << QList<int>{0x10, 0x20, 0x3FFF0, 0x40000} << false << QList<int>{0, 15}
        << "banks read: 0, 15 (2 of the 16 under the chip" << 0;
    // The first run goes over the end of bank 1 at 0x8000 and needs banks 1 and 2. The single byte
    // at 0x20000 adds bank 8.
    QTest::newRow("verify a file with data across a bank's end")
        << verifyFile << QList<int>{0x7FF0, 0x8010, 0x20000, 0x20001} << false
        << QList<int>{1, 2, 8} << "banks read: 1, 2, 8 (3 of the 16" << 0;
    QTest::newRow("verify a raw chip")
        << QStringList{"verify", "--format", "bin", "in.hex"} << QList<int>{0, chipSize} << true
        << banksFromTo(0, 15) << "banks read: 0 to 15\n"
        << 0;
    QTest::newRow("verify a bank")
        << QStringList{"verify", "--bank", "3", "--format", "bin", "in.hex"}
        << QList<int>{0, bankSize} << true << QList<int>{3} << "banks read: 3\n"
        << 0;
    // The range bounds it: the offset moves the file's data, and only its banks are read.
    QTest::newRow("verify at an offset")
        << QStringList{"verify", "--offset", "0x3000", "in.hex"}
        << QList<int>{0, 0x10, 0x20000, 0x20010} << false << QList<int>{0, 8}
        << "banks read: 0, 8 (2 of the 9 under the range;" << 0;
    QTest::newRow("read a bank") << QStringList{"read", "--bank", "5", "-o", "out.bin"}
                                 << QList<int>{} << false << QList<int>{5} << "" << 0;
    // 0x20 bytes from 0x7FF0 are 16 in bank 1 and 16 in bank 2. The sample holds data there, so
    // the check ends with the code for a chip that is not blank.
    QTest::newRow("blank across a bank's end")
        << QStringList{"blank", "--offset", "0x7FF0", "--length", "0x20"} << QList<int>{} << false
        << QList<int>{1, 2} << "" << 1;
    QTest::newRow("blank the chip")
        << QStringList{"blank"} << QList<int>{} << false << banksFromTo(0, 15) << "" << 1;
    // A range write reads its banks first and again to check them.
    QTest::newRow("write a file with holes at an offset")
        << QStringList{"write", "--offset", "0x7FF0", "--yes", "in.hex"}
        << QList<int>{0, 0x10, 0x4000, 0x4020} << false << QList<int>{1, 2, 3, 1, 2, 3} << "" << 0;
    // The whole-chip write checks its erase by reading all of it back.
    QTest::newRow("write the chip from a file with data in one bank")
        << QStringList{"write", "--yes", "in.hex"} << QList<int>{0x3E000, 0x3E000 + 7454} << false
        << banksFromTo(0, 15) << "" << 0;
}

void TestCli::readsOnlyTheBanksItChecks()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, given);
    QFETCH(bool, raw);
    QFETCH(QList<int>, banksRead);
    QFETCH(QString, stdoutHas);
    QFETCH(int, exitCode);

    const qsizetype offsetAt = arguments.indexOf("--offset");
    // The base is worked out from the arguments: the number behind --offset, read as hex, or bank
    // 3, the one bank that the rows with a file name, or the start of the chip.
    const qint64 base = offsetAt >= 0                  ? arguments[offsetAt + 1].toInt(nullptr, 16)
                        : arguments.contains("--bank") ? 3 * bankSize
                                                       : 0;
    // The file holds what the chip holds where it gives anything; a write makes it the
    // chip's bits cleared, which any chip can take.
    const bool writes = arguments.first() == "write";
    const QByteArray sample = sampleBytes();
    SparseImage image(chipSize - base);
    for (qsizetype run = 0; run < given.size(); run += 2)
        for (int i = given[run]; i < given[run + 1]; ++i)
            image.set(i, static_cast<char>(sample[base + i] & (writes ? 0x0F : 0xFF)));
    // Cuts the image off behind its last given byte. The file then ends where its data ends, and a
    // raw one is exactly as long as the rows need.
    image.resize(image.extent());
    if (!given.isEmpty())
        QVERIFY(writeFile(file("in.hex"), raw ? image.filled('\xFF') : writeIntelHex(image)));

    const Run result = run(QStringList{"--json"} + arguments);
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    // The list is taken from the traffic and not from what the program says about itself. The
    // check after it holds the program's own list against the same expectation.
    QCOMPARE(banksReadOnTheWire(m_rig->takeWire()), banksRead);
    QList<int> reported;
    for (const QJsonValue bank :
         QJsonDocument::fromJson(result.out).object().value("banksRead").toArray())
        reported.append(bank.toInt(-1));
    QCOMPARE(reported, banksRead);
    QByteArray expected = sample;
    if (writes)
        for (const SparseImage::Run &data : image.runs())
            expected.replace(base + data.address, data.bytes.size(), data.bytes);
    // A write of the whole chip erases it, so what the file does not give ends up as 0xFF: the
    // image is filled and then lengthened to the chip's size.
    if (writes && !arguments.contains("--offset"))
        expected = image.filled('\xFF').leftJustified(chipSize, '\xFF');
    QVERIFY(bytesOf(m_rig->emulator.chip()) == expected);
    if (stdoutHas.isEmpty())
        return;
    // The text says the same, read by the same banks again.
    const Run text = run(arguments);
    // The rows with a text to look for are verifies that find no difference, so the second run has
    // to succeed whatever the column says for others.
    QVERIFY2(text.exitCode == 0, text.err.constData());
    QVERIFY2(text.out.contains(stdoutHas.toUtf8()), text.out.constData());
    QCOMPARE(banksReadOnTheWire(m_rig->takeWire()), banksRead);
}

void TestCli::mapShowsWhatTheChipHolds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input"); // written to the file the arguments name last
    QTest::addColumn<int>("strayWrite");   // a chip address every block written zeroes; -1: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("map");

    const QString chipTitle =
        QStringLiteral("map of the chip from 0x00000 to 0x3FFFF, a cell for every 256 bytes:");
    const QString header = QStringLiteral("bank  address");
    // Sixteen cells of 256 bytes are the 4 KiB of the boot block, at the end of a row of 64.
    const QString bootBlock = QString(48, '.') + QString(16, '#');

    // The file gives banks 0, 2, 5 and 15 and nothing else, with a byte of each of banks 0, 5
    // and 15 planted wrong: in cell 1 of bank 0, cell 1 of bank 5 (the file says erased where
    // the chip holds 0x00) and the last cell of bank 15.
    const QByteArray chip = mapChip();
    // Four of the sixteen banks are given, so 4 * 64 = 256 cells are compared and the other 768
    // stay empty. Of the 256, three differ, 78 hold data and 175 are erased.
    SparseImage file(chipSize);
    for (const int bank : {0, 2, 5, 15})
        for (int i = bank * bankSize; i < (bank + 1) * bankSize; ++i)
            file.set(i, chip[i]);
    // Address 0x123 is in cell 1, as 0x123 / 0x100 = 1. One flipped bit in one byte has to mark
    // the whole cell as differing, even though its other 255 bytes agree.
    file.set(0x123, static_cast<char>(chip[0x123] ^ 0x01));
    file.set(5 * bankSize + 300, '\xFF');
    file.set(0x3FF80, static_cast<char>(chip[0x3FF80] ^ 0x80));
    QStringList verified = chipMapRows({{0, "#X" + QString(62, '#')},
                                        {2, QString(64, '.')},
                                        {5, ".X" + QString(62, '.')},
                                        {15, QString(48, '.') + QString(15, '#') + "X"}},
                                       ' ');
    QTest::newRow("verify: data, erased banks, holes, planted differences")
        << QStringList{"verify", "--map", "in.hex"} << writeIntelHex(file) << -1
        << exitCodeOf(ExitCode::Differences)
        << (QStringList{chipTitle, header} + verified +
            QStringList{"[.] erased 175   [#] data 78   [X] differs 3   [ ] not compared 768"});

    const QStringList read =
        chipMapRows({{0, QString(64, '#')}, {5, ".#" + QString(62, '.')}, {15, bootBlock}}, '.');
    QTest::newRow("read the chip")
        << QStringList{"read", "--map", "-o", "out.bin"} << QByteArray() << -1 << 0
        << (QStringList{chipTitle, header} + read + QStringList{"[.] erased 943   [#] data 81"});

    // Bank 5 wants bit 0 of its byte at 300 set: the chip is read, erased and written back
    // whole, and the map is of the whole chip read back.
    QByteArray bank5(bankSize, '\xFF');
    bank5[300] = '\x01';
    QStringList rewritten =
        chipMapRows({{0, QString(64, '#')}, {5, ".#" + QString(62, '.')}, {15, bootBlock}}, '.');
    QTest::newRow("write a bank with --erase: the chip read back")
        << QStringList{"write", "--bank", "5", "--erase", "--yes", "--map", "in.bin"} << bank5 << -1
        << 0
        << (QStringList{chipTitle, header} + rewritten +
            QStringList{"[.] erased 943   [#] data 81   [X] differs 0"});

    // 1 KiB into erased bank 2, and a programmer that zeroes a byte in its cell 35 as well.
    QByteArray bank2(bankSize, '\xFF');
    bank2.replace(0, 1024, patternImage(2, 1024));
    QTest::newRow("write a bank, a stray write in its read-back")
        << QStringList{"write", "--bank", "2", "--yes", "--map", "in.bin"} << bank2
        << 2 * bankSize + 35 * 256 + 69 << exitCodeOf(ExitCode::Differences)
        << QStringList{"map of bank 2 from 0x08000 to 0x0BFFF, a cell for every 256 bytes:", header,
                       mapRow(2, "0x08000", "####" + QString(31, '.') + "X" + QString(28, '.')),
                       "[.] erased 59   [#] data 4   [X] differs 1"};

    // 32 bytes fit into one row with a cell for each of them. 16 lie before 0x3F000 and are
    // erased, and 16 belong to the boot block, where none of the first values is 0xFF.
    QTest::newRow("blank across the boot block's start: a cell for each byte")
        << QStringList{"blank", "--offset", "0x3EFF0", "--length", "0x20", "--map"} << QByteArray()
        << -1 << exitCodeOf(ExitCode::Differences)
        << QStringList{"map of the range from 0x3EFF0 to 0x3F00F, a cell for each byte:", header,
                       mapRow(15, "0x3EFF0", QString(16, '.') + QString(16, '#')),
                       "[.] erased 16   [#] data 16"};
}

void TestCli::mapShowsWhatTheChipHolds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, strayWrite);
    QFETCH(int, exitCode);
    QFETCH(QStringList, map);

    m_rig->emulator.setChip(vectorOf(mapChip()));
    if (strayWrite >= 0) {
        auto faults = quickFaults();
        faults.strayWriteAddress = strayWrite;
        m_rig->emulator.setFaults(faults);
    }
    // The file's name is the last argument in each row that has an input, so one line serves
    // in.bin and in.hex alike.
    if (!input.isEmpty())
        QVERIFY(writeFile(file(arguments.last()), input));
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    // The whole map is compared, from the title to the legend, so the counts in the legend are
    // checked along with the cells.
    QCOMPARE(mapIn(result.out), map);
    // The map comes with the results, and fits 80 columns.
    QVERIFY(!result.err.contains("map of"));
    for (const QString &line : map)
        QVERIFY2(line.size() < 80, qPrintable(line));
    // The chip holds what the map says of the write.
    if (strayWrite >= 0) {
        // For the row with the stray write the map alone would not prove the fault was real, so
        // the chip is compared too: the new bank with a single zero in it.
        QByteArray expected = withBank(mapChip(), 2, input);
        expected[strayWrite] = '\0';
        QVERIFY(bytesOf(m_rig->emulator.chip()) == expected);
    } else if (arguments.first() == "write") {
        QByteArray expected = mapChip();
        expected[5 * bankSize + 300] = '\x01';
        QVERIFY(bytesOf(m_rig->emulator.chip()) == expected);
    }
}

void TestCli::mapIsColouredOnlyOnATerminal_data()
{
    QTest::addColumn<QStringList>("options");     // before the command
    // The settings are made on top of the environment the test runs in, which may have TERM or
    // NO_COLOR itself. A row that depends on one being absent therefore removes it and does not
    // just leave it out.
    QTest::addColumn<QStringList>("environment"); // NAME=value, or -NAME: unset
    QTest::addColumn<bool>("coloured");

    QTest::newRow("a terminal") << QStringList{} << QStringList{"TERM=xterm-256color", "-NO_COLOR"}
                                << true;
    QTest::newRow("NO_COLOR empty counts as unset")
        << QStringList{} << QStringList{"TERM=xterm", "NO_COLOR="} << true;
    QTest::newRow("NO_COLOR") << QStringList{} << QStringList{"TERM=xterm", "NO_COLOR=1"} << false;
    QTest::newRow("TERM=dumb") << QStringList{} << QStringList{"TERM=dumb", "-NO_COLOR"} << false;
    QTest::newRow("no TERM") << QStringList{} << QStringList{"-TERM", "-NO_COLOR"} << false;
    // The map is still printed with --quiet, as it was asked for with --map, but without colours.
    QTest::newRow("--quiet") << QStringList{"--quiet"} << QStringList{"TERM=xterm", "-NO_COLOR"}
                             << false;
}

void TestCli::mapIsColouredOnlyOnATerminal()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, environment);
    QFETCH(bool, coloured);

    // Bank 5 as the file has it: erased but for the chip's byte at 300 and a byte at 1000 the
    // chip does not hold.
    m_rig->emulator.setChip(vectorOf(mapChip()));
    // Byte 300 agrees with the chip, in cell 1. Byte 1000 is 0x00 in the file and 0xFF in the
    // chip, in cell 1000 / 256 = 3. The row is therefore ".#.X" and then 60 erased cells, which
    // uses each of the three colours.
    QByteArray bank(bankSize, '\xFF');
    bank[300] = '\x00';
    bank[1000] = '\x00';
    QVERIFY(writeFile(file("in.bin"), bank));
    QProcessEnvironment variables = m_environment;
    // A leading minus removes the variable, anything else is split at its first equals sign.
    // "NO_COLOR=" sets it to an empty string, which is a case of its own and differs from removing
    // it.
    for (const QString &setting : environment) {
        if (setting.startsWith('-'))
            variables.remove(setting.mid(1));
        else
            variables.insert(setting.section('=', 0, 0), setting.section('=', 1));
    }

    // Standard output on a terminal.
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);
    QProcess process;
    process.setProcessEnvironment(variables);
    process.setWorkingDirectory(m_rig->files.path());
    // Standard input is the null device and standard error stays a pipe, so standard output is the
    // one stream on a terminal and has to be the one the colours depend on.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QString::fromStdString(terminal->slavePath));
    giveDefaultStopSignals(process);
    process.start(cliProgram(), options + QStringList{"verify", "--bank", "5", "--map", "in.bin"});
    QVERIFY(process.waitForStarted());
    QByteArray shown;
    QVERIFY(finishOnTerminal(process, terminal->master, shown));
    ::close(terminal->master);
    ::close(terminal->slave);
    QCOMPARE(process.exitCode(), 1);

    const QString grey = "\x1b[90m", green = "\x1b[32m", red = "\x1b[1;97;41m", reset = "\x1b[0m";
    // Neighbouring cells of one state share a single pair of escapes: the 60 erased cells at the
    // end are one group and not 60. In the legend the colour goes around the character alone,
    // inside its brackets.
    const QStringList expected =
        coloured
            ? QStringList{mapRow(5, "0x14000",
                                 grey + "." + reset + green + "#" + reset + grey + "." + reset +
                                     red + "X" + reset + grey + QString(60, '.') + reset),
                          "[" + grey + "." + reset + "] erased 62   [" + green + "#" + reset +
                              "] data 1   [" + red + "X" + reset + "] differs 1"}
            : QStringList{mapRow(5, "0x14000", ".#.X" + QString(60, '.')),
                          "[.] erased 62   [#] data 1   [X] differs 1"};
    const QStringList map = mapIn(shown);
    // The first two lines, the title and the header, are left out here. The title is compared
    // separately, and it has no escapes in it.
    QCOMPARE(map.mid(2), expected);
    QCOMPARE(map.value(0),
             QStringLiteral("map of bank 5 from 0x14000 to 0x17FFF, a cell for every 256 bytes:"));
    // No escape outside the cells.
    QCOMPARE(shown.contains('\x1b'), coloured);
    // The row has five groups and the legend three, and each opens with one escape and closes with
    // another: 8 * 2 = 16.
    QCOMPARE(shown.count('\x1b'), coloured ? 16 : 0);
}

void TestCli::jsonMapAgreesWithTheText()
{
    // The chip against a file that gives two banks, one byte of them wrong.
    m_rig->emulator.setChip(vectorOf(mapChip()));
    // Banks 0 and 14 are given, so 14 banks or 896 cells are not compared. Bank 14 is erased in
    // the chip, and the one byte the file has as 0x00 there makes the difference.
    SparseImage image(chipSize);
    for (const int bank : {0, 14})
        for (int i = bank * bankSize; i < (bank + 1) * bankSize; ++i)
            image.set(i, mapChip()[i]);
    image.set(14 * bankSize + 5000, '\x00');
    QVERIFY(writeFile(file("in.s28"), writeSRecord(image)));
    const Run text = run({"verify", "--map", "in.s28"});
    const Run json = run({"--json", "verify", "--map", "in.s28"});
    QCOMPARE(text.exitCode, exitCodeOf(ExitCode::Differences));
    QCOMPARE(json.exitCode, exitCodeOf(ExitCode::Differences));
    const QJsonObject map = QJsonDocument::fromJson(json.out).object().value("map").toObject();
    // The start of the chip is 0, which is also what a missing number would give, hence the
    // default of -1.
    QCOMPARE(map.value("base").toInt(-1), 0);
    QCOMPARE(map.value("length").toInt(), chipSize);
    QCOMPARE(map.value("cellSize").toInt(), 256);
    QCOMPARE(map.value("cellsPerRow").toInt(), 64);
    QVERIFY(map.value("compared").toBool());
    const QJsonArray cells = map.value("cells").toArray();
    QCOMPARE(cells.size(), 1024);
    // Byte 5000 of bank 14 is in cell 5000 / 256 = 19 of its row, and the cells of the fourteen
    // rows before it come first.
    QCOMPARE(cells.at(14 * 64 + 19).toString(), QStringLiteral("differs"));

    // Each cell's state in the JSON is its character in the text, row by row.
    const QHash<QString, QChar> characters{
        {"erased", '.'}, {"data", '#'}, {"differs", 'X'}, {"not-compared", ' '}};
    const QStringList lines = mapIn(text.out);
    // A title, a header, sixteen rows and the legend. The rows are then found at 2 + row, and
    // their cells behind the 15 characters that mapRow() puts before them.
    QCOMPARE(lines.size(), 2 + 16 + 1);
    QHash<QString, int> counted;
    for (int row = 0; row < 16; ++row) {
        QString drawn;
        for (int i = 0; i < 64; ++i) {
            const QString state = cells.at(row * 64 + i).toString();
            QVERIFY2(characters.contains(state), qPrintable(state));
            drawn += characters.value(state);
            // Counts the states from the cells themselves, so the totals in the JSON and the
            // legend are held against the map and not against each other.
            ++counted[state];
        }
        QCOMPARE(lines[2 + row].mid(15), drawn);
    }
    const QJsonObject counts = map.value("counts").toObject();
    for (const QString &state : characters.keys())
        QCOMPARE(counts.value(state).toInt(-1), counted.value(state));
    QCOMPARE(lines.last(), QStringLiteral("[.] erased %1   [#] data %2   [X] differs 1   [ ] not "
                                          "compared 896")
                               .arg(counted["erased"])
                               .arg(counted["data"]));
    QCOMPARE(counted["differs"], 1);
}

void TestCli::mapOfAReadToStandardOutputGoesToStandardError()
{
    m_rig->emulator.setChip(vectorOf(mapChip()));
    const Run read = run({"read", "--bank", "5", "--map", "-o", "-"});
    QCOMPARE(read.exitCode, 0);
    // The image alone on standard output; the map with the report.
    QVERIFY(read.out == mapChip().mid(5 * bankSize, bankSize));
    // The row is the third line of the map, after the title and the header. value() gives an empty
    // string when there is no map, so its absence fails the comparison without reading past the
    // end.
    QCOMPARE(mapIn(read.err).value(2), mapRow(5, "0x14000", ".#" + QString(62, '.')));
}

// Makes a main() with a QCoreApplication and no window system. The built program has to be called
// tst_cli, as the messages about a port in use are expected to give that name for this process.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
