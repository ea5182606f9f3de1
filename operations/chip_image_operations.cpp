#include "chip_image_operations.h"

#include "image_file.h"
#include "protocol.h"

#include <algorithm>

namespace {

// Bytes a chip write sends: banks the erase leaves as they should be are skipped.
qint64 bytesToWrite(const QByteArray &chipImage)
{
    qint64 bytes = 0;
    for (qint32 bank = 0; bank < protocol::chipSize; bank += protocol::bankSize)
        if (!isErased(chipImage.mid(bank, protocol::bankSize)))
            bytes += protocol::bankSize;
    return bytes;
}

} // namespace

qsizetype bytesNeedingErase(const QByteArray &bank, const QByteArray &image)
{
    const qsizetype common = std::min(bank.size(), image.size());
    qsizetype count = 0;
    for (qsizetype i = 0; i < common; ++i) {
        const auto held = static_cast<unsigned char>(bank[i]);
        const auto wanted = static_cast<unsigned char>(image[i]);
        if ((wanted & ~held) != 0)
            ++count;
    }
    return count;
}

bool isErased(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char b) { return b == protocol::erasedByte; });
}

ChipImageOperations::ChipImageOperations(ChipOperations &chip, QObject *parent)
    : QObject(parent), m_chip(chip)
{
    connect(&m_chip, &ChipOperations::progress, this, &ChipImageOperations::bankProgress);
}

void ChipImageOperations::bankProgress(qint64 done, qint64)
{
    emit progress(std::min(m_done + done, m_total), m_total);
}

void ChipImageOperations::fail(const ChipResult &failure, ChipResult::Step step, qint32 bankAddress,
                               ChipResult &result)
{
    result.error = failure.error;
    result.step = step;
    result.bankAddress = bankAddress;
    result.bytesDone = failure.bytesDone;
    result.echoedAddress = failure.echoedAddress;
}

bool ChipImageOperations::readInto(qint32 base, qint32 size, ChipResult &result)
{
    emit stepStarted(result.step);
    QByteArray bytes;
    bytes.reserve(size);
    for (qint32 bank = base; bank < base + size; bank += protocol::bankSize) {
        const ChipResult read = m_chip.readBank(bank);
        if (!read.ok()) {
            fail(read, result.step, bank, result);
            return false;
        }
        bytes.append(read.image);
        m_done += protocol::bankSize;
    }
    result.image = bytes;
    result.chipChecksum = imageChecksum(bytes);
    return true;
}

bool ChipImageOperations::erase(ChipResult &result)
{
    result.step = ChipResult::Step::Erase;
    emit stepStarted(result.step);
    const ChipResult erased = m_chip.eraseChip();
    // A link lost while the command went out may still have let it through; the other
    // failures sent nothing.
    result.chipErased = erased.ok() || erased.error == ChipError::LinkLost;
    if (!erased.ok()) {
        fail(erased, result.step, 0, result);
        return false;
    }
    return true;
}

bool ChipImageOperations::writeBanks(const QByteArray &chipImage, ChipResult &result)
{
    result.step = ChipResult::Step::Write;
    emit stepStarted(result.step);
    for (qint32 bank = 0; bank < protocol::chipSize; bank += protocol::bankSize) {
        const QByteArray bankImage = chipImage.mid(bank, protocol::bankSize);
        // Just erased, it holds all 0xFF already.
        if (isErased(bankImage))
            continue;
        const ChipResult written = m_chip.writeBank(bank, bankImage);
        if (!written.ok()) {
            fail(written, result.step, bank, result);
            return false;
        }
        m_done += protocol::bankSize;
    }
    return true;
}

void ChipImageOperations::compare(qint32 base, const QByteArray &expected, ChipResult &result)
{
    result.imageChecksum = imageChecksum(expected);
    const ImageComparison comparison = compareImages(expected, result.image);
    result.differingBytes = comparison.differingBytes;
    result.firstDifference = comparison.identical() ? -1 : base + comparison.firstDifference;
}

void ChipImageOperations::readBack(qint32 base, const QByteArray &written, ChipResult &result)
{
    result.step = ChipResult::Step::ReadBack;
    if (readInto(base, static_cast<qint32>(written.size()), result))
        compare(base, written, result);
}

ChipResult ChipImageOperations::read(qint32 base, qint32 size)
{
    ChipResult result;
    plan(size);
    readInto(base, size, result);
    return result;
}

ChipResult ChipImageOperations::verify(qint32 base, const QByteArray &image)
{
    ChipResult result;
    plan(image.size());
    if (readInto(base, static_cast<qint32>(image.size()), result))
        compare(base, image, result);
    result.imageChecksum = imageChecksum(image);
    return result;
}

ChipResult ChipImageOperations::writeChip(const QByteArray &image)
{
    ChipResult result;
    plan(bytesToWrite(image) + protocol::chipSize);
    result.imageChecksum = imageChecksum(image);
    if (!erase(result) || !writeBanks(image, result))
        return result;
    readBack(0, image, result);
    return result;
}

ChipResult ChipImageOperations::writeBankInPlace(qint32 base, const QByteArray &image)
{
    ChipResult result;
    plan(2 * qint64(protocol::bankSize));
    result.imageChecksum = imageChecksum(image);
    result.step = ChipResult::Step::Write;
    emit stepStarted(result.step);
    const ChipResult written = m_chip.writeBank(base, image);
    if (!written.ok()) {
        fail(written, result.step, base, result);
        return result;
    }
    m_done += protocol::bankSize;
    readBack(base, image, result);
    return result;
}

ChipResult ChipImageOperations::rewriteChipWithBank(qint32 base, const QByteArray &image)
{
    ChipResult result;
    // At most: the read, every bank written, the read-back; the write shrinks once the chip
    // is known.
    plan(3 * qint64(protocol::chipSize));
    if (!readInto(0, protocol::chipSize, result))
        return result;
    QByteArray chipImage = result.image;
    chipImage.replace(base, protocol::bankSize, image);
    result.intendedChip = chipImage;
    // Now that the chip is known, the bytes to write are too.
    m_total = protocol::chipSize + bytesToWrite(chipImage) + protocol::chipSize;
    result.image.clear();
    if (!erase(result) || !writeBanks(chipImage, result))
        return result;
    readBack(0, chipImage, result);
    return result;
}
