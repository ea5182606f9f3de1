#include "command_result.h"
#include "command_table.h"
#include "confirmation.h"
#include "english_texts.h"
#include "image_input.h"
#include "json_output.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "protocol.h"
#include "session.h"

#include <QDir>
#include <QTemporaryFile>

#include <optional>

namespace {

// The start of a command for the same programmer: with several on the host, a command
// without the port given would search for one and might find another.
QString cliForThisPort(const Invocation &invocation)
{
    QString command = QStringLiteral("grabador-cli ");
    if (invocation.port)
        command += QStringLiteral("--port %1 ").arg(*invocation.port);
    return command;
}

// The command that checks or writes the file given, as typed for this one: "verify" or
// "write", with the port, the range, --format and --pad as given.
QString commandAgain(const QString &verb, const Invocation &invocation)
{
    QString command = cliForThisPort(invocation) + verb;
    if (invocation.rangeOptions.bank)
        command += QStringLiteral(" --bank %1").arg(*invocation.rangeOptions.bank);
    if (invocation.rangeOptions.offset)
        command += QStringLiteral(" --offset %1").arg(*invocation.rangeOptions.offset);
    if (invocation.format)
        command += QStringLiteral(" --format %1").arg(loadFormatName(*invocation.format));
    if (invocation.pad)
        command += QStringLiteral(" --pad");
    return command + QStringLiteral(" ") + invocation.file;
}

// A chip that may have been erased and does not hold what the write meant: what it held
// outside the file is no longer on it, so the whole image it set out to write is kept where
// the operator can write it back from. Returns the file's name, or why it could not be kept.
std::optional<QString> keepIntendedChip(const ChipResult &result, QString &failure)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("grabador-chip-XXXXXX.bin")));
    file.setAutoRemove(false);
    if (file.open() && file.write(result.intendedChip) == result.intendedChip.size() &&
        file.flush())
        return file.fileName();
    failure = file.errorString();
    return std::nullopt;
}

// What the operator does next with an erased chip: write it, or check what was written.
enum class NextStep
{
    Write,
    Verify,
};

// Where the operator finds what an erased chip should hold, after state (what it holds now):
// the file given, for a whole-chip write of a file that is still there, else the image the
// command meant to write, kept in $TMPDIR (its name into rescueFile). Returns the message.
QString pointToIntendedChip(const Invocation &invocation, const ChipResult &result,
                            const QString &state, NextStep next, std::optional<QString> &rescueFile)
{
    const QString verb =
        next == NextStep::Write ? QStringLiteral("write") : QStringLiteral("verify");
    // A file on standard input is gone: what the chip should hold is kept even for a
    // whole-chip write, whose file is otherwise the image to write again.
    if (!invocation.rangeGiven() && !invocation.fileIsStandardInput())
        return (next == NextStep::Write ? QStringLiteral("%1: write it again with  %2")
                                        : QStringLiteral("%1: check it with  %2"))
            .arg(state, commandAgain(verb, invocation));
    QString failure;
    rescueFile = keepIntendedChip(result, failure);
    if (!rescueFile)
        return QStringLiteral("%1, and its image could not be saved: %2").arg(state, failure);
    return QStringLiteral("%1; what it should hold is saved in %2: %3 it with  %4%3 %2")
        .arg(state, *rescueFile, verb, cliForThisPort(invocation));
}

