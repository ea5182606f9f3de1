/*
 * Turns chip bytes into a grid of cell states. The plain map marks a cell erased or data from its
 * own bytes; the compared map starts from that one and overrides the cells where the expected
 * bytes differ or give nothing. Cell size and cell count both come from the length through
 * cellSizeFor, so they agree.
 */
#include "chip_map.h"

#include <algorithm>

qint32 ChipMap::cellSizeFor(qint32 length)
{
    if (length >= protocol::bankSize)
        return bankCellSize;
    // Rounded up: 1100 bytes in 64 cells need 18 each, which becomes 32 and gives 35 cells. A
    // length of 0 leaves size at 1, so cellCount can divide by it.
    const qint32 needed = (length + cellsPerRow - 1) / cellsPerRow;
    qint32 size = 1;
    while (size < needed)
        size *= 2;
    return size;
}

qsizetype ChipMap::cellCount(qint32 length)
{
    const qint32 size = cellSizeFor(length);
    return (length + size - 1) / size;
}

ChipMap::ChipMap(qint32 base, qint32 length, bool compares, QList<Cell> cells)
    : m_base(base), m_length(length), m_compares(compares), m_cells(std::move(cells))
{
}

namespace {

ChipMap::Cell stateOf(const char *chip, qint64 size)
{
    return std::all_of(chip, chip + size, [](char byte) { return byte == protocol::erasedByte; })
               ? ChipMap::Cell::Erased
               : ChipMap::Cell::Data;
}

} // namespace

ChipMap ChipMap::of(qint32 base, const QByteArray &chip)
{
    const auto length = static_cast<qint32>(chip.size());
    const qint32 size = cellSizeFor(length);
    QList<Cell> cells;
    cells.reserve(cellCount(length));
    for (qint32 start = 0; start < length; start += size)
        cells.append(stateOf(chip.constData() + start, std::min(size, length - start)));
    return ChipMap(base, length, false, cells);
}

ChipMap ChipMap::compared(qint32 base, const QByteArray &chip, const SparseImage &expected)
{
    Q_ASSERT(expected.size() == chip.size());
    ChipMap map = of(base, chip);
    map.m_compares = true;
    const qint32 size = map.cellSize();
    for (qsizetype i = 0; i < map.cellCount(); ++i) {
        const qint32 start = qint32(i) * size;
        const qint32 stop = std::min(start + size, map.m_length);
        bool given = false;
        bool differs = false;
        for (qint32 address = start; address < stop && !differs; ++address) {
            if (!expected.has(address))
                continue;
            given = true;
            differs = expected.at(address) != chip.at(address);
        }
        // A cell whose given bytes all match keeps its erased or data state, which also counts the
        // bytes the file leaves out.
        if (differs)
            map.m_cells[i] = Cell::Differs;
        else if (!given)
            map.m_cells[i] = Cell::NotCompared;
    }
    return map;
}
