#pragma once

#include <QSerialPort>
#include <QString>

// Why a serial device could not be opened, as a kind each front end puts in its own words.
enum class PortProblem
{
    None,
    Missing,          // no such device
    PermissionDenied, // the user may not read and write it (a group membership is missing)
    InUse,            // another program holds it: its lock file, or its exclusive open
    NotASerialPort,   // something else stands at the path
    Other,            // systemText says what
};

struct PortFailure
{
    PortProblem problem = PortProblem::None;
    QString systemText; // Other: the serial port's own words
};

// The kind of a failed open of path, from QSerialPort's error. QSerialPort reports a lock file
// held by another program, and a device another program opened exclusively, as the same
// PermissionError as a real denial; the device's own access rights tell them apart.
PortFailure portOpenFailure(const QString &path, QSerialPort::SerialPortError error,
                            const QString &errorText);
