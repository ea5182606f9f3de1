/*
 * Turns addresses, checksums, operation results, comparison reports and file or port errors into
 * the English a person reads. Small formatters give the number and step texts, and the longer
 * messages are put together from them. Most functions only return a string, which is empty when
 * there is nothing to tell; reportFailure hands its text to failure(), and the two print functions
 * write to standard output. Some texts also depend on the moment they are made, because they ask
 * for the current stop signal or for the processes that hold a port.
 */
#include "english_texts.h"

#include "json_output.h"
#include "output_streams.h"
#include "port_inspection.h"
#include "protocol.h"
#include "stop_signals.h"

#include <QFileInfo>

QString chipAddress(qint64 address)
{
    return QStringLiteral("%1 (%2)").arg(addressText(address)).arg(address);
}

QString checksumText(quint8 checksum)
{
    // Only the hex digits go through toUpper, so the x of the prefix stays small. The padding
    // keeps two digits: 10 gives "10 (0x0A)".
    return QStringLiteral("%1 (0x%2)")
        .arg(checksum)
        .arg(QString::number(checksum, 16).toUpper().rightJustified(2, QChar('0')));
}

// Shortens runs of consecutive banks: 0, 1, 2, 5, 6, 9 gives "0 to 2, 5, 6, 9". Runs are found
// only between neighbours in the list, so it should come in ascending order; nothing is sorted and
// duplicates are not merged. An empty list gives an empty text.
QString bankListText(const QList<int> &banks)
{
    QStringList parts;
    for (qsizetype i = 0; i < banks.size();) {
        qsizetype last = i;
        while (last + 1 < banks.size() && banks[last + 1] == banks[last] + 1)
            ++last;
        // Two in a row are two, not a run.
        if (last == i + 1)
            last = i;
        parts.append(last == i ? QString::number(banks[i])
                               : QStringLiteral("%1 to %2").arg(banks[i]).arg(banks[last]));
        // For a pair, last was set back to i, so the next round starts at its second bank and
        // lists it by itself.
        i = last + 1;
    }
    return parts.join(QStringLiteral(", "));
}

// Always eight digits, the most a 32-bit value can need, so leading zeros are kept: 0x1A2B is
// shown as 0x00001A2B.
QString crcText(quint32 crc)
{
    constexpr int crcDigits = 8;
    return QStringLiteral("0x") +
           QString::number(crc, 16).toUpper().rightJustified(crcDigits, QChar('0'));
}

// The words have to fit after "while" in the middle of a sentence, hence the small first letter
// and no full stop. A new step needs a case here and in whereText.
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

// The words after "while" in failureText: the step, where it was and how far it got. An erase
// concerns the whole chip, so it has neither address nor count.
QString whereText(const ChipResult &result)
{
    switch (result.step) {
    case ChipResult::Step::Erase:
        return stepText(result.step);
    case ChipResult::Step::Write:
        // A write is counted against stepSize, the size of this step, and not against a whole bank
        // as reads are.
        return QStringLiteral("writing the block at %1, %2 of %3 bytes acknowledged")
            .arg(chipAddress(result.bankAddress))
            .arg(result.bytesDone)
            .arg(result.stepSize);
    case ChipResult::Step::Read:
    case ChipResult::Step::ReadBack:
        break;
    }
    // Serves both kinds of reading, which differ only in stepText's words. The first arg call
    // fills %1 and %2 together, and the next two calls fill the lowest markers left, so their
    // order matters.
    return QStringLiteral("%1 the bank at %2, %3 of %4 bytes received")
        .arg(stepText(result.step), chipAddress(result.bankAddress))
        .arg(result.bytesDone)
        .arg(protocol::bankSize);
}

