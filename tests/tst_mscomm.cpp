// The serial port adapter: settings, port numbers, and bytes both ways over a real pty.
#include "grabador.h"
#include "mscomm.h"
#include "port_map.h"
#include "raw_pty.h"
#include "require_pty.h"
#include "stand_ins.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A bare pseudo-terminal: the test holds the far end and plays the device.
class Pty
{
public:
    // Only the master end is kept. The slave is closed again at once because the code under test
    // opens it by its path. When no pty can be had, m_master stays -1 and isOpen() reports it.
    Pty()
    {
        const std::optional<RawPty> pty = openRawPty();
        if (!pty)
            return;
        m_master = pty->master;
        m_path = QString::fromStdString(pty->slavePath);
        ::close(pty->slave);
    }
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    bool isOpen() const { return m_master >= 0; }
    // The line settings of the far end, as the driver holds them.
    termios settings() const
    {
        // Zeroed first, so that a failed tcgetattr does not leave the flags indeterminate.
        termios line{};
        ::tcgetattr(m_master, &line);
        return line;
    }
    QString path() const { return m_path; }
    void send(const QByteArray &bytes)
    {
        // A short write counts as a failure. QCOMPARE returns from this helper only, so the
        // calling test runs on with the failure recorded.
        QCOMPARE(::write(m_master, bytes.data(), bytes.size()), bytes.size());
    }
    // Collects bytes until at least count have arrived, so a caller must ask for no more than the
    // port will send. One read can bring in more than was asked for, and surplus bytes then show
    // up in the caller's comparison.
    QByteArray receive(int count)
    {
        QByteArray got;
        while (got.size() < count) {
            QCoreApplication::processEvents(); // lets the port flush its queue
            pollfd p{m_master, POLLIN, 0};
            // The 20 ms limit keeps returning control to processEvents; waiting longer here would
            // hold up the port, which runs on this same thread.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        return got;
    }

private:
    int m_master = -1;
    QString m_path;
};

// The adapter set up the way the start-up scan sets it up, open on the pty as COM1.
std::unique_ptr<MSComm> openOn(const Pty &pty)
{
    // The first path in the map is COM1, hence the port number 1 below. Port and settings are
    // given before the port is opened.
    auto comm = std::make_unique<MSComm>(PortMap({pty.path()}));
    comm->setCommPort(1);
    comm->setSettings("115200,n,8,1");
    comm->setRThreshold(1);
    comm->setPortOpen(true);
    // With a threshold of 1 and an input length of 1, each received byte gives one OnComm, and
    // each Input() takes one byte.
    comm->setInputLen(1);
    return comm;
}

} // namespace

class TestMSComm : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void portMapFromList_data();
    void portMapFromList();
    void devicesAreOrdered();
    void environmentOverridesTheDevices();
    void openingAMissingPortFails_data();
    void openingAMissingPortFails();
    void outputSendsEveryByteValue();
    void inputTakesOneByteAtATimeInOrder();
    void linkSetsTheProgrammersLine();
    void outputToAClosedPortFails_data();
    void outputToAClosedPortFails();
};

void TestMSComm::settings_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("valid");
    QTest::newRow("the programmer's") << "115200,n,8,1" << true;
    QTest::newRow("upper-case parity") << "9600,N,8,1" << true;
    QTest::newRow("even, 7 bits, 2 stop") << "19200,e,7,2" << true;
    QTest::newRow("one and a half stop bits") << "4800,o,5,1.5" << true;
    QTest::newRow("missing field") << "115200,n,8" << false;
    QTest::newRow("bad baud") << "fast,n,8,1" << false;
    QTest::newRow("zero baud") << "0,n,8,1" << false;
    QTest::newRow("bad parity") << "115200,x,8,1" << false;
    QTest::newRow("nine data bits") << "115200,n,9,1" << false;
    QTest::newRow("three stop bits") << "115200,n,8,3" << false;
    QTest::newRow("empty") << "" << false;
}

// Settings are checked when they are assigned, with no port open and an empty map. An accepted
// text must read back unchanged, so "9600,N,8,1" keeps its capital N.
void TestMSComm::settings()
{
    QFETCH(QString, settings);
    QFETCH(bool, valid);
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    MSComm comm{PortMap()};
    bool threw = false;
    try {
        comm.setSettings(settings);
    } catch (const CommError &) {
        threw = true;
    }
    QCOMPARE(threw, !valid);
    if (valid)
        QCOMPARE(comm.Settings(), settings);
}

