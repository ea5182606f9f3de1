#pragma once

#include "chip_range.h"
#include "sparse_image.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Image files as people have them: raw binary, Intel HEX and Motorola S-record. Addresses in a
// record file are relative to the base of the work, so a bank's file starts at 0 whichever bank
// it goes to.

enum class LoadFormat
{
    Binary,
    IntelHex,
    SRecord,
};

// "bin", "ihex", "srec": the names --format takes.
QString loadFormatName(LoadFormat format);
std::optional<LoadFormat> loadFormatFromName(const QString &name);
// The format to write for a file name: .hex/.ihx/.ihex Intel HEX, .srec/.s19/.s28/.s37/.mot
// S-record (any case), anything else raw.
LoadFormat loadFormatForFileName(const QString &path);

// What the content is taken as when no format is forced. A UTF-8 byte-order mark and white
// space around a line are not data; text saved as UTF-16 after its byte-order mark reads as
// the same text. A line beginning with ':' and a hex digit looks like an
// Intel HEX record, one beginning with 'S', a digit and a hex digit like an S-record. When the
// first line holding anything is plain text that looks like a record, it tells the format;
// otherwise a file of text (no control bytes but tabs and line ends) with a line that looks
// like a record is in that line's format. Anything else is raw binary. A record file is then
// read strictly, so a bad line, wherever it is, is refused with its number rather than the
// text taken as raw bytes.
LoadFormat detectLoadFormat(const QByteArray &content);
// Whether the content is text: no control bytes but tabs, line ends, vertical tabs and form
// feeds, besides a first byte-order mark and a last Ctrl-Z. A raw image of a chip hardly ever
// is.
bool isPlainText(const QByteArray &content);

enum class LoadErrorKind
{
    WrongFormat,       // a forced format that the content is not
    NotARecord,        // a line that is not a record of the file's format
    NonHexCharacter,   // in a record
    BadLength,         // a record's length field and its size disagree, or wrong for its type
    BadChecksum,       // of a record
    UnknownRecordType, // a record type the format does not have
    BadCount,          // an S5/S6 count that is not the number of data records before it
    RecordAfterEnd,    // a record after the end record
    MissingEndRecord,  // an Intel HEX file ends without one
    NonZeroAddress,    // an Intel HEX 02 to 05 record whose address field is not 0000
    ConflictingData,   // two records give one address different values
    PastChipEnd,       // data beyond the chip's last byte
    PastRangeEnd,      // data beyond the range the work covers
    NoData,            // not one byte of data
};

struct LoadError
{
    LoadErrorKind kind = LoadErrorKind::NoData;
    int line = 0;   // of the file, from 1; 0 when the fault is not on one line
    QString detail; // what is wrong, in English

    // "line 12: ..." or the detail alone.
    QString message() const;
};

enum class LoadWarningKind
{
    // An S-record file without an end record or a count: one cut short at a line end would
    // read the same.
    UnconfirmedEnd,
};

// Something the file leaves unsure, while its data is read.
struct LoadWarning
{
    LoadWarningKind kind = LoadWarningKind::UnconfirmedEnd;
    int line = 0;   // as in LoadError
    QString detail; // in English

    QString message() const;
};

// How the length of the range is set.
enum class RangeLength
{
    Fixed,    // the range as given: data past it is an error
    FromData, // from the base to the file's last byte; only the chip's end limits it
};

struct LoadResult
{
    LoadFormat format = LoadFormat::Binary;
    ChipRange range;   // the range the image covers, base as given
    SparseImage image; // range.length bytes, holes where the file gives nothing
    std::optional<LoadError> error;
    QList<LoadWarning> warnings; // of a file read, none when it failed
    bool ok() const { return !error; }
};

// Reads content, recognised by its content unless forced is given, for the range starting at
// range.base. Bad input gives an error and no image.
LoadResult readLoadFile(const QByteArray &content, const ChipRange &range,
                        std::optional<LoadFormat> forced = std::nullopt,
                        RangeLength rangeLength = RangeLength::Fixed);

// Intel HEX: data records of at most 32 bytes, one to each 32-byte block, type-04 records
// above 64 KiB, and the 01 end record.
QByteArray writeIntelHex(const SparseImage &image);
// S-record: an S0 header, S1 data records and S9 when every byte fits in 64 KiB, S2 and S8
// otherwise, an S5 count (S6 past 65535 records); at most 32 data bytes a record.
QByteArray writeSRecord(const SparseImage &image);
// The file in format; raw binary fills holes with the erased value.
QByteArray writeLoadFile(const SparseImage &image, LoadFormat format);
