// grabador-cli doctor as a user runs it, against the emulated programmer and against fakes
// of the system a test can make: a device this user may not open (doctor run as another user
// through setpriv), a port another process holds, a running ModemManager or brltty, and an
// FTDI adapter's sysfs entries in a tree of the test's own.
#include "cli_runner.h"
#include "emulated_link.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

constexpr std::chrono::seconds runLimit{30};
constexpr int chipSeed = 40;
// doctor's selections of bank 0, and nothing else, ever reach the programmer.
const QByteArray selectionsOnly = QByteArray("DI 0\n").repeated(5);

// doctor's output as text.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

QString readFirstLine(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).trimmed()
                                          : QString();
}

// The warnings doctor gave about one device, by their lines' start. Left out: a slow round
// trip (on a loaded machine even the emulator's pseudo-terminal can be slow, and that is no
// finding a test can fix in place) and what concerns the system as a whole (a test running
// beside this one may be playing ModemManager).
QStringList warningsAbout(const QString &out, const QString &device)
{
    QStringList warnings;
    for (const QString &line : out.split(QChar('\n')))
        if (line.startsWith(QStringLiteral("warning: %1:").arg(device)) ||
            line.startsWith(QStringLiteral("warning: %1 (").arg(device)))
            warnings.append(line + QChar('\n'));
    return warnings;
}

// Lines of a kind ("warning: ", "problem: ") about no device of the test's own.
QStringList linesAboutNone(const QString &out, const QString &kind, const QStringList &devices)
{
    QStringList lines;
    for (const QString &line : out.split(QChar('\n'))) {
        if (!line.startsWith(kind) ||
            line.startsWith(kind + QStringLiteral("address selection round trip")) ||
            line.contains(QStringLiteral(" is running (process ")))
            continue;
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const QString &device) { return line.startsWith(kind + device); }))
            lines.append(line);
    }
    return lines;
}

bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestDoctor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findsTheProgrammerAndTimesItsRoundTrip_data();
    void findsTheProgrammerAndTimesItsRoundTrip();
    void namesTheProcessHoldingThePort();
    void deviceThisUserMayNotOpen_data();
    void deviceThisUserMayNotOpen();
    void warnsOfProgramsThatClaimAdapters_data();
    void warnsOfProgramsThatClaimAdapters();
    void ftdiLatencyTimer_data();
    void ftdiLatencyTimer();
    void notASerialDevice_data();
    void notASerialDevice();
    void nothingToCheck_data();
    void nothingToCheck();
    void programmerStopsAnswering();

private:
    // grabador-cli doctor with the given ports, run as the user prefix makes it (setpriv).
    Run doctor(const QString &ports, const QStringList &arguments = {},
               const QStringList &userPrefix = {});

    std::unique_ptr<EmulatedLink> m_rig;
    SilentPorts m_heldPorts; // this process holds their device ends open
    QProcessEnvironment m_environment;
};

void TestDoctor::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    m_rig->emulator.setFaults(quickFaults());
    REQUIRE_PTY(m_rig->replug());
    m_rig->emulator.setChip(sampleChip(chipSeed));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.remove(QStringLiteral("GRABADOR_SYSFS_ROOT"));
    m_environment.remove(QStringLiteral("GRABADOR_DEV_ROOT"));
}

void TestDoctor::cleanup()
{
    m_rig.reset();
    m_heldPorts.clear();
}

Run TestDoctor::doctor(const QString &ports, const QStringList &arguments,
                       const QStringList &userPrefix)
{
    CliSetup setup;
    setup.environment = m_environment;
    setup.environment.insert(QStringLiteral("GRABADOR_PORTS"), ports);
    setup.prefix = userPrefix;
    setup.limit = runLimit;
    const CliRun run = runCli(setup, QStringList{QStringLiteral("doctor")} + arguments);
    return {run.exitCode, run.outText(), run.errText()};
}

