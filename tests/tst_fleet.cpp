// grabador-cli on several programmers at once, as a user runs it: the built program against
// emulated programmers on pseudo-terminals of their own. Checks the chips' bytes, the files,
// the exit codes, the summary, the log and what each emulator received.
#include "cli_runner.h"
#include "emulated_link.h"
#include "image_file.h"
#include "range_work.h"
#include "serial_devices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The messages expected below fix both sizes in numbers: a whole write reports 262144 bytes and a
// bank read 16384. A chip is therefore 16 banks, and bank n starts at n * bankSize, so bank 3
// covers bytes 49152 to 65535.
constexpr int chipSize = protocol::chipSize;
constexpr int bankSize = protocol::bankSize;
// Held as qint64 milliseconds so that it compares directly with a run's elapsedMs. It is the
// yardstick for list: with a silent port the run may take a little longer than this, and when all
// ports answer it must stay below it.
constexpr qint64 identificationWaitMs = Grabador::identificationWait.count();

// Padding to eight digits keeps leading zeros, so 0x1A2B becomes "0x00001A2B", as the summary and
// the log must show it. The prefix is joined after toUpper() has run on the digits, which keeps
// its x in lower case.
QString hex32(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

// The 8-bit checksum as the command line shows it: "90 (0x5A)".
QString checksumOf(const QByteArray &bytes)
{
    // A quint8 holds 0 to 255, so two hex digits are enough; a sum of 10 is shown as "10 (0x0A)",
    // the zero coming from the padding.
    const quint8 sum = imageChecksum(bytes);
    return QStringLiteral("%1 (0x%2)")
        .arg(sum)
        .arg(QString::number(sum, 16).toUpper().rightJustified(2, '0'));
}

// The process of grabador-cli working for its parent on device; 0 while there is none.
pid_t childFor(const QString &device)
{
    // Looks through the command lines of the running processes, as the parent is not asked for its
    // children's numbers. It is a snapshot: a child that has not started yet is missed, so a
    // caller first waits for a sign that the child is at work.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : entries) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // /proc also has folders that are not processes, and a process may end between the listing
        // and this open. Neither has a command line to read, so both are passed over.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with NUL bytes. Comparing whole arguments keeps a
        // path ending in prog-1 from matching one ending in prog-10.
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        // The parent was given the same device path, so the path alone could find the parent; the
        // flag is what tells the child apart. The path has to be spelled as the child received it,
        // since no link is resolved here.
        if (arguments.contains("--report-to-parent") && arguments.contains(device.toUtf8()))
            return static_cast<pid_t>(pid.toInt());
    }
    return 0;
}

// One CSV line's fields: quoted ones unquoted, their doubled quotes single.
QStringList csvFields(const QString &line)
{
    // Starting with one empty field means last() has something to append to from the first
    // character on, and an empty line gives one empty field rather than none.
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // This case must come before the plain quote below, which would otherwise end the quoted
        // part at the first of two quotes. The line "a""b",c gives the fields a"b and c; the extra
        // step of i skips the second quote of the pair.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.last() += c;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            // A comma splits only outside quotes, so "in,1.bin" in quotes stays one field. A comma
            // at the very end of the line leaves an empty last field, which keeps the column count
            // right.
            fields.append(QString());
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

// Whether process pid has the device path leads to open.
bool holdsOpen(qint64 pid, const QString &path)
{
    // The entries in /proc/<pid>/fd point to the device itself, so a symlink given as path has to
    // be resolved before the comparison below can match.
    const QString device = resolveDevice(path);
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed because QDir otherwise leaves out entries that lead to neither a
    // regular file nor a folder, and a terminal is such an entry.
    const QStringList entries =
        fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : entries)
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device)
            return true;
    // This is also the answer when the process has ended or its folder cannot be read, as the
    // listing is then empty. A caller that polls simply goes on until its own time limit.
    return false;
}

// The summary row of a port: its cells.
QStringList summaryRow(const QString &out, const QString &port)
{
    // The space after the port keeps prog-1 from matching prog-10, and the "[prog-1]" message
    // lines do not match because of their bracket. Cells are split at two or more spaces, so
    // "stopped (SIGTERM)" stays one cell. The first matching row wins: after several rounds the
    // caller must cut the text down to the last summary first.
    for (const QString &line : out.split('\n'))
        if (line.startsWith(port + ' '))
            return line.split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
    // Without a row the callers' value(n) gives an empty string and mid() an empty list, so a
    // missing row shows up as a failed comparison and not as an index out of range.
    return {};
}

} // namespace

// Each test gets fresh folders and a fresh environment from init(), starts its emulated
// programmers, then runs the real grabador-cli as a separate process. The emulators live in this
// process, so a test can read their wire log and chip, change their faults or pull the cable while
// the program runs. The order matters: the environment and the faults are set before the
// CliProcess is made, and finish() comes before the checks of its exit code.
class TestFleet : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and once more for each data
    // row, so no row sees the folders, ports or environment of the one before.
    void init();
    void cleanup();

    // Qt Test finds the rows of a test by name: the slot called like the test with _data added
    // runs first and fills the table that the test reads with QFETCH. Renaming one of the two
    // without the other breaks the pair.
    void oneFaultAmongThree_data();
    void oneFaultAmongThree();
    void readWritesOneFileEach_data();
    void readWritesOneFileEach();
    void aHeldPortIsRefused_data();
    void aHeldPortIsRefused();
    void listShowsEveryDevice_data();
    void listShowsEveryDevice();
    void allTakesTheAnsweringPorts();
    void repeatCountsRoundsAndLogsEach();
    void aStopSignalStopsEveryChild();
    void jsonGivesEachProgrammersResult();
    void aCrashedChildLeavesTheOthersAlone_data();
    void aCrashedChildLeavesTheOthersAlone();
    void aStoppedRoundsLineSaysTheExitCode();
    void aTerminalShowsOneProgressLineEach();
    void aFileNamedLikeAnOptionReachesEveryChild();
    void aReplugBetweenRoundsIsFollowed();
    void linesAndFilesGoByTheGivenNames_data();
    void linesAndFilesGoByTheGivenNames();
    void aLogThatCannotTakeRowsIsRefusedAtOnce_data();
    void aLogThatCannotTakeRowsIsRefusedAtOnce();
    void aBadFileIsRefusedOnceBeforeAnyPort_data();
    void aBadFileIsRefusedOnceBeforeAnyPort();
    void aRangeWriteLogsTheRangesCrcEachRound();
    void theLogKeepsWholeCrcsAndEveryRun();
    void listStoppedBySignalSaysSoInJson();
    void aDeviceMappedTwiceIsSearchedOnce_data();
    void aDeviceMappedTwiceIsSearchedOnce();
    void eachMapComesUnderItsPort();

private:
    // Programmers, each on its own pty behind a symlink prog-n, chip n holding
    // sampleChip(100 * (n + 1)).
    void startProgrammers(int count);
    // Asked from the emulator on each call, since a replug gives the programmer another device. A
    // test that needs the path from before a replug has to keep a copy.
    QString device(int n) const { return QString::fromStdString(emulator(n).devicePath()); }
    // The name every line of programmer n starts with: its link's, which the user gave.
    QString port(int n) const { return QStringLiteral("prog-%1").arg(n); }
    // This only builds the name. The link behind it exists once fakeDeviceNames() has run, and it
    // must be spelled exactly as that method makes it.
    QString byId(int n) const
    {
        return m_roots->filePath(
            QStringLiteral("dev/serial/by-id/usb-Grabador_Programmer_%1-if00-port0").arg(n));
    }
    // n counts from 0 and must be below the number given to startProgrammers(); the index is not
    // checked.
    ProgrammerEmulator &emulator(int n) const { return m_programmers[n]->emulator; }
    // The full path of a name that grabador-cli, running in the same folder, is given bare:
    // file("in.bin") here is "in.bin" on its command line.
    QString file(const QString &name) const { return m_files->filePath(name); }
    QStringList portArguments() const;
    // Kills programmer n's process with SIGKILL once its first block is on the wire.
    bool killChildOnceWriting(CliProcess &cli, int n);
    // Typed is for the runs with --repeat, where the test types a line end to start the next round
    // and q to end the run.
    enum class Input
    {
        None,
        Typed, // the test types what grabador-cli reads
    };
    // grabador-cli in the test's folder, with its environment.
    CliSetup setup(Input input = Input::None) const
    {
        // The environment is copied into the result, so a change to m_environment after the
        // process was made does not reach it. Tests that set GRABADOR_PORTS do so first.
        CliSetup setup;
        setup.environment = m_environment;
        setup.workingDirectory = m_files->path();
        setup.typedInput = input == Input::Typed;
        return setup;
    }
    // Fake by-id and by-path names for the devices under a /dev of the test's own, and a
    // sysfs where programmer 0 is a USB adapter.
    void fakeDeviceNames();

    // Held by pointer so that a programmer stays at its address while the vector grows; references
    // such as the one from emulator() remain valid.
    std::vector<std::unique_ptr<EmulatedLink>> m_programmers;
    // The working folder of grabador-cli and its TMPDIR as well, so listing it shows whatever a
    // run left behind. The fake /dev and /sys are kept in m_roots, apart from it, and do not
    // disturb such a listing.
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QTemporaryDir> m_roots;
    QProcessEnvironment m_environment;
    // Pseudo-terminals on which no programmer answers. open() hands back the path of a new one,
    // and the tests take an empty path as a failure to get it.
    SilentPorts m_silentPorts;
};

