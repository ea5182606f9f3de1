#pragma once

#include "chip_image_operations.h"
#include "image_file.h"
#include "port_problem.h"

#include <QString>

// The command line's English texts: addresses, checksums, steps, failures, comparisons, file
// and port errors.
// An absolute chip address, in hex and decimal: "0x04000 (16384)".
QString chipAddress(qint64 address);
// A checksum in decimal and hex: "90 (0x5A)".
QString checksumText(quint8 checksum);
// A CRC-32 in hex: "0x1A2B3C4D".
QString crcText(quint32 crc);
// Bank numbers in order, runs of three or more joined: "0 to 3, 7, 9, 10, 12 to 15".
QString bankListText(const QList<int> &banks);

// What a step of the work is called, in messages and on the progress line.
QString stepText(ChipResult::Step step);
// Why an operation ended early, for a person: the step, the bank or block and how far it got.
void reportFailure(const ChipResult &result);
// A comparison of the chip with what it should hold: the bytes compared, both checksums and
// CRC-32s, each named by what it is of (readName: what was read, "bank 1" or "chip";
// expectedName: what it should hold, "file"), the differing bytes, the first differences and
// the differing ranges.
// erasedFirst: what this command knew of the chip before writing what it compares.
enum class ErasedFirst
{
    Unknown,
    ByThisCommand,
    // Read just before the write, and every byte could take its value without an erase.
    NotNeeded,
};
// The first differences ("first differences:", each byte's expected value named
// expectedName) and the runs they make ("differing ranges:", the first ten, then how many
// more); the headings' words are given.
void printDifferences(const VerifyReport &report, const QString &differences,
                      const QString &differing,
                      const QString &expectedName = QStringLiteral("file"));
void printComparison(const VerifyReport &report, const QString &readName,
                     const QString &expectedName = QStringLiteral("file"),
                     ErasedFirst erasedFirst = ErasedFirst::Unknown);
// A file that could not be taken or written, with its path.
QString describeFileError(const FileError &error);

// Why the serial device at path could not be opened: "cannot open PATH: ...".
QString portFailureText(const QString &path, const PortFailure &failure);
// The words for a device another program holds; every command says it with these.
QString portInUseText(const QString &path);
// For a port that stayed silent: the other processes that have it open without a lock (a
// serial terminal left running), which would take the programmer's replies; empty for none.
QString openElsewhereText(const QString &path);
