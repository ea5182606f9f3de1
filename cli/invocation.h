#pragma once

#include "chip_range.h"
#include "load_file.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asked for.
struct Invocation
{
    // The file name that means standard input (verify, write) or standard output (read -o).
    static constexpr auto standardStream = "-";

    QString command;             // detect, read, verify, write, erase or blank
    std::optional<QString> port; // --port: that device only
    bool quiet = false;
    bool json = false;                // --json: one JSON object on standard output
    RangeOptions rangeOptions;        // --bank, --offset, --length as typed
    RangeChoice range;                // what they choose: the whole chip when none is given
    std::optional<LoadFormat> format; // --format: the file's format, forced
    QString output;                   // read -o FILE
    QString file;                     // verify and write FILE
    bool yes = false;
    bool erase = false;
    bool pad = false;
    bool help = false;
    bool version = false;

    // --bank or --offset given: the work covers a range, not the whole chip.
    bool rangeGiven() const { return rangeOptions.bank || rangeOptions.offset; }
    bool fileIsStandardInput() const { return file == QLatin1String(standardStream); }
    bool outputIsStandardOutput() const { return output == QLatin1String(standardStream); }
    // What the command works on, for a person: "bank 3", "chip" or "range".
    QString regionName() const;
    // The same in a sentence: "bank 3", "the chip" or "the range".
    QString rangeName() const;
};

// Parses the arguments (program name first); on failure returns why, and invocation is
// not to be used (but json says whether --json was among the arguments).
std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation);
QString helpText();
