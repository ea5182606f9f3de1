/*
 * Feeds raw bytes to a link and checks how it reads them: as text lines, which set portok or
 * direccion or raise events, or as plain data while a bank is being captured. A fresh link on its
 * own pseudo-terminal is opened before each test, with the event record emptied. Tests then either
 * push bytes and run the event loop until the queue is drained, or queue them first and read a
 * bank from them. Events are recorded as strings in order of arrival, so one list comparison
 * checks content, count and sequence together.
 */
#include "emulated_link.h"
#include "grabador.h"
#include "link_events.h"
#include "received_bytes.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Bytes go into the port's receive queue exactly as if they had come from the line, and the
// event loop delivers them to the dispatcher one notification at a time. The port is a
// pseudo-terminal nobody answers on, so the link's exchanges can send.
class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lines_data();
    void lines();
    void echoWhileNobodyWaits();
    void ackWhileNoWriteRuns();
    void identificationChangesNothingElse();
    void captureTakesEveryByteAsData();
    void captureProgressComesBeforeItsEnd();
    void captureChecksums_data();
    void captureChecksums();
    void byteAfterCaptureIsLineData();
    void bytesRightBehindABankRefuseIt();
    void halfLineBeforeASelectionIsDropped();
    void nothingIsDeliveredWithoutReceiveThreshold();

private:
    void receive(const QByteArray &bytes);
    // Reads a bank from bytes that are waiting: until the bank is whole, or until every byte
    // has been taken (Interrupted, the capture still on).
    Grabador::BankRead capture(const QByteArray &bytes);

    // Members are destroyed in reverse order: the event recorder goes before the link it was built
    // on, and the link before the pseudo-terminal it has open.
    SilentPorts m_ports;
    std::unique_ptr<Grabador> m_link;
    std::unique_ptr<LinkEvents> m_events;
};

void TestDispatcher::init()
{
    m_ports.clear();
    const QString path = m_ports.open();
    REQUIRE_PTY(!path.isEmpty());
    m_link = std::make_unique<Grabador>(PortMap({path}));
    m_events = std::make_unique<LinkEvents>(*m_link);
    // Opened without waiting for an identification, which never comes here.
    m_link->puerto = 1;
    m_link->serial();
    QVERIFY(m_link->MSComm1.PortOpen());
    // Opening the port is itself recorded as an event, so the record is emptied here; otherwise
    // each exact list comparison below would start with it.
    m_events->clear();
}

void TestDispatcher::receive(const QByteArray &bytes)
{
    ReceivedBytes::deliver(m_link->MSComm1, bytes);
    // Returns only when the dispatcher has taken every byte. If nothing consumes the queue this
    // loop does not end, so it must not be used with notifications switched off.
    while (m_link->MSComm1.InBufferCount() > 0)
        QCoreApplication::processEvents();
}

Grabador::BankRead TestDispatcher::capture(const QByteArray &bytes)
{
    ReceivedBytes::deliver(m_link->MSComm1, bytes);
    // The predicate is the stop condition: an empty queue ends the read early, so a short input
    // gives Interrupted instead of waiting for the rest of 16384 bytes.
    return m_link->readBank([this] { return m_link->MSComm1.InBufferCount() == 0; });
}

void TestDispatcher::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("portok");
    QTest::addColumn<int>("direccion");
    QTest::addColumn<QStringList>("events");

    // Before each row: direccion 7.
    QTest::newRow("identification") << QByteArray("PROM1 v5\r\n") << 1 << 7 << QStringList();
    // The identification tag wins over the DK prefix: direccion stays 7 instead of becoming 16384,
    // and no echo is raised.
    QTest::newRow("identification beginning with DK")
        << QByteArray("DK 16384 PROM1\n") << 1 << 7 << QStringList();
    QTest::newRow("echo") << QByteArray("DK 49152\n") << 0 << 49152 << QStringList{"echo DK 49152"};
    QTest::newRow("echo with CR LF")
        << QByteArray("DK 49152\r\n") << 0 << 49152 << QStringList{"echo DK 49152"};
    // An unreadable address gives 0 and does not leave the old 7 in place, while the event still
    // carries the text as received.
    QTest::newRow("echo, not a number")
        << QByteArray("DK abc\n") << 0 << 0 << QStringList{"echo DK abc"};
    // The value is above 2147483647, the int32 maximum, and gives 0, not a wrapped or clamped
    // number.
    QTest::newRow("echo, number past int32")
        << QByteArray("DK 99999999999\n") << 0 << 0 << QStringList{"echo DK 99999999999"};
    // 16384.5 lies midway between 16384 and 16385, and the even neighbour is taken.
    QTest::newRow("echo, halves to even")
        << QByteArray("DK 16384.5\n") << 0 << 16384 << QStringList{"echo DK 16384.5"};
    // The extra space is not skipped: the address reads as 0, not 5, and the event keeps both
    // spaces.
    QTest::newRow("echo, two spaces")
        << QByteArray("DK  5\n") << 0 << 0 << QStringList{"echo DK  5"};
    QTest::newRow("echo alone") << QByteArray("DK\n") << 0 << 0 << QStringList{"echo DK"};
    QTest::newRow("ack") << QByteArray("x\r\n") << 0 << 7 << QStringList{"ack"};
    QTest::newRow("upper-case X") << QByteArray("X\n") << 0 << 7 << QStringList();
    QTest::newRow("x and a space") << QByteArray("x \n") << 0 << 7 << QStringList();
    QTest::newRow("empty line") << QByteArray("\n") << 0 << 7 << QStringList();
    QTest::newRow("unknown line") << QByteArray("hello\n") << 0 << 7 << QStringList();
    // Without its line feed the text is only held, so direccion is still 7 and nothing is raised.
    QTest::newRow("no line feed yet") << QByteArray("DK 5") << 0 << 7 << QStringList();
    // Bytes 1 and 30 are dropped, leaving PROM1. The literal is split because a 1 straight after
    // \x1e would be read as part of the hex escape.
    QTest::newRow("control bytes inside the tag") << QByteArray("PR\x01OM\x1e"
                                                                "1\n")
                                                  << 1 << 7 << QStringList();
    // Byte 31 is the first value kept, so it separates PROM from 1 and the tag is not found.
    QTest::newRow("byte 31 breaks the tag") << QByteArray("PROM\x1f"
                                                          "1\n")
                                            << 0 << 7 << QStringList();
    QTest::newRow("two lines in one burst")
        << QByteArray("DK 16384\nx\n") << 0 << 16384 << QStringList{"echo DK 16384", "ack"};
}