void TestFleet::init()
{
    // Replacing the pointers deletes the folders of the previous test with all that its runs
    // wrote, so a log.csv there cannot gain rows from two tests.
    m_files = std::make_unique<QTemporaryDir>();
    m_roots = std::make_unique<QTemporaryDir>();
    m_environment = QProcessEnvironment::systemEnvironment();
    // Temporary files of the parent and of the children that inherit its environment go into the
    // test's folder and vanish with it.
    m_environment.insert("TMPDIR", m_files->path());
    // No real device gets in: the port map is the test's.
    m_environment.insert("GRABADOR_PORTS", "");
    // Only the names are set here; neither folder exists until fakeDeviceNames() makes it. Tests
    // that do not call it run without by-id names and without USB data.
    m_environment.insert("GRABADOR_DEV_ROOT", m_roots->filePath("dev"));
    m_environment.insert("GRABADOR_SYSFS_ROOT", m_roots->filePath("sys"));
}

void TestFleet::cleanup()
{
    // Runs after a failed test too, since a failed check only returns from the test function.
    // Processes held in a test's local variables are gone by then, so the terminals are taken away
    // after their users.
    m_programmers.clear();
    m_silentPorts.clear();
}

void TestFleet::startProgrammers(int count)
{
    for (int n = 0; n < count; ++n) {
        // Each EmulatedLink has a folder of its own, and the links in them differ by number:
        // prog-0, prog-1 and so on. That number is what the output is searched for, so the links
        // must not share a name here.
        auto programmer = std::make_unique<EmulatedLink>();
        programmer->emulator.setFaults(quickFaults());
        // Set before replug(), which also makes the first connection here: portPath is the link
        // that is to lead to the device, whichever device that is at the time.
        programmer->portPath = programmer->folder.filePath(QStringLiteral("prog-%1").arg(n));
        REQUIRE_PTY(programmer->replug());
        // Seeds 100, 200 and 300 give the programmers different contents, so a result or a file
        // that ends up under the wrong port is noticed.
        programmer->emulator.setChip(sampleChip(100 * (n + 1)));
        m_programmers.push_back(std::move(programmer));
    }
}

QStringList TestFleet::portArguments() const
{
    // The order of the --port pairs is the order of the programmers, and the tests rely on it:
    // entry n of the JSON array and the log rows of a round are expected in the same order.
    QStringList arguments;
    for (const auto &programmer : m_programmers)
        arguments << "--port" << programmer->portPath;
    return arguments;
}

// Call it after startProgrammers(), as it makes names for the programmers that exist then. The
// links lead to the devices of that moment and do not follow a later replug.
void TestFleet::fakeDeviceNames()
{
    QDir dev(m_roots->filePath("dev"));
    QVERIFY(dev.mkpath("serial/by-id") && dev.mkpath("serial/by-path"));
    for (int n = 0; n < static_cast<int>(m_programmers.size()); ++n) {
        QVERIFY(QFile::link(
            device(n),
            dev.filePath(
                QStringLiteral("serial/by-id/usb-Grabador_Programmer_%1-if00-port0").arg(n))));
        // The by-path names count from 1 while the by-id names count from 0: programmer 1 is
        // "usb-Grabador_Programmer_1" in one folder and "usb-0:2:1.0" in the other.
        QVERIFY(QFile::link(
            device(n),
            dev.filePath(
                QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(n + 1))));
    }
    // Programmer 0 as the kernel shows a USB serial adapter: the tty's device is the
    // adapter's port, two folders below the USB device with its identity.
    QDir sys(m_roots->filePath("sys"));
    const QString usbDevice = QStringLiteral("devices/pci0000:00/usb1/1-1");
    const QString adapterPort = usbDevice + QStringLiteral("/1-1:1.0/ttyUSB0");
    // The entry under class/tty is named after the last part of the device path, so a terminal
    // /dev/pts/5 gets the folder class/tty/5. Both folders must be there before the files and the
    // link below can be made in them.
    QVERIFY(sys.mkpath(adapterPort) && sys.mkpath("class/tty/" + QFileInfo(device(0)).fileName()));
    // The identity goes into the folder of the USB device, not into that of the port, so list
    // finds it only by climbing from the tty. Each value ends with a line feed, as sysfs files do.
    for (const auto &[name, value] :
         {std::pair{"idVendor", "0403"}, std::pair{"idProduct", "6001"},
          std::pair{"serial", "A9GRAB01"}, std::pair{"product", "FT232R USB UART"},
          std::pair{"manufacturer", "FTDI"}})
        QVERIFY(writeFile(sys.filePath(usbDevice + '/' + name), QByteArray(value) + '\n'));
    QVERIFY(QFile::link(sys.filePath(adapterPort),
                        sys.filePath("class/tty/" + QFileInfo(device(0)).fileName() + "/device")));
}

// The two rows differ in how programmer 1 fails, and the exit code has to tell which: a link that
// goes quiet is a time-out, a device that disappears is a missing programmer.
void TestFleet::oneFaultAmongThree_data()
{
    QTest::addColumn<bool>("unplug"); // else the acknowledgements stop
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");

    QTest::newRow("no acknowledgements after 40 blocks")
        << false << exitCodeOf(ExitCode::TimedOut) << "time-out";
    QTest::newRow("unplugged while writing")
        << true << exitCodeOf(ExitCode::NoProgrammer) << "no link";
}

void TestFleet::oneFaultAmongThree()
{
    QFETCH(bool, unplug);
    QFETCH(int, exitCode);
    QFETCH(QString, result);

    startProgrammers(3);
    auto faults = quickFaults();
    if (unplug)
        faults.paced = true; // so the cable is pulled inside the transfer
    else
        faults.ackStopsAfterBlocks = 40;
    // Faults are set before the process starts, and on programmer 1 alone; programmers 0 and 2
    // keep the quick ones from startProgrammers().
    emulator(1).setFaults(faults);
    const QByteArray image = bytesOf(sampleChip(7));
    // Seed 7 is none of the chips' own seeds, so a chip that holds this image afterwards was
    // really written.
    QVERIFY(writeFile(file("in.bin"), image));

    CliProcess cli(setup(), portArguments() << "write"
                                            << "--yes"
                                            << "in.bin");
    if (unplug) {
        // Pulled before the first block, the cable would test a failed start and not a broken
        // transfer. The wire log is read while the child is still writing.
        QVERIFY(cli.waitUntil(
            [&] { return QByteArray::fromStdString(emulator(1).wireLog()).contains("X \n"); }));
        m_programmers[1]->unplug();
    }
    // Two of the three succeeded, yet the run ends with the code of the one that failed: a script
    // must not take a partial success for a whole one.
    QCOMPARE(cli.finish(), exitCode);

    // The others wrote their chips whole, whatever happened beside them.
    for (const int n : {0, 2}) {
        QVERIFY2(bytesOf(emulator(n).chip()) == image, qPrintable(port(n)));
        QVERIFY2(cli.out.contains(
                     QStringLiteral("[%1] written and verified: 262144 bytes").arg(port(n))),
                 qPrintable(cli.out));
        const QString checksum = checksumOf(image);
        // The first five cells are port, result, CRC-32 and two checksums. After a good write both
        // checksums equal that of the image, which is why the same text is expected twice.
        QCOMPARE(summaryRow(cli.out, port(n)).mid(0, 5),
                 (QStringList{port(n), "ok", hex32(crc32(image)), checksum, checksum}));
    }
    // The transfer was cut short, so the chip must not hold the whole image; if it did, the fault
    // would have come too late to test anything.
    QVERIFY(bytesOf(emulator(1).chip()) != image);
    const QStringList faulty = summaryRow(cli.out, port(1));
    QCOMPARE(faulty.value(1), result);
    QCOMPARE(faulty.value(2), QStringLiteral("-")); // no chip read back
    // Its messages come after its port, the others have none.
    QVERIFY2(cli.err.contains(QStringLiteral("[%1] the ").arg(port(1))), qPrintable(cli.err));
    QVERIFY(!cli.err.contains(QStringLiteral("[%1]").arg(port(0))));
    QVERIFY(!cli.err.contains(QStringLiteral("[%1]").arg(port(2))));
    // Every line of output is a programmer's or the summary's.
    for (const QString &line : cli.out.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith('[') || line.startsWith("port ") || line.startsWith("prog-"),
                 qPrintable(line));
}

