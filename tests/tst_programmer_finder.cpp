// Finding the programmer by listening on every port at once.
#include "emulated_link.h"
#include "programmer_finder.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds limit{3000};

// How many descriptors of this process have the device open.
int openHere(const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::System))
        count += QFileInfo(descriptors.filePath(fd)).symLinkTarget() == target;
    return count;
}

// How many of the devices have more descriptors open than they had at rest (the serial port's,
// and the claim's).
int listenedTo(const QStringList &devices, const QList<int> &atRest)
{
    int count = 0;
    for (qsizetype i = 0; i < devices.size(); ++i)
        count += openHere(devices[i]) > atRest[i];
    return count;
}

} // namespace

class TestProgrammerFinder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsTheAnsweringPort_data();
    void findsTheAnsweringPort();
    void leavesEveryPortClosed();
    void aHeldPortIsInUseAndADeniedOneIsNot();
    void listensWithTheProgrammersLineSettings();

private:
    // The emulator as COM at, silent pseudo-terminals on the other mapped ports and a
    // missing device on COM2.
    PortMap portsWithEmulatorAt(qint16 at);

    std::unique_ptr<EmulatedLink> m_rig;
    SilentPorts m_silent;
};

void TestProgrammerFinder::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    m_rig->emulator.setFaults(quickFaults());
    REQUIRE_PTY(m_rig->replug());
}

void TestProgrammerFinder::cleanup()
{
    m_rig.reset();
    m_silent.clear();
}

PortMap TestProgrammerFinder::portsWithEmulatorAt(qint16 at)
{
    QStringList devices;
    for (qint16 port = 1; port <= 7; ++port) {
        if (port == at) {
            devices.append(m_rig->portPath);
        } else if (port == 2) {
            devices.append(m_rig->folder.filePath("missing"));
        } else {
            const QString silent = m_silent.open();
            if (silent.isEmpty())
                return PortMap();
            devices.append(silent);
        }
    }
    return PortMap(devices);
}

void TestProgrammerFinder::findsTheAnsweringPort_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("identifies");
    QTest::addColumn<int>("identificationDelayMs");

    QTest::newRow("COM1, at once") << 1 << true << 10;
    QTest::newRow("COM7, late in the wait") << 7 << true << 2500;
    // COM7 speaks only at twice the limit: a search that listened past its limit would hear it.
    QTest::newRow("nobody identifies") << 7 << false << int(2 * limit.count());
}

void TestProgrammerFinder::findsTheAnsweringPort()
{
    QFETCH(int, at);
    QFETCH(bool, identifies);
    QFETCH(int, identificationDelayMs);

    auto faults = quickFaults();
    faults.identificationDelay = std::chrono::milliseconds(identificationDelayMs);
    m_rig->emulator.setFaults(faults);
    const PortMap ports = portsWithEmulatorAt(static_cast<qint16>(at));
    REQUIRE_PTY(ports.devicePaths().size() == 7);
    QStringList devices = ports.devicePaths();
    devices.removeAll(m_rig->folder.filePath("missing"));
    QList<int> atRest;
    for (const QString &device : devices)
        atRest.append(openHere(device));

    // Which ports are listened to at the first turn of events, and still halfway through.
    std::optional<int> atStart;
    std::optional<int> halfway;
    QTimer::singleShot(0, [&] { atStart = listenedTo(devices, atRest); });
    QTimer::singleShot(limit / 2, [&] { halfway = listenedTo(devices, atRest); });
    QElapsedTimer clock;
    clock.start();
    const FoundProgrammer found = findProgrammer(ports, 1, 7, "PROM1", limit);
    const qint64 elapsed = clock.elapsed();
    const int listenedAfter = listenedTo(devices, atRest);

    QCOMPARE(found.found(), identifies);
    QCOMPARE(found.unopened.size(), 1);
    QCOMPARE(found.unopened.first().devicePath, m_rig->folder.filePath("missing"));
    QCOMPARE(found.unopened.first().failure.problem, PortProblem::Missing);
    if (identifies) {
        QCOMPARE(found.port, at);
        QCOMPARE(found.devicePath, m_rig->portPath);
        QCOMPARE(found.identification, QStringLiteral("PROM1 programmer emulator"));
        // It stops as soon as the programmer has answered, not at the limit.
        QVERIFY2(elapsed < limit.count(), QByteArray::number(elapsed));
    } else {
        QCOMPARE(found.port, qint16(0));
        // Every port was listened to for the whole limit, and given up before COM7 spoke.
        QVERIFY2(elapsed >= limit.count(), QByteArray::number(elapsed));
        QCOMPARE(halfway, std::optional<int>(int(devices.size())));
    }
    // All six ports that opened were listened to together, the 7th among them, and none of
    // them is still open now.
    QCOMPARE(atStart, std::optional<int>(int(devices.size())));
    QCOMPARE(listenedAfter, 0);
    QCOMPARE(m_rig->emulator.connections(), 1);
    QVERIFY(waitFor([&] { return !m_rig->emulator.hostConnected(); }));
    // Nothing is ever sent while listening.
    QVERIFY(m_rig->takeWire().isEmpty());
}

