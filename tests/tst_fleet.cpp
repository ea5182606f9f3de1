// grabador-cli on several programmers at once, as a user runs it: the built program against
// emulated programmers on pseudo-terminals of their own. Checks the chips' bytes, the files,
// the exit codes, the summary, the log and what each emulator received.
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
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int chipSize = 262144;
constexpr std::chrono::seconds runLimit{60};
constexpr qint64 identificationWaitMs = 3000;

QByteArray bytesOf(const std::vector<std::uint8_t> &chip)
{
    return QByteArray(reinterpret_cast<const char *>(chip.data()),
                      static_cast<qsizetype>(chip.size()));
}

std::vector<std::uint8_t> vectorOf(const QByteArray &bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

QString hex32(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

// The 8-bit checksum as the command line shows it: "90 (0x5A)".
QString checksumOf(const QByteArray &bytes)
{
    const quint8 sum = imageChecksum(bytes);
    return QStringLiteral("%1 (0x%2)")
        .arg(sum)
        .arg(QString::number(sum, 16).toUpper().rightJustified(2, '0'));
}

// grabador-cli running, its output gathered as it comes.
class Cli
{
public:
    Cli(const QProcessEnvironment &environment, const QString &folder, const QStringList &args,
        bool scriptedInput = false)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(folder);
        if (!scriptedInput)
            m_process.setStandardInputFile(QProcess::nullDevice());
        m_clock.start();
        m_process.start(QStringLiteral(GRABADOR_CLI), args);
        m_process.waitForStarted();
    }
    ~Cli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Polls until condition holds or the program has ended; true when it held.
    bool waitUntil(const std::function<bool()> &condition,
                   std::chrono::milliseconds limit = runLimit)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (m_process.state() == QProcess::NotRunning || clock.elapsed() > limit.count())
                return condition();
            m_process.waitForReadyRead(5);
            gather();
        }
        return true;
    }
    // The exit code once it has ended; -1 when it did not end in time or crashed.
    int finish()
    {
        const qint64 left = std::chrono::milliseconds(runLimit).count() - m_clock.elapsed();
        if (!m_process.waitForFinished(static_cast<int>(std::max<qint64>(left, 1))))
            return -1;
        elapsedMs = m_clock.elapsed();
        gather();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    void type(const QByteArray &text) { m_process.write(text); }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    qint64 pid() const { return m_process.processId(); }

    QString out;
    QString err;
    qint64 elapsedMs = 0;

private:
    void gather()
    {
        out += QString::fromUtf8(m_process.readAllStandardOutput());
        err += QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
    QElapsedTimer m_clock;
};

// The process of grabador-cli working for its parent on device; 0 while there is none.
pid_t childFor(const QString &device)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : entries) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.contains("--report-to-parent") && arguments.contains(device.toUtf8()))
            return static_cast<pid_t>(pid.toInt());
    }
    return 0;
}

// The summary row of a port: its cells.
QStringList summaryRow(const QString &out, const QString &port)
{
    for (const QString &line : out.split('\n'))
        if (line.startsWith(port + ' '))
            return line.split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
    return {};
}

} // namespace

class TestFleet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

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
    void aCrashedChildLeavesTheOthersAlone();
    void aTerminalShowsOneProgressLineEach();
    void eachMapComesUnderItsPort();

private:
    // Three programmers, each on its own pty behind a symlink, chip n holding sampleChip(n).
    void startProgrammers(int count);
    QString device(int n) const { return QString::fromStdString(emulator(n).devicePath()); }
    QString port(int n) const { return QStringLiteral("pts") + QFileInfo(device(n)).fileName(); }
    ProgrammerEmulator &emulator(int n) const { return m_programmers[n]->emulator; }
    QString file(const QString &name) const { return m_files->filePath(name); }
    QStringList portArguments() const;
    // Fake by-id and by-path names for the devices under a /dev of the test's own, and a
    // sysfs where programmer 0 is a USB adapter.
    void fakeDeviceNames();

    std::vector<std::unique_ptr<EmulatedLink>> m_programmers;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QTemporaryDir> m_roots;
    QProcessEnvironment m_environment;
    SilentPorts m_silentPorts;
};

