#include "console.h"

#include "parent_report.h"
#include "port_inspection.h"
#include "protocol.h"
#include "stop_signals.h"

#include <QFileInfo>

#include <cstdio>

QTextStream &out()
{
    if (parentreport::active()) {
        static parentreport::LineDevice lines(QStringLiteral("out"));
        static QTextStream stream(&lines);
        return stream;
    }
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    if (parentreport::active()) {
        static parentreport::LineDevice lines(QStringLiteral("err"));
        static QTextStream stream(&lines);
        return stream;
    }
    static QTextStream stream(stderr);
    return stream;
}

void message(const QString &text)
{
    out().flush();
    err() << QStringLiteral("grabador-cli: ") << text << Qt::endl;
}

QString chipAddress(qint64 address)
{
    constexpr int hexDigits = 5; // the chip's last address is 0x3FFFF
    return QStringLiteral("0x%1 (%2)")
        .arg(QString::number(address, 16).toUpper().rightJustified(hexDigits, QChar('0')))
        .arg(address);
}

QString checksumText(quint8 checksum)
{
    return QStringLiteral("%1 (0x%2)")
        .arg(checksum)
        .arg(QString::number(checksum, 16).toUpper().rightJustified(2, QChar('0')));
}

QString stepText(ChipResult::Step step)
{
    switch (step) {
    case ChipResult::Step::Read:
        return QStringLiteral("reading");
    case ChipResult::Step::Erase:
        return QStringLiteral("erasing the chip");
    case ChipResult::Step::Write:
        return QStringLiteral("writing");
    case ChipResult::Step::ReadBack:
        return QStringLiteral("reading back");
    }
    return {};
}

namespace {

QString whereText(const ChipResult &result)
{
    if (result.step == ChipResult::Step::Erase)
        return stepText(result.step);
    const QString done = result.step == ChipResult::Step::Write ? QStringLiteral("acknowledged")
                                                                : QStringLiteral("received");
    return QStringLiteral("%1 the bank at %2, %3 of %4 bytes %5")
        .arg(stepText(result.step), chipAddress(result.bankAddress))
        .arg(result.bytesDone)
        .arg(protocol::bankSize)
        .arg(done);
}

} // namespace

void reportFailure(const ChipResult &result)
{
    switch (result.error) {
    case ChipError::None:
        return;
    case ChipError::TimedOut:
        message(QStringLiteral("the programmer stopped answering (time-out) while %1")
                    .arg(whereText(result)));
        return;
    case ChipError::LinkLost:
        message(QStringLiteral("the link to the programmer was lost (unplugged?) while %1")
                    .arg(whereText(result)));
        return;
    case ChipError::NotFound:
        message(
            QStringLiteral("no programmer has identified itself, while %1").arg(whereText(result)));
        return;
    case ChipError::Unplugged:
        message(QStringLiteral("the programmer's port could not be opened again while %1")
                    .arg(whereText(result)));
        return;
    case ChipError::Unanswered:
        message(QStringLiteral("the programmer did not identify itself again after its port "
                               "reopened, while %1")
                    .arg(whereText(result)));
        return;
    case ChipError::Closed:
        message(QStringLiteral("the link was closed while %1").arg(whereText(result)));
        return;
    case ChipError::Interrupted:
        message(QStringLiteral("interrupted by %1 while %2")
                    .arg(QString::fromLatin1(stopSignalName(stopSignal())), whereText(result)));
        return;
    case ChipError::WrongEcho:
        message(QStringLiteral("the programmer selected %1 when asked for %2, while %3; nothing "
                               "more was sent")
                    .arg(chipAddress(result.echoedAddress), chipAddress(result.bankAddress),
                         stepText(result.step)));
        return;
    case ChipError::BadAddress:
        message(QStringLiteral("an address that is not a bank's was given while %1")
                    .arg(whereText(result)));
        return;
    case ChipError::BadImage:
        message(QStringLiteral("an image that is not %1 bytes long was given while %2")
                    .arg(protocol::bankSize)
                    .arg(whereText(result)));
        return;
    }
}

