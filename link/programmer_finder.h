#pragma once

#include "port_map.h"
#include "port_problem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

// The port a programmer answered on, found by listening on many ports at once.
struct FoundProgrammer
{
    qint16 port = 0;        // the programmer's port number (COM1 = 1); 0 when none answered
    QString devicePath;     // the device behind it
    QString identification; // the line that held the tag
    struct Unopened
    {
        QString devicePath;
        PortFailure failure;
    };
    QList<Unopened> unopened; // every mapped port that could not be opened, and why
    bool found() const { return port > 0; }
};

// Takes bytes from a device as the dispatcher does in line mode, onto line (what has come of
// the line so far): the first complete line holding tag, or nothing. The bytes after that
// line are not taken.
std::optional<QString> takeIdentificationBytes(QByteArray &line, const QByteArray &bytes,
                                               const QString &tag);

// Opens every mapped port from firstPort to lastPort at once (a device mapped twice, once) with the
// programmer's line settings and listens, sending nothing, until one of them delivers a line
// holding tag or limit has passed; events keep being handled meanwhile. Every port is closed again
// on return, so one object can own the winner afterwards. A programmer takes its time to identify
// itself after its port opens; listening on all ports together takes that time once instead of once
// per port. The listening also ends once stopRequested holds.
FoundProgrammer findProgrammer(const PortMap &ports, qint16 firstPort, qint16 lastPort,
                               const QString &tag, std::chrono::milliseconds limit,
                               const std::function<bool()> &stopRequested = {});

// What one device said while every device was listened to.
struct ProgrammerAnswer
{
    QString devicePath;
    QString identification; // the line that held the tag; empty when none came
    PortFailure failure;    // why the device could not be opened; None when it was
    bool answered() const { return !identification.isEmpty(); }
    bool opened() const { return failure.problem == PortProblem::None; }
};

// The same listening, on every device at once, but it goes on until every device that opened
// has identified itself, limit has passed or stopRequested holds, and gives every device's
// answer, in order. Devices another process holds are not opened (see PortClaim).
QList<ProgrammerAnswer> listenForProgrammers(const QStringList &devicePaths, const QString &tag,
                                             std::chrono::milliseconds limit,
                                             const std::function<bool()> &stopRequested = {});
