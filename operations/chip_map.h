#pragma once

#include "protocol.h"
#include "sparse_image.h"

#include <QByteArray>
#include <QList>

// The chip, or a range of it, cut into cells of a few bytes each, every cell in one state: its
// bytes are all erased (0xFF), hold data, differ from what they should hold, or were not
// compared because the file gives none of them. Rows of cellsPerRow cells start at the range's
// start; with a bank or more, a cell is 256 bytes and a row is a bank.
class ChipMap
{
public:
    enum class Cell : quint8
    {
        Erased,
        Data,
        Differs,
        NotCompared,
    };

    static constexpr int cellsPerRow = 64;
    static constexpr qint32 bankCellSize = protocol::bankSize / cellsPerRow;

    // The cell size for a range of length bytes: 256 for a bank or more; for a shorter range,
    // the smallest power of two that puts it in one row, so any range of 16 bytes or more
    // has at least 16 cells.
    static qint32 cellSizeFor(qint32 length);

    ChipMap() = default;
    // The bytes read from base: each cell erased or data.
    static ChipMap of(qint32 base, const QByteArray &chip);
    // The same against what they should hold (expected, of the same size): a cell differs
    // where any byte expected gives differs, and is not compared where it gives none.
    static ChipMap compared(qint32 base, const QByteArray &chip, const SparseImage &expected);
    // A map from its cells as they were told (cellCount(length) of them); compares says
    // whether it is the map of a comparison.
    ChipMap(qint32 base, qint32 length, bool compares, QList<Cell> cells);

    qint32 base() const { return m_base; }
    qint32 length() const { return m_length; }
    qint32 end() const { return m_base + m_length; }
    qint32 cellSize() const { return cellSizeFor(m_length); }
    // Whether the chip was compared with what it should hold: differing and uncompared cells
    // are possible.
    bool compares() const { return m_compares; }

    const QList<Cell> &cells() const { return m_cells; }
    qsizetype cellCount() const { return m_cells.size(); }
    // The first address of cell i; the range's last cell may be shorter than the others.
    qint32 cellAddress(qsizetype i) const { return m_base + qint32(i) * cellSize(); }
    qsizetype rowCount() const { return (cellCount() + cellsPerRow - 1) / cellsPerRow; }
    qint64 count(Cell state) const { return m_cells.count(state); }

    // How many cells a range of length bytes has.
    static qsizetype cellCount(qint32 length);

    bool operator==(const ChipMap &other) const = default;

private:
    qint32 m_base = 0;
    qint32 m_length = 0;
    bool m_compares = false;
    QList<Cell> m_cells;
};