void TestFleet::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    m_roots = std::make_unique<QTemporaryDir>();
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert("TMPDIR", m_files->path());
    // No real device gets in: the port map is the test's.
    m_environment.insert("GRABADOR_PORTS", "");
    m_environment.insert("GRABADOR_DEV_ROOT", m_roots->filePath("dev"));
    m_environment.insert("GRABADOR_SYSFS_ROOT", m_roots->filePath("sys"));
}

void TestFleet::cleanup()
{
    m_programmers.clear();
    m_silentPorts.clear();
}

void TestFleet::startProgrammers(int count)
{
    for (int n = 0; n < count; ++n) {
        auto programmer = std::make_unique<EmulatedLink>();
        programmer->emulator.setFaults(quickFaults());
        REQUIRE_PTY(programmer->replug());
        programmer->emulator.setChip(sampleChip(100 * (n + 1)));
        m_programmers.push_back(std::move(programmer));
    }
}

QStringList TestFleet::portArguments() const
{
    QStringList arguments;
    for (const auto &programmer : m_programmers)
        arguments << "--port" << programmer->portPath;
    return arguments;
}

void TestFleet::fakeDeviceNames()
{
    QDir dev(m_roots->filePath("dev"));
    QVERIFY(dev.mkpath("serial/by-id") && dev.mkpath("serial/by-path"));
    for (int n = 0; n < static_cast<int>(m_programmers.size()); ++n) {
        QVERIFY(QFile::link(
            device(n),
            dev.filePath(
                QStringLiteral("serial/by-id/usb-Grabador_Programmer_%1-if00-port0").arg(n))));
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
    QVERIFY(sys.mkpath(adapterPort) && sys.mkpath("class/tty/" + QFileInfo(device(0)).fileName()));
    for (const auto &[name, value] :
         {std::pair{"idVendor", "0403"}, std::pair{"idProduct", "6001"},
          std::pair{"serial", "A9GRAB01"}, std::pair{"product", "FT232R USB UART"},
          std::pair{"manufacturer", "FTDI"}})
        QVERIFY(writeFile(sys.filePath(usbDevice + '/' + name), QByteArray(value) + '\n'));
    QVERIFY(QFile::link(sys.filePath(adapterPort),
                        sys.filePath("class/tty/" + QFileInfo(device(0)).fileName() + "/device")));
}

void TestFleet::oneFaultAmongThree_data()
{
    QTest::addColumn<bool>("unplug"); // else the acknowledgements stop
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");

    QTest::newRow("no acknowledgements after 40 blocks") << false << 4 << "time-out";
    QTest::newRow("unplugged while writing") << true << 3 << "no link";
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
    emulator(1).setFaults(faults);
    const QByteArray image = bytesOf(sampleChip(7));
    QVERIFY(writeFile(file("in.bin"), image));

    Cli cli(m_environment, m_files->path(),
            portArguments() << "write"
                            << "--yes"
                            << "in.bin");
    if (unplug) {
        QVERIFY(cli.waitUntil(
            [&] { return QByteArray::fromStdString(emulator(1).wireLog()).contains("X \n"); }));
        m_programmers[1]->unplug();
    }
    QCOMPARE(cli.finish(), exitCode);

    // The others wrote their chips whole, whatever happened beside them.
    for (const int n : {0, 2}) {
        QVERIFY2(bytesOf(emulator(n).chip()) == image, qPrintable(port(n)));
        QVERIFY2(cli.out.contains(
                     QStringLiteral("[%1] written and verified: 262144 bytes").arg(port(n))),
                 qPrintable(cli.out));
        const QString checksum = checksumOf(image);
        QCOMPARE(summaryRow(cli.out, port(n)).mid(0, 5),
                 (QStringList{port(n), "ok", hex32(crc32(image)), checksum, checksum}));
    }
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
        QVERIFY2(line.startsWith('[') || line.startsWith("port ") || line.startsWith("pts"),
                 qPrintable(line));
}

void TestFleet::readWritesOneFileEach_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("one name for all: refused") << "chip.bin" << 2;
    QTest::newRow("a name with {port}") << "chip-{port}.bin" << 0;
}