// With two programmers, a plain name would have both reads write to one file. That is refused, and
// a name with {port} is accepted since it comes out different for each.
void TestFleet::readWritesOneFileEach_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("one name for all: refused") << "chip.bin" << exitCodeOf(ExitCode::Refused);
    QTest::newRow("a name with {port}") << "chip-{port}.bin" << 0;
}

void TestFleet::readWritesOneFileEach()
{
    QFETCH(QString, output);
    QFETCH(int, exitCode);

    startProgrammers(2);
    CliProcess cli(setup(), portArguments() << "read"
                                            << "-o" << output);
    QCOMPARE(cli.finish(), exitCode);
    if (exitCode != 0) {
        QVERIFY2(cli.err.contains("{port}"), qPrintable(cli.err));
        // An empty listing shows that the refusal came before any output file was made, not even
        // an empty or temporary one, as TMPDIR is this folder too.
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files), QStringList());
        for (int n = 0; n < 2; ++n)
            QCOMPARE(emulator(n).connections(), 0);
        return;
    }
    for (int n = 0; n < 2; ++n) {
        // replace() changes the string it is called on, so each turn starts from a copy that still
        // has {port} in it. For programmer 0, "chip-{port}.bin" becomes "chip-prog-0.bin".
        const QString name = QString(output).replace("{port}", port(n));
        QVERIFY2(readFile(file(name)) == bytesOf(sampleChip(100 * (n + 1))), qPrintable(name));
    }
}

void TestFleet::aHeldPortIsRefused_data()
{
    QTest::addColumn<bool>("heldByTheCli"); // else by the window's link, in this process

    QTest::newRow("held by another grabador-cli") << true;
    QTest::newRow("held by the window's link") << false;
}

// Someone holds the port, then a second grabador-cli tries to erase the chip through it. An erase
// is the telling command here: had it got through, the comparison with the bytes taken at the
// start would fail.
void TestFleet::aHeldPortIsRefused()
{
    QFETCH(bool, heldByTheCli);

    startProgrammers(1);
    EmulatedLink &rig = *m_programmers[0];
    const QByteArray chip = bytesOf(rig.emulator.chip());
    std::unique_ptr<CliProcess> holder;
    qint64 holderPid = QCoreApplication::applicationPid();
    if (heldByTheCli) {
        // A paced read lasts more than a second: the port is held all that time.
        auto faults = quickFaults();
        faults.paced = true;
        rig.emulator.setFaults(faults);
        // A single bank is read so that the holder ends by itself in reasonable time; its output
        // file is checked at the end to show that the intruders did not disturb the transfer.
        holder = std::make_unique<CliProcess>(
            setup(), QStringList{"--port", rig.portPath, "read", "--bank", "2", "-o", "held.bin"});
        holderPid = holder->pid();
        // Traffic on the wire proves that the holder has the port open. Without this wait the
        // second process might come first and get the port itself.
        QVERIFY(waitFor([&] { return rig.takeWire().contains("L \n"); }));
    } else {
        // The port map has this one entry, so the link's port number 1 is the programmer. Here the
        // holder is the test process, whose number holderPid has held since its declaration.
        rig.link = std::make_unique<Grabador>(PortMap({rig.portPath}));
        QVERIFY(openAndIdentify(*rig.link));
        rig.takeWire();
    }
    // The count before the second process starts. The same check after it shows whether the device
    // was opened once more.
    QCOMPARE(rig.emulator.connections(), 1);

    // The device itself, not the symlink the holder opened: the same port by another name.
    CliProcess second(setup(), {"--port", device(0), "erase", "--yes"});
    QCOMPARE(second.finish(), exitCodeOf(ExitCode::NoProgrammer));
    // Well below the identification wait, so the refusal did not come from listening to the port
    // and giving up.
    QVERIFY2(second.elapsedMs < 1000, QByteArray::number(second.elapsedMs));
    // The message must name the device as it was given to the second process, followed by the
    // process number of the holder, so that the user knows what to close.
    QVERIFY2(
        second.err.contains(
            QStringLiteral("%1 is in use by another program (%2 (").arg(device(0)).arg(holderPid)),
        qPrintable(second.err));
    // Nothing reached the programmer, and its port was not opened anew.
    QVERIFY(!QByteArray::fromStdString(rig.emulator.wireLog()).contains("ERASECHIP"));
    QCOMPARE(rig.emulator.connections(), 1);

    if (heldByTheCli) {
        // Nor can the window's link have it.
        Grabador window(PortMap({device(0)}));
        // This has to happen before holder->finish(): once the holder has ended the port is free,
        // and opening it would rightly succeed.
        QVERIFY(window.open(1, std::chrono::milliseconds(100)) != ChipError::None);
        QVERIFY(!window.MSComm1.PortOpen());
        QCOMPARE(holder->finish(), 0);
        // Bank 2 is bytes 32768 to 49151 of the chip.
        QVERIFY(readFile(file("held.bin")) == chip.mid(2 * bankSize, bankSize));
    }
    QVERIFY(bytesOf(rig.emulator.chip()) == chip);
}

void TestFleet::listShowsEveryDevice_data()
{
    QTest::addColumn<bool>("json");

    QTest::newRow("text, a silent port among them") << false;
    QTest::newRow("json") << true;
}

