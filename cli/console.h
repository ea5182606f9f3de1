#pragma once

#include "chip_image_operations.h"
#include "image_file.h"

#include <QString>
#include <QTextStream>

// Results go to standard output, messages to standard error.
QTextStream &out();
QTextStream &err();
// A message on standard error, after the program's name.
void message(const QString &text);

// An absolute chip address, in hex and decimal: "0x04000 (16384)".
QString chipAddress(qint64 address);
// A checksum in decimal and hex: "90 (0x5A)".
QString checksumText(quint8 checksum);

// What a step of the work is called, in messages and on the progress line.
QString stepText(ChipResult::Step step);
// Why an operation ended early, for a person: the step, the bank and how far it got.
void reportFailure(const ChipResult &result);
// Both checksums, the differing bytes and the first differing address.
void reportComparison(const ChipResult &result);
// A file that could not be taken or written, with its path.
QString describeFileError(const FileError &error);
