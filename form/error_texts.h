#pragma once

#include "chip_operations.h"
#include "image_file.h"

#include <QString>

// The window's words for why something did not go ahead.

// Why nothing was sent, as Bconsola2 shows it; empty for the errors shown elsewhere
// (a time-out in Bconsola, an unplug by the link's own report).
QString refusalText(ChipError error);
// A file that could not be taken or written, with its path.
QString fileErrorText(const FileError &error);