void TestFleet::readWritesOneFileEach()
{
    QFETCH(QString, output);
    QFETCH(int, exitCode);

    startProgrammers(2);
    Cli cli(m_environment, m_files->path(),
            portArguments() << "read"
                            << "-o" << output);
    QCOMPARE(cli.finish(), exitCode);
    if (exitCode != 0) {
        QVERIFY2(cli.err.contains("{port}"), qPrintable(cli.err));
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files), QStringList());
        for (int n = 0; n < 2; ++n)
            QCOMPARE(emulator(n).connections(), 0);
        return;
    }
    for (int n = 0; n < 2; ++n) {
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

void TestFleet::aHeldPortIsRefused()
{
    QFETCH(bool, heldByTheCli);

    startProgrammers(1);
    EmulatedLink &rig = *m_programmers[0];
    const QByteArray chip = bytesOf(rig.emulator.chip());
    std::unique_ptr<Cli> holder;
    qint64 holderPid = QCoreApplication::applicationPid();
    if (heldByTheCli) {
        // A paced read lasts more than a second: the port is held all that time.
        auto faults = quickFaults();
        faults.paced = true;
        rig.emulator.setFaults(faults);
        holder = std::make_unique<Cli>(
            m_environment, m_files->path(),
            QStringList{"--port", rig.portPath, "read", "--bank", "2", "-o", "held.bin"});
        holderPid = holder->pid();
        QVERIFY(waitFor([&] { return rig.takeWire().contains("L \n"); }));
    } else {
        rig.link = std::make_unique<Grabador>(PortMap({rig.portPath}));
        QVERIFY(openAndIdentify(*rig.link));
        rig.takeWire();
    }
    QCOMPARE(rig.emulator.connections(), 1);

    // The device itself, not the symlink the holder opened: the same port by another name.
    Cli second(m_environment, m_files->path(), {"--port", device(0), "erase", "--yes"});
    QCOMPARE(second.finish(), 3);
    QVERIFY2(second.elapsedMs < 1000, QByteArray::number(second.elapsedMs));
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
        QVERIFY(window.open(1, std::chrono::milliseconds(100)) != ChipError::None);
        QVERIFY(!window.MSComm1.PortOpen());
        QCOMPARE(holder->finish(), 0);
        QVERIFY(readFile(file("held.bin")) == chip.mid(2 * 16384, 16384));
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
        ports.append(m_silentPorts.open());
        REQUIRE_PTY(!ports.last().isEmpty());
    }
    ports.append(m_programmers[1]->portPath);
    m_environment.insert("GRABADOR_PORTS", ports.join(','));

    Cli cli(m_environment, m_files->path(),
            json ? QStringList{"list", "--json"} : QStringList{"list"});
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
        QCOMPARE(first["byId"].toArray().first().toString(), byId0);
        QCOMPARE(first["com"].toInt(), 1);
        QCOMPARE(first["vendorId"].toString(), QStringLiteral("0403"));
        QCOMPARE(first["serialNumber"].toString(), QStringLiteral("A9GRAB01"));
        QCOMPARE(first["identification"].toString(), QStringLiteral("PROM1 programmer emulator"));
        const QJsonObject second = devices[1].toObject();
        QCOMPARE(second["byPath"].toArray().first().toString(), byPath1);
        QCOMPARE(second["com"].toInt(), 2);
        QVERIFY(!second.contains("vendorId"));
        QVERIFY(second["programmer"].toBool());
        // Every programmer answered: no waiting out the full time.
        QVERIFY2(cli.elapsedMs < identificationWaitMs, QByteArray::number(cli.elapsedMs));
    } else {
        QVERIFY2(cli.out.contains(QStringLiteral("%1  COM1  programmer: PROM1 programmer "
                                                 "emulator\n    by-id:   %2\n")
                                      .arg(device(0), byId0)),
                 qPrintable(cli.out));
        QVERIFY2(cli.out.contains("    USB:     0403:6001, serial A9GRAB01, \"FT232R USB UART\", "
                                  "FTDI\n"),
                 qPrintable(cli.out));
        QVERIFY(cli.out.contains(QStringLiteral("%1  COM2  no programmer answered within 3000 ms")
                                     .arg(resolveDevice(ports[1]))));
        QVERIFY(cli.out.contains(
            QStringLiteral("%1  COM3  programmer: PROM1 programmer emulator").arg(device(1))));
        QVERIFY(cli.out.contains(QStringLiteral("    by-path: %1\n").arg(byPath1)));
        // All listened to at once: the silent port's wait, once.
        QVERIFY2(cli.elapsedMs < identificationWaitMs + 1500, QByteArray::number(cli.elapsedMs));
    }
    for (int n = 0; n < 2; ++n)
        QCOMPARE(emulator(n).wireLog(), std::string());
}

