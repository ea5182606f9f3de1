/*
 * Checks the functions that build command bytes, assemble received bytes into lines, classify
 * those lines and convert addresses between text and numbers. The cases are tables of input and
 * expected result, and one checksum test stands without a table. No test opens a port or keeps
 * state in the class, so they can run in any order. Only the line assembly carries state from call
 * to call, in a string that the test itself holds.
 */
#include "protocol.h"

#include <QTest>

using protocol::ReplyKind;

// Qt Test pairs a slot with its table by name: commandBytes runs once for each row that
// commandBytes_data adds. Rename both together, or the test loses its rows.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void commandBytes_data();
    void commandBytes();
    void assembleLine_data();
    void assembleLine();
    void classifyReply_data();
    void classifyReply();
    void echoedAddress_data();
    void echoedAddress();
    void bankAddressFromText_data();
    void bankAddressFromText();
    void checksumWrapsAt256();
};

void TestProtocol::commandBytes_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("select") << protocol::selectAddressCommand("49152") << QByteArray("DI 49152\n");
    // The address is passed as text and its zeros must survive, so converting it to a number on
    // the way would break this row.
    QTest::newRow("select keeps leading zeros")
        << protocol::selectAddressCommand("0016384") << QByteArray("DI 0016384\n");
    QTest::newRow("read") << protocol::readBankCommand() << QByteArray("L \n");
    QTest::newRow("write block") << protocol::writeBlockCommand() << QByteArray("X \n");
    QTest::newRow("erase") << protocol::eraseChipCommand() << QByteArray("ERASECHIP\n");
}

void TestProtocol::commandBytes()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, bytes);
    QCOMPARE(command, bytes);
}

void TestProtocol::assembleLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("printable") << QByteArray("abc") << "abc" << QStringList();
    // The length 7 is given because the zero byte would otherwise end the array after "a". The
    // literal is split because "\x1eb" would be read as a single escape, b being a hex digit.
    QTest::newRow("codes 0 to 30 dropped") << QByteArray("a\x00\x01\x09\x0d\x1e"
                                                         "b",
                                                         7)
                                           << "ab" << QStringList();
    QTest::newRow("code 31 kept") << QByteArray("a\x1f") << QString("a") + QChar(31)
                                  << QStringList();
    QTest::newRow("high bytes kept as Latin-1")
        << QByteArray("\xe9\xff") << QString("\u00e9\u00ff") << QStringList();
    QTest::newRow("line feed empties it") << QByteArray("junk\nne") << "ne" << QStringList{"junk"};
    // The carriage return is dropped as a code below 31, so the first line is "DK 5". The second
    // line feed finds nothing pending and still yields a line, an empty one.
    QTest::newRow("CR LF ends a line as LF does")
        << QByteArray("DK 5\r\n\n") << "" << QStringList{"DK 5", ""};
}

void TestProtocol::assembleLine()
{
    QFETCH(QByteArray, bytes);
    QString pending;
    QStringList lines;
    // The pending text must outlive each call, since a line is returned only at its line feed. The
    // cast matters where char is signed: 0xe9 would otherwise arrive as -23.
    for (const char byte : bytes)
        if (const auto line = protocol::assembleLine(pending, static_cast<unsigned char>(byte)))
            lines.append(*line);
    QTEST(pending, "pending");
    QTEST(lines, "lines");
}

void TestProtocol::classifyReply_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ReplyKind>("kind");
    QTest::newRow("identification") << "PROM1" << ReplyKind::Identification;
    QTest::newRow("tag inside a line") << "Grabador PROM1 v5" << ReplyKind::Identification;
    // This line fits both kinds, so it fixes the order of the checks: the tag is looked for before
    // the echo.
    QTest::newRow("tag wins over echo") << "DK 16384 PROM1" << ReplyKind::Identification;
    QTest::newRow("tag is case-sensitive") << "prom1" << ReplyKind::Other;
    QTest::newRow("echo") << "DK 49152" << ReplyKind::AddressEcho;
    QTest::newRow("echo alone") << "DK" << ReplyKind::AddressEcho;
    QTest::newRow("echo field must be exact") << "DKX 1" << ReplyKind::Other;
    QTest::newRow("leading space is an empty field") << " DK 1" << ReplyKind::Other;
    QTest::newRow("lower-case dk") << "dk 1" << ReplyKind::Other;
    QTest::newRow("ack") << "x" << ReplyKind::BlockAck;
    QTest::newRow("upper-case X") << "X" << ReplyKind::Other;
    QTest::newRow("x and a space") << "x " << ReplyKind::Other;
    QTest::newRow("empty") << "" << ReplyKind::Other;
}