// What the chip holds after a write that did not finish, in one line.
void reportChipState(const Invocation &invocation, const ChipResult &result,
                     std::optional<QString> &rescueFile)
{
    if (!result.chipErased) {
        if (result.step == ChipResult::Step::ReadBack) {
            message(QStringLiteral("%1 is written but not verified: check it with  %2")
                        .arg(invocation.rangeName(),
                             commandAgain(QStringLiteral("verify"), invocation)));
        } else if (result.step == ChipResult::Step::Write && result.blocksWritten > 0) {
            // Flash keeps what was programmed, and the rest still fits: the same command
            // finds those blocks done and sends only the others.
            message(QStringLiteral("%1 is partly written (%2 blocks of 32 bytes acknowledged); "
                                   "the rest of the chip is unchanged: give the same command "
                                   "again to finish it")
                        .arg(invocation.rangeName())
                        .arg(result.blocksWritten));
        } else if (result.step == ChipResult::Step::Write) {
            message(QStringLiteral("%1 may be partly written (a block was sent, none was "
                                   "acknowledged); the rest of the chip is unchanged")
                        .arg(invocation.rangeName()));
        } else {
            message(QStringLiteral("the chip is unchanged: nothing was written"));
        }
        return;
    }
    // The programmer answers no erase: until it answers a later command, the host cannot
    // know whether the erase reached it.
    if (!result.eraseAnswered) {
        message(pointToIntendedChip(invocation, result,
                                    QStringLiteral("the erase went out but the programmer did not "
                                                   "answer after it: the chip may have been "
                                                   "erased, and nothing was written to it"),
                                    NextStep::Write, rescueFile));
        return;
    }
    if (result.step == ChipResult::Step::ReadBack)
        message(pointToIntendedChip(invocation, result,
                                    QStringLiteral("the chip was erased and written, but the "
                                                   "read-back did not finish"),
                                    NextStep::Verify, rescueFile));
    else
        message(pointToIntendedChip(invocation, result,
                                    QStringLiteral("the chip was erased and is not fully written"),
                                    NextStep::Write, rescueFile));
}

// chipErased for --json: null while the erase went out unanswered, so that it may or may not
// have taken.
QJsonValue chipErasedJson(const ChipResult &result)
{
    if (result.chipErased && !result.eraseAnswered)
        return QJsonValue::Null;
    return result.chipErased;
}

// Where the bytes of the file went, for the last line: "bank 6" or "0x11000 to 0x114FF".
QString placeOf(const Invocation &invocation, const ChipRange &range)
{
    if (invocation.rangeOptions.bank)
        return invocation.regionName();
    return QStringLiteral("%1 to %2").arg(addressText(range.base), addressText(range.end() - 1));
}

struct WriteResult : CommandResult
{
    std::optional<LoadResult> file; // once read
    bool rangeShown = false;        // the write may go on: its range goes into --json
    std::optional<WritePlan> plan;  // a range's: what the range as it is can take
    // A write that went out, with the range as it was before (in place), or nothing to write
    // because the range already holds the file (then written is the range as read).
    std::optional<ChipResult> written;
    QByteArray current;
    bool nothingToWrite = false;
    std::optional<QString> rescueFile; // what an erased chip should hold, kept
    std::optional<QString> rescueNote; // said after the result's lines: where that is
};

bool wholeChipRewritten(const Invocation &invocation, const ChipResult &written)
{
    return invocation.rangeGiven() && written.chipErased;
}

// What the read-back is compared with the file over, and its map drawn over: the whole chip
// after an erase, else the file's range.
ChipRange readBackRange(const WriteResult &result)
{
    return result.written->chipErased ? ChipRange{0, protocol::chipSize} : result.file->range;
}

// The read-back against what the chip should now hold: the whole image written after an
// erase, or the file over what the range held.
ChipMap readBackMap(const WriteResult &result)
{
    const ChipResult &written = *result.written;
    const QByteArray expected =
        written.chipErased ? written.intendedChip : result.file->image.overlaidOn(result.current);
    return ChipMap::compared(readBackRange(result).base, written.image,
                             SparseImage::whole(expected));
}

// The banks a write in place reads back whole: those under its range.
QList<int> banksReadBack(const ChipRange &range)
{
    QList<int> banks;
    for (const qint32 bank : banksUnder(range))
        banks.append(bank / protocol::bankSize);
    return banks;
}

// "bank 4", "banks 4, 5".
QString banksName(const QList<int> &banks)
{
    return (banks.size() == 1 ? QStringLiteral("bank ") : QStringLiteral("banks ")) +
           bankListText(banks);
}

// Where the bytes outside the range were read back: the rest of the range's banks, or the
// rest of the chip after an erase.
QString outsideWhere(const WriteResult &result)
{
    return result.written->chipErased ? QStringLiteral("the chip")
                                      : banksName(banksReadBack(result.file->range));
}

