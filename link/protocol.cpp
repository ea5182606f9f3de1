/*
 * Builds the commands for the programmer and takes its replies apart. Received bytes pass through
 * assembleLine until a line feed completes a line, classifyReply tells its kind, and replyFields
 * and echoedAddress get at the values in it. No state is kept here: the partial line belongs to
 * the caller. Numbers are read in two ways, leniently from the programmer's echo and strictly from
 * the operator's text.
 */
#include "protocol.h"

#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace protocol {

QByteArray selectAddressCommand(const QString &addressText)
{
    // The text is sent as it stands; bankAddressFromText is the function that checks one.
    return QByteArrayLiteral("DI ") + addressText.toLatin1() + lineFeed;
}

QByteArray readBankCommand()
{
    return QByteArrayLiteral("L \n");
}

QByteArray writeBlockCommand()
{
    return QByteArrayLiteral("X \n");
}

QByteArray eraseChipCommand()
{
    return QByteArrayLiteral("ERASECHIP\n");
}

std::optional<QString> assembleLine(QString &line, int code)
{
    switch (lineByte(code)) {
    case LineByte::EndsLine: {
        const QString whole = line;
        line.clear();
        return whole;
    }
    case LineByte::Kept:
        line.append(QChar(code));
        break;
    case LineByte::Dropped:
        break;
    }
    return std::nullopt;
}

QStringList replyFields(const QString &line)
{
    // Two spaces in a row give an empty field: "DK  5" becomes "DK", "" and "5".
    return line.split(QChar(' '), Qt::KeepEmptyParts);
}

ReplyKind classifyReply(const QString &line, const QString &tag)
{
    if (line.contains(tag, Qt::CaseSensitive))
        return ReplyKind::Identification;
    // The acknowledgement comes for every block: it is told apart without splitting the line.
    if (line == QLatin1StringView("x"))
        return ReplyKind::BlockAck;
    // The first field, up to the first space, is "DK".
    const QLatin1StringView echoTag("DK");
    // "DK" and "DK 128" match, "DKX 128" does not.
    if (line.startsWith(echoTag) &&
        (line.size() == echoTag.size() || line.at(echoTag.size()) == QChar(' ')))
        return ReplyKind::AddressEcho;
    return ReplyKind::Other;
}

namespace {

bool isDigit(QChar c)
{
    // QChar::isDigit would also accept digits of other scripts, which the arithmetic and strtod
    // here cannot use.
    return c >= QChar('0') && c <= QChar('9');
}

// Length of the leading decimal number in text, or 0 when it starts with none.
qsizetype leadingNumberLength(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == QChar('+') || text[i] == QChar('-')))
        ++i;
    qsizetype digits = 0;
    for (; i < n && isDigit(text[i]); ++i)
        ++digits;
    if (i < n && text[i] == QChar('.')) {
        ++i;
        for (; i < n && isDigit(text[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0;
    qsizetype end = i;
    // An exponent counts only when it has digits: "12e" has length 2, "12e+3" has length 5.
    if (i < n && (text[i] == QChar('e') || text[i] == QChar('E'))) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == QChar('+') || text[j] == QChar('-')))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    return end;
}

} // namespace

qint32 echoedAddress(const QString &field)
{
    const qsizetype length = leadingNumberLength(field);
    if (length == 0)
        return 0;
    // Cutting the text first keeps strtod from reading more than intended: "0x10" is cut to "0"
    // instead of being read as hexadecimal 16.
    const QByteArray number = field.left(length).toLatin1();
    const double value = std::strtod(number.constData(), nullptr);
    const double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    // The range is checked before the cast, since converting a double that does not fit is
    // undefined. "1e999" becomes infinity and gives 0.
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<qint32>::min() ||
        rounded > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(rounded);
}

std::optional<qint32> bankAddressFromText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after every digit, so value stays small and cannot overflow however long the
        // text is. 262143 passes, 262144 does not.
        if (value >= chipSize)
            return std::nullopt;
    }
    return static_cast<qint32>(value);
}

} // namespace protocol
