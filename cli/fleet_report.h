#pragma once

#include "fleet_programmer.h"
#include "invocation.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// What a run on several programmers tells once a round has ended: the summary table, the
// log's rows and the round's JSON line.

// A signal's name: "SIGTERM".
QString signalName(int signal);
// How the programmer's command ended, in a word or two: "ok", "differs", "time-out" ...
QString resultText(const Programmer &programmer);
// A line on standard output: with --json, standard output holds nothing but these.
void printLine(const QByteArray &line);
// The table of every programmer's result; with counts, the rounds passed and failed.
void printSummary(const std::vector<Programmer> &programmers, bool counts);
// The round as one JSON object, every programmer's result and report in it.
QJsonObject roundJson(const Invocation &invocation, int round,
                      const std::vector<Programmer> &programmers, int exitCode);
// The programmer's row of the production log, its fields in the log's column order.
QStringList logRow(const Invocation &invocation, const Programmer &programmer);
