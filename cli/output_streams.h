#pragma once

#include <QString>
#include <QTextStream>

// Results go to standard output, messages to standard error.
QTextStream &out();
QTextStream &err();

// Where the results' text goes: standard error while standard output carries an image
// (read -o -), nowhere while it carries the JSON object (--json).
enum class ResultsTo
{
    StandardOutput,
    StandardError,
    Nowhere,
};
void sendResultsTo(ResultsTo where);
// The descriptor the results' text goes to (standard output or standard error); -1 when it
// goes nowhere or to the parent of a run on several programmers.
int resultsDescriptor();

// A message on standard error, after the program's name.
void message(const QString &text);
// The same for what made the command fail: kind (see errorKind) is for --json.
void failure(const QString &kind, const QString &text);
