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

struct ImageResult
{
    enum class Step
    {
        Read,
        Erase,
        Write,
        ReadBack,
    };

    ChipError error = ChipError::None;
    Step step = Step::Read;   // where it ended
    qint32 failedAddress = 0; // when it failed: the bank being read, or the block being written
    qint64 stepBytesDone = 0; // of that bank (a read) or of the blocks to write, when it failed
    qint64 stepBytesTotal = 0;
    QString detail;          // the bank operation's own message, when it failed
    bool chipErased = false; // an erase went out: what the chip held is gone from it
    QByteArray image;        // the range read (a read or a verify), whole
    // A verify or a write's read-back: the chip against what it should hold.
    std::optional<VerifyReport> comparison;
    qint64 blocksWritten = 0;
    QByteArray intendedChip; // a write after an erase: the whole chip it set out to write

    bool ok() const { return error == ChipError::None && (!comparison || comparison->identical()); }
};

class ChipImageOperations : public QObject
{
    Q_OBJECT

public:
    explicit ChipImageOperations(ChipOperations &chip, QObject *parent = nullptr);

    // The bytes of range, read bank by bank.
    ImageResult read(const ChipRange &range);
    // read, then the bytes file gives (range.length addresses, holes skipped) against the chip.
    ImageResult verify(const ChipRange &range, const SparseImage &file);
    // Erases the chip and writes image (262144 addresses; a hole is 0xFF after the erase),
    // sending only the blocks that hold something other than 0xFF, then reads everything back
    // and compares.
    ImageResult writeChip(const SparseImage &image);
    // Writes file over range, which holds current (read just before), without an erase: only
    // the blocks that change go out. Then reads the range back and compares all of it with
    // what it should now hold, holes included. Right only when planRangeWrite says it fits.
    ImageResult writeInPlace(const ChipRange &range, const QByteArray &current,
                             const SparseImage &file);
    // Reads the whole chip, erases it, writes it back with file put over range (only blocks
    // that hold something other than 0xFF), then reads everything back and compares: every
    // byte outside the file's data survives.
    ImageResult rewriteChipWith(const ChipRange &range, const SparseImage &file);

signals:
    // A new step has begun.
    void stepStarted(ImageResult::Step step);
    // Bytes done of everything the call will move, so one line can show the whole call.
    void progress(qint64 done, qint64 total);

private:
    // What the call will move in all; nothing done yet.
    void plan(qint64 total)
    {
        m_total = total;
        m_done = 0;
    }
    bool readInto(const ChipRange &range, ImageResult &result);
    bool writeBlocks(const QList<BlockWrite> &blocks, ImageResult &result);
    bool erase(ImageResult &result);
    // Erases, writes intended (the whole chip) and reads it all back.
    void eraseAndWrite(const QByteArray &intended, ImageResult &result);
    // Reads the range back and compares it with what it should hold.
    void readBack(const ChipRange &range, const SparseImage &expected, ImageResult &result);
    void fail(const ChipResult &failure, ImageResult::Step step, qint32 address, qint64 stepTotal,
              ImageResult &result);
    void stepProgress(qint64 done, qint64 total);

    ChipOperations &m_chip;
    qint64 m_total = 0;
    qint64 m_done = 0; // bytes of steps already finished
};

// The bytes a read of range moves: the whole banks under it.
qint64 bankBytesUnder(const ChipRange &range);