void TestProtocol::classifyReply()
{
    QFETCH(QString, line);
    QFETCH(ReplyKind, kind);
    QCOMPARE(protocol::classifyReply(line, "PROM1"), kind);
}

void TestProtocol::echoedAddress_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("address");
    QTest::newRow("plain") << "49152" << 49152;
    QTest::newRow("leading zeros") << "0016384" << 16384;
    QTest::newRow("stops at a letter") << "123abc" << 123;
    QTest::newRow("no digits") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign only") << "-" << 0;
    QTest::newRow("negative") << "-42" << -42;
    QTest::newRow("plus sign") << "+7" << 7;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where rounding halves up would
    // give 3 and 4.
    QTest::newRow("half rounds to even, down") << "2.5" << 2;
    QTest::newRow("half rounds to even, up") << "3.5" << 4;
    QTest::newRow("negative half") << "-2.5" << -2;
    QTest::newRow("above half") << "2.51" << 3;
    QTest::newRow("point first") << ".5" << 0;
    QTest::newRow("exponent") << "1.6384e4" << 16384;
    QTest::newRow("exponent without digits is not taken") << "12e" << 12;
    QTest::newRow("carriage return is not part of it") << "16384\r" << 16384;
    QTest::newRow("largest int32") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is not
    // part of the literal.
    QTest::newRow("smallest int32") << "-2147483648" << (-2147483647 - 1);
    QTest::newRow("past int32 gives 0") << "2147483648" << 0;
    QTest::newRow("far past int32 gives 0") << "1e300" << 0;
    QTest::newRow("below int32 gives 0") << "-2147483649" << 0;
    // 1e300 still fits a double and fails only the int32 range, while 9e999 exceeds the double
    // itself. Both must end as 0, not as a clamped limit.
    QTest::newRow("overflowing double gives 0") << "9e999" << 0;
}

void TestProtocol::echoedAddress()
{
    QFETCH(QString, field);
    QFETCH(int, address);
    QCOMPARE(protocol::echoedAddress(field), address);
}

void TestProtocol::bankAddressFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // -1: refused
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("a bank") << "245760" << 245760;
    QTest::newRow("last byte") << "262143" << 262143;
    QTest::newRow("leading zeros") << "000016384" << 16384;
    // 41 characters with the value 1: the limit is on the value, not on the length of the text.
    QTest::newRow("many leading zeros") << QString(40, '0') + "1" << 1;
    QTest::newRow("past the chip") << "262144" << -1;
    QTest::newRow("huge") << "99999999999999999999" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("letters") << "12a" << -1;
    QTest::newRow("space") << "1 2" << -1;
    QTest::newRow("trailing space") << "16384 " << -1;
    QTest::newRow("sign") << "-1" << -1;
    QTest::newRow("plus") << "+1" << -1;
    // Put into a select command, this text would send "DI 0" and then ERASECHIP as a command of
    // its own.
    QTest::newRow("line feed") << "0\nERASECHIP" << -1;
    QTest::newRow("control character") << QString("1") + QChar(7) << -1;
    // Arabic-Indic digits, which a Unicode digit test such as QChar::isDigit would accept.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("١٢") << -1;
    QTest::newRow("above 127") << QString("1") + QChar(0xE9) << -1;
}

void TestProtocol::bankAddressFromText()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    const auto parsed = protocol::bankAddressFromText(text);
    // A refusal must be an empty result, so -1 in the table is never compared as an address.
    QCOMPARE(parsed.has_value(), address >= 0);
    if (parsed)
        QCOMPARE(*parsed, address);
}

void TestProtocol::checksumWrapsAt256()
{
    // Adding 255 modulo 256 takes one away: 255, 254, 253 and so on, back to 0 after 256
    // additions. A final 0 therefore also needs bankSize to be a multiple of 256.
    qint16 veri = 0;
    for (int i = 0; i < protocol::bankSize; ++i)
        veri = protocol::addToChecksum(veri, 255);
    QCOMPARE(veri, qint16(0));
    // 250 + 10 = 260, which wraps to 4.
    QCOMPARE(protocol::addToChecksum(250, 10), qint16(4));
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