// One sentence for each way an operation can end early. Most take their ending from whereText;
// those that already name the bank's address take only the step from stepText, so that the address
// isn't told twice. The text is empty when there was no error.
QString failureText(const ChipResult &result)
{
    switch (result.error) {
    case ChipError::None:
        return {};
    case ChipError::TimedOut:
        // No echo points at the link or the programmer, not at the bank or block.
        if (result.echoMissing)
            return QStringLiteral("the programmer did not echo the address %1 within %2 ms of "
                                  "its selection (time-out), while %3; nothing more was sent")
                .arg(chipAddress(result.bankAddress))
                .arg(Grabador::echoLimit.count())
                .arg(stepText(result.step));
        return QStringLiteral("the programmer stopped answering (time-out) while %1")
            .arg(whereText(result));
    case ChipError::LinkLost:
        return QStringLiteral("the link to the programmer was lost (unplugged?) while %1")
            .arg(whereText(result));
    case ChipError::NotFound:
        return QStringLiteral("no programmer has identified itself, while %1")
            .arg(whereText(result));
    case ChipError::Unplugged:
        return QStringLiteral("the programmer's port could not be opened again while %1")
            .arg(whereText(result));
    case ChipError::Unanswered:
        return QStringLiteral("the programmer did not identify itself again after its port "
                              "reopened, while %1")
            .arg(whereText(result));
    case ChipError::Closed:
        return QStringLiteral("the link was closed while %1").arg(whereText(result));
    case ChipError::Interrupted:
        // The signal is asked for when the text is made, not taken from the result, so the stop
        // flag must still be set at this point.
        return QStringLiteral("interrupted by %1 while %2")
            .arg(QString::fromLatin1(stopSignalName(stopSignal())), whereText(result));
    case ChipError::WrongEcho:
        // echoedAddress is what the programmer answered and bankAddress what it was asked for;
        // swapping them would turn the message round.
        return QStringLiteral("the programmer selected %1 when asked for %2, while %3; nothing "
                              "more was sent")
            .arg(chipAddress(result.echoedAddress), chipAddress(result.bankAddress),
                 stepText(result.step));
    case ChipError::BankTooLong:
        // The bank's number is its address divided by the bank size, counted from 0: an address of
        // three bank sizes is bank 3.
        return QStringLiteral("the programmer sent more bytes than a bank holds (%1) while %2 "
                              "bank %3 at %4; the bank was refused, none of its bytes taken")
            .arg(protocol::bankSize)
            .arg(stepText(result.step))
            .arg(result.bankAddress / protocol::bankSize)
            .arg(chipAddress(result.bankAddress));
    case ChipError::BadAddress:
        return QStringLiteral("an address that is not a bank's was given while %1")
            .arg(whereText(result));
    case ChipError::BadImage:
        return QStringLiteral("an image that is not %1 bytes long was given while %2")
            .arg(protocol::bankSize)
            .arg(whereText(result));
    }
    return {};
}

} // namespace

// A result that went well is passed over in silence, so a caller may hand over any result without
// checking it first.
void reportFailure(const ChipResult &result)
{
    if (!result.ok())
        failure(errorKind::of(result.error), failureText(result));
}

// Prints the single differing bytes first, then the address ranges. The two wordings come from the
// caller, so the same layout can serve another kind of comparison; expectedName is passed on to
// each difference to name the expected side. Nothing is flushed here: printComparison does that
// after its own last line.
void printDifferences(const VerifyReport &report, const QString &differences,
                      const QString &differing, const QString &expectedName)
{
    out() << QStringLiteral("first %1:\n").arg(differences);
    for (const ByteDifference &difference : report.firstDifferences)
        out() << QStringLiteral("  %1\n").arg(difference.text(expectedName));
    out() << QStringLiteral("%1 ranges:\n").arg(differing);
    for (const AddressRun &run : report.differingRuns)
        out() << QStringLiteral("  %1\n").arg(run.text());
    // The report lists only some of the ranges when moreRuns is above 0; this line tells how many
    // were left out, so the list isn't taken for complete.
    if (report.moreRuns > 0)
        out() << QStringLiteral("  and %1 more\n").arg(report.moreRuns);
}