void TestDispatcher::lines()
{
    QFETCH(QByteArray, bytes);
    // A nonzero start tells a line that leaves direccion alone (still 7) from one that sets it to
    // 0.
    m_link->direccion = 7;

    receive(bytes);

    QTEST(int(m_link->portok), "portok");
    QTEST(int(m_link->direccion), "direccion");
    QTEST(m_events->all(), "events");
}

// An echo is taken even when no selection asked for it: direccion follows it, and the link does
// not start waiting for anything.
void TestDispatcher::echoWhileNobodyWaits()
{
    receive("DK 32768\n");
    QCOMPARE(m_link->direccion, 32768);
    QCOMPARE(m_events->all(), QStringList{"echo DK 32768"});
    QVERIFY(!m_link->awaitingAnswer());
}

void TestDispatcher::ackWhileNoWriteRuns()
{
    receive("x\n");
    QCOMPARE(m_events->all(), QStringList{"ack"});
    QVERIFY(!m_link->awaitingAnswer());
    QCOMPARE(m_link->direccion, 0);
}

void TestDispatcher::identificationChangesNothingElse()
{
    receive("DK 49152 PROM1\n");
    QCOMPARE(m_link->portok, quint8(1));
    QCOMPARE(m_link->direccion, 0);
    QVERIFY(m_events->all().isEmpty());
}

void TestDispatcher::captureTakesEveryByteAsData()
{
    // Line feeds, an acknowledgement and an identification, 10 bytes in all, would each mean
    // something as lines; during a capture they are only stored.
    const Grabador::BankRead read = capture(QByteArray("\n\nx\nPROM1\n", 10));
    QCOMPARE(read.error, ChipError::Interrupted);
    QCOMPARE(read.count, 10);
    QCOMPARE(m_link->bytesCaptured(), 10);
    QCOMPARE(m_link->datos[0], qint16(10));
    QCOMPARE(m_link->datos[2], qint16('x'));
    QCOMPARE(m_link->portok, quint8(0));
    QVERIFY(m_events->all().isEmpty()); // no line, no acknowledgement
    // An interrupted read does not end the capture; only a complete bank does.
    QVERIFY(m_link->capturing());
}

void TestDispatcher::captureProgressComesBeforeItsEnd()
{
    QByteArray bank;
    QStringList expected;
    // Progress is reported once per 1024 bytes, from 1024 up to 16384. As 1024 is 4 × 256, each
    // chunk adds 0 to the checksum whatever its fill value.
    for (int chunk = 0; chunk < 16; ++chunk) {
        bank += QByteArray(1024, char(chunk));
        expected.append(QStringLiteral("captured %1").arg((chunk + 1) * 1024));
    }
    // Sum over chunks c of 1024 * c, modulo 256, is 0. The end of the bank comes after its
    // last counter, and only then.
    expected.append(QStringLiteral("bank checksum 0"));
    const Grabador::BankRead read = capture(bank);
    QCOMPARE(read.error, ChipError::None);
    QCOMPARE(m_events->all(), expected);
    QVERIFY(!m_link->capturing());
    QCOMPARE(read.count, 16384);
    QCOMPARE(read.bytes, bank);
}

