#pragma once

#include "chip_image_operations.h"
#include "image_file.h"
#include "port_problem.h"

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
// Both checksums, each named by what it is of (readName: what was read, "bank 1" or "chip";
// expectedName: what it should hold, "file"), the differing bytes and the first differing
// address.
void reportComparison(const ChipResult &result, const QString &readName,
                      const QString &expectedName = QStringLiteral("file"));
// A file that could not be taken or written, with its path.
QString describeFileError(const FileError &error);

// Why the serial device at path could not be opened: "cannot open PATH: ...".
QString portFailureText(const QString &path, const PortFailure &failure);
// The words for a device another program holds; every command says it with these.
QString portInUseText(const QString &path);
