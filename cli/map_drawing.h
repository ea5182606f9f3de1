#pragma once

#include "chip_map.h"
#include "invocation.h"

#include <QChar>
#include <QString>
#include <QStringList>

// The character each state is drawn with, coloured or not: "." erased, "#" data, "X" differs,
// " " not compared.
QChar mapCharacter(ChipMap::Cell state);
// Its name, in the legend and in the JSON map: "erased", "data", "differs", "not compared".
QString mapStateName(ChipMap::Cell state);

// The map as lines of at most 79 columns: a title with what it covers and the cell size, a
// header, one row of up to 64 cells each labelled with the bank and address of its first
// cell, and a legend with the count of cells in each state. With colours, each state's
// character is coloured as well.
QStringList mapLines(const ChipMap &map, bool colours);

// --map: the map drawn with the results (coloured when they go to a terminal) unless they go
// nowhere (--json) or to the parent of a run on several programmers, which draws it under the
// programmer's name from the result's JSON.
void drawMap(const Invocation &invocation, const ChipMap &map);