void TestDoctor::findsTheProgrammerAndTimesItsRoundTrip_data()
{
    QTest::addColumn<QString>("beside"); // another device mapped first: "held", "file" or none
    QTest::addColumn<bool>("byPort");    // the programmer named with --port instead of mapped
    QTest::newRow("the programmer alone") << "" << false;
    // Once the programmer answers, a held port beside it is in nobody's way.
    QTest::newRow("beside a port another process holds") << "held" << false;
    // --port names the only device looked on: the other is checked, never opened.
    QTest::newRow("--port, another device present") << "file" << true;
}

void TestDoctor::findsTheProgrammerAndTimesItsRoundTrip()
{
    QFETCH(QString, beside);
    QFETCH(bool, byPort);
    QStringList ports;
    if (beside == QStringLiteral("held")) {
        ports.append(m_heldPorts.open());
        REQUIRE_PTY(!ports.constFirst().isEmpty());
    } else if (beside == QStringLiteral("file")) {
        ports.append(m_rig->files.filePath(QStringLiteral("ttyUSB3")));
        QVERIFY(writeText(ports.constFirst(), "not a serial port"));
    }
    QStringList arguments;
    if (byPort)
        arguments << QStringLiteral("--port") << m_rig->portPath;
    else
        ports.append(m_rig->portPath);
    const Run run = doctor(ports.join(QChar(',')), arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("ok: %1 (COM%2): opens for reading and writing")
                                  .arg(m_rig->portPath)
                                  .arg(ports.size())),
             qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("ok: programmer answers on %1").arg(m_rig->portPath)));
    QVERIFY2(run.out.contains(
                 QRegularExpression("(ok|warning): address selection round trip [0-9.]+ ms "
                                    "\\(median of 5, .*a bank write takes "
                                    "about 512 × \\(3\\.30 ms \\+ [0-9.]+ ms\\) = [0-9.]+ s")),
             qPrintable(run.out));
    QVERIFY(run.out.endsWith(QStringLiteral("ok: nothing stands in the way\n")));
    QCOMPARE(warningsAbout(run.out, m_rig->portPath), QStringList());
    // What stands beside it is named, as a warning only: it is in nobody's way.
    if (beside == QStringLiteral("held"))
        QCOMPARE(warningsAbout(run.out, ports.constFirst()),
                 QStringList{QStringLiteral("warning: %1: held open by %2 (tst_doctor); fix: close "
                                            "that program (or end it: kill %2)\n")
                                 .arg(ports.constFirst())
                                 .arg(QCoreApplication::applicationPid())});
    if (beside == QStringLiteral("file"))
        QCOMPARE(warningsAbout(run.out, ports.constFirst()),
                 QStringList{QStringLiteral("warning: %1: not a serial device (a regular file); "
                                            "fix: name the programmer's serial device with --port "
                                            "or GRABADOR_PORTS; `ls -l /dev/serial/by-id` shows "
                                            "the USB serial adapters plugged in\n")
                                 .arg(ports.constFirst())});
    QCOMPARE(linesAboutNone(run.out, QStringLiteral("warning: "), ports), QStringList());
    QVERIFY(!run.out.contains(QStringLiteral("problem: ")));
    // Opened once, as the commands open a port they need not search.
    QCOMPARE(m_rig->emulator.connections(), 1);
    QCOMPARE(m_rig->takeWire(), selectionsOnly);
    QCOMPARE(m_rig->emulator.chip(), sampleChip(chipSeed));
}

