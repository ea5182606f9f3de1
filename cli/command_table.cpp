/*
 * Keeps one table entry for each command and derives from it the lookup by name, the list of names
 * for a person and the command part of the help text. All of these go through commands(), so a new
 * entry shows up in each of them, in the table's order. The table is constant and lives until the
 * program ends, so pointers and references into it stay valid.
 */
#include "command_table.h"

#include <QStringList>

const QList<Command> &commands()
{
    // Built on the first call. Designated initialisers must follow the order in which Command
    // declares its fields, and a field left out keeps its default: doctor sets only onSeveral to
    // false, so onProgrammer stays true and it still takes one --port.
    static const QList<Command> table{
        {.name = "list",
         .options = {},
         .onProgrammer = false,
         .onSeveral = false,
         .synopsis = "list",
         .summary = "every serial device: its names, its adapter, its\n"
                    "COM number, and whether a programmer answers on it\n"},
        {.name = "detect",
         .options = {},
         .synopsis = "detect",
         .summary = "find the programmer; print its device and\n"
                    "identification line\n"},
        {.name = "read",
         .options = {"bank", "offset", "length", "format", "output", "map"},
         .synopsis = "read [RANGE] -o FILE [--map]",
         .summary = "the whole chip (262144 bytes), or the range\n"},
        {.name = "verify",
         .options = {"bank", "offset", "format", "pad", "map"},
         .takesFile = true,
         .synopsis = "verify [--bank N | --offset A] [--pad] [--map] FILE",
         .summary = "compare the bytes FILE gives with the chip\n"},
        {.name = "write",
         .options = {"bank", "offset", "format", "pad", "yes", "erase", "map"},
         .takesFile = true,
         .changesChip = true,
         .synopsis = "write [--bank N | --offset A] [--pad] FILE [--yes] [--erase] [--map]",
         .summary = "without a range: erase the chip, write FILE, read\n"
                    "it all back and compare; with one: write the range\n"
                    "if it can take FILE without an erase (only the\n"
                    "32-byte blocks that change), read it back and compare\n"},
        {.name = "erase",
         .options = {"yes"},
         .changesChip = true,
         .synopsis = "erase [--yes]",
         .summary = "erase the whole chip\n"},
        {.name = "blank",
         .options = {"bank", "offset", "length", "map"},
         .synopsis = "blank [RANGE] [--map]",
         .summary = "exit 0 when every byte is 0xFF, else 1\n"},
        {.name = "doctor",
         .options = {},
         .onSeveral = false,
         .synopsis = "doctor",
         .summary = "check the serial devices, the user's access to\n"
                    "them and what could claim them, then time the\n"
                    "programmer's round trip; writes nothing\n"},
    };
    return table;
}

const Command *findCommand(const QString &name)
{
    // The loop variable has to be a reference: the address returned is that of the table's own
    // entry, while a copy would be gone after the loop. Names match exactly, case included.
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QString commandNames()
{
    QStringList names;
    for (const Command &command : commands())
        names.append(command.name);
    // takeLast needs a list that isn't empty, and the words read well only from two names on,
    // since a single one would come out with " or " before it.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString commandsHelp()
{
    // The summaries start in this column; a longer synopsis has a line of its own.
    constexpr qsizetype indent = 2;
    // With the indent and the gap, a synopsis of up to 30 characters shares its line with the
    // summary: read's has 28 and fits, verify's has 51 and stands alone.
    constexpr qsizetype summaryColumn = 34;
    constexpr qsizetype gap = 2;
    const QString margin(summaryColumn, QChar(' '));
    QString text = QStringLiteral("Commands:\n");
    for (const Command &command : commands()) {
        // Each summary ends in '\n', which would leave an empty last part, and so a line of
        // blanks, if empty parts were kept.
        QStringList lines = command.summary.split(QChar('\n'), Qt::SkipEmptyParts);
        QString first = QString(indent, QChar(' ')) + command.synopsis;
        // takeFirst removes the summary line printed here, so the loop below prints only the rest;
        // in the other branch the loop prints them all.
        if (first.size() + gap <= summaryColumn && !lines.isEmpty())
            text += first.leftJustified(summaryColumn) + lines.takeFirst() + QChar('\n');
        else
            text += first + QChar('\n');
        for (const QString &line : lines)
            text += margin + line + QChar('\n');
    }
    return text;
}
