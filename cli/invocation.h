#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asked for.
struct Invocation
{
    QString command;             // detect, read, verify, write or erase
    std::optional<QString> port; // --port: that device only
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
    // What the command works on, for a person: "bank 3" or "chip".
    QString regionName() const;
};

// Parses the arguments (program name first); on failure returns why, and invocation is
// not to be used.
std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation);
QString helpText();
