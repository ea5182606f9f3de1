#pragma once

#include "chip_range.h"
#include "load_file.h"

#include <QString>
#include <QStringList>

#include <optional>

struct Command;

// An option as given, passed on to the process that works on one programmer.
struct ForwardedOption
{
    QString name; // as given: "o", "output", "bank"
    std::optional<QString> value;
};

// What the command line asked for.
struct Invocation
{
    // In a file name given to read -o with several programmers: each one's short port name.
    static constexpr auto portPlaceholder = "{port}";
    // The file name that means standard input (verify, write) or standard output (read -o).
    static constexpr auto standardStream = "-";

    QString command;                // its name, as typed
    const Command *facts = nullptr; // its entry in the table of commands
    std::optional<QString> port;    // --port given once: that device only
    QStringList ports;              // every --port, in order
    bool all = false;               // --all: every port where a programmer identifies itself
    bool repeat = false;            // --repeat: again after each round, until q
    QString log;                    // --log FILE.csv: one row per programmer per round
    bool reportToParent = false;    // a child of a run on several programmers: report as JSON lines
    QList<ForwardedOption> forwarded; // the command's own options, for the child processes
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
    bool map = false; // --map: draw the chip or the range as a map of cells
    bool help = false;
    bool version = false;
    bool commandsTable = false; // --commands-table (hidden): every command and its options

    // --bank or --offset given: the work covers a range, not the whole chip.
    bool rangeGiven() const { return rangeOptions.bank || rangeOptions.offset; }
    bool fileIsStandardInput() const { return file == QLatin1String(standardStream); }
    // "-", or one of the system's names for standard output (/dev/stdout): a pipe or a
    // terminal there is no file to replace.
    bool outputIsStandardOutput() const { return namesStandardOutput(output); }
    static bool namesStandardOutput(const QString &name);
    // The command runs on its programmers in processes of their own, one each, with a summary.
    bool onSeveral() const;
    // The arguments of the process that runs the command on one programmer, at device, with
    // output for read -o's file; quiet when nobody draws its progress.
    QStringList childArguments(const QString &device, const QString &output, bool quiet) const;
    // What the command works on, for a person: "bank 3", "chip" or "range".
    QString regionName() const;
    // The same in a sentence: "bank 3", "the chip" or "the range".
    QString rangeName() const;
};

// Parses the arguments (program name first); on failure returns why, and invocation is
// not to be used (but json says whether --json was among the arguments).
std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation);
QString helpText();
// Each command on a line of its own, followed by every option it takes: "erase --port ...".
QString commandsTableText();