void TestFleet::listShowsEveryDevice()
{
    QFETCH(bool, json);

    startProgrammers(2);
    fakeDeviceNames();
    QStringList ports{m_programmers[0]->portPath};
    if (!json) {
        // Put between the two programmers, so the silent port becomes COM2 and programmer 1 COM3
        // in the text row. In the JSON row there is no silent port and programmer 1 is COM2.
        ports.append(m_silentPorts.open());
        REQUIRE_PTY(!ports.last().isEmpty());
    }
    ports.append(m_programmers[1]->portPath);
    // The place in this comma-separated list decides the COM number, starting at 1. It must be set
    // before the process is made.
    m_environment.insert("GRABADOR_PORTS", ports.join(','));

    CliProcess cli(setup(), json ? QStringList{"list", "--json"} : QStringList{"list"});
    QCOMPARE(cli.finish(), 0);
    const QString byId0 =
        m_roots->filePath("dev/serial/by-id/usb-Grabador_Programmer_0-if00-port0");
    const QString byPath1 =
        m_roots->filePath("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    if (json) {
        const QJsonObject listed = QJsonDocument::fromJson(cli.out.toUtf8()).object();
        QCOMPARE(listed["command"].toString(), QStringLiteral("list"));
        const QJsonArray devices = listed["devices"].toArray();
        QCOMPARE(devices.size(), 2);
        const QJsonObject first = devices[0].toObject();
        QCOMPARE(first["device"].toString(), device(0));
        QCOMPARE(first["name"].toString(), m_programmers[0]->portPath);
        // byId is an array, as a device can have several such names. The name under the test's own
        // /dev is expected, which shows that GRABADOR_DEV_ROOT was followed.
        QCOMPARE(first["byId"].toArray().first().toString(), byId0);
        QCOMPARE(first["com"].toInt(), 1);
        QCOMPARE(first["vendorId"].toString(), QStringLiteral("0403"));
        QCOMPARE(first["serialNumber"].toString(), QStringLiteral("A9GRAB01"));
        QCOMPARE(first["identification"].toString(), QStringLiteral("PROM1 programmer emulator"));
        const QJsonObject second = devices[1].toObject();
        QCOMPARE(second["byPath"].toArray().first().toString(), byPath1);
        QCOMPARE(second["com"].toInt(), 2);
        // fakeDeviceNames() gives a USB identity to programmer 0 alone. For a device without one
        // the key is left out altogether, not given empty.
        QVERIFY(!second.contains("vendorId"));
        QVERIFY(second["programmer"].toBool());
        // Every programmer answered: no waiting out the full time.
        QVERIFY2(cli.elapsedMs < identificationWaitMs, QByteArray::number(cli.elapsedMs));
    } else {
        // The names the port map gives, each with the device it leads to.
        QVERIFY2(cli.out.contains(QStringLiteral("%1  COM1  programmer: PROM1 programmer "
                                                 "emulator\n    device:  %2\n    by-id:   %3\n")
                                      .arg(m_programmers[0]->portPath, device(0), byId0)),
                 qPrintable(cli.out));
        QVERIFY2(cli.out.contains("    USB:     0403:6001, serial A9GRAB01, \"FT232R USB UART\", "
                                  "FTDI\n"),
                 qPrintable(cli.out));
        // A port that stays silent is reported with the time waited and does not make list fail:
        // the exit code above is 0 in both rows.
        QVERIFY(cli.out.contains(QStringLiteral("%1  COM2  no programmer answered within 3000 ms")
                                     .arg(resolveDevice(ports[1]))));
        QVERIFY(cli.out.contains(QStringLiteral("%1  COM3  programmer: PROM1 programmer "
                                                "emulator\n    device:  %2\n")
                                     .arg(m_programmers[1]->portPath, device(1))));
        QVERIFY(cli.out.contains(QStringLiteral("    by-path: %1\n").arg(byPath1)));
        // All listened to at once: the silent port's wait, once.
        QVERIFY2(cli.elapsedMs < identificationWaitMs + 1500, QByteArray::number(cli.elapsedMs));
    }
    // Listing must leave the programmers alone: nothing was sent that the emulator keeps in its
    // wire log.
    for (int n = 0; n < 2; ++n)
        QCOMPARE(emulator(n).wireLog(), std::string());
}

// With --all the ports come from the port map, and those where no programmer answers are left out.
// The silent one neither gets lines of its own nor turns the exit code into a failure.
void TestFleet::allTakesTheAnsweringPorts()
{
    startProgrammers(2);
    const QString silent = m_silentPorts.open();
    REQUIRE_PTY(!silent.isEmpty());
    m_environment.insert(
        "GRABADOR_PORTS",
        QStringList{m_programmers[0]->portPath, silent, m_programmers[1]->portPath}.join(','));
    CliProcess cli(setup(), {"--all", "detect"});
    QCOMPARE(cli.finish(), 0);
    for (int n = 0; n < 2; ++n) {
        QVERIFY2(cli.out.contains(QStringLiteral("[%1] identification: PROM1").arg(port(n))),
                 qPrintable(cli.out));
        QCOMPARE(summaryRow(cli.out, port(n)).value(1), QStringLiteral("ok"));
    }
    // Lines start with a name in brackets. Looking for the end of the name with its bracket, such
    // as "7]", finds the terminal whether it would be shown as "7" or as "pts7".
    QVERIFY(!cli.out.contains(QFileInfo(silent).fileName() + ']'));
}

// Two rounds of verify, steered through what the run prints on standard error and what the test
// types. Programmer 1 fails the first round and passes the second, so the counts, the exit code
// and the log rows can be told apart by round.
void TestFleet::repeatCountsRoundsAndLogsEach()
{
    startProgrammers(2);
    // Needed for the stable_name column, which is filled from the by-id links.
    fakeDeviceNames();
    const QByteArray image = bytesOf(sampleChip(100));
    QVERIFY(writeFile(file("in.bin"), image));
    // Programmer 1 holds another chip in the first round, then the right one.
    CliProcess cli(setup(Input::Typed), portArguments() << "--repeat"
                                                        << "--log"
                                                        << "log.csv"
                                                        << "verify"
                                                        << "in.bin");
    // The message marks the point where the run waits for input. Changing the chip or typing
    // before it could fall into the round still going on.
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 1 done"); }), qPrintable(cli.err));
    QCOMPARE(summaryRow(cli.out, port(1)).value(1), QStringLiteral("differs"));
    // Must come before the line end is typed, as that starts the round which is to find the right
    // chip.
    emulator(1).setChip(vectorOf(image));
    cli.type("\n");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 2 done"); }), qPrintable(cli.err));
    cli.type("q\n");
    // The highest code of all rounds.
    QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Differences));

    // The output holds a summary for each round, and summaryRow() takes the first match. Cutting
    // at the last heading, which begins with "port ", leaves the final one.
    const QString lastSummary = cli.out.mid(cli.out.lastIndexOf("port "));
    // Cells 6 and 7 count the rounds that went well and those that did not. Programmer 0 passed
    // both; programmer 1 failed one and passed one.
    QCOMPARE(summaryRow(lastSummary, port(0)).mid(6), (QStringList{"2", "0"}));
    QCOMPARE(summaryRow(lastSummary, port(1)).mid(6), (QStringList{"1", "1"}));

    const QStringList rows = QString::fromUtf8(readFile(file("log.csv"))).split('\n');
    QCOMPARE(rows.size(), 1 + 4 + 1); // the header, four rows, nothing after the last line end
    QCOMPARE(rows[0], QStringLiteral("utc_time,port,device,stable_name,command,file,file_sha256,"
                                     "result,exit_code,range_crc32,seconds"));
    QVERIFY(rows.last().isEmpty());
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    // The rows come round by round, in the order of the ports within a round: programmer 0, 1,
    // then 0, 1 again. Only the second row reports a difference.
    const QList<std::pair<int, QString>> expected{{0, "ok"}, {1, "differs"}, {0, "ok"}, {1, "ok"}};
    for (int i = 0; i < 4; ++i) {
        const QStringList fields = csvFields(rows[i + 1]);
        QCOMPARE(fields.size(), 11);
        const auto &[n, result] = expected[i];
        // The logged CRC is that of the chip and not of the file. In row 1, round 1 of programmer
        // 1, the chip was still the one from seed 200; in the others it equals the image.
        const QByteArray chip = i == 1 ? bytesOf(sampleChip(200)) : image;
        QVERIFY(QDateTime::fromString(fields[0], Qt::ISODate).isValid() && fields[0].endsWith('Z'));
        // The name given, the device it led to, the name that stays with the adapter.
        QCOMPARE(fields.mid(1, 3), (QStringList{m_programmers[n]->portPath, device(n), byId(n)}));
        QCOMPARE(fields.mid(4, 2), (QStringList{"verify", "in.bin"}));
        QCOMPARE(fields[6], sha256);
        QCOMPARE(fields[7], result);
        // The exit_code column holds the code of that programmer's own process for the round, 1
        // for a difference, and not the code of the whole run.
        QCOMPARE(fields[8], result == "ok" ? QStringLiteral("0") : QStringLiteral("1"));
        QCOMPARE(fields[9], hex32(crc32(chip)));
        QVERIFY(fields[10].toDouble() > 0);
    }
}

// The signal goes to the parent alone, which has to pass it on. Paced writes keep both children
// busy long enough for the signal to find them at work.
void TestFleet::aStopSignalStopsEveryChild()
{
    startProgrammers(2);
    auto faults = quickFaults();
    faults.paced = true; // a write that lasts
    for (int n = 0; n < 2; ++n)
        emulator(n).setFaults(faults);
    QVERIFY(writeFile(file("in.bin"), bytesOf(sampleChip(7))));
    CliProcess cli(setup(), portArguments() << "write"
                                            << "--yes"
                                            << "in.bin");
    const auto writing = [&](int n) {
        return QByteArray::fromStdString(emulator(n).wireLog()).contains("X \n");
    };
    // Both must be in their transfers before the signal: a child stopped before its first block
    // would not show that a write under way can be stopped.
    QVERIFY(cli.waitUntil([&] { return writing(0) && writing(1); }));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    cli.signal(SIGTERM);
    // The code comes from the signal the parent received, not from what the children reported.
    QCOMPARE(cli.finish(), exitCodeOnSignal(SIGTERM));
    // Passed on to both, which stopped at once rather than writing their chips to the end.
    QVERIFY2(sinceSignal.elapsed() < 2000, QByteArray::number(sinceSignal.elapsed()));
    for (int n = 0; n < 2; ++n) {
        QCOMPARE(summaryRow(cli.out, port(n)).value(1), QStringLiteral("stopped (SIGTERM)"));
        QVERIFY2(cli.err.contains(QStringLiteral("[%1] ").arg(port(n))), qPrintable(cli.err));
    }
}