void TestFleet::allTakesTheAnsweringPorts()
{
    startProgrammers(2);
    const QString silent = m_silentPorts.open();
    REQUIRE_PTY(!silent.isEmpty());
    m_environment.insert(
        "GRABADOR_PORTS",
        QStringList{m_programmers[0]->portPath, silent, m_programmers[1]->portPath}.join(','));
    Cli cli(m_environment, m_files->path(), {"--all", "detect"});
    QCOMPARE(cli.finish(), 0);
    for (int n = 0; n < 2; ++n) {
        QVERIFY2(cli.out.contains(QStringLiteral("[%1] identification: PROM1").arg(port(n))),
                 qPrintable(cli.out));
        QCOMPARE(summaryRow(cli.out, port(n)).value(1), QStringLiteral("ok"));
    }
    QVERIFY(!cli.out.contains(QFileInfo(silent).fileName() + ']'));
}

void TestFleet::repeatCountsRoundsAndLogsEach()
{
    startProgrammers(2);
    fakeDeviceNames();
    const QByteArray image = bytesOf(sampleChip(100));
    QVERIFY(writeFile(file("in.bin"), image));
    // Programmer 1 holds another chip in the first round, then the right one.
    Cli cli(m_environment, m_files->path(),
            portArguments() << "--repeat"
                            << "--log"
                            << "log.csv"
                            << "verify"
                            << "in.bin",
            true);
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 1 done"); }), qPrintable(cli.err));
    QCOMPARE(summaryRow(cli.out, port(1)).value(1), QStringLiteral("differs"));
    emulator(1).setChip(vectorOf(image));
    cli.type("\n");
    QVERIFY2(cli.waitUntil([&] { return cli.err.contains("Round 2 done"); }), qPrintable(cli.err));
    cli.type("q\n");
    // The highest code of all rounds.
    QCOMPARE(cli.finish(), 1);

    const QString lastSummary = cli.out.mid(cli.out.lastIndexOf("port "));
    QCOMPARE(summaryRow(lastSummary, port(0)).mid(6), (QStringList{"2", "0"}));
    QCOMPARE(summaryRow(lastSummary, port(1)).mid(6), (QStringList{"1", "1"}));

    const QStringList rows = QString::fromUtf8(readFile(file("log.csv"))).split('\n');
    QCOMPARE(rows.size(), 1 + 4 + 1); // the header, four rows, nothing after the last line end
    QCOMPARE(rows[0], QStringLiteral("utc_time,port,stable_name,command,file,file_sha256,result,"
                                     "exit_code,chip_crc32,seconds"));
    QVERIFY(rows.last().isEmpty());
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const QList<std::pair<int, QString>> expected{{0, "ok"}, {1, "differs"}, {0, "ok"}, {1, "ok"}};
    for (int i = 0; i < 4; ++i) {
        const QStringList fields = rows[i + 1].split(',');
        QCOMPARE(fields.size(), 10);
        const auto &[n, result] = expected[i];
        const QByteArray chip = i == 1 ? bytesOf(sampleChip(200)) : image;
        QVERIFY(QDateTime::fromString(fields[0], Qt::ISODate).isValid() && fields[0].endsWith('Z'));
        QCOMPARE(fields[1], device(n));
        QCOMPARE(
            fields[2],
            m_roots->filePath(
                QStringLiteral("dev/serial/by-id/usb-Grabador_Programmer_%1-if00-port0").arg(n)));
        QCOMPARE(fields.mid(3, 2), (QStringList{"verify", "in.bin"}));
        QCOMPARE(fields[5], sha256);
        QCOMPARE(fields[6], result);
        QCOMPARE(fields[7], result == "ok" ? QStringLiteral("0") : QStringLiteral("1"));
        QCOMPARE(fields[8], hex32(crc32(chip)));
        QVERIFY(fields[9].toDouble() > 0);
    }
}