void TestDoctor::namesTheProcessHoldingThePort()
{
    const int holder = ::open(QFile::encodeName(m_rig->portPath).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    const Run run = doctor(m_rig->portPath);
    ::close(holder);
    QCOMPARE(run.exitCode, exitCodeOf(ExitCode::NoProgrammer));
    const QString expected =
        QStringLiteral("problem: %1: held open by %2 (tst_doctor); fix: close that program (or "
                       "end it: kill %2)\n")
            .arg(m_rig->portPath)
            .arg(QCoreApplication::applicationPid());
    QVERIFY2(run.out.contains(expected), qPrintable(run.out));
    // A held port is not searched: whatever holds it would take the replies.
    QVERIFY(run.out.contains(QStringLiteral("problem: no device to look for the programmer on")));
    QCOMPARE(m_rig->takeWire(), QByteArray());
}

void TestDoctor::deviceThisUserMayNotOpen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withDialout"); // doctor runs with the device's group
    QTest::addColumn<QString>("expected");

    QTest::newRow("not in the group")
        << 0660 << false
        << "problem: %1: permission denied for user nobody (owner root, group dialout, mode "
           "0660): nobody is not in group dialout; fix: sudo usermod -aG dialout $USER, then log "
           "out and in again\n";
    QTest::newRow("the group may not either")
        << 0600 << true
        << "problem: %1: permission denied for user nobody (owner root, group dialout, mode "
           "0600): not even group dialout may read and write it; fix: sudo chmod g+rw %1 (until "
           "it is plugged in again), or a udev rule with GROUP=\"dialout\", MODE=\"0660\" for "
           "the adapter\n";
    // Giving the group access helps only once the user is in the group.
    QTest::newRow("the group may not either, and not in it")
        << 0600 << false
        << "problem: %1: permission denied for user nobody (owner root, group dialout, mode "
           "0600): not even group dialout may read and write it; fix: sudo chmod g+rw %1 (until "
           "it is plugged in again), or a udev rule with GROUP=\"dialout\", MODE=\"0660\" for "
           "the adapter; and join group dialout: sudo usermod -aG dialout $USER, then log out and "
           "in again\n";
    QTest::newRow("in the group") << 0660 << true
                                  << "ok: %1 (COM1): opens for reading and writing, held by no "
                                     "other process\n";
}

void TestDoctor::deviceThisUserMayNotOpen()
{
    QFETCH(int, mode);
    QFETCH(bool, withDialout);
    QFETCH(QString, expected);
    QVERIFY2(::geteuid() == 0, "doctor is run as another user through setpriv, which needs root "
                               "(CI runs as root)");
    const group *dialout = ::getgrnam("dialout");
    QVERIFY2(dialout, "no group dialout on this system");

    // A pseudo-terminal nobody answers on stands in for the adapter's device node; only its
    // far end stays open, so no process holds the device itself.
    const std::optional<RawPty> pty = openRawPty();
    REQUIRE_PTY(pty.has_value());
    ::close(pty->slave);
    const auto closeMaster = qScopeGuard([&] { ::close(pty->master); });
    const QString device = QString::fromStdString(pty->slavePath);
    const QByteArray path = QFile::encodeName(device);
    QVERIFY(::chown(path.constData(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(path.constData(), static_cast<mode_t>(mode)) == 0);

    QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                         QStringLiteral("--regid=nogroup")};
    asNobody << (withDialout ? QStringLiteral("--groups=%1").arg(dialout->gr_gid)
                             : QStringLiteral("--clear-groups"));
    const Run run = doctor(device, {}, asNobody);
    QVERIFY2(run.out.contains(expected.arg(device)), qPrintable(run.out + run.err));
    // Nothing answers on it, whoever may open it.
    QCOMPARE(run.exitCode, exitCodeOf(ExitCode::NoProgrammer));
}

void TestDoctor::notASerialDevice_data()
{
    QTest::addColumn<QString>("device"); // "file" and "folder" are made by the test
    QTest::addColumn<QString>("what");
    QTest::newRow("a regular file") << "file"
                                    << "a regular file";
    QTest::newRow("a folder") << "folder"
                              << "a folder";
    // Every shell holds these: none of their holders is in anybody's way.
    QTest::newRow("/dev/null") << "/dev/null"
                               << "a device that is no terminal at all";
    QTest::newRow("/dev/tty") << "/dev/tty"
                              << "a terminal or console, not a serial port";
}

void TestDoctor::notASerialDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, what);
    if (device == QStringLiteral("file")) {
        device = m_rig->files.filePath(QStringLiteral("ttyUSB0"));
        QVERIFY(writeText(device, "not a serial port"));
    } else if (device == QStringLiteral("folder")) {
        device = m_rig->files.filePath(QStringLiteral("ttyUSB1"));
        QVERIFY(QDir().mkpath(device));
    }
    const QString notSerial =
        QStringLiteral("problem: %1: not a serial device (%2); fix: name the programmer's serial "
                       "device with --port or GRABADOR_PORTS; `ls -l /dev/serial/by-id` shows the "
                       "USB serial adapters plugged in\n")
            .arg(device, what);
    for (const QStringList &arguments : {QStringList(), QStringList{"--port", device}}) {
        const Run run = doctor(arguments.isEmpty() ? device : QString(), arguments);
        QCOMPARE(run.exitCode, exitCodeOf(ExitCode::NoProgrammer));
        QVERIFY2(run.out.contains(notSerial), qPrintable(run.out));
        // Said once, and nothing else about it: no access, no holders, no cable.
        QCOMPARE(run.out.count(device), 1);
        QVERIFY2(!run.out.contains(QStringLiteral("opens for reading and writing")) &&
                     !run.out.contains(QStringLiteral("held open")) &&
                     !run.out.contains(QStringLiteral("kill ")) &&
                     !run.out.contains(QStringLiteral("cable")),
                 qPrintable(run.out));
        QVERIFY(
            run.out.contains(QStringLiteral("problem: no device to look for the programmer on")));
    }
    QCOMPARE(m_rig->emulator.connections(), 0);
}

