#pragma once

#include "chip_range.h"
#include "sparse_image.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What a write, a verify or a blank check over a range of the chip has to do or found: plain
// arithmetic on bytes already read, nothing sent. Addresses here are absolute chip addresses.

// The CRC-32 of zlib, PNG and Ethernet (IEEE 802.3: reflected polynomial 0xEDB88320, starting
// at and finished with 0xFFFFFFFF): what `crc32` and Python's zlib.crc32 print.
quint32 crc32(const QByteArray &bytes);

// One 32-byte block to send, selected by its own address.
struct BlockWrite
{
    qint32 address = 0; // a multiple of the block size
    QByteArray bytes;   // the block size; 0xFF wherever the block holds none of the data
    bool operator==(const BlockWrite &other) const = default;
};

struct WritePlan
{
    // Bytes that need a bit the chip holds at 0 set to 1, which only an erase does.
    qint64 bytesNeedingErase = 0;
    qint64 bytesChanging = 0; // given bytes that differ from what the chip holds
    // The blocks holding a changing byte, in address order. Flash only clears bits, so the
    // 0xFF sent outside the data leaves the chip as it is.
    QList<BlockWrite> blocks;
    bool fitsWithoutErase() const { return bytesNeedingErase == 0; }
};

// Writing wanted over the range at base, which holds current now (both of one size; holes in
// wanted are left as they are).
WritePlan planRangeWrite(qint32 base, const QByteArray &current, const SparseImage &wanted);
// Writing bytes at base into a freshly erased chip: only the blocks that hold something other
// than 0xFF.
WritePlan planErasedWrite(qint32 base, const QByteArray &bytes);

struct ByteDifference
{
    qint32 address = 0;
    quint8 chip = 0;
    quint8 file = 0;
    // "0x11170 chip=0x00 file=0xA7"; file names what the byte should be ("before=0xA7").
    QString text(const QString &expectedName = QStringLiteral("file")) const;
};

struct AddressRun
{
    qint32 first = 0;
    qint32 last = 0; // inclusive
    qint64 size() const { return qint64(last) - first + 1; }
    // "0x11170-0x1117F (16 bytes)", "0x11170 (1 byte)"
    QString text() const;
    bool operator==(const AddressRun &other) const = default;
};

struct VerifyReport
{
    static constexpr int shownDifferences = 10;
    static constexpr int shownRuns = 10;

    // Over the compared bytes, in address order: holes in the file are left out of both.
    quint32 chipCrc = 0;
    quint32 fileCrc = 0;
    quint8 chipChecksum = 0; // 8-bit additive
    quint8 fileChecksum = 0;
    qint64 bytesCompared = 0;
    qint64 differingBytes = 0;
    QList<ByteDifference> firstDifferences; // the first shownDifferences
    QList<AddressRun> differingRuns;        // merged, the first shownRuns
    qint64 moreRuns = 0;                    // runs beyond those
    // Differing bytes where the file wants a bit that the chip holds at 0: the chip was
    // probably not erased before it was written.
    qint64 bytesNeedingErase = 0;

    bool identical() const { return differingBytes == 0; }
};

// chip, read from base, against the file's bytes for the same range (of the same size).
VerifyReport verifyRange(qint32 base, const QByteArray &chip, const SparseImage &file);
// The bytes of chip, read from base, that lie outside range, against expected (of the same
// size, holding range): what work on range should have left there. The range's own bytes are
// left out of both.
VerifyReport verifyOutside(qint32 base, const QByteArray &chip, const QByteArray &expected,
                           const ChipRange &range);

struct BlankReport
{
    qint64 bytesChecked = 0;
    qint64 nonBlankBytes = 0;
    qint32 firstNonBlank = -1; // -1 when every byte is 0xFF
    bool blank() const { return nonBlankBytes == 0; }
};

BlankReport blankCheck(qint32 base, const QByteArray &bytes);
