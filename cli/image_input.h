#pragma once

#include "invocation.h"

#include <QByteArray>
#include <optional>

// The image in the command's FILE, exactly the size of what it works on (a bank or the chip);
// a shorter file is filled up with 0xFF only with --pad. Reports on standard error and gives
// nothing when the file can't be used.
std::optional<QByteArray> loadImage(const Invocation &invocation);

// Whether the command's output file can be written, told before the programmer is touched;
// reports why not.
bool outputWritable(const QString &path);
