#pragma once

#include "invocation.h"
#include "load_file.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>

// The command's FILE (or standard input) read for its range: Intel HEX, S-record or raw, as
// recognised or forced. A raw file must fill a fixed range unless --pad fills it up with 0xFF.
// Reports on standard error and gives nothing when the file can't be used.
std::optional<LoadResult> loadImage(const Invocation &invocation);

// The file as --json gives it: its name, format and the bytes it gives.
QJsonObject fileJson(const Invocation &invocation, const LoadResult &file);

// The command's FILE for a person: its path, or "standard input".
QString fileNameOf(const Invocation &invocation);

// Whether the command's output file can be written, told before the programmer is touched;
// reports why not.
bool outputWritable(const QString &path);
