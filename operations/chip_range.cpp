/*
 * Turns the operator's range options, still as text, into one range of chip addresses, or into an
 * error with a sentence to show. Each option goes through the number parser first; when that
 * refuses it, a second look at the digits tells a mistyped number from one merely too large, so
 * the message fits the mistake. Checks run in 64 bits and the result is narrowed only once it is
 * known to lie within the chip. Nothing is kept between calls.
 */
#include "chip_range.h"

#include <algorithm>

namespace {

constexpr int hexBase = 16;
constexpr int decimalBase = 10;
constexpr int addressDigits = 5; // enough for the chip's last address, 0x3FFFF
// Far beyond any chip address, and far from overflowing the arithmetic on it.
constexpr qint64 largestNumber = 0xFFFFFFFF;

RangeChoice failed(RangeErrorKind kind, const QString &detail)
{
    RangeChoice choice;
    choice.error = RangeError{kind, detail};
    return choice;
}

QString pastTheEnd(qint64 base, qint64 length)
{
    return QStringLiteral("%1 bytes from %2 reach past the end of the chip (%3 bytes, last "
                          "address %4)")
        .arg(length)
        .arg(addressText(base))
        .arg(protocol::chipSize)
        .arg(addressText(protocol::chipSize - 1));
}

// Digits parseAddressNumber would take, but for their size: a number past the chip, not a typo.
bool tooLargeNumber(const QString &text)
{
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QStringView digits = QStringView(text).mid(hex ? 2 : 0);
    const auto isDigit = [hex](QChar c) {
        return (c >= u'0' && c <= u'9') || (hex && c.toLower() >= u'a' && c.toLower() <= u'f');
    };
    // With nothing but digits left, the parser can only have refused the size: 4294967296 is too
    // large, while "12x" is a typo. The empty check is needed because all_of holds for no digits
    // at all, as in a bare "0x".
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit) &&
           !parseAddressNumber(text);
}

} // namespace

// Without the 0x prefix the text is decimal, leading zeros included, so "1F" is refused while
// "0x1F" gives 1 * 16 + 15 = 31. Signs, spaces and empty text give nullopt.
std::optional<qint64> parseAddressNumber(const QString &text)
{
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QStringView digits = QStringView(text).mid(hex ? 2 : 0);
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        const char16_t lower = c.toLower().unicode();
        int v = -1;
        if (lower >= u'0' && lower <= u'9')
            v = lower - u'0';
        else if (hex && lower >= u'a' && lower <= u'f')
            v = lower - u'a' + decimalBase;
        if (v < 0)
            return std::nullopt;
        value = value * (hex ? hexBase : decimalBase) + v;
        // Checked after every digit, so value never exceeds 36 bits before it is refused and text
        // of any length cannot overflow it.
        if (value > largestNumber)
            return std::nullopt;
    }
    return value;
}

RangeChoice chooseRange(const RangeOptions &options)
{
    const auto badNumber = [](const char *option, const QString &text) {
        return failed(RangeErrorKind::BadNumber,
                      QStringLiteral("%1 takes a number, decimal or 0x-hex: \"%2\"")
                          .arg(QLatin1String(option), text));
    };
    if (options.bank) {
        if (options.offset || options.length)
            return failed(RangeErrorKind::ConflictingOptions,
                          QStringLiteral("--bank already sets the offset and length; give "
                                         "either --bank or --offset and --length"));
        const std::optional<qint64> bank = parseAddressNumber(*options.bank);
        if (!bank && !tooLargeNumber(*options.bank))
            return badNumber("--bank", *options.bank);
        // A missing value here means too large, since typos have already returned. Bank 3 becomes
        // 16384 bytes from 49152.
        if (!bank || *bank >= protocol::bankCount)
            return failed(RangeErrorKind::BankOutOfRange,
                          QStringLiteral("there is no bank %1: the chip has banks 0 to %2")
                              .arg(*options.bank)
                              .arg(protocol::bankCount - 1));
        RangeChoice choice;
        choice.range = {static_cast<qint32>(*bank * protocol::bankSize), protocol::bankSize};
        choice.lengthGiven = true;
        return choice;
    }

    qint64 base = 0;
    if (options.offset) {
        const std::optional<qint64> offset = parseAddressNumber(*options.offset);
        if (!offset && !tooLargeNumber(*options.offset))
            return badNumber("--offset", *options.offset);
        // An offset equal to the chip's size is refused too, which leaves at least one byte for
        // the default length below.
        if (!offset || *offset >= protocol::chipSize)
            return failed(RangeErrorKind::PastChipEnd,
                          QStringLiteral("offset %1 is past the end of the chip (last address "
                                         "%2)")
                              .arg(offset ? addressText(*offset) : *options.offset,
                                   addressText(protocol::chipSize - 1)));
        base = *offset;
    }
    qint64 length = protocol::chipSize - base;
    if (options.length) {
        const std::optional<qint64> given = parseAddressNumber(*options.length);
        if (!given && !tooLargeNumber(*options.length))
            return badNumber("--length", *options.length);
        if (!given)
            return failed(RangeErrorKind::PastChipEnd,
                          QStringLiteral("--length %1 is larger than the chip (%2 bytes)")
                              .arg(*options.length)
                              .arg(protocol::chipSize));
        if (*given == 0)
            return failed(RangeErrorKind::EmptyRange, QStringLiteral("--length 0 covers nothing"));
        // A range may end exactly at the chip's end: 0x3C000 plus 16384 is 262144 and passes.
        if (base + *given > protocol::chipSize)
            return failed(RangeErrorKind::PastChipEnd, pastTheEnd(base, *given));
        length = *given;
    }
    RangeChoice choice;
    choice.range = {static_cast<qint32>(base), static_cast<qint32>(length)};
    // False when the length merely defaulted to the rest of the chip, so the caller can tell the
    // two apart; a bank counts as given.
    choice.lengthGiven = options.length.has_value();
    return choice;
}

// Pads to five digits but never cuts: 16384 gives 0x04000. The prefix is added after toUpper, so
// its x stays lower case.
QString addressText(qint64 address)
{
    return QLatin1String("0x") +
           QString::number(address, hexBase).toUpper().rightJustified(addressDigits, u'0');
}
