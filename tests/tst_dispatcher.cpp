#include "grabador.h"
#include "link_events.h"
#include "received_bytes.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Bytes go into the port's receive queue exactly as if they had come from the line, and the
// event loop delivers them to the dispatcher one notification at a time.
class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lines_data();
    void lines();
    void lineCharacters_data();
    void lineCharacters();
    void echoWhileNobodyWaits();
    void ackWhileNoWriteRuns();
    void identificationChangesNothingElse();
    void captureTakesEveryByteAsData();
    void captureProgressComesBeforeItsEnd();
    void captureChecksums_data();
    void captureChecksums();
    void byteAfterCaptureIsLineData();
    void nothingIsDeliveredWithoutReceiveThreshold();

private:
    void receive(const QByteArray &bytes);

    std::unique_ptr<Grabador> m_link;
    std::unique_ptr<LinkEvents> m_events;
};

void TestDispatcher::init()
{
    m_link = std::make_unique<Grabador>(PortMap());
    m_events = std::make_unique<LinkEvents>(*m_link);
    m_link->MSComm1.setRThreshold(1);
    m_link->MSComm1.setInputLen(1);
}

void TestDispatcher::receive(const QByteArray &bytes)
{
    ReceivedBytes::deliver(m_link->MSComm1, bytes);
    while (m_link->MSComm1.InBufferCount() > 0)
        QCoreApplication::processEvents();
}

void TestDispatcher::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("portok");
    QTest::addColumn<int>("direccion");
    QTest::addColumn<int>("ordenDi");
    QTest::addColumn<int>("okD32");
    QTest::addColumn<QStringList>("events");

    // Before each row: ORDEN_DI 1, OK_D32 -1, direccion 7.
    QTest::newRow("identification")
        << QByteArray("PROM1 v5\r\n") << 1 << 7 << 1 << -1 << QStringList();
    QTest::newRow("identification beginning with DK")
        << QByteArray("DK 16384 PROM1\n") << 1 << 7 << 1 << -1 << QStringList();
    QTest::newRow("echo") << QByteArray("DK 49152\n") << 0 << 49152 << 0 << -1
                          << QStringList{"echo DK 49152"};
    QTest::newRow("echo with CR LF")
        << QByteArray("DK 49152\r\n") << 0 << 49152 << 0 << -1 << QStringList{"echo DK 49152"};
    QTest::newRow("echo, not a number")
        << QByteArray("DK abc\n") << 0 << 0 << 0 << -1 << QStringList{"echo DK abc"};
    QTest::newRow("echo, number past int32") << QByteArray("DK 99999999999\n") << 0 << 0 << 0 << -1
                                             << QStringList{"echo DK 99999999999"};
    QTest::newRow("echo, halves to even")
        << QByteArray("DK 16384.5\n") << 0 << 16384 << 0 << -1 << QStringList{"echo DK 16384.5"};
    QTest::newRow("echo, two spaces")
        << QByteArray("DK  5\n") << 0 << 0 << 0 << -1 << QStringList{"echo DK  5"};
    QTest::newRow("echo alone") << QByteArray("DK\n") << 0 << 0 << 0 << -1
                                << QStringList{"echo DK"};
    QTest::newRow("ack") << QByteArray("x\r\n") << 0 << 7 << 1 << 0 << QStringList();
    QTest::newRow("upper-case X") << QByteArray("X\n") << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("x and a space") << QByteArray("x \n") << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("empty line") << QByteArray("\n") << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("unknown line") << QByteArray("hello\n") << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("no line feed yet") << QByteArray("DK 5") << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("control bytes inside the tag") << QByteArray("PR\x01OM\x1e"
                                                                "1\n")
                                                  << 1 << 7 << 1 << -1 << QStringList();
    QTest::newRow("byte 31 breaks the tag") << QByteArray("PROM\x1f"
                                                          "1\n")
                                            << 0 << 7 << 1 << -1 << QStringList();
    QTest::newRow("two lines in one burst")
        << QByteArray("DK 16384\nx\n") << 0 << 16384 << 0 << 0 << QStringList{"echo DK 16384"};
}

void TestDispatcher::lines()
{
    QFETCH(QByteArray, bytes);
    m_link->ORDEN_DI = 1;
    m_link->OK_D32 = -1;
    m_link->direccion = 7;

    receive(bytes);

    QTEST(int(m_link->portok), "portok");
    QTEST(int(m_link->direccion), "direccion");
    QTEST(int(m_link->ORDEN_DI), "ordenDi");
    QTEST(int(m_link->OK_D32), "okD32");
    QTEST(m_events->all(), "events");
}

