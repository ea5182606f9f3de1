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
    ProgrammerEmulator first;
    ProgrammerEmulator seventh;
    first.setFaults(identifyingAfter(3400));
    seventh.setFaults(identifyingAfter(3400));
    REQUIRE_PTY(first.start() && seventh.start());

    Grabador link(PortMap({pathOf(first), "", "", "", "", "", pathOf(seventh)}));
    LinkEvents events(link);
    QElapsedTimer clock;
    clock.start();
    link.startUp();
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(elapsed >= 21000 && elapsed < 22000, qPrintable(QString::number(elapsed)));
    QCOMPARE(link.portok, quint8(0));
    QCOMPARE(first.connections(), 1);
    QVERIFY(!first.hostConnected()); // closed when the scan moved on
    QCOMPARE(events.all(),
             QStringList({"opened 1", "open failed 2", "open failed 3", "open failed 4",
                          "open failed 5", "open failed 6", "opened 7"}));
    // Port 7 stays open, so its late identification still counts.
    QVERIFY(link.MSComm1.PortOpen());
    QVERIFY(waitFor([&] { return link.portok == 1; }, std::chrono::seconds(2)));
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