// Progress lines are drawn for a terminal, so standard error is put on a pseudo-terminal here and
// QProcess is used directly for it. Standard output stays a pipe, which shows what goes where.
void TestFleet::aTerminalShowsOneProgressLineEach()
{
    startProgrammers(2);
    QVERIFY(writeFile(file("in.bin"), bytesOf(sampleChip(7))));
    // Raw, so the terminal itself does not alter the line ends or the escape sequences; the checks
    // below compare exact bytes.
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);

    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_files->path());
    // Standard input is the null device, so the pseudo-terminal on standard error is the one
    // terminal the process is given.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QString::fromStdString(terminal->slavePath));
    // Has to be done before start(), as it prepares how the process will begin.
    giveDefaultStopSignals(process);
    process.start(cliProgram(), portArguments() << "write"
                                                << "--yes"
                                                << "in.bin");
    QByteArray shown;
    // The terminal has to be read while the process runs: its buffer is limited, and a process
    // that fills it would wait for ever to write its next progress line.
    QVERIFY(finishOnTerminal(process, terminal->master, shown));
    ::close(terminal->master);
    ::close(terminal->slave);
    QCOMPARE(process.exitCode(), 0);

    // Each programmer's line, redrawn in place under the other's: up two lines, then both.
    for (int n = 0; n < 2; ++n)
        QVERIFY2(shown.contains(QStringLiteral("\x1b[2K[%1] writing ").arg(port(n)).toUtf8()),
                 shown.constData());
    QVERIFY(shown.contains(" bytes  ") && shown.contains("KiB/s"));
    QVERIFY(shown.contains("\x1b[2A"));
    // Cleared at the end, and the results went to standard output, which no escape reached.
    QVERIFY(shown.endsWith("\x1b[2A\r\x1b[J"));
    // QProcess collects standard output on its own, apart from the terminal, so a file that a user
    // redirects it to would get the results without any cursor movement.
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY(out.contains("written and verified") && !out.contains('\x1b'));
}

void TestFleet::jsonGivesEachProgrammersResult()
{
    startProgrammers(2);
    const QByteArray image = bytesOf(sampleChip(100)); // programmer 0's chip, not 1's
    QVERIFY(writeFile(file("in.bin"), image));
    CliProcess cli(setup(), portArguments() << "--json"
                                            << "verify"
                                            << "in.bin");
    // One programmer's difference is enough for the code of the run, and the same code must stand
    // in the JSON object checked below.
    QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Differences));
    // Standard output holds the one object of the round and nothing else.
    const QStringList lines = cli.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QJsonObject round = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(round["command"].toString(), QStringLiteral("verify"));
    QCOMPARE(round["exitCode"].toInt(), exitCodeOf(ExitCode::Differences));
    const QJsonArray programmers = round["programmers"].toArray();
    QCOMPARE(programmers.size(), 2);
    for (int n = 0; n < 2; ++n) {
        const QJsonObject programmer = programmers[n].toObject();
        QCOMPARE(programmer["port"].toString(), port(n));
        QCOMPARE(programmer["device"].toString(), device(n));
        QCOMPARE(programmer["result"].toString(), n == 0 ? QStringLiteral("ok") : "differs");
        // n doubles as the expected code: programmer 0 matches the file and ends with 0,
        // programmer 1 differs and ends with 1.
        QCOMPARE(programmer["exitCode"].toInt(), n);
        QCOMPARE(programmer["fileSha256"].toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
        // The child's own --json object, with what it found on its chip.
        const QJsonObject comparison = programmer["report"].toObject()["comparison"].toObject();
        // Read as a 64-bit integer first, since a CRC-32 above 0x7FFFFFFF does not fit an int; the
        // cast then brings it back to 32 bits.
        QCOMPARE(static_cast<quint32>(comparison["chipCrc32"].toInteger()),
                 crc32(bytesOf(sampleChip(100 * (n + 1)))));
        // Programmer 0 must have exactly zero differing bytes and programmer 1 more than zero;
        // comparing the two conditions covers both in one line.
        QCOMPARE(comparison["differingBytes"].toInteger() == 0, n == 0);
    }
}

void TestFleet::eachMapComesUnderItsPort()
{
    // Programmer 1's bank 0 erased, programmer 0's full of its pattern.
    startProgrammers(2);
    // Bank 0 is the first 16384 bytes. The replacement has the same length, so the image keeps its
    // size and the other banks stay as they were.
    QByteArray erasedBank = bytesOf(sampleChip(200));
    erasedBank.replace(0, bankSize, QByteArray(bankSize, '\xFF'));
    emulator(1).setChip(vectorOf(erasedBank));

    CliProcess cli(setup(), portArguments() << "blank"
                                            << "--bank"
                                            << "0"
                                            << "--map");
    // Programmer 1's bank is blank but programmer 0's is not, and that alone sets the code for the
    // run.
    QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Differences));
    // Each map whole, its title after its port, its rows as one programmer's, 80 columns.
    for (int n = 0; n < 2; ++n) {
        // A bank of 16384 bytes at 256 bytes a cell makes 64 cells, which fit in one row.
        // Programmer 0 shows 64 '#' with counts 0 and 64, programmer 1 shows 64 '.' with 64 and 0.
        // Title, heading, row and legend are searched for as one text, so lines of the other
        // programmer between them would fail the check.
        const QString map =
            QStringLiteral("[%1] map of bank 0 from 0x00000 to 0x03FFF, a cell for every 256 "
                           "bytes:\nbank  address\n   0  0x00000  %2\n[.] erased %3   [#] data "
                           "%4\n")
                .arg(port(n), QString(64, n == 0 ? '#' : '.'))
                .arg(n == 0 ? 0 : 64)
                .arg(n == 0 ? 64 : 0);
        QVERIFY2(cli.out.contains(map), qPrintable(cli.out));
    }
    QVERIFY(!cli.out.contains('\x1b'));

    // With --json, each programmer's report carries its map and nothing is drawn.
    CliProcess json(setup(), portArguments() << "--json"
                                             << "blank"
                                             << "--bank"
                                             << "0"
                                             << "--map");
    QCOMPARE(json.finish(), exitCodeOf(ExitCode::Differences));
    QVERIFY(!json.out.contains("map of"));
    const QJsonArray programmers =
        QJsonDocument::fromJson(json.out.toUtf8()).object()["programmers"].toArray();
    QCOMPARE(programmers.size(), 2);
    for (int n = 0; n < 2; ++n) {
        const QJsonObject map = programmers[n].toObject()["report"].toObject()["map"].toObject();
        QCOMPARE(map["cellSize"].toInt(), 256);
        const QJsonArray cells = map["cells"].toArray();
        // The same 64 cells as in the drawn row, here as words rather than characters.
        QCOMPARE(cells.size(), 64);
        for (const QJsonValue &cell : cells)
            QCOMPARE(cell.toString(), n == 0 ? QStringLiteral("data") : "erased");
    }
}

// Returns false when the first block does not come in time, when no child is found, or when the
// signal cannot be sent, so a caller wraps it in QVERIFY. The child is killed directly, without
// the parent being told, just as a crash would look to it.
bool TestFleet::killChildOnceWriting(CliProcess &cli, int n)
{
    if (!cli.waitUntil(
            [&] { return QByteArray::fromStdString(emulator(n).wireLog()).contains("X \n"); }))
        return false;
    const pid_t child = childFor(m_programmers[n]->portPath);
    // The test for a number above 0 is essential: childFor() gives 0 when it finds nothing, and
    // kill(0, SIGKILL) would hit the test's own process group.
    return child > 0 && ::kill(child, SIGKILL) == 0;
}

