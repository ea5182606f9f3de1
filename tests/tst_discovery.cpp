// Start-up: finding the programmer on ports 1 to 7, and losing it again.
#include "emulated_link.h"
#include "espera.h"
#include "link_events.h"

#include <QElapsedTimer>
#include <QTest>

#include <array>

namespace {

ProgrammerEmulator::Faults identifyingAfter(int ms)
{
    ProgrammerEmulator::Faults faults;
    faults.identificationDelay = std::chrono::milliseconds(ms);
    return faults;
}

QString pathOf(const ProgrammerEmulator &emulator)
{
    return QString::fromStdString(emulator.devicePath());
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void findsTheProgrammerOnPort3();
    void lateIdentificationIsMissedButNotOnPort7();
    void unplugIsReportedOnceAndTheProgramGoesOn();
};

void TestDiscovery::findsTheProgrammerOnPort3()
{
    std::array<ProgrammerEmulator, 5> emulators; // COM3 to COM7
    emulators[0].setFaults(identifyingAfter(1000));
    for (std::size_t i = 1; i < emulators.size(); ++i)
        emulators[i].setFaults(identifyingAfter(10));
    QStringList ports = {"/nonexistent/com1", ""};
    for (auto &emulator : emulators) {
        REQUIRE_PTY(emulator.start());
        ports.append(pathOf(emulator));
    }

    Grabador link{PortMap(ports)};
    LinkEvents events(link);
    QElapsedTimer clock;
    clock.start();
    link.startUp();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(link.portok, quint8(1));
    QCOMPARE(link.puerto, qint16(3));
    QVERIFY2(elapsed >= 9000 && elapsed < 9600, qPrintable(QString::number(elapsed)));
    QCOMPARE(events.all(), QStringList({"open failed 1", "open failed 2", "opened 3"}));
    QVERIFY(link.MSComm1.PortOpen());
    QCOMPARE(link.MSComm1.devicePath(), pathOf(emulators[0]));
    QCOMPARE(emulators[0].connections(), 1);
    for (std::size_t i = 1; i < emulators.size(); ++i)
        QCOMPARE(emulators[i].connections(), 0);
}

void TestDiscovery::lateIdentificationIsMissedButNotOnPort7()
{
    constexpr int lateMs = 3400; // past the 3000 ms a port is given
    const qint64 waitMs = Grabador::identificationWait.count();
    ProgrammerEmulator first;
    ProgrammerEmulator seventh;
    first.setFaults(identifyingAfter(lateMs));
    seventh.setFaults(identifyingAfter(lateMs));
    REQUIRE_PTY(first.start() && seventh.start());

    Grabador link(PortMap({pathOf(first), "", "", "", "", "", pathOf(seventh)}));
    LinkEvents events(link);
    // When each port was tried, and what stood then: the port before it closed, nobody found.
    QElapsedTimer clock;
    std::array<qint64, Grabador::lastPort + 1> triedAt{};
    bool foundDuringTheScan = false;
    bool previousLeftOpen = false;
    const auto tried = [&](qint16 port) {
        triedAt[port] = clock.elapsed();
        foundDuringTheScan = foundDuringTheScan || link.portok != 0;
        // serial() closes the port before it tries the next: port 1 is closed once port 2 has
        // failed to open.
        previousLeftOpen = previousLeftOpen || (port == 2 && link.MSComm1.PortOpen());
    };
    connect(&link, &Grabador::portOpened, this, tried);
    connect(&link, &Grabador::portOpenFailed, this, tried);
    clock.start();
    link.startUp();
    const qint64 scanEnded = clock.elapsed();

    QCOMPARE(events.all(),
             QStringList({"opened 1", "open failed 2", "open failed 3", "open failed 4",
                          "open failed 5", "open failed 6", "opened 7"}));
    // Every port got its whole wait, and no more than a loaded machine adds to it; port 1 gave
    // up before its programmer spoke, and so nobody was found until port 7.
    for (qint16 port = 2; port <= Grabador::lastPort; ++port) {
        const qint64 gap = triedAt[port] - triedAt[port - 1];
        QVERIFY2(
            gap >= waitMs - 1 && gap < 2 * waitMs,
            qPrintable(
                QStringLiteral("COM%1 tried %2 ms after COM%3").arg(port).arg(gap).arg(port - 1)));
    }
    QVERIFY2(scanEnded - triedAt[Grabador::lastPort] >= waitMs,
             qPrintable(QString::number(scanEnded)));
    QVERIFY(!previousLeftOpen);
    QVERIFY(!foundDuringTheScan);
    QCOMPARE(link.portok, quint8(0));
    QCOMPARE(first.connections(), 1);
    QVERIFY(!first.hostConnected()); // closed when the scan moved on
    // COM7 was really opened: its programmer saw the host come, once.
    QCOMPARE(seventh.connections(), 1);
    QVERIFY(seventh.hostConnected());
    // Port 7 stays open, so its late identification still counts.
    QVERIFY(link.MSComm1.PortOpen());
    QCOMPARE(link.MSComm1.devicePath(), pathOf(seventh));
    QVERIFY(waitFor([&] { return link.portok == 1; }, std::chrono::seconds(5)));
    // It came after the port's whole wait (the emulator counts its delay from the open, a
    // little before the link reports it).
    QVERIFY2(clock.elapsed() - triedAt[Grabador::lastPort] >= waitMs,
             qPrintable(QString::number(clock.elapsed() - triedAt[Grabador::lastPort])));
    QCOMPARE(link.puerto, qint16(7));
}

void TestDiscovery::unplugIsReportedOnceAndTheProgramGoesOn()
{
    EmulatedLink rig;
    REQUIRE_PTY(rig.connect());
    QVERIFY(rig.link->MSComm1.PortOpen());

    rig.unplug();
    QVERIFY(waitFor([&] { return !rig.link->MSComm1.PortOpen(); }));
    EsperaMiliseg(200);
    QCOMPARE(rig.fields.history(Field::Bconsola).count("Desconectado COM1"), 1);
    QCOMPARE(rig.field(Field::Bconsola), QString("Desconectado COM1"));
    QCOMPARE(rig.field(Field::Info), QString("Desconectado COM1"));

    // Later operations answer at once instead of hanging or crashing...
    rig.setAddress("0");
    QCOMPARE(rig.operations->leerROM(), ChipError::Unplugged);
    QCOMPARE(rig.field(Field::Bconsola), QString("Error COM1"));
    QCOMPARE(rig.field(Field::Bconsola2), QString("Grabador desconectado"));
    QCOMPARE(rig.field(Field::Info), QString("Desconectado COM1"));

    // ...and work again once the programmer is back.
    QVERIFY(rig.replug());
    rig.setAddress("16384");
    QCOMPARE(rig.operations->leerROM(), ChipError::None);
    QCOMPARE(rig.hostImage(), rig.chipBank(16384));
    QCOMPARE(rig.field(Field::Info), QString("Conectado a COM1"));
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