void reportComparison(const ChipResult &result, const QString &readName,
                      const QString &expectedName)
{
    out() << QStringLiteral("%1 checksum: %2\n").arg(readName, checksumText(result.chipChecksum));
    out() << QStringLiteral("%1 checksum: %2\n")
                 .arg(expectedName, checksumText(result.imageChecksum));
    out() << QStringLiteral("differing bytes: %1\n").arg(result.differingBytes);
    if (result.firstDifference >= 0)
        out()
            << QStringLiteral("first difference at %1\n").arg(chipAddress(result.firstDifference));
    out().flush();
}

namespace {

QString describeFileReason(const FileError &error)
{
    switch (error.kind) {
    case FileError::Kind::None:
    case FileError::Kind::WrongSize:
        return {};
    case FileError::Kind::Folder:
        return QStringLiteral("it is a folder");
    case FileError::Kind::Pipe:
        return QStringLiteral("it is a named pipe, not a file");
    case FileError::Kind::Device:
        return QStringLiteral("it is a device, not a file");
    case FileError::Kind::NotRegular:
        return QStringLiteral("it is not a regular file");
    case FileError::Kind::ReadOnlyFile:
        return QStringLiteral("the file is read-only");
    case FileError::Kind::ReadOnlyFolder:
        return QStringLiteral("the folder is read-only");
    case FileError::Kind::Missing:
        return QStringLiteral("no such file or folder");
    case FileError::Kind::PermissionDenied:
        return QStringLiteral("permission denied");
    case FileError::Kind::ReadOnlyFileSystem:
        return QStringLiteral("read-only file system");
    case FileError::Kind::DiskFull:
        return QStringLiteral("disk full");
    case FileError::Kind::InputOutput:
        return QStringLiteral("input/output error");
    case FileError::Kind::System:
        return error.systemReason;
    }
    return {};
}

} // namespace

QString describeFileError(const FileError &error)
{
    if (error.ok())
        return {};
    if (error.kind == FileError::Kind::WrongSize)
        return QStringLiteral("%1 is %2 bytes; %3 were expected")
            .arg(error.path)
            .arg(error.size)
            .arg(error.wanted);
    if (error.action == FileError::Action::Save) {
        if (error.kind == FileError::Kind::Missing)
            return QStringLiteral("cannot write %1: folder %2 does not exist")
                .arg(error.path, QFileInfo(error.path).absolutePath());
        if (error.kind == FileError::Kind::Folder)
            return QStringLiteral("%1 is a folder: name a file to write").arg(error.path);
    } else {
        if (error.kind == FileError::Kind::Missing)
            return QStringLiteral("%1: no such file").arg(error.path);
        if (error.kind == FileError::Kind::Folder)
            return QStringLiteral("%1 is a folder, not an image file").arg(error.path);
    }
    switch (error.action) {
    case FileError::Action::Open:
        return QStringLiteral("cannot open %1: %2").arg(error.path, describeFileReason(error));
    case FileError::Action::Read:
        return QStringLiteral("cannot read %1: %2").arg(error.path, describeFileReason(error));
    case FileError::Action::Save:
        return QStringLiteral("cannot write %1: %2").arg(error.path, describeFileReason(error));
    }
    return {};
}

QString portInUseText(const QString &path)
{
    // The holder is named when this user may see it; another user's process stays hidden.
    const QList<portinspection::ProcessInfo> holders = portinspection::processesHolding(path);
    if (holders.isEmpty())
        return QStringLiteral("%1 is in use by another program; close it and try again").arg(path);
    return QStringLiteral("%1 is in use by another program (%2); close it and try again")
        .arg(path, portinspection::describe(holders));
}

QString portFailureText(const QString &path, const PortFailure &failure)
{
    switch (failure.problem) {
    case PortProblem::None:
        return {};
    case PortProblem::InUse:
        return portInUseText(path);
    case PortProblem::Missing:
        return QStringLiteral("cannot open %1: no such device").arg(path);
    case PortProblem::PermissionDenied:
        return QStringLiteral("cannot open %1: permission denied (your user needs the device's "
                              "group, often dialout)")
            .arg(path);
    case PortProblem::NotASerialPort:
        return QStringLiteral("cannot open %1: it is not a serial port").arg(path);
    case PortProblem::Other:
        break;
    }
    return QStringLiteral("cannot open %1: %2").arg(path, failure.systemText);
}