void TestMSComm::portMapFromList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("paths"); // COM1 to COM7
    // The position in the list is the port number: two empty entries put /tmp/prog on COM3, and
    // ports beyond the list have an empty path.
    QTest::newRow("third only") << ",,/tmp/prog"
                                << QStringList({"", "", "/tmp/prog", "", "", "", ""});
    QTest::newRow("two") << "/dev/ttyUSB0,/dev/ttyS0"
                         << QStringList({"/dev/ttyUSB0", "/dev/ttyS0", "", "", "", "", ""});
    QTest::newRow("empty") << "" << QStringList({"", "", "", "", "", "", ""});
    // Spaces around an entry are no part of a device's path; spaces alone are a missing port.
    QTest::newRow("spaces around entries")
        << " /dev/ttyUSB0 ,  ,\t/dev/ttyS1"
        << QStringList({"/dev/ttyUSB0", "", "/dev/ttyS1", "", "", "", ""});
}

void TestMSComm::portMapFromList()
{
    QFETCH(QString, list);
    QFETCH(QStringList, paths);
    const PortMap map = PortMap::fromList(list);
    for (int port = 1; port <= 7; ++port)
        QCOMPARE(map.devicePath(port), paths.at(port - 1));
    // Ports count from 1, so 0 has no device and must give an empty path rather than the first
    // entry.
    QVERIFY(map.devicePath(0).isEmpty());
}

// USB adapters come first, then ACM devices, then built-in ports. Within a kind the number is
// compared as a number: ttyUSB2 goes before ttyUSB10, which plain text order would reverse.
void TestMSComm::devicesAreOrdered()
{
    const QStringList found = {"/dev/ttyS10", "/dev/ttyACM1", "/dev/ttyS2",  "/dev/ttyUSB10",
                               "/dev/ttyS0",  "/dev/ttyUSB2", "/dev/ttyACM0"};
    QCOMPARE(PortMap::orderedDevices(found),
             QStringList({"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyACM1",
                          "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"}));
}

void TestMSComm::environmentOverridesTheDevices()
{
    qputenv(PortMap::overrideVariable, ",/tmp/programmer");
    const PortMap map = PortMap::fromEnvironment();
    // Unset before the checks, because a failing check returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv(PortMap::overrideVariable);
    QVERIFY(map.devicePath(1).isEmpty());
    QCOMPARE(map.devicePath(2), QString("/tmp/programmer"));
}

void TestMSComm::openingAMissingPortFails_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("list");
    QTest::newRow("no such device") << 1 << "/nonexistent/tty";
    QTest::newRow("empty entry") << 1 << ",/nonexistent/tty";
    QTest::newRow("past the list") << 5 << "/nonexistent/tty";
    // This path exists, so the failure cannot come from a missing file.
    QTest::newRow("not a terminal") << 1 << "/proc/version";
}