void TestDispatcher::captureChecksums_data()
{
    QTest::addColumn<QByteArray>("bank");
    QTest::addColumn<QString>("checksum");
    // 16384 × 255 is 16320 × 256, so the sum leaves 0 modulo 256.
    QTest::newRow("all 255") << QByteArray(16384, char(255)) << "0";
    QByteArray one(16384, 0);
    one[100] = 1;
    QTest::newRow("a single 1") << one << "1";
    QByteArray ramp(16384, 0);
    for (int i = 0; i < ramp.size(); ++i)
        ramp[i] = char(i % 7);
    // 2340 runs of 0..6 (21 each) and then 0, 1, 2, 3: 49146, which is 250 modulo 256.
    QTest::newRow("ramp of seven") << ramp << "250";
}

void TestDispatcher::captureChecksums()
{
    QFETCH(QByteArray, bank);
    QFETCH(QString, checksum);
    const Grabador::BankRead read = capture(bank);
    QCOMPARE(read.error, ChipError::None);
    QCOMPARE(m_events->of("bank checksum"), QStringList{"bank checksum " + checksum});
    QCOMPARE(QString::number(m_link->veri), checksum);
    QCOMPARE(QString::number(read.checksum), checksum);
    // datos holds values from 0 to 255. The cast matters where char is signed: byte 255 would
    // otherwise be compared as -1.
    for (int i = 0; i < bank.size(); ++i)
        QCOMPARE(m_link->datos[i], qint16(static_cast<unsigned char>(bank[i])));
    QCOMPARE(read.bytes, bank);
}

void TestDispatcher::byteAfterCaptureIsLineData()
{
    const Grabador::BankRead read = capture(QByteArray(16384, 'a'));
    QCOMPARE(read.error, ChipError::None);
    receive("x\n");
    QVERIFY(!m_link->capturing());
    // The count still stands at 16384, so the two later bytes were not added to the finished bank.
    QCOMPARE(m_link->bytesCaptured(), 16384);
    QCOMPARE(read.bytes, QByteArray(16384, 'a'));
    QCOMPARE(m_events->all().count("ack"), 1); // "x" was a line again
}

void TestDispatcher::bytesRightBehindABankRefuseIt()
{
    // An echo line right behind a bank's 16384 bytes: the programmer sent more than a bank.
    const Grabador::BankRead read = capture(QByteArray(16384, 'a') + "DK 0\n");
    QCOMPARE(read.error, ChipError::BankTooLong);
    // A bank with surplus behind it is withheld entirely, although the count shows that all 16384
    // bytes arrived.
    QVERIFY(read.bytes.isEmpty());
    QCOMPARE(read.count, 16384);
    QVERIFY(!m_link->capturing());
    // Neither the surplus nor what follows it is a line, until a selection has let it pass.
    receive("x\nDK 0\n");
    QCOMPARE(m_events->of("echo"), QStringList());
    QCOMPARE(m_events->all().count("ack"), 0);
    ReceivedBytes::deliver(m_link->MSComm1, "DK 0\n"); // more of it, still on its way
    // The answer is delivered from the callback, behind the stale DK 0 queued above. Only DK 16384
    // may be reported, which shows that the selection discarded the leftover first and then read
    // lines again.
    const Grabador::Echo echo = m_link->selectAddress(
        "16384", {}, [this] { ReceivedBytes::deliver(m_link->MSComm1, "DK 16384\n"); });
    QCOMPARE(echo.error, ChipError::None);
    QCOMPARE(echo.address, 16384);
    QCOMPARE(m_events->of("echo"), QStringList{"echo DK 16384"});
}

void TestDispatcher::halfLineBeforeASelectionIsDropped()
{
    // Left in place, this unfinished text would join the answer as "junkDK 16384", which does not
    // begin with DK. The answer is queued before the selection starts and still counts, so only
    // the partial line is dropped, not the bytes waiting in the port.
    receive("junk");
    ReceivedBytes::deliver(m_link->MSComm1, "DK 16384\n");
    const Grabador::Echo echo = m_link->selectAddress("16384");
    QCOMPARE(echo.error, ChipError::None);
    QCOMPARE(echo.address, 16384);
    QCOMPARE(m_events->all(), QStringList{"echo DK 16384"});
    QVERIFY(!m_link->awaitingAnswer());
}

void TestDispatcher::nothingIsDeliveredWithoutReceiveThreshold()
{
    // With no receive threshold the port raises no notification, so nothing is consumed.
    m_link->MSComm1.setRThreshold(0);
    // Delivered directly, because receive() would loop forever here. All 6 bytes must still be in
    // the queue after one pass of the event loop.
    ReceivedBytes::deliver(m_link->MSComm1, "PROM1\n");
    QCoreApplication::processEvents();
    QCOMPARE(m_link->portok, quint8(0));
    QCOMPARE(m_link->MSComm1.InBufferCount(), 6);
}

// Supplies the main function with a QCoreApplication, whose event loop the helpers depend on. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
