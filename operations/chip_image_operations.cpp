/*
 * Reads, verifies and rewrites parts of a flash chip by chaining the whole-bank reads, block
 * writes and chip erase of ChipOperations into longer jobs. Each job fills one ChipResult, which
 * passes from step to step; a step that fails records its error there and returns false, and the
 * job stops. The chip is read only in whole banks, so a range is widened to bank boundaries for
 * reading and cut back afterwards. Progress of all steps runs on one scale, kept in m_done and
 * m_total, which a job sets with plan() before its first step.
 */
#include "chip_image_operations.h"

#include "image_file.h"
#include "protocol.h"

#include <algorithm>

namespace {

// Integer division drops the offset within the bank: 20000 / 16384 is 1, so the result is 16384.
qint32 bankStartOf(qint32 address)
{
    return address / protocol::bankSize * protocol::bankSize;
}

qint64 blockBytes(const QList<BlockWrite> &blocks)
{
    return qint64(blocks.size()) * protocol::blockSize;
}

constexpr ChipRange wholeChip{0, protocol::chipSize};

} // namespace

// Measured from the bank of the last byte, not from end(), so a range that stops on a bank
// boundary does not count the next bank. Base 16000 with end 17000 gives 16384 - 0 + 16384 =
// 32768, two banks. The range must not be empty.
qint64 bankBytesUnder(const ChipRange &range)
{
    return qint64(bankStartOf(range.end() - 1)) - bankStartOf(range.base) + protocol::bankSize;
}

QList<qint32> banksUnder(const ChipRange &range)
{
    QList<qint32> banks;
    for (qint32 bank = bankStartOf(range.base); bank < range.end(); bank += protocol::bankSize)
        banks.append(bank);
    return banks;
}

// The file's addresses count from range.base, not from the chip's start. For base 16000 and end
// 17000, bank 0 covers file addresses 0 to 383 and bank 16384 covers 384 to 999. One byte present
// is enough to include a bank.
QList<qint32> banksHoldingData(const ChipRange &range, const SparseImage &file)
{
    QList<qint32> banks;
    for (const qint32 bank : banksUnder(range)) {
        const qint64 from = std::max<qint64>(bank, range.base) - range.base;
        const qint64 to = std::min<qint64>(bank + protocol::bankSize, range.end()) - range.base;
        for (qint64 address = from; address < to; ++address) {
            if (file.has(address)) {
                banks.append(bank);
                break;
            }
        }
    }
    return banks;
}

ChipImageOperations::ChipImageOperations(ChipOperations &chip, QObject *parent)
    : QObject(parent), m_chip(chip)
{
    connect(&m_chip, &ChipOperations::progress, this, &ChipImageOperations::stepProgress);
}

// done counts within the running chip operation only, so the bytes of finished work are added; the
// cap keeps the sum from passing the total.
void ChipImageOperations::stepProgress(qint64 done, qint64)
{
    emit progress(std::min(m_done + done, m_total), m_total);
}

// Leaves images, banksRead and blocksWritten alone, so the result still tells what was achieved
// before the failure. bytesDone is that of the failed operation, not of the whole job.
void ChipImageOperations::fail(const ChipResult &failure, ChipResult::Step step, qint32 address,
                               ChipResult &result)
{
    result.error = failure.error;
    result.step = step;
    result.bankAddress = address;
    result.bytesDone = failure.bytesDone;
    result.stepSize = failure.stepSize;
    result.echoedAddress = failure.echoedAddress;
    result.echoMissing = failure.echoMissing;
}

bool ChipImageOperations::readInto(const ChipRange &range, ChipResult &result)
{
    return readInto(range, banksUnder(range), result);
}

// The caller sets result.step beforehand, since it is announced and reported from here. Banks not
// listed stay 0xFF in the image and count as such in its checksum. On failure image and bankBytes
// keep their earlier content.
bool ChipImageOperations::readInto(const ChipRange &range, const QList<qint32> &banks,
                                   ChipResult &result)
{
    emit stepStarted(result.step);
    const qint32 first = bankStartOf(range.base);
    QByteArray bytes(bankBytesUnder(range), protocol::erasedByte);
    for (const qint32 bank : banks) {
        const ChipResult read = m_chip.readBank(bank);
        if (!read.ok()) {
            fail(read, result.step, bank, result);
            return false;
        }
        bytes.replace(bank - first, protocol::bankSize, read.image);
        result.banksRead.append(bank / protocol::bankSize);
        m_done += protocol::bankSize;
    }
    // The range is cut out before bytes is moved away.
    result.image = bytes.mid(range.base - first, range.length);
    result.bankBytes = std::move(bytes);
    result.chipChecksum = imageChecksum(result.image);
    return true;
}

