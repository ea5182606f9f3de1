#pragma once

#include "exit_code.h"
#include "invocation.h"

#include <QList>
#include <QSet>
#include <QString>

// Everything the program knows of one command but its function, in one entry: the parser
// checks its options and FILE by it, --help lists it, and a run on several programmers asks
// it what the command needs. main.cpp finds the function by the name, so that the parser and
// this table link without the commands (the command line's fuzzer links only those).
struct Command
{
    QString name;
    // Its own options by their long names, besides --help, --quiet and --json, which every
    // command takes, and --port, --all, --repeat and --log, which the flags below give.
    QSet<QString> options;
    bool onProgrammer = true; // works on a programmer: takes one --port
    bool onSeveral = true;    // may run on several at once: several --port, --all, --repeat, --log
    bool takesFile = false;   // FILE: the image it compares or writes
    bool changesChip = false; // asks before it goes on, unless --yes
    QString synopsis;         // its line in --help: "read [RANGE] -o FILE [--map]"
    QString summary;          // what it does, in --help; lines end in '\n'
};

// Every command, in the order --help lists them.
const QList<Command> &commands();
// The command of that name; nullptr for none.
const Command *findCommand(const QString &name);
// Their names for a person: "list, detect, ... or doctor".
QString commandNames();
// The "Commands:" part of --help: each command's synopsis and summary.
QString commandsHelp();