void TestFleet::aStopSignalStopsEveryChild()
{
    startProgrammers(2);
    auto faults = quickFaults();
    faults.paced = true; // a write that lasts
    for (int n = 0; n < 2; ++n)
        emulator(n).setFaults(faults);
    QVERIFY(writeFile(file("in.bin"), bytesOf(sampleChip(7))));
    Cli cli(m_environment, m_files->path(),
            portArguments() << "write"
                            << "--yes"
                            << "in.bin");
    const auto writing = [&](int n) {
        return QByteArray::fromStdString(emulator(n).wireLog()).contains("X \n");
    };
    QVERIFY(cli.waitUntil([&] { return writing(0) && writing(1); }));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    cli.signal(SIGTERM);
    QCOMPARE(cli.finish(), 128 + SIGTERM);
    // Passed on to both, which stopped at once rather than writing their chips to the end.
    QVERIFY2(sinceSignal.elapsed() < 2000, QByteArray::number(sinceSignal.elapsed()));
    for (int n = 0; n < 2; ++n) {
        QCOMPARE(summaryRow(cli.out, port(n)).value(1), QStringLiteral("stopped (SIGTERM)"));
        QVERIFY2(cli.err.contains(QStringLiteral("[%1] ").arg(port(n))), qPrintable(cli.err));
    }
}

void TestFleet::aTerminalShowsOneProgressLineEach()
{
    startProgrammers(2);
    QVERIFY(writeFile(file("in.bin"), bytesOf(sampleChip(7))));
    const std::optional<RawPty> terminal = openRawPty();
    REQUIRE_PTY(terminal.has_value());
    ::fcntl(terminal->master, F_SETFL, ::fcntl(terminal->master, F_GETFL) | O_NONBLOCK);

    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_files->path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QString::fromStdString(terminal->slavePath));
    process.start(QStringLiteral(GRABADOR_CLI), portArguments() << "write"
                                                                << "--yes"
                                                                << "in.bin");
    QByteArray shown;
    const auto readTerminal = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(terminal->master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, n);
    };
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(5) && clock.elapsed() < 30000)
        readTerminal();
    readTerminal();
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
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY(out.contains("written and verified") && !out.contains('\x1b'));
}