// In one row the other programmer runs on to the end; in the other the parent is stopped after the
// crash, which decides differently on the exit code.
void TestFleet::aCrashedChildLeavesTheOthersAlone_data()
{
    QTest::addColumn<bool>("thenStop"); // a stop signal to the parent after the crash

    QTest::newRow("the others left to finish") << false;
    QTest::newRow("then a stop signal to the parent") << true;
}

void TestFleet::aCrashedChildLeavesTheOthersAlone()
{
    QFETCH(bool, thenStop);

    startProgrammers(2);
    auto faults = quickFaults();
    faults.paced = true; // still writing when its process is killed
    emulator(1).setFaults(faults);
    // Programmer 0 is slowed down in this row alone. In the other it should finish its write, and
    // its whole chip is checked.
    if (thenStop)
        emulator(0).setFaults(faults); // still writing when the parent is stopped
    const QByteArray image = bytesOf(sampleChip(7));
    QVERIFY(writeFile(file("in.bin"), image));
    CliProcess cli(setup(), portArguments() << "write"
                                            << "--yes"
                                            << "in.bin");
    QVERIFY(killChildOnceWriting(cli, 1));
    // What its chip may hold, and the command that tells.
    const QString advice =
        QStringLiteral("[%1] its process was ended by SIGKILL before it could finish: the chip "
                       "may be unchanged, erased, or partly written; check it with  grabador-cli "
                       "--port %2 verify in.bin  and write it again if it differs")
            .arg(port(1), m_programmers[1]->portPath);
    if (thenStop) {
        // The parent must have noticed the crash before the signal arrives. Otherwise the signal
        // could reach it first, and the order of events under test would not be certain.
        QVERIFY2(cli.waitUntil([&] { return cli.err.contains(advice); }), qPrintable(cli.err));
        cli.signal(SIGINT);
        // The parent's own signal decides, not the highest of the children's codes.
        QCOMPARE(cli.finish(), exitCodeOnSignal(SIGINT));
        QCOMPARE(summaryRow(cli.out, port(0)).value(1), QStringLiteral("stopped (SIGINT)"));
        // Stopped in the middle of its write, programmer 0 must not hold the whole image.
        QVERIFY(bytesOf(emulator(0).chip()) != image);
    } else {
        // Programmer 0 ended with 0, so the highest code of the children is the one that stands
        // for the kill.
        QCOMPARE(cli.finish(), exitCodeOnSignal(SIGKILL));
        QVERIFY(bytesOf(emulator(0).chip()) == image);
        QCOMPARE(summaryRow(cli.out, port(0)).value(1), QStringLiteral("ok"));
        QVERIFY2(cli.err.contains(advice), qPrintable(cli.err));
    }
    // Holds for both rows: a later stop signal does not turn the crashed programmer into a stopped
    // one.
    QCOMPARE(summaryRow(cli.out, port(1)).value(1), QStringLiteral("crashed (SIGKILL)"));
}

// A stop signal decides the run's exit code whatever the children ended with: the round's
// JSON line must say that code too, not the highest of the children's (here a crash's).
void TestFleet::aStoppedRoundsLineSaysTheExitCode()
{
    startProgrammers(2);
    auto faults = quickFaults();
    faults.paced = true; // both still writing when a child is killed and the parent stopped
    for (int n = 0; n < 2; ++n)
        emulator(n).setFaults(faults);
    QVERIFY(writeFile(file("in.bin"), bytesOf(sampleChip(7))));
    CliProcess cli(setup(), portArguments() << "--json"
                                            << "write"
                                            << "--yes"
                                            << "in.bin");
    QVERIFY(killChildOnceWriting(cli, 1));
    // Waiting for this message makes sure that the crash is already recorded when the stop signal
    // comes, so two different codes really compete for the line.
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("ended by SIGKILL"); }),
             qPrintable(cli.err));
    cli.signal(SIGINT);
    QCOMPARE(cli.finish(), exitCodeOnSignal(SIGINT));
    const QStringList lines = cli.out.split('\n', Qt::SkipEmptyParts);
    // Even a round cut short by a signal gives exactly one JSON line, so a reader of the output
    // need not deal with half an object.
    QCOMPARE(lines.size(), 1);
    const QJsonObject round = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    // The run's code follows SIGINT, while the entry of the killed programmer, checked last, keeps
    // the code for SIGKILL. The two levels must not be mixed up.
    QCOMPARE(round["exitCode"].toInt(), exitCodeOnSignal(SIGINT));
    const QJsonArray programmers = round["programmers"].toArray();
    QCOMPARE(programmers.size(), 2);
    QCOMPARE(programmers[1].toObject()["exitCode"].toInt(), exitCodeOnSignal(SIGKILL));
}

// After "--" a file may begin with '-'; each programmer's process must take it as the file too.
void TestFleet::aFileNamedLikeAnOptionReachesEveryChild()
{
    startProgrammers(2);
    const QByteArray image = bytesOf(sampleChip(7));
    QVERIFY(writeFile(file("-chip.bin"), image));

    // The file's name starts with '-', so without the "--" it would be read as an option. The
    // parent starts one process per programmer and has to pass the separator on in their command
    // lines.
    CliProcess cli(setup(), portArguments() << "write"
                                            << "--yes"
                                            << "--"
                                            << "-chip.bin");
    QCOMPARE(cli.finish(), 0);
    for (const int n : {0, 1})
        QVERIFY2(bytesOf(emulator(n).chip()) == image, qPrintable(cli.out + cli.err));
}
// The port is given by its link, and the link leads to another device in the second round. The run
// must look up the link anew each round and not go back to the device it found first.
void TestFleet::aReplugBetweenRoundsIsFollowed()
{
    startProgrammers(2);
    CliProcess cli(setup(Input::Typed), portArguments() << "--repeat"
                                                        << "--log"
                                                        << "log.csv"
                                                        << "detect");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 1 done"); }), qPrintable(cli.err));
    // Programmer 1 pulled and plugged in again: a new device behind its link. The old one,
    // held open here, keeps its number from being given out again meanwhile.
    const QString before = device(1);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test. The path is
    // the one from before the replug, so this has to come first.
    const int held = ::open(QFile::encodeName(before).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(held >= 0);
    // The guard closes the descriptor when the test returns early from a failed check as well.
    const auto release = qScopeGuard([held] { ::close(held); });
    QVERIFY(m_programmers[1]->replug());
    // Checks the test itself: with the same path before and after, the log rows compared at the
    // end could not show that the link was followed.
    QVERIFY(device(1) != before);
    cli.type("\n");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 2 done"); }), qPrintable(cli.err));
    cli.type("q\n");
    QCOMPARE(cli.finish(), 0);
    const QString lastSummary = cli.out.mid(cli.out.lastIndexOf("port "));
    QCOMPARE(summaryRow(lastSummary, port(1)).value(1), QStringLiteral("ok"));
    QCOMPARE(summaryRow(lastSummary, port(1)).mid(6), (QStringList{"2", "0"}));
    QVERIFY2(cli.out.contains(QStringLiteral("[%1] identification: PROM1").arg(port(1))),
             qPrintable(cli.out));

    // Each round logs the name given and the device it led to then.
    const QStringList rows = QString::fromUtf8(readFile(file("log.csv"))).split('\n');
    QCOMPARE(rows.size(), 1 + 4 + 1);
    const QString link = m_programmers[1]->portPath;
    // Row 0 is the header, so rows 2 and 4 are programmer 1 in rounds 1 and 2. The port column
    // stays the same link in both while the device column changes.
    QCOMPARE(csvFields(rows[2]).mid(1, 2), (QStringList{link, before}));
    QCOMPARE(csvFields(rows[4]).mid(1, 2), (QStringList{link, device(1)}));
    QCOMPARE(csvFields(rows[4]).value(7), QStringLiteral("ok"));
}

// The rows cover the ways to name a port. What is expected is the last part of the given name,
// unless that would be the same for two ports or the name says little by itself.
void TestFleet::linesAndFilesGoByTheGivenNames_data()
{
    QTest::addColumn<QString>("naming");

    QTest::newRow("--port with links of the user's own") << "links";
    QTest::newRow("--port with by-id names") << "by-id";
    QTest::newRow("--port with the devices") << "devices";
    QTest::newRow("--port with links of one name: the devices'") << "one name";
    QTest::newRow("--all: the by-id names") << "all";
}

void TestFleet::linesAndFilesGoByTheGivenNames()
{
    QFETCH(QString, naming);

    startProgrammers(2);
    fakeDeviceNames();
    QStringList arguments;
    QStringList names;
    for (int n = 0; n < 2; ++n) {
        // arguments collects what the command line gets and names what the output and the files
        // must be called, in the same order, so entry n of each belongs to programmer n.
        if (naming == "links") {
            arguments << "--port" << m_programmers[n]->portPath;
            names << port(n);
        } else if (naming == "devices" || naming == "one name") {
            QString given = device(n);
            if (naming == "one name") {
                // The links are 0/programmer and 1/programmer: different paths with the same last
                // part. As that cannot tell the programmers apart, the names of the devices are
                // expected instead.
                given = file(QStringLiteral("%1/programmer").arg(n));
                QVERIFY(QDir(m_files->path()).mkpath(QString::number(n)) &&
                        QFile::link(device(n), given));
            }
            arguments << "--port" << given;
            // A terminal /dev/pts/5 is shown as "pts5", since "5" alone would say little.
            names << QStringLiteral("pts") + QFileInfo(device(n)).fileName();
        } else {
            // The --all row comes here too, but adds no --port: its ports are put into the port
            // map below, and the by-id names are expected though the map holds the user's links.
            if (naming == "by-id")
                arguments << "--port" << byId(n);
            names << QFileInfo(byId(n)).fileName();
        }
    }
    if (naming == "all") {
        m_environment.insert(
            "GRABADOR_PORTS",
            QStringList{m_programmers[0]->portPath, m_programmers[1]->portPath}.join(','));
        arguments << "--all";
    }
    CliProcess cli(setup(), arguments << "read"
                                      << "--bank"
                                      << "1"
                                      << "-o"
                                      << "chip-{port}.bin");
    QCOMPARE(cli.finish(), 0);
    for (int n = 0; n < 2; ++n) {
        QVERIFY2(cli.out.contains(QStringLiteral("[%1] read 16384 bytes").arg(names[n])),
                 qPrintable(cli.out));
        QCOMPARE(summaryRow(cli.out, names[n]).value(1), QStringLiteral("ok"));
        // Bank 1 is bytes 16384 to 32767. The seeds differ by programmer, so a file with the right
        // name but the other chip's bytes fails here.
        QVERIFY2(readFile(file(QStringLiteral("chip-%1.bin").arg(names[n]))) ==
                     bytesOf(sampleChip(100 * (n + 1))).mid(bankSize, bankSize),
                 qPrintable(names[n]));
    }
}

void TestFleet::aLogThatCannotTakeRowsIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a named pipe") << "pipe"
                                  << "cannot write log.csv: it is a named pipe, not a file";
    QTest::newRow("a read-only file") << "read-only"
                                      << "cannot write log.csv: the file is read-only";
    QTest::newRow("a log of other columns") << "columns"
                                            << "log.csv holds a log of other columns";
}