bool ChipImageOperations::writeBlocks(const QList<BlockWrite> &blocks, ChipResult &result)
{
    result.step = ChipResult::Step::Write;
    emit stepStarted(result.step);
    const ChipResult written = m_chip.writeBlockList(blocks);
    // Set before the check, so a write that broke off still reports its complete blocks: 2240
    // bytes done are 70 blocks.
    result.blocksWritten = written.bytesDone / protocol::blockSize;
    if (!written.ok()) {
        fail(written, result.step, written.bankAddress, result);
        return false;
    }
    m_done += blockBytes(blocks);
    return true;
}

bool ChipImageOperations::erase(ChipResult &result)
{
    result.step = ChipResult::Step::Erase;
    emit stepStarted(result.step);
    const ChipResult erased = m_chip.eraseChip();
    // A link lost while the command went out may still have let all or part of it through;
    // the other failures sent nothing.
    result.chipErased = erased.ok() || erased.error == ChipError::LinkLost;
    if (!erased.ok()) {
        fail(erased, result.step, 0, result);
        return false;
    }
    return true;
}

bool ChipImageOperations::readBack(const ChipRange &range, const SparseImage &expected,
                                   ChipResult &result)
{
    result.step = ChipResult::Step::ReadBack;
    if (!readInto(range, result))
        return false;
    result.comparison = verifyRange(range.base, result.image, expected);
    return true;
}

void ChipImageOperations::eraseAndWrite(const QByteArray &intended,
                                        const std::optional<ChipRange> &range, ChipResult &result)
{
    result.intendedChip = intended;
    // Just erased, the chip holds 0xFF everywhere already.
    const WritePlan written = planErasedWrite(0, intended);
    // The total is known only now that the blocks are planned. After a full read, 100 blocks give
    // 262144 + 3200 + 262144 = 527488.
    m_total = m_done + blockBytes(written.blocks) + protocol::chipSize;
    // The chain stops at the first failure, so nothing is written unless the erase succeeded.
    if (erase(result) && writeBlocks(written.blocks, result) &&
        readBack(wholeChip, SparseImage::whole(intended), result) && range)
        result.outsideRange = verifyOutside(0, result.image, intended, *range);
    result.eraseAnswered = result.chipErased && m_chip.eraseAnswered();
}

ChipResult ChipImageOperations::read(const ChipRange &range)
{
    ChipResult result;
    plan(bankBytesUnder(range));
    readInto(range, result);
    return result;
}

ChipResult ChipImageOperations::verify(const ChipRange &range, const SparseImage &file)
{
    ChipResult result;
    // A file without data in the range leads to no read at all, and the image is then entirely
    // 0xFF.
    const QList<qint32> banks = banksHoldingData(range, file);
    plan(qint64(banks.size()) * protocol::bankSize);
    if (readInto(range, banks, result))
        result.comparison = verifyRange(range.base, result.image, file);
    return result;
}

ChipResult ChipImageOperations::writeChip(const SparseImage &image)
{
    Q_ASSERT(image.size() == protocol::chipSize);
    ChipResult result;
    // eraseAndWrite sets the real total.
    plan(0);
    eraseAndWrite(image.filled(protocol::erasedByte), std::nullopt, result);
    return result;
}

// banks must be the present content of every whole bank under range; the changes are worked out
// against it, and they must be possible without an erase.
ChipResult ChipImageOperations::writeInPlace(const ChipRange &range, const QByteArray &banks,
                                             const SparseImage &file)
{
    Q_ASSERT(banks.size() == bankBytesUnder(range));
    ChipResult result;
    const qint32 first = bankStartOf(range.base);
    const QByteArray current = banks.mid(range.base - first, range.length);
    const WritePlan changes = planRangeWrite(range.base, current, file);
    Q_ASSERT(changes.fitsWithoutErase());
    plan(blockBytes(changes.blocks) + bankBytesUnder(range));
    if (!writeBlocks(changes.blocks, result))
        return result;
    const QByteArray written = file.overlaidOn(current);
    // The read-back brings the whole banks anyway: the rest of them must be as they were.
    if (readBack(range, SparseImage::whole(written), result)) {
        QByteArray expected = banks;
        expected.replace(range.base - first, range.length, written);
        result.outsideRange = verifyOutside(first, result.bankBytes, expected, range);
    }
    return result;
}

ChipResult ChipImageOperations::rewriteChipWith(const ChipRange &range, const SparseImage &file)
{
    ChipResult result;
    // At most: the read, every block written, the read-back; the write shrinks once the chip
    // is known.
    plan(3 * qint64(protocol::chipSize));
    // A failed read ends the job while the chip is still untouched.
    if (!readInto(wholeChip, result))
        return result;
    QByteArray intended = result.image;
    intended.replace(range.base, range.length,
                     file.overlaidOn(result.image.mid(range.base, range.length)));
    // Drops the old content, so that after a failed erase or write it can't be taken for a
    // read-back.
    result.image.clear();
    result.bankBytes.clear();
    eraseAndWrite(intended, range, result);
    return result;
}
