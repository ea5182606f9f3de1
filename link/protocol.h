#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// Everything that crosses the serial line between the host and the programmer.
namespace protocol {

inline constexpr auto lineSettings = "115200,n,8,1";

inline constexpr int bankSize = 16384;
inline constexpr int blockSize = 32;
inline constexpr int blocksPerBank = bankSize / blockSize;
inline constexpr int chipSize = 262144;
inline constexpr int bankCount = chipSize / bankSize;
// What a flash byte reads after an erase: every bit set.
inline constexpr char erasedByte = '\xFF';

inline constexpr char lineFeed = '\n';
// Bytes up to this code, other than the line feed, never belong to a reply line.
inline constexpr int lastControlCode = 30;

QByteArray selectAddressCommand(const QString &addressText); // "DI <address>\n"
QByteArray readBankCommand();                                // "L \n"
QByteArray writeBlockCommand();                              // "X \n"
QByteArray eraseChipCommand();                               // "ERASECHIP\n"

// What one received byte does to the reply line being assembled.
enum class LineByte
{
    EndsLine, // the line feed: the line is complete
    Kept,     // a character of the line
    Dropped,  // a control code, never part of a line
};
constexpr LineByte lineByte(int code)
{
    if (code == lineFeed)
        return LineByte::EndsLine;
    return code > lastControlCode ? LineByte::Kept : LineByte::Dropped;
}

// Takes one received byte into line, the reply line being assembled: once the byte ends it,
// the whole line, and line is empty again; nothing otherwise.
std::optional<QString> assembleLine(QString &line, int code);

enum class ReplyKind
{
    Identification,
    AddressEcho,
    BlockAck,
    Other
};

// Identification wins over everything else: a line holding the tag is nothing more.
ReplyKind classifyReply(const QString &line, const QString &tag);

// Fields of a line, split at every single space; nothing is trimmed.
QStringList replyFields(const QString &line);

// The number at the start of an echo's address field: a sign, digits, a decimal point and an
// exponent are taken up to the first other character, then rounded half to even. No digits
// gives 0, and so does a value that a signed 32-bit address cannot hold.
qint32 echoedAddress(const QString &field);

// An address text the operator may send: decimal digits only, 0 to the chip's last byte.
std::optional<qint32> bankAddressFromText(const QString &text);

// 8-bit additive checksum: one byte added, kept within 0 to 255.
constexpr qint16 addToChecksum(qint16 veri, int byte)
{
    return static_cast<qint16>((veri + byte) & 255);
}

} // namespace protocol
