// The emulated programmer, talked to over its pseudo-terminal like the real one.
#include "programmer_emulator.h"
#include "raw_pty.h"
#include "require_pty.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int identificationLength = sizeof("PROM1 programmer emulator\r\n") - 1;

// The host side of the line, as plain file-descriptor calls.
class Terminal
{
public:
    explicit Terminal(const std::string &path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        if (m_fd >= 0)
            makeRaw(m_fd);
    }
    ~Terminal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Whether the far side has gone, as a pulled cable leaves it.
    bool hungUp() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
    }
    // Whether bytes are waiting to be read right now.
    bool hasInput() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    void send(const QByteArray &bytes)
    {
        QCOMPARE(::write(m_fd, bytes.data(), bytes.size()), bytes.size());
    }
    // The identification line the emulator sends when the host opens it.
    QByteArray identification() { return receive(identificationLength, 2000); }
    // Reads until count bytes came, or nothing came for quietMs.
    QByteArray receive(int count, int quietMs = 1000)
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    int m_fd = -1;
};

// Seconds on a CPU of this process's threads named "emulator", by the scheduler's account.
double emulatorThreadCpuSeconds()
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "emulator" ||
            !schedstat.open(QIODevice::ReadOnly))
            continue;
        seconds += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

QByteArray bankOf(const std::vector<std::uint8_t> &chip, int base)
{
    return QByteArray(reinterpret_cast<const char *>(chip.data()) + base, 16384);
}

// 32 bytes, no two alike and none 0xFF.
QByteArray patternBlock()
{
    QByteArray block;
    for (int i = 0; i < 32; ++i)
        block.append(static_cast<char>(i * 5 + 1));
    return block;
}

} // namespace

class TestEmulator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void identifiesAfterTheHostOpens();
    void identifiesAgainOnEveryOpen();
    void noIdentification();
    void echoesTheAddress();
    void echoesAnotherAddressWhenAsked();
    void sendsTheSelectedBank();
    void programmingOnlyClearsBits();
    void blocksFollowTheBase();
    void erasesTheChip();
    void cutsTheBankShort();
    void staysSilentAfterRead();
    void stopsAcknowledging();
    void pacedReadKeepsTheLineRateWithoutSpinning();
    void imagesRoundTrip();
    void badNumbersAreUsageErrors_data();
    void badNumbersAreUsageErrors();
    void numbersInRangeAreTaken();
    void commandsNeedTheirSpace_data();
    void commandsNeedTheirSpace();
    void takesExactly32BytesABlock();
    void bootingIgnoresWhatComesBeforeItsIdentification();
    void bootingIgnoresCommandsSentRightAfterTheOpen();
    void hexNumbersAreTaken();
    void onlyALineDownLongEnoughResetsIt();
    void strayWriteHitsAnotherBank();
    void unplugsAfterTheBytesGiven();
    void aCablePulledWithinALineLeavesItUnhandled();
    void unplugSwitchesPullTheCablePartWay_data();
    void unplugSwitchesPullTheCablePartWay();
    void unplugCutsAPacedBankUnderWay();

private:
    std::unique_ptr<ProgrammerEmulator> m_emulator;
};

void TestEmulator::init()
{
    m_emulator = std::make_unique<ProgrammerEmulator>();
    ProgrammerEmulator::Faults faults;
    faults.identificationDelay = std::chrono::milliseconds(20);
    m_emulator->setFaults(faults);
    REQUIRE_PTY(m_emulator->start());
}

void TestEmulator::cleanup()
{
    m_emulator.reset();
}

void TestEmulator::identifiesAfterTheHostOpens()
{
    m_emulator->changeFaults(
        [](auto &f) { f.identificationDelay = std::chrono::milliseconds(300); });
    QElapsedTimer clock;
    Terminal host(m_emulator->devicePath());
    clock.start();
    QVERIFY(host.isOpen());
    const QByteArray line = host.identification();
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(line.contains("PROM1"));
    QVERIFY(line.endsWith("\r\n"));
    // Said once, not repeated.
    QVERIFY(host.receive(1, 500).isEmpty());
}