// Choosing the port and its settings must succeed even without a device; the error belongs to
// setPortOpen, and the port must still count as closed after it.
void TestMSComm::openingAMissingPortFails()
{
    QFETCH(int, port);
    QFETCH(QString, list);
    MSComm comm{PortMap::fromList(list)};
    comm.setCommPort(static_cast<qint16>(port));
    comm.setSettings("115200,n,8,1");
    QVERIFY_THROWS_EXCEPTION(CommError, comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
}

// Covers both overloads of setOutput. Each character from 0 to 255 must leave as one byte, so code
// 200 is a single byte and not a two-byte UTF-8 sequence, and control codes must pass untouched.
void TestMSComm::outputSendsEveryByteValue()
{
    Pty pty;
    REQUIRE_PTY(pty.isOpen());
    const auto comm = openOn(pty);
    QString all;
    QByteArray expected;
    for (int code = 0; code < 256; ++code) {
        all.append(QChar(code));
        expected.append(static_cast<char>(code));
    }
    comm->setOutput(all);
    comm->setOutput(QStringLiteral("X \n"));
    // 256 byte values and the three bytes of "X \n" make 259, taken in one go to show that two
    // writes keep their order.
    QCOMPARE(pty.receive(expected.size() + 3), expected + "X \n");
    // Bytes go out as they are, in the order written.
    comm->setOutput(QByteArray("X \n") + expected);
    QCOMPARE(pty.receive(expected.size() + 3), "X \n" + expected);
}

void TestMSComm::inputTakesOneByteAtATimeInOrder()
{
    Pty pty;
    REQUIRE_PTY(pty.isOpen());
    const auto comm = openOn(pty);

    QByteArray got;
    int notifications = 0;
    // The handler takes exactly one byte per event. A failing QCOMPARE in here leaves only the
    // lambda, not the test.
    connect(comm.get(), &MSComm::OnComm, this, [&] {
        ++notifications;
        QCOMPARE(comm->CommEvent(), MSComm::comEvReceive);
        const QString one = comm->Input();
        QCOMPARE(one.size(), 1);
        got.append(static_cast<char>(one.at(0).unicode()));
    });
    QByteArray sent;
    // Since 37 is odd, the low byte runs through all 256 values before repeating, and neighbours
    // always differ: 0, 37, 74 and so on. A lost or swapped byte therefore shows in the
    // comparison.
    for (int i = 0; i < 3000; ++i)
        sent.append(static_cast<char>(i * 37));
    pty.send(sent);
    QTRY_COMPARE(got.size(), sent.size());
    QCOMPARE(got, sent);
    QCOMPARE(notifications, sent.size());
}

void TestMSComm::linkSetsTheProgrammersLine()
{
    Pty pty;
    REQUIRE_PTY(pty.isOpen());
    Grabador link(PortMap({pty.path()}));
    // The port number has to be set before serial(), which opens the port.
    link.puerto = 1;
    link.serial();
    QVERIFY(link.MSComm1.PortOpen());

    // A pseudo-terminal carries any speed, so only what the driver was told can show it.
    const termios line = pty.settings();
    QCOMPARE(cfgetospeed(&line), speed_t(B115200));
    QCOMPARE(cfgetispeed(&line), speed_t(B115200));
    // Eight data bits, no parity, one stop bit and no hardware handshake. Software flow control
    // must be off too, or bank bytes 0x11 and 0x13 would be swallowed as control characters.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | INPCK), tcflag_t(0));
    QVERIFY(line.c_cflag & CREAD);
}

// The ways a port can come to be closed; output must fail alike in each.
enum class PortEnd
{
    NeverOpened,
    ClosedByTheProgram,
    DeviceHungUp,
};

void TestMSComm::outputToAClosedPortFails_data()
{
    QTest::addColumn<PortEnd>("end");
    QTest::newRow("never opened") << PortEnd::NeverOpened;
    QTest::newRow("closed by the program") << PortEnd::ClosedByTheProgram;
    QTest::newRow("device hung up") << PortEnd::DeviceHungUp;
}

void TestMSComm::outputToAClosedPortFails()
{
    QFETCH(PortEnd, end);
    auto pty = std::make_unique<Pty>();
    REQUIRE_PTY(pty->isOpen());
    std::unique_ptr<MSComm> comm;
    if (end == PortEnd::NeverOpened) {
        comm = std::make_unique<MSComm>(PortMap({pty->path()}));
    } else {
        comm = openOn(*pty);
        comm->setOutput(QStringLiteral("DI 0\n"));
        // Proves the port worked before it is closed, so the later exceptions can only come from
        // the closing.
        QCOMPARE(pty->receive(5), QByteArray("DI 0\n"));
    }
    if (end == PortEnd::ClosedByTheProgram)
        comm->setPortOpen(false);
    if (end == PortEnd::DeviceHungUp) {
        QSignalSpy lost(comm.get(), &MSComm::portLost);
        // Destroying the pty closes the master, which the port sees as a hang-up. The spy is
        // already in place, and checkLine() is called directly so that the loss is noticed here
        // and reported once.
        pty.reset();
        comm->checkLine();
        QCOMPARE(lost.count(), 1);
    }
    QVERIFY(!comm->PortOpen());
    QVERIFY_THROWS_EXCEPTION(CommError, comm->setOutput(QStringLiteral("ERASECHIP\n")));
    QVERIFY_THROWS_EXCEPTION(CommError, comm->setOutput(QByteArray("X \n")));
    // Refused output must not stay queued, where it could go out after a later opening.
    QCOMPARE(comm->OutBufferCount(), 0);
}

QTEST_GUILESS_MAIN(TestMSComm)
#include "tst_mscomm.moc"