void TestDispatcher::lineCharacters_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("linea");
    QTest::newRow("printable") << QByteArray("abc") << "abc";
    QTest::newRow("codes 0 to 30 dropped") << QByteArray("a\x00\x01\x09\x0d\x1e"
                                                         "b",
                                                         7)
                                           << "ab";
    QTest::newRow("code 31 kept") << QByteArray("a\x1f") << QString("a") + QChar(31);
    QTest::newRow("high bytes kept as Latin-1")
        << QByteArray("\xe9\xff") << QString("\u00e9\u00ff");
    QTest::newRow("line feed empties it") << QByteArray("junk\nne") << "ne";
}

void TestDispatcher::lineCharacters()
{
    QFETCH(QByteArray, bytes);
    receive(bytes);
    QTEST(m_link->linea, "linea");
}

void TestDispatcher::echoWhileNobodyWaits()
{
    receive("DK 32768\n");
    QCOMPARE(m_link->direccion, 32768);
    QCOMPARE(m_link->ORDEN_DI, qint16(0));
    QCOMPARE(m_events->all(), QStringList{"echo DK 32768"});
}

void TestDispatcher::ackWhileNoWriteRuns()
{
    receive("x\n");
    QCOMPARE(m_link->OK_D32, qint16(0));
    QVERIFY(m_events->all().isEmpty());
    QCOMPARE(m_link->direccion, 0);
}

void TestDispatcher::identificationChangesNothingElse()
{
    m_link->ORDEN_DI = 1;
    receive("DK 49152 PROM1\n");
    QCOMPARE(m_link->portok, quint8(1));
    QCOMPARE(m_link->ORDEN_DI, qint16(1));
    QCOMPARE(m_link->direccion, 0);
    QVERIFY(m_events->all().isEmpty());
}

void TestDispatcher::captureTakesEveryByteAsData()
{
    m_link->MODE_B = 1;
    receive(QByteArray("\n\nx\nPROM1\n", 10));
    QCOMPARE(m_link->contadorB, 10);
    QCOMPARE(m_link->datos[0], qint16(10));
    QCOMPARE(m_link->datos[2], qint16('x'));
    QCOMPARE(m_link->portok, quint8(0));
    QCOMPARE(m_link->OK_D32, qint16(0));
    QVERIFY(m_link->linea.isEmpty());
    QCOMPARE(m_link->MODE_B, qint16(1));
}

void TestDispatcher::captureProgressComesBeforeItsEnd()
{
    m_link->MODE_B = 1;
    QStringList expected;
    for (int chunk = 0; chunk < 16; ++chunk) {
        receive(QByteArray(1024, char(chunk)));
        expected.append(QStringLiteral("captured %1").arg((chunk + 1) * 1024));
        // The end of the bank comes after its last counter, and only then.
        if (chunk < 15)
            QCOMPARE(m_events->all(), expected);
    }
    // Sum over chunks c of 1024 * c, modulo 256, is 0.
    expected.append(QStringLiteral("bank checksum 0"));
    QCOMPARE(m_events->all(), expected);
    QCOMPARE(m_link->MODE_B, qint16(0));
    QCOMPARE(m_link->contadorB, 16384);
}

void TestDispatcher::captureChecksums_data()
{
    QTest::addColumn<QByteArray>("bank");
    QTest::addColumn<QString>("checksum");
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
    m_link->MODE_B = 1;
    receive(bank);
    QCOMPARE(m_events->of("bank checksum"), QStringList{"bank checksum " + checksum});
    QCOMPARE(QString::number(m_link->veri), checksum);
    for (int i = 0; i < bank.size(); ++i)
        QCOMPARE(m_link->datos[i], qint16(static_cast<unsigned char>(bank[i])));
}

void TestDispatcher::byteAfterCaptureIsLineData()
{
    m_link->MODE_B = 1;
    receive(QByteArray(16384, 'a') + "x\n");
    QCOMPARE(m_link->MODE_B, qint16(0));
    QCOMPARE(m_link->contadorB, 16384);
    QCOMPARE(m_link->datos[16384], qint16(0));
    QCOMPARE(m_link->OK_D32, qint16(0)); // "x" was a line again
}

void TestDispatcher::nothingIsDeliveredWithoutReceiveThreshold()
{
    // With no receive threshold the port raises no notification, so nothing is consumed.
    m_link->MSComm1.setRThreshold(0);
    ReceivedBytes::deliver(m_link->MSComm1, "PROM1\n");
    QCoreApplication::processEvents();
    QCOMPARE(m_link->portok, quint8(0));
    QCOMPARE(m_link->MSComm1.InBufferCount(), 6);
}

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