// What the bytes outside the range should hold, and its name beside each changed byte.
QString outsideExpected(const ChipResult &written)
{
    return written.chipErased ? QStringLiteral("what the erase was to write back")
                              : QStringLiteral("what they held before the write");
}

QString outsideLabel(const ChipResult &written)
{
    return written.chipErased ? QStringLiteral("intended") : QStringLiteral("before");
}

bool changedOutside(const ChipResult &written)
{
    return written.outsideRange && !written.outsideRange->identical();
}

// The bytes read back outside the range, as the range's own differences are shown.
void printOutsideRange(const WriteResult &result)
{
    const ChipResult &written = *result.written;
    const VerifyReport &outside = *written.outsideRange;
    if (outside.bytesCompared == 0)
        return;
    out() << QStringLiteral("outside the range: %1 bytes of %2 compared, %3 %4\n")
                 .arg(outside.bytesCompared)
                 .arg(outsideWhere(result),
                      outside.identical() ? QStringLiteral("none")
                                          : QString::number(outside.differingBytes),
                      written.chipErased ? QStringLiteral("lost in the rewrite")
                                         : QStringLiteral("changed since before the write"));
    if (!outside.identical())
        printDifferences(outside, QStringLiteral("changes"), QStringLiteral("changed"),
                         outsideLabel(written));
}

// Why a write whose read-back found bytes outside its range changed failed.
QString changedOutsideText(const WriteResult &result)
{
    const ChipResult &written = *result.written;
    const VerifyReport &outside = *written.outsideRange;
    QString text = QStringLiteral("bytes outside the range changed: %1 of the %2 bytes of %3 "
                                  "outside the range are not %4 (the first: %5)")
                       .arg(outside.differingBytes)
                       .arg(outside.bytesCompared)
                       .arg(outsideWhere(result), outsideExpected(written),
                            outside.firstDifferences.first().text(outsideLabel(written)));
    // After an erase the comparison is of the whole chip, those bytes among its own.
    const qint64 inRange =
        written.comparison->differingBytes - (written.chipErased ? outside.differingBytes : 0);
    if (inRange > 0)
        text += QStringLiteral("; the range itself differs in %1 bytes").arg(inRange);
    return text;
}

// The comparison of the read-back: the write's own, or for nothing to write the range as read.
VerifyReport readBackOf(const WriteResult &result)
{
    if (result.nothingToWrite)
        return verifyRange(result.file->range.base, result.written->image, result.file->image);
    return *result.written->comparison;
}

QJsonObject resultJson(const Invocation &invocation, const WriteResult &result)
{
    QJsonObject object = commonJson(result);
    if (result.file) {
        object.insert(QStringLiteral("file"), fileJson(invocation, *result.file));
        if (result.rangeShown)
            object.insert(QStringLiteral("range"), jsonOf(result.file->range));
    }
    if (result.plan)
        object.insert(
            QStringLiteral("plan"),
            QJsonObject{{QStringLiteral("bytesChanging"), result.plan->bytesChanging},
                        {QStringLiteral("bytesNeedingErase"), result.plan->bytesNeedingErase},
                        {QStringLiteral("blocks"), result.plan->blocks.size()}});
    if (result.rescueFile)
        object.insert(QStringLiteral("rescueFile"), *result.rescueFile);
    if (!result.written)
        return object;
    const ChipResult &written = *result.written;
    if (result.nothingToWrite) {
        object.insert(QStringLiteral("blocksWritten"), 0);
        object.insert(QStringLiteral("chipErased"), false);
    } else {
        object.insert(QStringLiteral("blocksWritten"), written.blocksWritten);
        object.insert(QStringLiteral("chipErased"), chipErasedJson(written));
    }
    if (!written.ok())
        return object;
    object.insert(QStringLiteral("readBack"), jsonOf(readBackOf(result)));
    if (written.outsideRange)
        object.insert(QStringLiteral("outsideRange"),
                      jsonOf(*written.outsideRange, outsideLabel(written)));
    if (!result.nothingToWrite && wholeChipRewritten(invocation, written)) {
        // The range's own figures too, as a write of the range without an erase gives them.
        const ChipRange &range = result.file->range;
        const auto ofRange = [&range](const QByteArray &chip) {
            return chip.mid(range.base, range.length);
        };
        object.insert(QStringLiteral("rangeReadBack"),
                      jsonOf(verifyRange(range.base, ofRange(written.image),
                                         SparseImage::whole(ofRange(written.intendedChip)))));
    }
    if (invocation.map)
        object.insert(QStringLiteral("map"), jsonOf(readBackMap(result)));
    return object;
}