// The log is tried before any port is opened. Otherwise a long run could do its work on the chips
// and then have nowhere to record it.
void TestFleet::aLogThatCannotTakeRowsIsRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    startProgrammers(1);
    const QString log = file("log.csv");
    const QByteArray header = "utc_time,port,device,stable_name,command,file,file_sha256,result,"
                              "exit_code,range_crc32,seconds\n";
    // The read-only file gets the right header, so its refusal can come from the permissions and
    // not from the columns. A header with three columns makes the other case.
    const QByteArray before = kind == "columns" ? QByteArray("utc_time,port,result\n") : header;
    if (kind == "pipe") {
        QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0644) == 0);
    } else {
        QVERIFY(writeFile(log, before));
        if (kind == "read-only")
            QVERIFY(QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadGroup));
    }
    CliProcess cli(setup(), portArguments() << "--log"
                                            << "log.csv"
                                            << "detect");
    QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Refused));
    QVERIFY2(cli.err.contains(reason), qPrintable(cli.err));
    // No connection means the refusal came before the programmer was touched, even though detect
    // would not have changed its chip.
    QCOMPARE(emulator(0).connections(), 0);
    // A refused log must stay byte for byte as it was. The pipe is left out because reading it
    // would wait for a writer that does not come.
    if (kind != "pipe")
        QCOMPARE(readFile(log), before);
}

void TestFleet::aBadFileIsRefusedOnceBeforeAnyPort_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("options"); // global options besides the ports
    QTest::addColumn<bool>("namedPipe");      // the file is a named pipe, else 1000 bytes

    QTest::newRow("two --port") << false << QStringList{} << false;
    QTest::newRow("--all") << true << QStringList{} << false;
    QTest::newRow("two --port, --json") << false << QStringList{"--json"} << false;
    // Nobody writes into the pipe: whatever opens it for reading waits for ever.
    QTest::newRow("a named pipe, --json and --log")
        << false << QStringList{"--json", "--log", "log.csv"} << true;
}

// The file is checked once by the parent. Leaving it to the children would give the same message
// once for each programmer, after their ports had been opened.
void TestFleet::aBadFileIsRefusedOnceBeforeAnyPort()
{
    QFETCH(bool, all);
    QFETCH(QStringList, options);
    QFETCH(bool, namedPipe);

    startProgrammers(2);
    const QString name = namedPipe ? "in.fifo" : "short.bin";
    if (namedPipe)
        QCOMPARE(::mkfifo(QFile::encodeName(file(name)).constData(), 0644), 0);
    else
        QVERIFY(writeFile(file(name), QByteArray(1000, 'x')));
    // The wrong size is reported with the number of bytes found, 1000, far from a whole chip of
    // 262144; the pipe is reported by its kind, as opening it to learn its size would block.
    const QString why =
        namedPipe ? "cannot open in.fifo: it is a named pipe" : "short.bin is 1000 bytes";
    QStringList arguments = portArguments();
    if (all) {
        m_environment.insert(
            "GRABADOR_PORTS",
            QStringList{m_programmers[0]->portPath, m_programmers[1]->portPath}.join(','));
        arguments = QStringList{"--all"};
    }
    // The options are joined on before the command, as + binds tighter than <<; global options
    // have to stand before "verify".
    CliProcess cli(setup(), arguments + options << "verify" << name);
    QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Refused));
    if (options.contains("--json")) {
        // The one object, with why.
        const QJsonObject object = QJsonDocument::fromJson(cli.out.toUtf8()).object();
        QCOMPARE(object["exitCode"].toInt(), exitCodeOf(ExitCode::Refused));
        QCOMPARE(object["error"].toObject()["kind"].toString(), QStringLiteral("bad-file"));
        QVERIFY2(object["error"].toObject()["message"].toString().contains(why),
                 qPrintable(cli.out));
    }
    // Exactly one message, with --json as well: the object on standard output does not replace the
    // line on standard error.
    QCOMPARE(cli.err.count(why), 1);
    QVERIFY2(!cli.err.contains(QStringLiteral("[prog-")), qPrintable(cli.err));
    for (int n = 0; n < 2; ++n)
        QCOMPARE(emulator(n).connections(), 0);
}

void TestFleet::aRangeWriteLogsTheRangesCrcEachRound()
{
    startProgrammers(1);
    // Bank 3's new bytes need bits the chip holds at 0: the first round erases the chip and
    // writes it back; the second finds the bank written already.
    const QByteArray bank = patternImage(77);
    // The file is one bank long, not a whole chip, as --bank 3 asks for.
    QVERIFY(writeFile(file("bank.bin"), bank));
    // --erase permits the erase that the first round needs. The same command runs again in the
    // second round, where the chip already holds the bank.
    CliProcess cli(setup(Input::Typed), portArguments() << "--repeat"
                                                        << "--log"
                                                        << "log.csv"
                                                        << "write"
                                                        << "--yes"
                                                        << "--erase"
                                                        << "--bank"
                                                        << "3"
                                                        << "bank.bin");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 1 done"); }), qPrintable(cli.err));
    // Proves that round 1 took the path with the erase, so the CRC compared later comes from two
    // rounds that worked differently.
    QVERIFY2(cli.out.contains("after an erase of the chip"), qPrintable(cli.out));
    // Taken now, while the last heading in the output is still that of round 1.
    const QString firstSummary = cli.out.mid(cli.out.lastIndexOf("port "));
    cli.type("\n");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 2 done"); }), qPrintable(cli.err));
    cli.type("q\n");
    QCOMPARE(cli.finish(), 0);
    QVERIFY(bytesOf(emulator(0).chip()).mid(3 * bankSize, bankSize) == bank);

    // One meaning in every round: the CRC-32 of the bank on the chip, and its checksum.
    const QString crc = hex32(crc32(bank));
    const QString lastSummary = cli.out.mid(cli.out.lastIndexOf("port "));
    // Were the figures those of whatever a round happened to write, the two rounds would differ:
    // the first restores a whole chip and the second finds nothing to do.
    for (const QString &summary : {firstSummary, lastSummary})
        QCOMPARE(summaryRow(summary, port(0)).mid(1, 3),
                 (QStringList{"ok", crc, checksumOf(bank)}));
    const QStringList rows = QString::fromUtf8(readFile(file("log.csv"))).split('\n');
    QCOMPARE(rows.size(), 1 + 2 + 1);
    // Ties index 9 to its column, so the check in the loop below is known to read the CRC and not
    // a neighbour.
    QCOMPARE(csvFields(rows[0]).value(9), QStringLiteral("range_crc32"));
    for (int round = 1; round <= 2; ++round)
        QCOMPARE(csvFields(rows[round]).value(9), crc);
}

