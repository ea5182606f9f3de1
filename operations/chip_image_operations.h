#pragma once

#include "chip_operations.h"

#include <QByteArray>
#include <QObject>

// Work on the whole chip, or on one bank checked byte for byte, built from the bank
// operations. Every address here is an absolute chip address.

// Bytes of image that the flash cannot take over bank without an erase: programming only
// clears bits, so a byte that needs a bit at 0 in the bank to become 1 can't be written.
qsizetype bytesNeedingErase(const QByteArray &bank, const QByteArray &image);

// True when every byte is 0xFF, the erased value: such a bank needs no writing after an erase.
bool isErased(const QByteArray &bytes);

class ChipImageOperations : public QObject
{
    Q_OBJECT

public:
    explicit ChipImageOperations(ChipOperations &chip, QObject *parent = nullptr);

    // The size bytes from base, bank by bank; base and size are whole banks.
    ChipResult read(qint32 base, qint32 size);
    // read, then a byte-for-byte comparison with image, which starts at base.
    ChipResult verify(qint32 base, const QByteArray &image);
    // Erases the chip, writes the 262144 bytes of image (banks left 0xFF by the erase are not
    // sent), then reads everything back and compares.
    ChipResult writeChip(const QByteArray &image);
    // Writes image into the bank at base as it is, then reads it back and compares. Right only
    // when bytesNeedingErase of the bank and the image is 0.
    ChipResult writeBankInPlace(qint32 base, const QByteArray &image);
    // Reads the whole chip, erases it, writes it back with the bank at base replaced by image,
    // then reads everything back and compares: the other banks survive byte for byte.
    ChipResult rewriteChipWithBank(qint32 base, const QByteArray &image);

signals:
    // A new step has begun.
    void stepStarted(ChipResult::Step step);
    // Bytes done of everything the call will move, so one line can show the whole call.
    void progress(qint64 done, qint64 total);

private:
    // What the call will move in all; nothing done yet.
    void plan(qint64 total)
    {
        m_total = total;
        m_done = 0;
    }
    bool readInto(qint32 base, qint32 size, ChipResult &result);
    // The banks of a freshly erased chip, those meant to stay 0xFF skipped.
    bool writeBanks(const QByteArray &chipImage, ChipResult &result);
    bool erase(ChipResult &result);
    void compare(qint32 base, const QByteArray &expected, ChipResult &result);
    // Reads what was written from base and compares it byte for byte.
    void readBack(qint32 base, const QByteArray &written, ChipResult &result);
    static void fail(const ChipResult &failure, ChipResult::Step step, qint32 bankAddress,
                     ChipResult &result);
    void bankProgress(qint64 done, qint64 total);

    ChipOperations &m_chip;
    qint64 m_total = 0;
    qint64 m_done = 0; // bytes of steps already finished
};