void printNothingToWrite(const Invocation &invocation, const WriteResult &result)
{
    const LoadResult &file = *result.file;
    out() << QStringLiteral("nothing to write: %1 at %2 already holds the %3 bytes of %4\n")
                 .arg(invocation.rangeName(), chipAddress(file.range.base))
                 .arg(file.image.givenCount())
                 .arg(fileNameOf(invocation));
    printComparison(readBackOf(result), invocation.regionName());
    drawMap(invocation, readBackMap(result));
}

void printResultText(const Invocation &invocation, const WriteResult &result)
{
    if (!result.written || !result.written->ok())
        return;
    if (result.nothingToWrite) {
        printNothingToWrite(invocation, result);
        return;
    }
    const ChipResult &written = *result.written;
    const LoadResult &file = *result.file;
    const bool rewritten = wholeChipRewritten(invocation, written);
    out() << QStringLiteral("blocks written: %1 (%2 bytes)%3\n")
                 .arg(written.blocksWritten)
                 .arg(written.blocksWritten * protocol::blockSize)
                 .arg(written.chipErased ? QStringLiteral(", after an erase of the chip")
                                         : QString());
    // What was read: the whole chip after an erase, else the whole banks under the range.
    const QList<int> banks = banksReadBack(file.range);
    out() << QStringLiteral("read back %1 from %2 to %3\n")
                 .arg(written.chipErased ? QStringLiteral("the chip") : banksName(banks),
                      chipAddress(written.chipErased ? 0 : banks.first() * protocol::bankSize),
                      chipAddress(written.chipErased
                                      ? protocol::chipSize - 1
                                      : (banks.last() + 1) * protocol::bankSize - 1));
    // A write without an erase is planned on the range as read just before it.
    const ErasedFirst erased = !written.chipErased     ? ErasedFirst::NotNeeded
                               : written.eraseAnswered ? ErasedFirst::ByThisCommand
                                                       : ErasedFirst::Unknown;
    if (rewritten)
        printComparison(*written.comparison, QStringLiteral("chip"),
                        QStringLiteral("intended chip"), erased);
    else
        printComparison(*written.comparison,
                        written.chipErased ? QStringLiteral("chip") : invocation.regionName(),
                        QStringLiteral("file"), erased);
    if (written.outsideRange)
        printOutsideRange(result);
    drawMap(invocation, readBackMap(result));
    if (changedOutside(written)) {
        failure(QLatin1String(errorKind::changedOutsideRange), changedOutsideText(result));
        if (result.rescueNote)
            message(*result.rescueNote);
        return;
    }
    if (!written.comparison->identical()) {
        failure(QLatin1String(errorKind::differences),
                QStringLiteral("the read-back differs from what was written"));
        if (result.rescueNote)
            message(*result.rescueNote);
        return;
    }
    if (rewritten)
        out() << QStringLiteral("written and verified: %1 bytes from %2 (the chip, with %3 "
                                "from %4)\n")
                     .arg(protocol::chipSize)
                     .arg(chipAddress(0), placeOf(invocation, file.range), fileNameOf(invocation));
    else
        out() << QStringLiteral("written and verified: %1 bytes from %2, %3 read back whole\n")
                     .arg(file.image.givenCount())
                     .arg(chipAddress(file.range.base), banksName(banksReadBack(file.range)));
    out().flush();
}

