#pragma once

#include "chip_operations.h"
#include "chip_range.h"
#include "range_work.h"
#include "sparse_image.h"

#include <QByteArray>
#include <QObject>

#include <optional>

// Work on any range of the chip, built from the bank and block operations. Every address here
// is an absolute chip address. The programmer reads whole banks, so a range is read through
// the banks under it and cut; it writes 32-byte blocks, each selected by its own address.

class ChipImageOperations : public QObject
{
    Q_OBJECT

public:
    explicit ChipImageOperations(ChipOperations &chip, QObject *parent = nullptr);

    // The bytes of range, read bank by bank.
    ChipResult read(const ChipRange &range);
    // The bytes file gives (range.length addresses, holes skipped) against the chip, read
    // through only the banks that hold some of them: in image, the bytes of the banks left
    // unread are erased.
    ChipResult verify(const ChipRange &range, const SparseImage &file);
    // Erases the chip and writes image (262144 addresses; a hole is 0xFF after the erase),
    // sending only the blocks that hold something other than 0xFF, then reads everything back
    // and compares.
    ChipResult writeChip(const SparseImage &image);
    // Writes file over range without an erase: only the blocks that change go out. banks are
    // the banks under range as read just before, whole (a read's bankBytes). Then reads those
    // banks back and compares all of the range with what it should now hold, holes included,
    // and the rest of the banks with what they held (outsideRange). Right only when
    // planRangeWrite says it fits.
    ChipResult writeInPlace(const ChipRange &range, const QByteArray &banks,
                            const SparseImage &file);
    // Reads the whole chip, erases it, writes it back with file put over range (only blocks
    // that hold something other than 0xFF), then reads everything back and compares: every
    // byte outside the file's data survives, and outsideRange tells of those that did not.
    ChipResult rewriteChipWith(const ChipRange &range, const SparseImage &file);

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
    bool readInto(const ChipRange &range, ChipResult &result);
    // The same through only the banks given (their addresses, in order, all under range).
    bool readInto(const ChipRange &range, const QList<qint32> &banks, ChipResult &result);
    bool writeBlocks(const QList<BlockWrite> &blocks, ChipResult &result);
    bool erase(ChipResult &result);
    // Erases, writes intended (the whole chip) and reads it all back; says whether the
    // programmer answered after the erase. range: the one a rewrite put the file over.
    void eraseAndWrite(const QByteArray &intended, const std::optional<ChipRange> &range,
                       ChipResult &result);
    // Reads the range back and compares it with what it should hold.
    bool readBack(const ChipRange &range, const SparseImage &expected, ChipResult &result);
    static void fail(const ChipResult &failure, ChipResult::Step step, qint32 address,
                     ChipResult &result);
    void stepProgress(qint64 done, qint64 total);

    ChipOperations &m_chip;
    qint64 m_total = 0;
    qint64 m_done = 0; // bytes of steps already finished
};

// The bytes a read of range moves: the whole banks under it.
qint64 bankBytesUnder(const ChipRange &range);
// The addresses of the banks under range, in order.
QList<qint32> banksUnder(const ChipRange &range);
// Those of them that hold some of file's data (file's addresses count from range.base).
QList<qint32> banksHoldingData(const ChipRange &range, const SparseImage &file);
