/*
 * Works out, from bytes already in memory, which blocks a write must send, where chip and file
 * differ, and whether a range is blank. Nothing is kept between calls: each function walks offsets
 * and adds base to get chip addresses. Holes in a sparse image are skipped, so they neither cause
 * a write nor count as a difference. The erased-chip and outside-range variants only prepare input
 * for the general functions.
 */
#include "range_work.h"

#include "chip_range.h"
#include "image_file.h"
#include "protocol.h"

#include <array>

namespace {

constexpr quint32 crcPolynomial = 0xEDB88320; // IEEE 802.3, bit-reflected
constexpr quint32 crcAllOnes = 0xFFFFFFFF;
constexpr int crcTableSize = 256;
constexpr int bitsPerByte = 8;

constexpr std::array<quint32, crcTableSize> crcTable()
{
    std::array<quint32, crcTableSize> table{};
    for (quint32 i = 0; i < crcTableSize; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < bitsPerByte; ++bit)
            value = (value & 1) ? (value >> 1) ^ crcPolynomial : value >> 1;
        table[i] = value;
    }
    return table;
}

quint8 byteOf(char c)
{
    return static_cast<quint8>(c);
}

// A byte that flash cannot be programmed to over what it holds: some bit must go from 0 to 1.
bool needsErase(char held, char wanted)
{
    // Held 0x0F and wanted 0x1F leave 0x10, a bit that only an erase can set; held 0xFF leaves 0
    // for any wanted byte.
    return (byteOf(wanted) & ~byteOf(held)) != 0;
}

QString hexByte(quint8 value)
{
    constexpr int hexBase = 16;
    return QLatin1String("0x") + QString::number(value, hexBase).toUpper().rightJustified(2, u'0');
}

} // namespace

quint32 crc32(const QByteArray &bytes)
{
    static constexpr std::array<quint32, crcTableSize> table = crcTable();
    quint32 crc = crcAllOnes;
    // The low byte of the running value picks the entry and the other 24 bits move down, which
    // equals eight single-bit steps. Empty input returns 0, as the start and final values cancel.
    for (const char c : bytes)
        crc = table[(crc ^ byteOf(c)) & 0xFF] ^ (crc >> bitsPerByte);
    return crc ^ crcAllOnes;
}

WritePlan planRangeWrite(qint32 base, const QByteArray &current, const SparseImage &wanted)
{
    Q_ASSERT(current.size() == wanted.size());
    WritePlan plan;
    const qint64 end = base + current.size();
    qint64 lastBlockAdded = -1;
    for (qint64 i = 0; i < current.size(); ++i) {
        if (!wanted.has(i) || wanted.at(i) == current.at(i))
            continue;
        ++plan.bytesChanging;
        if (needsErase(current.at(i), wanted.at(i)))
            ++plan.bytesNeedingErase;
        // Rounds down to the block start: with 32-byte blocks, base 48 and i 20 give address 68
        // and block 64. As i only rises, comparing with the last block added is enough to avoid
        // duplicates.
        const qint64 block = (base + i) / protocol::blockSize * protocol::blockSize;
        if (block == lastBlockAdded)
            continue;
        lastBlockAdded = block;
        BlockWrite write{static_cast<qint32>(block),
                         QByteArray(protocol::blockSize, protocol::erasedByte)};
        // Copies every given byte of the block, matching ones too, clipped because a block may
        // start before base or run past end. With base 48 and end 88, block 64 takes addresses 64
        // to 87 and stays erased in 88 to 95.
        for (qint64 address = std::max<qint64>(block, base);
             address < std::min<qint64>(block + protocol::blockSize, end); ++address) {
            if (wanted.has(address - base))
                write.bytes[address - block] = wanted.at(address - base);
        }
        plan.blocks.append(write);
    }
    return plan;
}

WritePlan planErasedWrite(qint32 base, const QByteArray &bytes)
{
    // Against an all-erased current image, only bytes other than the erased value change and none
    // needs an erase.
    return planRangeWrite(base, QByteArray(bytes.size(), protocol::erasedByte),
                          SparseImage::whole(bytes));
}

QString ByteDifference::text(const QString &expectedName) const
{
    return QStringLiteral("%1 chip=%2 %3=%4")
        .arg(addressText(address), hexByte(chip), expectedName, hexByte(file));
}

QString AddressRun::text() const
{
    if (first == last)
        return QStringLiteral("%1 (1 byte)").arg(addressText(first));
    return QStringLiteral("%1-%2 (%3 bytes)")
        .arg(addressText(first), addressText(last))
        .arg(size());
}

VerifyReport verifyRange(qint32 base, const QByteArray &chip, const SparseImage &file)
{
    Q_ASSERT(chip.size() == file.size());
    VerifyReport report;
    QByteArray chipCompared;
    QByteArray fileCompared;
    chipCompared.reserve(file.givenCount());
    fileCompared.reserve(file.givenCount());
    qint64 runs = 0;
    // With -1 here, a difference at offset 0 would pass for the continuation of a run and reach
    // for the last entry of an empty list.
    qint64 previousDifference = -2;
    for (qint64 i = 0; i < chip.size(); ++i) {
        if (!file.has(i))
            continue;
        chipCompared.append(chip.at(i));
        fileCompared.append(file.at(i));
        if (chip.at(i) == file.at(i))
            continue;
        const auto address = static_cast<qint32>(base + i);
        ++report.differingBytes;
        if (needsErase(chip.at(i), file.at(i)))
            ++report.bytesNeedingErase;
        if (report.firstDifferences.size() < VerifyReport::shownDifferences)
            report.firstDifferences.append({address, byteOf(chip.at(i)), byteOf(file.at(i))});
        // A run is consecutive differing addresses: a hole or an equal byte ends it.
        if (i != previousDifference + 1) {
            // Runs past the limit are still counted for moreRuns: 13 runs give 10 entries and 3
            // more.
            if (++runs <= VerifyReport::shownRuns)
                report.differingRuns.append({address, address});
        } else if (runs <= VerifyReport::shownRuns) {
            report.differingRuns.back().last = address;
        }
        previousDifference = i;
    }
    report.moreRuns = runs - report.differingRuns.size();
    report.bytesCompared = chipCompared.size();
    report.chipCrc = crc32(chipCompared);
    report.fileCrc = crc32(fileCompared);
    report.chipChecksum = imageChecksum(chipCompared);
    report.fileChecksum = imageChecksum(fileCompared);
    return report;
}

VerifyReport verifyOutside(qint32 base, const QByteArray &chip, const QByteArray &expected,
                           const ChipRange &range)
{
    Q_ASSERT(chip.size() == expected.size());
    Q_ASSERT(base <= range.base && range.end() <= base + expected.size());
    // Starts as all holes; addresses inside range stay holes, so verifyRange leaves them out of
    // the counts and checksums.
    SparseImage outside(expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const qint64 address = base + i;
        if (address < range.base || address >= range.end())
            outside.set(i, expected.at(i));
    }
    return verifyRange(base, chip, outside);
}

BlankReport blankCheck(qint32 base, const QByteArray &bytes)
{
    BlankReport report;
    report.bytesChecked = bytes.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == protocol::erasedByte)
            continue;
        if (report.firstNonBlank < 0)
            report.firstNonBlank = static_cast<qint32>(base + i);
        ++report.nonBlankBytes;
    }
    return report;
}