void TestProgrammerFinder::leavesEveryPortClosed()
{
    const PortMap ports = portsWithEmulatorAt(3);
    REQUIRE_PTY(ports.devicePaths().size() == 7);
    QVERIFY(findProgrammer(ports, 1, 7, "PROM1", limit).found());
    QVERIFY(waitFor([&] { return !m_rig->emulator.hostConnected(); }));
    // Every other port can be had again at once.
    for (qint16 port = 1; port <= 7; ++port) {
        if (port == 2)
            continue;
        QSerialPort serial(ports.devicePath(port));
        QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(ports.devicePath(port)));
    }
}

void TestProgrammerFinder::aHeldPortIsInUseAndADeniedOneIsNot()
{
    const QString device = m_silent.open();
    REQUIRE_PTY(!device.isEmpty());
    // Held by another QSerialPort: its lock file, as another program's would be.
    QSerialPort holder(device);
    QVERIFY(holder.open(QIODevice::ReadWrite));
    QSerialPort second(device);
    QVERIFY(!second.open(QIODevice::ReadWrite));
    QCOMPARE(second.error(), QSerialPort::PermissionError);
    QCOMPARE(portOpenFailure(device, second.error(), second.errorString()).problem,
             PortProblem::InUse);
    holder.close();

    // The same error for a user who may not use the device is a permission problem. Root may
    // use every device, so the check runs as nobody.
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0600), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const bool root = ::geteuid() == 0;
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        // A user who owns the device is kept out by its mode instead.
        if (!root && ::chmod(QFile::encodeName(device).constData(), 0) != 0)
            ::_exit(2);
        const PortFailure denied = portOpenFailure(device, QSerialPort::PermissionError, {});
        ::_exit(denied.problem == PortProblem::PermissionDenied ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestProgrammerFinder::listensWithTheProgrammersLineSettings()
{
    // A port whose far end the test holds: its line settings show while the search listens.
    const std::optional<RawPty> pty = openRawPty();
    REQUIRE_PTY(pty.has_value());
    ::close(pty->slave);
    const QString path = QString::fromStdString(pty->slavePath);
    auto faults = quickFaults();
    faults.identificationDelay = std::chrono::milliseconds(500);
    m_rig->emulator.setFaults(faults);

    std::optional<termios> line;
    // At the first turn of events in the search's wait: every port is open and set up by then.
    QTimer::singleShot(0, [&] {
        termios now{};
        if (::tcgetattr(pty->master, &now) == 0)
            line = now;
    });
    const FoundProgrammer found =
        findProgrammer(PortMap({path, m_rig->portPath}), 1, 2, "PROM1", limit);
    ::close(pty->master);
    QCOMPARE(found.port, qint16(2));
    QVERIFY(line.has_value());
    // A pseudo-terminal carries any speed, so only what the driver was told can show it.
    QCOMPARE(cfgetospeed(&*line), speed_t(B115200));
    QCOMPARE(cfgetispeed(&*line), speed_t(B115200));
    QCOMPARE(line->c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line->c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line->c_iflag & (IXON | IXOFF | INPCK), tcflag_t(0));
    QVERIFY(line->c_cflag & CREAD);
}

QTEST_GUILESS_MAIN(TestProgrammerFinder)
#include "tst_programmer_finder.moc"
