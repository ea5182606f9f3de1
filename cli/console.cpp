#include "console.h"

#include "protocol.h"
#include "stop_signals.h"

#include <QFileInfo>

#include <cstdio>

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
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

namespace {

QString fileCause(const FileFailure &failure)
{
    switch (failure.problem) {
    case FileProblem::None:
    case FileProblem::WrongSize:
        break;
    case FileProblem::Missing:
        return QStringLiteral("no such file or folder");
    case FileProblem::PermissionDenied:
        return QStringLiteral("permission denied");
    case FileProblem::ReadOnlyFile:
        return QStringLiteral("the file is read-only");
    case FileProblem::ReadOnlyFolder:
        return QStringLiteral("the folder is read-only");
    case FileProblem::ReadOnlyFileSystem:
        return QStringLiteral("read-only file system");
    case FileProblem::DiskFull:
        return QStringLiteral("disk full");
    case FileProblem::InputOutput:
        return QStringLiteral("input/output error");
    case FileProblem::Folder:
        return QStringLiteral("it is a folder");
    case FileProblem::NamedPipe:
        return QStringLiteral("it is a named pipe, not a file");
    case FileProblem::Device:
        return QStringLiteral("it is a device, not a file");
    case FileProblem::NotRegular:
        return QStringLiteral("it is not a regular file");
    case FileProblem::Other:
        return failure.systemText;
    }
    return {};
}

QString stepText(ImageResult::Step step)
{
    switch (step) {
    case ImageResult::Step::Read:
        return QStringLiteral("reading");
    case ImageResult::Step::Erase:
        return QStringLiteral("erasing the chip");
    case ImageResult::Step::Write:
        return QStringLiteral("writing");
    case ImageResult::Step::ReadBack:
        return QStringLiteral("reading back");
    }
    return {};
}

QString whereText(const ImageResult &result)
{
    if (result.step == ImageResult::Step::Erase)
        return stepText(result.step);
    const QString done = result.step == ImageResult::Step::Write ? QStringLiteral("acknowledged")
                                                                 : QStringLiteral("received");
    return QStringLiteral("%1 the bank at %2, %3 of %4 bytes %5")
        .arg(stepText(result.step), chipAddress(result.bankAddress))
        .arg(result.bankBytesDone)
        .arg(protocol::bankSize)
        .arg(done);
}

} // namespace

QString fileFailureText(FileAction action, const QString &path, const FileFailure &failure)
{
    if (action == FileAction::Save) {
        if (failure.problem == FileProblem::Missing)
            return QStringLiteral("cannot write %1: folder %2 does not exist")
                .arg(path, QFileInfo(path).absolutePath());
        if (failure.problem == FileProblem::Folder)
            return QStringLiteral("%1 is a folder: name a file to write").arg(path);
        return QStringLiteral("cannot write %1: %2").arg(path, fileCause(failure));
    }
    if (failure.problem == FileProblem::Missing)
        return QStringLiteral("%1: no such file").arg(path);
    if (failure.problem == FileProblem::Folder)
        return QStringLiteral("%1 is a folder, not an image file").arg(path);
    return QStringLiteral("cannot read %1: %2").arg(path, fileCause(failure));
}

QString portInUseText(const QString &path)
{
    return QStringLiteral("%1 is in use by another program; close it and try again").arg(path);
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

void reportFailure(const ImageResult &result)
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
    case ChipError::NotConnected:
        message(QStringLiteral("the programmer's port could not be used again while %1: %2")
                    .arg(whereText(result), result.detail));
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
    case ChipError::BadInput:
    case ChipError::FileError:
        message(result.detail);
        return;
    }
}

void reportComparison(const ImageResult &result, const QString &readName,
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