void TestDoctor::warnsOfProgramsThatClaimAdapters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fix");
    QTest::newRow("ModemManager")
        << "ModemManager"
        << "fix: sudo systemctl stop ModemManager, or keep it off the "
           "adapter with a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    QTest::newRow("brltty") << "brltty"
                            << "fix: sudo systemctl mask --now brltty-udev.service brltty.service";
}

void TestDoctor::warnsOfProgramsThatClaimAdapters()
{
    QFETCH(QString, name);
    QFETCH(QString, fix);
    // A process of that name: the kernel takes a process's name from its program file.
    QTemporaryDir folder;
    const QString program = folder.filePath(name);
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    QProcess claimer;
    claimer.start(program, {QStringLiteral("infinity")});
    QVERIFY(claimer.waitForStarted());
    const QString comm = QStringLiteral("/proc/%1/comm").arg(claimer.processId());
    QVERIFY(waitFor([&] { return readFirstLine(comm) == name; }));

    const qint64 pid = claimer.processId();
    const Run run = doctor(m_rig->portPath);
    claimer.kill();
    claimer.waitForFinished();
    const QString warning =
        QStringLiteral("warning: %1 is running (process %2) and may claim a USB serial adapter")
            .arg(name)
            .arg(pid);
    QVERIFY2(run.out.contains(warning), qPrintable(run.out));
    QVERIFY(run.out.contains(fix));
    // A warning stands in nobody's way: the programmer still answers.
    QCOMPARE(run.exitCode, 0);
}

void TestDoctor::ftdiLatencyTimer_data()
{
    QTest::addColumn<QByteArray>("latency");
    QTest::addColumn<QStringList>("expected"); // every warning among them
    QTest::newRow("left at 16 ms")
        << QByteArray("16\n")
        << QStringList{"warning: %1: FTDI adapter with its latency timer at 16 ms: every block of "
                       "a write can wait that long for its acknowledgement; grabador asks the "
                       "driver for low-latency mode (1 ms) when it opens the port, and you may "
                       "also set it yourself; fix: echo 1 > %2\n",
                       // A pseudo-terminal has no low-latency mode to take.
                       "warning: %1: the driver kept the latency timer at 16 ms when grabador "
                       "asked for low-latency mode; fix: echo 1 | sudo tee %2, or a udev rule "
                       "setting ATTR{latency_timer}=\"1\"\n"};
    QTest::newRow("low latency") << QByteArray("1\n")
                                 << QStringList{"ok: %1: FTDI adapter, latency timer 1 ms\n"};
}