void TestFleet::jsonGivesEachProgrammersResult()
{
    startProgrammers(2);
    const QByteArray image = bytesOf(sampleChip(100)); // programmer 0's chip, not 1's
    QVERIFY(writeFile(file("in.bin"), image));
    Cli cli(m_environment, m_files->path(),
            portArguments() << "--json"
                            << "verify"
                            << "in.bin");
    QCOMPARE(cli.finish(), 1);
    // Standard output holds the one object of the round and nothing else.
    const QStringList lines = cli.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QJsonObject round = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(round["command"].toString(), QStringLiteral("verify"));
    QCOMPARE(round["exitCode"].toInt(), 1);
    const QJsonArray programmers = round["programmers"].toArray();
    QCOMPARE(programmers.size(), 2);
    for (int n = 0; n < 2; ++n) {
        const QJsonObject programmer = programmers[n].toObject();
        QCOMPARE(programmer["port"].toString(), port(n));
        QCOMPARE(programmer["device"].toString(), device(n));
        QCOMPARE(programmer["result"].toString(), n == 0 ? QStringLiteral("ok") : "differs");
        QCOMPARE(programmer["exitCode"].toInt(), n);
        QCOMPARE(programmer["fileSha256"].toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
        // The child's own --json object, with what it found on its chip.
        const QJsonObject comparison = programmer["report"].toObject()["comparison"].toObject();
        QCOMPARE(static_cast<quint32>(comparison["chipCrc32"].toInteger()),
                 crc32(bytesOf(sampleChip(100 * (n + 1)))));
        QCOMPARE(comparison["differingBytes"].toInteger() == 0, n == 0);
    }
}

void TestFleet::eachMapComesUnderItsPort()
{
    // Programmer 1's bank 0 erased, programmer 0's full of its pattern.
    startProgrammers(2);
    QByteArray erasedBank = bytesOf(sampleChip(200));
    erasedBank.replace(0, 16384, QByteArray(16384, '\xFF'));
    emulator(1).setChip(vectorOf(erasedBank));

    Cli cli(m_environment, m_files->path(),
            portArguments() << "blank"
                            << "--bank"
                            << "0"
                            << "--map");
    QCOMPARE(cli.finish(), 1);
    // Each map whole, its title after its port, its rows as one programmer's, 80 columns.
    for (int n = 0; n < 2; ++n) {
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
    Cli json(m_environment, m_files->path(),
             portArguments() << "--json"
                             << "blank"
                             << "--bank"
                             << "0"
                             << "--map");
    QCOMPARE(json.finish(), 1);
    QVERIFY(!json.out.contains("map of"));
    const QJsonArray programmers =
        QJsonDocument::fromJson(json.out.toUtf8()).object()["programmers"].toArray();
    QCOMPARE(programmers.size(), 2);
    for (int n = 0; n < 2; ++n) {
        const QJsonObject map = programmers[n].toObject()["report"].toObject()["map"].toObject();
        QCOMPARE(map["cellSize"].toInt(), 256);
        const QJsonArray cells = map["cells"].toArray();
        QCOMPARE(cells.size(), 64);
        for (const QJsonValue &cell : cells)
            QCOMPARE(cell.toString(), n == 0 ? QStringLiteral("data") : "erased");
    }
}

void TestFleet::aCrashedChildLeavesTheOthersAlone()
{
    startProgrammers(2);
    auto faults = quickFaults();
    faults.paced = true; // still writing when its process is killed
    emulator(1).setFaults(faults);
    const QByteArray image = bytesOf(sampleChip(7));
    QVERIFY(writeFile(file("in.bin"), image));
    Cli cli(m_environment, m_files->path(),
            portArguments() << "write"
                            << "--yes"
                            << "in.bin");
    QVERIFY(cli.waitUntil(
        [&] { return QByteArray::fromStdString(emulator(1).wireLog()).contains("X \n"); }));
    const pid_t child = childFor(device(1));
    QVERIFY(child > 0);
    ::kill(child, SIGKILL);
    QCOMPARE(cli.finish(), 128 + SIGKILL);
    QVERIFY(bytesOf(emulator(0).chip()) == image);
    QCOMPARE(summaryRow(cli.out, port(0)).value(1), QStringLiteral("ok"));
    QCOMPARE(summaryRow(cli.out, port(1)).value(1), QStringLiteral("crashed (SIGKILL)"));
}

QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
