/*
 * Sorts a failed open into a PortProblem by asking the file system first; QSerialPort's error
 * decides only when those checks settle nothing.
 */
#include "port_problem.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

PortFailure portOpenFailure(const QString &path, QSerialPort::SerialPortError error,
                            const QString &errorText)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0) {
        // EACCES from stat means a folder on the way may not be searched, so whether the device
        // exists stays unknown.
        if (errno == EACCES)
            return {PortProblem::PermissionDenied, {}};
        return {PortProblem::Missing, {}};
    }
    if (!S_ISCHR(info.st_mode))
        return {PortProblem::NotASerialPort, {}};
    // Other access errors, such as the node vanishing since stat, are left to the switch.
    if (::access(name.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return {PortProblem::PermissionDenied, {}};
    switch (error) {
    case QSerialPort::PermissionError:
        // Allowed to use it, and still refused: someone else has it.
        return {PortProblem::InUse, {}};
    case QSerialPort::DeviceNotFoundError:
        return {PortProblem::Missing, {}};
    case QSerialPort::UnsupportedOperationError:
        return {PortProblem::NotASerialPort, {}};
    default:
        break;
    }
    return {PortProblem::Other, errorText};
}