void TestDoctor::ftdiLatencyTimer()
{
    QFETCH(QByteArray, latency);
    QFETCH(QStringList, expected);
    // The emulator's pseudo-terminal, as sysfs shows an FTDI adapter's tty.
    QTemporaryDir sysfs;
    const QString name = QFileInfo(QFileInfo(m_rig->portPath).canonicalFilePath()).fileName();
    const QString deviceFolder = sysfs.filePath(QStringLiteral("class/tty/%1/device").arg(name));
    const QString driver = sysfs.filePath(QStringLiteral("bus/usb-serial/drivers/ftdi_sio"));
    const QString timer = deviceFolder + QStringLiteral("/latency_timer");
    QVERIFY(QDir().mkpath(driver));
    QVERIFY(writeText(timer, latency));
    QVERIFY(QFile::link(driver, deviceFolder + QStringLiteral("/driver")));
    m_environment.insert(QStringLiteral("GRABADOR_SYSFS_ROOT"), sysfs.path());
    // And udev's name for it, by maker, model and serial number.
    QTemporaryDir dev;
    const QString byId =
        dev.filePath(QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
    QVERIFY(QDir().mkpath(QFileInfo(byId).path()));
    QVERIFY(QFile::link(m_rig->portPath, byId));
    m_environment.insert(QStringLiteral("GRABADOR_DEV_ROOT"), dev.path());

    const Run run = doctor(m_rig->portPath);
    for (const QString &line : expected)
        QVERIFY2(run.out.contains(QString(line)
                                      .replace(QStringLiteral("%1"), m_rig->portPath)
                                      .replace(QStringLiteral("%2"), timer)),
                 qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("ok: %1 (COM1): opens for reading and writing, held "
                                             "by no other process, also %2\n")
                                  .arg(m_rig->portPath, byId)),
             qPrintable(run.out));
    // Exactly the expected warnings about the adapter, and none about nothing in particular.
    QStringList expectedWarnings;
    for (const QString &line : expected.filter(QStringLiteral("warning: ")))
        expectedWarnings.append(QString(line)
                                    .replace(QStringLiteral("%1"), m_rig->portPath)
                                    .replace(QStringLiteral("%2"), timer));
    QCOMPARE(warningsAbout(run.out, m_rig->portPath), expectedWarnings);
    QCOMPARE(linesAboutNone(run.out, QStringLiteral("warning: "), {m_rig->portPath}),
             QStringList());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readFirstLine(timer).toLatin1() + '\n', latency);
    QCOMPARE(m_rig->takeWire(), selectionsOnly);
}

void TestDoctor::nothingToCheck_data()
{
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no serial devices")
        << "" << QStringList()
        << "problem: no serial devices present; fix: plug the programmer in, or name its device "
           "with --port or GRABADOR_PORTS\n";
    QTest::newRow("--port names no device")
        << "" << QStringList{"--port", "/nonexistent/ttyUSB9"}
        << "problem: /nonexistent/ttyUSB9: no such device; fix: plug the programmer in";
}

void TestDoctor::nothingToCheck()
{
    QFETCH(QString, ports);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const Run run = doctor(ports, arguments);
    QVERIFY2(run.out.contains(expected), qPrintable(run.out));
    QCOMPARE(run.exitCode, exitCodeOf(ExitCode::NoProgrammer));
}

void TestDoctor::programmerStopsAnswering()
{
    m_rig->emulator.changeFaults([](ProgrammerEmulator::Faults &f) { f.silentAfterSelect = true; });
    const Run run = doctor(QString(), {QStringLiteral("--port"), m_rig->portPath});
    QCOMPARE(run.exitCode, exitCodeOf(ExitCode::TimedOut));
    QVERIFY2(run.out.contains(QStringLiteral("problem: the programmer on %1 did not echo the "
                                             "selection of bank 0 (0 of 5 round trips done)")
                                  .arg(m_rig->portPath)),
             qPrintable(run.out));
    QCOMPARE(m_rig->takeWire(), QByteArray("DI 0\n"));
}

QTEST_GUILESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
