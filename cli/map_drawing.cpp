/*
 * Draws a chip map as lines of text, one character a cell. drawMap decides whether there is
 * anywhere to draw and whether to use colours; mapLines then builds the title, header, rows and
 * legend. Rows and legend both get their cells from cellsText, so a state looks the same in each.
 * Colours only add escape sequences around the characters, and nothing is kept between calls.
 */
#include "map_drawing.h"

#include "output_streams.h"
#include "parent_report.h"
#include "terminal.h"

#include <algorithm>

namespace {

// A full row takes 4 + 2 + 7 + 2 columns before its 64 cells, 79 in all; widening a column or the
// gap breaks the limit that mapLines promises.
constexpr int bankColumn = 4;    // "bank", and the numbers under it
constexpr int addressColumn = 7; // "0x3C000"
const QString columnGap = QStringLiteral("  ");
const QString resetColour = QStringLiteral("\x1b[0m");

// The SGR colour of a state on a terminal; none for the cells not compared, which are blank.
QString colourOf(ChipMap::Cell state)
{
    switch (state) {
    case ChipMap::Cell::Erased:
        return QStringLiteral("\x1b[90m"); // grey
    case ChipMap::Cell::Data:
        return QStringLiteral("\x1b[32m"); // green
    case ChipMap::Cell::Differs:
        return QStringLiteral("\x1b[1;97;41m"); // bold white on red
    case ChipMap::Cell::NotCompared:
        break;
    }
    return {};
}

// The cells first to last, coloured by runs of one state, the colour reset at the end.
QString cellsText(const QList<ChipMap::Cell> &cells, qsizetype first, qsizetype last, bool colours)
{
    QString text;
    QString current;
    for (qsizetype i = first; i < last; ++i) {
        // current is the colour in force, empty for none. The reset comes before each change
        // because the bold and the red background of a differing cell would otherwise carry over
        // into the grey or green after it. Two erased cells and two data cells give grey, "..",
        // reset, green, "##", reset.
        if (colours && colourOf(cells[i]) != current) {
            if (!current.isEmpty())
                text += resetColour;
            current = colourOf(cells[i]);
            text += current;
        }
        text += mapCharacter(cells[i]);
    }
    // A row that ends in blank cells was already reset when they began, and without colours
    // current stays empty.
    if (!current.isEmpty())
        text += resetColour;
    return text;
}

// "the chip", "bank 4" or "the range": what the map covers.
QString subjectOf(const ChipMap &map)
{
    if (map.base() == 0 && map.length() == protocol::chipSize)
        return QStringLiteral("the chip");
    // Both tests are needed: a range as long as a bank but starting inside one spans two banks and
    // has no single number.
    if (map.base() % protocol::bankSize == 0 && map.length() == protocol::bankSize)
        return QStringLiteral("bank %1").arg(map.base() / protocol::bankSize);
    return QStringLiteral("the range");
}

QString legend(const ChipMap &map, bool colours)
{
    // Erased and data are listed even when their count is 0. Differs is listed whenever the map
    // compares, so that a 0 tells there were no differences; not compared only when there are such
    // cells.
    QList<ChipMap::Cell> shown{ChipMap::Cell::Erased, ChipMap::Cell::Data};
    if (map.compares()) {
        shown.append(ChipMap::Cell::Differs);
        if (map.count(ChipMap::Cell::NotCompared) > 0)
            shown.append(ChipMap::Cell::NotCompared);
    }
    QStringList entries;
    for (const ChipMap::Cell state : shown)
        entries.append(QStringLiteral("[%1] %2 %3")
                           .arg(cellsText({state}, 0, 1, colours), mapStateName(state))
                           .arg(map.count(state)));
    return entries.join(QStringLiteral("   "));
}

} // namespace

QChar mapCharacter(ChipMap::Cell state)
{
    switch (state) {
    case ChipMap::Cell::Erased:
        return QChar('.');
    case ChipMap::Cell::Data:
        return QChar('#');
    case ChipMap::Cell::Differs:
        return QChar('X');
    case ChipMap::Cell::NotCompared:
        break;
    }
    return QChar(' ');
}

QString mapStateName(ChipMap::Cell state)
{
    switch (state) {
    case ChipMap::Cell::Erased:
        return QStringLiteral("erased");
    case ChipMap::Cell::Data:
        return QStringLiteral("data");
    case ChipMap::Cell::Differs:
        return QStringLiteral("differs");
    case ChipMap::Cell::NotCompared:
        break;
    }
    return QStringLiteral("not compared");
}

QStringList mapLines(const ChipMap &map, bool colours)
{
    const qint32 cellSize = map.cellSize();
    QStringList lines;
    // end() is one past the last byte, so the title names end() - 1.
    lines.append(QStringLiteral("map of %1 from %2 to %3, a cell for %4:")
                     .arg(subjectOf(map), addressText(map.base()), addressText(map.end() - 1),
                          cellSize == 1 ? QStringLiteral("each byte")
                                        : QStringLiteral("every %1 bytes").arg(cellSize)));
    lines.append(QStringLiteral("bank") + columnGap +
                 QStringLiteral("address").leftJustified(addressColumn));
    for (qsizetype row = 0; row < map.rowCount(); ++row) {
        const qsizetype first = row * ChipMap::cellsPerRow;
        // The last row may be short: with 100 cells, row 1 runs from cell 64 up to 100, not 128.
        const qsizetype last = std::min<qsizetype>(first + ChipMap::cellsPerRow, map.cellCount());
        const qint32 address = map.cellAddress(first);
        // The bank is that of the row's first cell, by whole division of its address.
        lines.append(QString::number(address / protocol::bankSize).rightJustified(bankColumn) +
                     columnGap + addressText(address) + columnGap +
                     cellsText(map.cells(), first, last, colours));
    }
    lines.append(legend(map, colours));
    return lines;
}

void drawMap(const Invocation &invocation, const ChipMap &map)
{
    if (!invocation.map)
        return;
    const int descriptor = resultsDescriptor();
    if (parentreport::active() || descriptor < 0)
        return;
    // The descriptor and out() follow the same setting, so colours are decided for the very stream
    // the lines go to.
    const bool colours = coloursOn(descriptor, invocation.quiet);
    for (const QString &line : mapLines(map, colours))
        out() << line << '\n';
    out().flush();
}