void TestFleet::theLogKeepsWholeCrcsAndEveryRun()
{
    // Chips whose CRC-32 has its top bit set: read as a signed number, none would show whole.
    std::vector<int> seeds;
    // Takes the first two seeds that qualify. About half of all CRC-32 values have the top bit
    // set, so the search ends after a few tries.
    for (int seed = 1; seeds.size() < 2; ++seed)
        if (crc32(bytesOf(sampleChip(seed))) >= 0x80000000u)
            seeds.push_back(seed);
    startProgrammers(2);
    for (int n = 0; n < 2; ++n)
        emulator(n).setChip(sampleChip(seeds[n]));
    const QString name = QStringLiteral("in,1.bin"); // a comma the CSV must quote
    // The file is programmer 0's chip, so programmer 0 matches and programmer 1 differs in both
    // runs. Both ways of showing a CRC are thereby checked for a match and for a difference.
    QVERIFY(writeFile(file(name), bytesOf(sampleChip(seeds[0]))));
    const auto crcOf = [&](int n) { return crc32(bytesOf(sampleChip(seeds[n]))); };

    // Twice into one log, the first time with --json: the second run's rows follow the first's.
    for (const bool json : {true, false}) {
        QStringList arguments = portArguments() << "--log"
                                                << "log.csv";
        if (json)
            arguments << "--json";
        CliProcess cli(setup(), arguments << "verify" << name);
        QCOMPARE(cli.finish(), exitCodeOf(ExitCode::Differences));
        // Filled in the run with --json only; in the other the output is plain text, the array
        // stays empty and is not looked at.
        const QJsonArray programmers =
            QJsonDocument::fromJson(cli.out.toUtf8()).object()["programmers"].toArray();
        for (int n = 0; n < 2; ++n) {
            if (json) {
                // The number itself, as a JSON reader gets it.
                const QJsonValue crc =
                    programmers[n].toObject()["report"].toObject()["comparison"].toObject().value(
                        "chipCrc32");
                // A double holds 32-bit numbers exactly, so the comparison is exact. A value
                // written as a signed number would arrive negative and fail.
                QCOMPARE(crc.toDouble(), static_cast<double>(crcOf(n)));
            } else {
                QCOMPARE(summaryRow(cli.out, port(n)).value(2), hex32(crcOf(n)));
            }
        }
    }
    const QStringList rows = QString::fromUtf8(readFile(file("log.csv"))).split('\n');
    // One header, two runs of two rows, and the empty text after the last line end. A second
    // header or a log started afresh by the second run would change the count.
    QCOMPARE(rows.size(), 1 + 4 + 1);
    QVERIFY(rows[0].startsWith(QStringLiteral("utc_time,port,")));
    for (int i = 0; i < 4; ++i) {
        // Looks at the raw line, quotes included, because csvFields() takes them away. The eleven
        // fields counted below show that the comma did not split the name.
        QVERIFY2(rows[i + 1].contains(QStringLiteral(",\"in,1.bin\",")), qPrintable(rows[i + 1]));
        const QStringList fields = csvFields(rows[i + 1]);
        QCOMPARE(fields.size(), 11);
        QCOMPARE(fields[5], name);
        // Odd rows of i belong to programmer 1 in both runs, so i % 2 picks the chip whose CRC the
        // row must hold.
        QCOMPARE(fields[9], hex32(crcOf(i % 2)));
    }
}

// A silent port keeps list listening for its full wait, which leaves time to stop it. The JSON
// output must then still be one complete object, with the reason in it.
void TestFleet::listStoppedBySignalSaysSoInJson()
{
    const QString silent = m_silentPorts.open();
    REQUIRE_PTY(!silent.isEmpty());
    m_environment.insert("GRABADOR_PORTS", silent);
    CliProcess cli(setup(), {"list", "--json"});
    // Stopped while it listens, once the port is open in it.
    QVERIFY(cli.waitUntil([&] { return holdsOpen(cli.pid(), silent); }));
    cli.signal(SIGTERM);
    QCOMPARE(cli.finish(), exitCodeOnSignal(SIGTERM));
    const QJsonObject error =
        QJsonDocument::fromJson(cli.out.toUtf8()).object()["error"].toObject();
    QCOMPARE(error["kind"].toString(), QStringLiteral("interrupted"));
    QVERIFY2(error["message"].toString().contains("SIGTERM while listening"), qPrintable(cli.out));
}

void TestFleet::aDeviceMappedTwiceIsSearchedOnce_data()
{
    QTest::addColumn<bool>("silent"); // else a programmer answers

    QTest::newRow("a programmer seven times, another past COM7") << false;
    QTest::newRow("a silent port twice") << true;
}

// The same device appears several times in the port map, partly under another spelling. It must be
// searched once, under its first number, and the run must not take its own hold on the port for
// that of another program.
void TestFleet::aDeviceMappedTwiceIsSearchedOnce()
{
    QFETCH(bool, silent);

    QStringList entries;
    if (silent) {
        const QString port = m_silentPorts.open();
        REQUIRE_PTY(!port.isEmpty());
        entries = {port, port};
    } else {
        startProgrammers(2);
        const QString link = m_programmers[0]->portPath;
        // Entries 1 to 7 are all programmer 0, the second by its device instead of the link, so
        // the repeats are found by device and not by text. Programmer 1 is entry 8, beyond the
        // last port the search covers.
        entries = {link, device(0), link, link, link, link, link, m_programmers[1]->portPath};
    }
    m_environment.insert("GRABADOR_PORTS", entries.join(','));
    CliProcess cli(setup(), {"detect"});
    QCOMPARE(cli.finish(), silent ? 3 : 0);
    // Its own claim is no other program's.
    QVERIFY2(!cli.err.contains("in use"), qPrintable(cli.err));
    // One message covers all repeats of a device, whether there is one of them or six.
    QCOMPARE(cli.err.count(QStringLiteral("again as")), 1);
    if (silent) {
        QVERIFY2(
            cli.err.contains(
                QStringLiteral("GRABADOR_PORTS names %1 (COM1) again as COM2").arg(entries[0])),
            qPrintable(cli.err));
        // The port is mapped twice but named once here, as it was listened to once.
        QVERIFY2(cli.err.contains(QStringLiteral("none of %1 identified itself").arg(entries[0])),
                 qPrintable(cli.err));
    } else {
        QVERIFY2(cli.err.contains("again as COM2, COM3, COM4, COM5, COM6, COM7"),
                 qPrintable(cli.err));
        QVERIFY2(cli.err.contains(QStringLiteral("past COM7, and the search stops at COM7: %1 "
                                                 "(entry 8) left out")
                                      .arg(entries[7])),
                 qPrintable(cli.err));
        QVERIFY2(cli.out.contains("identification: PROM1"), qPrintable(cli.out));
        // Left out of the search, programmer 1 must not even be opened, although it would have
        // answered.
        QCOMPARE(emulator(1).connections(), 0);
    }
}

// Makes a main() with a QCoreApplication, so the test runs without a display. The moc file is
// included after it because a class with Q_OBJECT defined in a .cpp file needs its generated code
// in the same place.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
