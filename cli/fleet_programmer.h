#pragma once

#include "exit_code.h"
#include "parent_report.h"
#include "serial_devices.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A process ended by a signal exits, as a shell tells it, with 128 + the signal.
inline constexpr int signalExitBase = static_cast<int>(ExitCode::Interrupted);

// One programmer, across the rounds.
struct Programmer
{
    QString name;        // as the user gave it, or the stable name --all found; opened anew
                         // each round, so a programmer replugged between rounds is followed
    SerialDevice device; // where the name led this round
    QString port;        // the short name every line starts with
    QString output;      // read: the file with {port} filled in
    int passed = 0;
    int failed = 0;

    // This round.
    std::unique_ptr<QProcess> process;
    QByteArray partialOut;
    QByteArray partialErr;
    QElapsedTimer clock;
    QString step = QStringLiteral("starting");
    qint64 done = 0;
    qint64 total = 0;
    QElapsedTimer rateClock;
    qint64 rateStart = 0;
    bool finished = false;
    bool reported = false; // a result line came
    int exitCode = 0;
    QString ending; // how a child that sent no result ended
    double seconds = 0;
    QJsonObject report; // the child's --json object
    CommandRecord record;
    QStringList messages;
};
