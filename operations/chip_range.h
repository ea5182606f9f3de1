#pragma once

#include "protocol.h"

#include <QString>

#include <optional>

// A stretch of chip addresses that one piece of work covers.
struct ChipRange
{
    qint32 base = 0;
    qint32 length = protocol::chipSize;

    qint32 end() const { return base + length; } // one past the last address
    bool operator==(const ChipRange &other) const = default;
};

// A number as the command line takes it: decimal digits, or 0x and hex digits. Nothing else:
// no sign, no spaces, no suffix, and nothing too large for an address.
std::optional<qint64> parseAddressNumber(const QString &text);

// The options that choose a range, as typed; an absent one is not given.
struct RangeOptions
{
    std::optional<QString> bank;   // --bank N: the same as --offset N*16384 --length 16384
    std::optional<QString> offset; // --offset A
    std::optional<QString> length; // --length L
};

enum class RangeErrorKind
{
    BadNumber,          // not a number parseAddressNumber takes
    BankOutOfRange,     // no such bank
    ConflictingOptions, // --bank together with --offset or --length
    EmptyRange,         // a length of 0
    PastChipEnd,        // the range reaches past the chip's last byte
};

struct RangeError
{
    RangeErrorKind kind = RangeErrorKind::BadNumber;
    QString detail; // in English, for the command line
};

struct RangeChoice
{
    // The whole chip when nothing is given; from --offset to the chip's end when no length is.
    ChipRange range;
    bool lengthGiven = false; // by --length or --bank
    std::optional<RangeError> error;
    bool ok() const { return !error; }
};

RangeChoice chooseRange(const RangeOptions &options);

// "0x11170": a chip address as every report prints it.
QString addressText(qint64 address);
