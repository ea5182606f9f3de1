#pragma once

#include "exit_code.h"
#include "invocation.h"

#include <QList>
#include <QString>

#include <optional>

enum class Severity
{
    Ok,
    Warning, // could slow the work down or get in its way
    Problem, // stands in the way
};

struct Finding
{
    Severity severity = Severity::Ok;
    QString device; // the device it is about; empty for the system as a whole
    QString text;
    QString fix;
};

// What doctor found, in the order it looked, and what it exits with: what the programmer's
// measurement ran into, else 3 when a problem stands in the way, else 0.
struct DoctorReport
{
    QList<Finding> findings;
    ExitCode exitCode = ExitCode::Success;
    std::optional<QString> device; // the programmer's, once its port opened
};

// The serial devices, this user's access to them, what could claim them, and the
// programmer's round trip.
DoctorReport examineTheWayToTheProgrammer(const Invocation &invocation);