// Prints the totals and both sides' checksums in every case, and the details only when the bytes
// differ. At most one explanation follows about bits that are 0 and should be 1. Which one depends
// on erasedFirst, because the same finding means a failed write after an erase, a wrongly changed
// byte after a write that needed none, and otherwise probably a chip that was not erased.
void printComparison(const VerifyReport &report, const QString &readName,
                     const QString &expectedName, ErasedFirst erasedFirst)
{
    out() << QStringLiteral("bytes compared: %1\n").arg(report.bytesCompared);
    // All three texts go into one arg call, which fills the markers together, so a percent sign in
    // a name isn't taken for a marker.
    out() << QStringLiteral("%1 checksum: %2, CRC-32 %3\n")
                 .arg(readName, checksumText(report.chipChecksum), crcText(report.chipCrc));
    out() << QStringLiteral("%1 checksum: %2, CRC-32 %3\n")
                 .arg(expectedName, checksumText(report.fileChecksum), crcText(report.fileCrc));
    out() << QStringLiteral("differing bytes: %1\n").arg(report.differingBytes);
    if (!report.identical())
        printDifferences(report, QStringLiteral("differences"), QStringLiteral("differing"));
    // Right after this program's own erase every bit was 1: a 0 where a 1 was written is a
    // byte that failed to program, not a chip left unerased.
    if (report.bytesNeedingErase > 0 && erasedFirst == ErasedFirst::ByThisCommand)
        out() << QStringLiteral("%1 of the differing bytes hold at 0 a bit that was written as 1, "
                                "although the chip was erased first: those bytes did not take the "
                                "written value (the chip or the programmer failed to program "
                                "them)\n")
                     .arg(report.bytesNeedingErase);
    // The range was read just before, and the write was planned to fit it: a bit at 0 that
    // should be 1 was cleared during the write, whatever the chip held before.
    else if (report.bytesNeedingErase > 0 && erasedFirst == ErasedFirst::NotNeeded)
        out() << QStringLiteral("%1 of the differing bytes hold at 0 a bit that they held at 1 "
                                "just before the write, which needed no erase: the write changed "
                                "them (the chip or the programmer programmed them wrongly)\n")
                     .arg(report.bytesNeedingErase);
    else if (report.bytesNeedingErase > 0)
        out() << QStringLiteral("%1 of the differing bytes need a bit set that the chip holds at "
                                "0: the chip was probably not erased before it was written\n")
                     .arg(report.bytesNeedingErase);
    // Standard output is buffered and messages go to standard error; without the flush, a message
    // that follows could appear ahead of the comparison.
    out().flush();
}

namespace {

// The part after the colon in "cannot open PATH: ...", so each text is a clause without a full
// stop. WrongSize has none because describeFileError words it as a sentence of its own.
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
    // For this kind the reason is the text the error itself carries, passed on unchanged.
    case FileError::Kind::System:
        return error.systemReason;
    }
    return {};
}

} // namespace

// Goes from the special to the general: first a wrong size, then the missing file and the folder,
// whose wording depends on the action, and last the common form "cannot ACTION PATH: reason". The
// special cases must stay ahead of the last switch, which would otherwise give them its general
// wording.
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
        // When saving, a missing file is no error in itself, so Missing is put down to the folder.
        // absolutePath resolves a relative path against the current folder: for dumps/a.bin, run
        // in /work, the message names /work/dumps.
        if (error.kind == FileError::Kind::Missing)
            return QStringLiteral("cannot write %1: folder %2 does not exist")
                .arg(error.path, QFileInfo(error.path).absolutePath());
        if (error.kind == FileError::Kind::Folder)
            return QStringLiteral("%1 is a folder: name a file to write").arg(error.path);
    } else {
        // When opening or reading, the file itself has to exist, so here Missing is about the path
        // as given.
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
    // The holders are looked up when the message is made, after the port was found to be in use; a
    // program that has let go of it by then also leads to this general text.
    if (holders.isEmpty())
        return QStringLiteral("%1 is in use by another program; close it and try again").arg(path);
    return QStringLiteral("%1 is in use by another program (%2); close it and try again")
        .arg(path, portinspection::describe(holders));
}

// For a device that is open elsewhere without a lock, where opening it here need not fail as it
// does for portInUseText. An empty text means that no holder was found, and a caller can test for
// that; it doesn't prove there is none, since another user's process stays hidden.
QString openElsewhereText(const QString &path)
{
    const QList<portinspection::ProcessInfo> holders = portinspection::processesHolding(path);
    if (holders.isEmpty())
        return {};
    return QStringLiteral("%1 is open in another program (%2) that took no lock on it and may be "
                          "reading the programmer's replies; close it and try again")
        .arg(path, portinspection::describe(holders));
}

// Each known problem has its own words, and a port in use gets portInUseText's, so that the holder
// is named here too. The text is empty when there was no problem.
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
    // Leaves the switch for the last return, the only place that shows the system's own text,
    // since no fixed wording fits here.
    case PortProblem::Other:
        break;
    }
    return QStringLiteral("cannot open %1: %2").arg(path, failure.systemText);
}
