#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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

    QString command;             // list, detect, read, verify, write or erase
    std::optional<QString> port; // --port given once: that device only
    QStringList ports;           // every --port, in order
    bool all = false;            // --all: every port where a programmer identifies itself
    bool repeat = false;         // --repeat: again after each round, until q
    QString log;                 // --log FILE.csv: one row per programmer per round
    bool json = false;           // --json
    bool reportToParent = false; // a child of a run on several programmers: report as JSON lines
    QList<ForwardedOption> forwarded; // the command's own options, for the child processes
    bool quiet = false;
    std::optional<int> bank; // --bank N, 0 to 15
    QString output;          // read -o FILE
    QString file;            // verify and write FILE
    bool yes = false;
    bool erase = false;
    bool pad = false;
    bool help = false;
    bool version = false;

    // The address and size the command works on: bank N, or the whole chip.
    qint32 base() const;
    qint32 size() const;
    // The command runs on its programmers in processes of their own, one each, with a summary.
    bool onSeveral() const;
    // What the command works on, for a person: "bank 3" or "chip".
    QString regionName() const;
};

// Parses the arguments (program name first); on failure returns why, and invocation is
// not to be used.
std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation);
QString helpText();