// The write's end: what it left on the chip when it failed; where the intended chip is kept
// when an erased chip reads back wrong. banksReadBefore: those the range's first read read,
// before the call that gave written.
ExitCode finish(Session &session, const Invocation &invocation, WriteResult &result,
                const ChipResult &written, const QByteArray &current = {},
                const QList<int> &banksReadBefore = {})
{
    session.progress().clear();
    result.written = written;
    result.current = current;
    result.banksRead = banksReadBefore + written.banksRead;
    if (!written.ok()) {
        reportFailure(written);
        reportChipState(invocation, written, result.rescueFile);
        return exitCodeFor(written.error);
    }
    if (written.comparison->identical() && !changedOutside(written))
        return ExitCode::Success;
    // What the chip held outside the file is gone from it, and not all of the image took: it
    // is kept as after a lost link.
    if (written.chipErased)
        result.rescueNote = pointToIntendedChip(
            invocation, written,
            QStringLiteral("the chip was erased and does not hold what it should"), NextStep::Write,
            result.rescueFile);
    return ExitCode::Differences;
}

bool confirmed(const Invocation &invocation, const QString &question)
{
    if (invocation.yes || askToConfirm(question))
        return true;
    failure(QLatin1String(errorKind::refused), QStringLiteral("nothing written"));
    return false;
}

ExitCode writeFile(const Invocation &invocation, Session &session, WriteResult &result)
{
    result.file = loadImage(invocation);
    if (!result.file)
        return ExitCode::Refused;
    const LoadResult &file = *result.file;
    if (!canConfirm(invocation.yes, QStringLiteral("write changes the chip")))
        return ExitCode::Refused;
    result.rangeShown = true;
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    const QString device = session.found().devicePath;
    const QString name = fileNameOf(invocation);

    if (!invocation.rangeGiven()) {
        if (!confirmed(
                invocation,
                QStringLiteral("Erase the whole chip on %1 and write %2 to it?").arg(device, name)))
            return ExitCode::Refused;
        return finish(session, invocation, result, session.images().writeChip(file.image));
    }

    // Flash only clears bits: the range as it is decides whether it can take the file.
    const ChipResult current = session.readRange(file.range);
    result.banksRead = current.banksRead;
    if (!current.ok()) {
        message(QStringLiteral("the chip is unchanged: nothing was written"));
        return exitCodeFor(current.error);
    }
    result.plan = planRangeWrite(file.range.base, current.image, file.image);
    const WritePlan &plan = *result.plan;
    const QString rangeName =
        QStringLiteral("%1 at %2").arg(invocation.rangeName(), chipAddress(file.range.base));
    if (!plan.fitsWithoutErase() && !invocation.erase) {
        failure(QLatin1String(errorKind::refused),
                QStringLiteral("%1 bytes of %2 need a bit that %3 holds at 0 to become 1, and "
                               "flash can only clear bits: the range can't take the file without "
                               "an erase. Nothing was written. --erase erases the chip and "
                               "writes all of it back with this range replaced.")
                    .arg(plan.bytesNeedingErase)
                    .arg(name, rangeName));
        return ExitCode::Refused;
    }
    if (plan.fitsWithoutErase()) {
        if (plan.blocks.isEmpty()) {
            // What was just read is the check: nothing goes out.
            result.written = current;
            result.current = current.image;
            result.nothingToWrite = true;
            return ExitCode::Success;
        }
        if (!confirmed(invocation, QStringLiteral("Write %1 to %2 on %3 (%4 blocks of 32 bytes)?")
                                       .arg(name, rangeName, device)
                                       .arg(plan.blocks.size())))
            return ExitCode::Refused;
        return finish(session, invocation, result,
                      session.images().writeInPlace(file.range, current.bankBytes, file.image),
                      current.image, current.banksRead);
    }
    if (!confirmed(invocation, QStringLiteral("%1 bytes need an erase. Read the whole chip on %2, "
                                              "erase it, and write it back with %3 replaced by "
                                              "%4?")
                                   .arg(plan.bytesNeedingErase)
                                   .arg(device, rangeName, name)))
        return ExitCode::Refused;
    return finish(session, invocation, result,
                  session.images().rewriteChipWith(file.range, file.image), {}, current.banksRead);
}

} // namespace

ExitCode writeCommand(const Invocation &invocation)
{
    return runOnSession(invocation, writeFile);
}