void TestEmulator::identifiesAgainOnEveryOpen()
{
    {
        Terminal first(m_emulator->devicePath());
        QVERIFY(first.identification().contains("PROM1"));
    }
    QTRY_VERIFY(!m_emulator->hostConnected());
    Terminal second(m_emulator->devicePath());
    QVERIFY(second.identification().contains("PROM1"));
    QCOMPARE(m_emulator->connections(), 2);
}

void TestEmulator::noIdentification()
{
    m_emulator->changeFaults([](auto &f) { f.noIdentification = true; });
    Terminal host(m_emulator->devicePath());
    QVERIFY(host.receive(1, 400).isEmpty());
}

void TestEmulator::echoesTheAddress()
{
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 49152\n");
    QCOMPARE(host.receive(10), QByteArray("DK 49152\r\n"));
    QCOMPARE(QByteArray::fromStdString(m_emulator->wireLog()), QByteArray("DI 49152\n"));
}

void TestEmulator::echoesAnotherAddressWhenAsked()
{
    m_emulator->changeFaults([](auto &f) { f.echoedAddress = 777; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 16384\n");
    QCOMPARE(host.receive(8), QByteArray("DK 777\r\n"));
}

void TestEmulator::sendsTheSelectedBank()
{
    std::vector<std::uint8_t> chip(ProgrammerEmulator::chipSize);
    for (std::size_t i = 0; i < chip.size(); ++i)
        chip[i] = static_cast<std::uint8_t>(i * 3 + i / 16384);
    m_emulator->setChip(chip);
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 32768\n");
    host.receive(10);
    host.send("L \n");
    const QByteArray bank = host.receive(16384);
    QCOMPARE(bank, bankOf(chip, 32768));
    QVERIFY(host.receive(1, 200).isEmpty()); // no trailing line feed
}

void TestEmulator::programmingOnlyClearsBits()
{
    m_emulator->fillBank(0, 0x0F);
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 0\n");
    host.receive(6);
    host.send(QByteArray("X \n") + QByteArray(32, char(0x3C)));
    QCOMPARE(host.receive(3), QByteArray("x\r\n"));
    const auto chip = m_emulator->chip();
    QCOMPARE(int(chip[0]), 0x0C);
    QCOMPARE(int(chip[31]), 0x0C);
    QCOMPARE(int(chip[32]), 0x0F);
}

void TestEmulator::blocksFollowTheBase()
{
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 16384\n");
    host.receive(10);
    QByteArray image;
    for (int block = 0; block < 3; ++block) {
        const QByteArray data(32, char(block + 1));
        image += data;
        host.send(QByteArray("X \n") + data);
        QCOMPARE(host.receive(3), QByteArray("x\r\n"));
    }
    const auto chip = m_emulator->chip();
    QCOMPARE(bankOf(chip, 16384).left(96), image);
    QCOMPARE(int(chip[16384 + 96]), 0xFF);
    QCOMPARE(int(chip[16383]), 0xFF);
}

void TestEmulator::erasesTheChip()
{
    m_emulator->fillBank(245760, 0);
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("ERASECHIP\n");
    QTRY_COMPARE(int(m_emulator->chip()[245760]), 0xFF);
    QVERIFY(host.receive(1, 200).isEmpty());
}

void TestEmulator::cutsTheBankShort()
{
    m_emulator->changeFaults([](auto &f) { f.bankCutAfter = 5000; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("L \n");
    QCOMPARE(host.receive(16384, 300).size(), 5000);
}

void TestEmulator::staysSilentAfterRead()
{
    m_emulator->changeFaults([](auto &f) { f.silentAfterRead = true; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("L \n");
    QVERIFY(host.receive(1, 300).isEmpty());
}

void TestEmulator::stopsAcknowledging()
{
    m_emulator->changeFaults([](auto &f) { f.ackStopsAfterBlocks = 2; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    for (int block = 0; block < 3; ++block)
        host.send(QByteArray("X \n") + QByteArray(32, 0));
    QCOMPARE(host.receive(9, 300), QByteArray("x\r\nx\r\n"));
    QCOMPARE(int(m_emulator->chip()[64]), 0); // the third block was still programmed
}

void TestEmulator::pacedReadKeepsTheLineRateWithoutSpinning()
{
    m_emulator->changeFaults([](auto &f) { f.paced = true; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    const double cpuBefore = emulatorThreadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    host.send("L \n");
    QCOMPARE(host.receive(16384).size(), 16384);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpuShare = (emulatorThreadCpuSeconds() - cpuBefore) / seconds;
    // "L \n" in and the bank out, at 11520 bytes a second: never faster, and a late wake-up
    // delays only the bytes it sends, so the bank ends close to its line time.
    const double lineSeconds = (3 + 16384) / ProgrammerEmulator::lineBytesPerSecond;
    const double ratio = seconds / lineSeconds;
    QVERIFY2(ratio >= 0.999 && ratio <= 1.05, qPrintable(QStringLiteral("%1 x").arg(ratio)));
    // The emulator sleeps between its chunks: a few per cent of a CPU, where spinning for the
    // last 0.4 ms of every 1.4 ms chunk took nearly 30 %.
    QVERIFY2(cpuShare > 0 && cpuShare < 0.20,
             qPrintable(QStringLiteral("%1 % of a CPU").arg(cpuShare * 100)));
    qInfo("paced bank: %.4f x the line's time, %.2f %% of a CPU", ratio, cpuShare * 100);
}

void TestEmulator::imagesRoundTrip()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("chip.bin").toStdString();
    m_emulator->fillBank(16384, 0x42);
    QVERIFY(m_emulator->saveImage(path));
    ProgrammerEmulator other;
    QVERIFY(other.loadImage(path));
    QCOMPARE(other.chip(), m_emulator->chip());
    QVERIFY(!other.loadImage(dir.filePath("missing.bin").toStdString()));
}

void TestEmulator::badNumbersAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("letters") << QStringList{"--cut-bank", "abc"} << "--cut-bank";
    QTest::newRow("too big for any int")
        << QStringList{"--cut-bank", "99999999999"} << "0 to 16384";
    QTest::newRow("past the bank") << QStringList{"--cut-bank", "16385"} << "0 to 16384";
    QTest::newRow("a delay that is no number") << QStringList{"--ack-delay", "x"} << "--ack-delay";
    QTest::newRow("a negative delay") << QStringList{"--id-delay", "-5"} << "--id-delay";
    QTest::newRow("a fraction") << QStringList{"--ack-stop", "1.5"} << "--ack-stop";
    QTest::newRow("a space before the digits") << QStringList{"--ack-stop", " 3"} << "--ack-stop";
    QTest::newRow("digits then letters") << QStringList{"--id-delay", "100ms"} << "--id-delay";
    QTest::newRow("an empty echo") << QStringList{"--echo", ""} << "--echo";
    QTest::newRow("an echo past 64 bits")
        << QStringList{"--echo", "99999999999999999999"} << "--echo";
    QTest::newRow("a valid switch before the bad one")
        << QStringList{"--sample", "--ack-delay", "5", "--cut-bank", "many"} << "--cut-bank";
    QTest::newRow("a value missing at the end") << QStringList{"--id-delay"} << "--id-delay";
    QTest::newRow("0x and no digits") << QStringList{"--stray-write", "0x"} << "--stray-write";
    QTest::newRow("hex past the chip") << QStringList{"--stray-write", "0x40000"} << "0 to 262143";
    QTest::newRow("a sign after 0x") << QStringList{"--echo", "0x-10"} << "--echo";
    QTest::newRow("hex digits without 0x") << QStringList{"--cut-bank", "1F"} << "--cut-bank";
    // A pull after a whole bank or a whole bank's blocks would be no pull within one.
    QTest::newRow("an unplug past the bank")
        << QStringList{"--unplug-within-bank", "16384"} << "0 to 16383";
    QTest::newRow("an unplug past the bank's blocks")
        << QStringList{"--unplug-after-blocks", "512"} << "0 to 511";
}

void TestEmulator::badNumbersAreUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, stderrHas);

    QProcess emulator;
    emulator.start(QStringLiteral(GRABADOR_EMULATOR), arguments);
    QVERIFY(emulator.waitForFinished(5000));
    // Told, not crashed: an uncaught exception would end it by a signal.
    QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(emulator.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(emulator.readAllStandardError());
    QVERIFY2(err.startsWith("grabador-emulator: ") && err.contains(stderrHas), qPrintable(err));
    QVERIFY2(!err.contains("terminate"), qPrintable(err));
    // No pty was opened: the device path is the first thing a running emulator prints.
    QCOMPARE(emulator.readAllStandardOutput(), QByteArray());
}

void TestEmulator::numbersInRangeAreTaken()
{
    QProcess emulator;
    emulator.start(QStringLiteral(GRABADOR_EMULATOR),
                   {"--id-delay", "0", "--cut-bank", "16384", "--ack-stop", "512", "--ack-delay",
                    "3600000", "--echo", "-9223372036854775808"});
    QVERIFY(emulator.waitForStarted());
    QVERIFY(emulator.waitForReadyRead(5000));
    const QByteArray device = emulator.readLine().trimmed();
    QVERIFY2(device.startsWith("/dev/"), device.constData());
    Terminal host(device.toStdString());
    QVERIFY(host.isOpen());
    QVERIFY(host.identification().contains("PROM1"));
    host.send("DI 16384\n");
    QCOMPARE(host.receive(25), QByteArray("DK -9223372036854775808\r\n"));
    emulator.terminate();
    QVERIFY(emulator.waitForFinished(5000));
    QCOMPARE(emulator.exitCode(), 0);
}

void TestEmulator::commandsNeedTheirSpace_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("DI without its space") << QByteArray("DI16384\n");
    QTest::newRow("L without its space") << QByteArray("L\n");
    QTest::newRow("X without its space") << QByteArray("X\n") + QByteArray(32, '\0');
}

void TestEmulator::commandsNeedTheirSpace()
{
    QFETCH(QByteArray, command);
    const auto before = m_emulator->chip();
    Terminal host(m_emulator->devicePath());
    host.identification();

    host.send(command);
    // A host that leaves the space out gets nothing done: no echo, no bank, no block.
    QVERIFY(host.receive(1, 300).isEmpty());
    QVERIFY(m_emulator->chip() == before);
    // The emulator still listens: after the end of whatever line that made, it answers.
    host.send("\nDI 0\n");
    QCOMPARE(host.receive(6), QByteArray("DK 0\r\n"));
}

void TestEmulator::takesExactly32BytesABlock()
{
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 0\n");
    host.receive(6);
    const QByteArray block = patternBlock();
    host.send("X \n" + block.left(31));
    // A short block is no block: a host that sends one waits for an acknowledgement in vain.
    QVERIFY(host.receive(1, 300).isEmpty());
    QCOMPARE(int(m_emulator->chip()[0]), 0xFF);
    host.send(block.right(1));
    QCOMPARE(host.receive(3), QByteArray("x\r\n"));
    QCOMPARE(bankOf(m_emulator->chip(), 0).left(33), block + '\xFF');
}

void TestEmulator::bootingIgnoresWhatComesBeforeItsIdentification()
{
    // Paced, the identification takes over 2 ms on the line: a host that speaks as soon as
    // the line begins, before its line feed, speaks to a programmer that is not listening.
    constexpr int attempts = 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ProgrammerEmulator emulator;
        ProgrammerEmulator::Faults faults;
        faults.bootsOnOpen = true;
        faults.paced = true;
        faults.identificationDelay = std::chrono::milliseconds(20);
        emulator.setFaults(faults);
        REQUIRE_PTY(emulator.start());
        Terminal host(emulator.devicePath());
        QVERIFY(host.isOpen());
        const QByteArray start = host.receive(1, 2000);
        QVERIFY(start.startsWith("PROM1"));
        if (start.contains('\n'))
            continue; // this host was too slow to catch the line going out
        host.send("DI 16384\n");
        if (host.hasInput())
            continue; // the rest of the line may have gone out before the command came
        const QByteArray rest = host.receive(identificationLength - int(start.size()));
        QCOMPARE(start + rest, QByteArray("PROM1 programmer emulator\r\n"));
        // The selection was not heard: no echo, and the bank is still the first.
        QVERIFY(host.receive(1, 300).isEmpty());
        emulator.changeFaults([](auto &f) { f.paced = false; });
        host.send("L \n");
        QCOMPARE(host.receive(16384), bankOf(emulator.chip(), 0));
        // Once identified, it listens.
        host.send("DI 16384\n");
        QCOMPARE(host.receive(10), QByteArray("DK 16384\r\n"));
        QCOMPARE(QByteArray::fromStdString(emulator.wireLog()),
                 QByteArray("DI 16384\nL \nDI 16384\n"));
        return;
    }
    QFAIL("the host never sent its command while the identification was going out");
}

void TestEmulator::bootingIgnoresCommandsSentRightAfterTheOpen()
{
    // Commands sent at once, long before the identification is due, are read while the
    // programmer is still booting: none of them is acted on.
    m_emulator->changeFaults([](auto &f) {
        f.bootsOnOpen = true;
        f.identificationDelay = std::chrono::milliseconds(300);
    });
    m_emulator->fillBank(16384, 0x42);
    Terminal host(m_emulator->devicePath());
    QVERIFY(host.isOpen());
    host.send("DI 16384\nL \nX \n" + patternBlock());
    // The wire shows they arrived before the identification went out.
    QTRY_COMPARE(QByteArray::fromStdString(m_emulator->wireLog()),
                 QByteArray("DI 16384\nL \nX \n") + patternBlock());
    // The first thing to come back is the identification: no echo, no bank, no acknowledgement.
    QCOMPARE(host.receive(identificationLength, 2000), QByteArray("PROM1 programmer emulator\r\n"));
    QVERIFY(host.receive(1, 300).isEmpty());
    // Nothing was selected: a read now sends the first bank, and the block went nowhere.
    host.send("L \n");
    QCOMPARE(host.receive(16384), bankOf(m_emulator->chip(), 0));
    QCOMPARE(bankOf(m_emulator->chip(), 0), QByteArray(16384, '\xFF'));
    QCOMPARE(bankOf(m_emulator->chip(), 16384), QByteArray(16384, '\x42'));
    // Once identified, it listens.
    host.send("DI 16384\n");
    QCOMPARE(host.receive(10), QByteArray("DK 16384\r\n"));
}

void TestEmulator::hexNumbersAreTaken()
{
    QProcess emulator;
    emulator.start(QStringLiteral(GRABADOR_EMULATOR),
                   {"--id-delay", "0x0A", "--cut-bank", "0x1388", "--echo", "0X8000"});
    QVERIFY(emulator.waitForStarted());
    QVERIFY(emulator.waitForReadyRead(5000));
    const QByteArray device = emulator.readLine().trimmed();
    QVERIFY2(device.startsWith("/dev/"), device.constData());
    Terminal host(device.toStdString());
    QVERIFY(host.isOpen());
    QVERIFY(host.identification().contains("PROM1"));
    host.send("DI 16384\n");
    QCOMPARE(host.receive(10), QByteArray("DK 32768\r\n"));
    host.send("L \n");
    QCOMPARE(host.receive(16384, 300).size(), 0x1388);
    emulator.terminate();
    QVERIFY(emulator.waitForFinished(5000));
    QCOMPARE(emulator.exitCode(), 0);
}

void TestEmulator::onlyALineDownLongEnoughResetsIt()
{
    m_emulator->changeFaults([](auto &f) { f.bootsOnOpen = true; });
    m_emulator->fillBank(16384, 0x42);
    {
        Terminal first(m_emulator->devicePath());
        QVERIFY(first.identification().contains("PROM1"));
        first.send("DI 16384\n");
        QCOMPARE(first.receive(10), QByteArray("DK 16384\r\n"));
    }
    // The close seen, and the port opened again at once: the reset line had no time to fall,
    // so it runs on as it was, already identified and with its bank selected.
    QElapsedTimer closing;
    closing.start();
    while (m_emulator->hostConnected() && closing.elapsed() < 2000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    QVERIFY(!m_emulator->hostConnected());
    {
        Terminal again(m_emulator->devicePath());
        QVERIFY(again.receive(1, 300).isEmpty());
        again.send("L \n");
        QCOMPARE(again.receive(16384), QByteArray(16384, '\x42'));
    }
    QTRY_VERIFY(!m_emulator->hostConnected());
    // The line held down for longer than the reset needs: the stimulus is time itself.
    QTest::qWait(int(2 * ProgrammerEmulator::resetHangUp.count()));
    Terminal afterReset(m_emulator->devicePath());
    QVERIFY(afterReset.identification().contains("PROM1"));
    afterReset.send("L \n");
    QCOMPARE(afterReset.receive(16384), bankOf(m_emulator->chip(), 0));
}

void TestEmulator::strayWriteHitsAnotherBank()
{
    constexpr int strayAddress = 5 * 16384 + 123;
    m_emulator->changeFaults([&](auto &f) { f.strayWriteAddress = strayAddress; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 16384\n");
    host.receive(10);
    const QByteArray block = patternBlock();
    host.send("X \n" + block);
    QCOMPARE(host.receive(3), QByteArray("x\r\n"));
    auto chip = m_emulator->chip();
    QCOMPARE(bankOf(chip, 16384).left(32), block);
    QCOMPARE(int(chip[strayAddress]), 0);
    // Nothing else changed.
    chip[strayAddress] = 0xFF;
    std::fill_n(chip.begin() + 16384, 32, 0xFF);
    QVERIFY(std::all_of(chip.begin(), chip.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// The cable goes with the block half sent: the first 16 of its bytes are programmed into a
// partial block never taken, no acknowledgement comes, and the device reads as hung up.
void TestEmulator::unplugsAfterTheBytesGiven()
{
    m_emulator->changeFaults([](auto &f) { f.unplugAfterBytes = 3 + 32 + 3 + 16; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send(QByteArray("X \n") + QByteArray(32, 0));
    QCOMPARE(host.receive(3, 1000), QByteArray("x\r\n"));
    host.send(QByteArray("X \n") + QByteArray(32, 0));
    QVERIFY(host.receive(1, 300).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!m_emulator->hostConnected(), 5000);
    QCOMPARE(m_emulator->wireLog().size(), std::size_t(3 + 32 + 3 + 16));
    const auto chip = m_emulator->chip();
    QCOMPARE(int(chip[31]), 0);
    QCOMPARE(int(chip[32]), 0xFF); // the second block never came whole
    QVERIFY(!QFile::exists(QString::fromStdString(m_emulator->devicePath())));
}

void TestEmulator::aCablePulledWithinALineLeavesItUnhandled()
{
    m_emulator->fillBank(0, 0);
    m_emulator->changeFaults([](auto &f) { f.unplugWithinLine = "ERASE"; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("DI 0\n");
    QCOMPARE(host.receive(7, 1000), QByteArray("DK 0\r\n"));
    host.send("ERASECHIP\n");
    QTRY_VERIFY(!m_emulator->hostConnected());
    // The line went down with the command half received: the chip is as it was.
    const std::vector<std::uint8_t> chip = m_emulator->chip();
    QVERIFY(std::all_of(chip.begin(), chip.begin() + 16384, [](std::uint8_t b) { return b == 0; }));
    QVERIFY(host.receive(1, 200).isEmpty());
}

void TestEmulator::unplugSwitchesPullTheCablePartWay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("answered"); // what is sent, then its whole answer, ...
    QTest::addColumn<QByteArray>("cut");          // sent last, its answer cut by the pull
    QTest::addColumn<int>("answerAtMost");        // of that answer's bytes
    QTest::addColumn<int>("programmed");          // bytes of bank 0 programmed to 0 at the end

    const QByteArray block = QByteArray("X \n") + QByteArray(32, 0);
    QTest::newRow("within a bank")
        << QStringList{"--unplug-within-bank", "5000"} << QByteArrayList{"DI 0\n", "DK 0\r\n"}
        << QByteArray("L \n") << 5000 << 0;
    QTest::newRow("after two blocks")
        << QStringList{"--unplug-after-blocks", "2"}
        << QByteArrayList{"DI 0\n", "DK 0\r\n", block, "x\r\n", block, "x\r\n"} << block << 0 << 64;
}

void TestEmulator::unplugSwitchesPullTheCablePartWay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, answered);
    QFETCH(QByteArray, cut);
    QFETCH(int, answerAtMost);
    QFETCH(int, programmed);

    QTemporaryDir dir;
    const QString saved = dir.filePath("chip.bin");
    QProcess emulator;
    emulator.start(QStringLiteral(GRABADOR_EMULATOR),
                   QStringList{"--id-delay", "0", "--save", saved} + arguments);
    QVERIFY(emulator.waitForStarted());
    QVERIFY(emulator.waitForReadyRead(5000));
    const QByteArray device = emulator.readLine().trimmed();
    Terminal host(device.toStdString());
    QVERIFY(host.isOpen());
    QVERIFY(host.identification().contains("PROM1"));
    for (qsizetype i = 0; i + 1 < answered.size(); i += 2) {
        host.send(answered[i]);
        QCOMPARE(host.receive(int(answered[i + 1].size())), answered[i + 1]);
    }
    QVERIFY(!host.hungUp());
    host.send(cut);
    // Whatever of the answer got through before the line went, never more.
    const QByteArray answer = host.receive(16384, 300);
    QVERIFY2(answer.size() <= answerAtMost, QByteArray::number(answer.size()));
    QTRY_VERIFY_WITH_TIMEOUT(host.hungUp(), 5000);
    QVERIFY(!QFile::exists(QString::fromLatin1(device)));

    emulator.terminate();
    QVERIFY(emulator.waitForFinished(5000));
    QCOMPARE(emulator.exitCode(), 0);
    QFile chip(saved);
    QVERIFY(chip.open(QIODevice::ReadOnly));
    const QByteArray bank = chip.read(16384);
    QCOMPARE(bank, QByteArray(programmed, 0) + QByteArray(16384 - programmed, '\xFF'));
}

// A bank under way on a paced line takes 1.4 s; the cable pulled a little way into it ends it
// there, not once the rest has gone out.
void TestEmulator::unplugCutsAPacedBankUnderWay()
{
    m_emulator->changeFaults([](auto &f) { f.paced = true; });
    Terminal host(m_emulator->devicePath());
    host.identification();
    host.send("L \n");
    QCOMPARE(host.receive(1024).size(), 1024);
    QElapsedTimer pulling;
    pulling.start();
    m_emulator->unplug();
    const qint64 pullMs = pulling.elapsed();
    const qint64 restOfBankMs =
        qint64((16384 - 1024) * 1000 / ProgrammerEmulator::lineBytesPerSecond);
    QVERIFY2(pullMs < restOfBankMs / 2, QByteArray::number(pullMs));
    QVERIFY(host.hungUp());
}

QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
