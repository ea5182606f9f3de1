#include "commands.h"
#include "confirmation.h"
#include "console.h"
#include "image_input.h"
#include "json_output.h"
#include "session.h"

#include <QDir>
#include <QTemporaryFile>

namespace {

// A write that failed after its erase: what the chip held outside the file is no longer on
// it, so the whole image it set out to write is kept where the operator can write it back from.
void keepIntendedChip(const ChipResult &result)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("grabador-chip-XXXXXX.bin")));
    file.setAutoRemove(false);
    if (file.open() && file.write(result.intendedChip) == result.intendedChip.size() &&
        file.flush()) {
        json().set(QStringLiteral("rescueFile"), file.fileName());
        message(QStringLiteral("the chip was erased and is not fully written; what it should "
                               "hold is saved in %1: write it with  grabador-cli write %1")
                    .arg(file.fileName()));
        return;
    }
    message(QStringLiteral("the chip was erased and is not fully written, and its image could "
                           "not be saved: %1")
                .arg(file.errorString()));
}

ExitCode finish(Session &session, const LoadResult &file, const ChipResult &result)
{
    session.progress().clear();
    json().set(QStringLiteral("blocksWritten"), result.blocksWritten);
    json().set(QStringLiteral("chipErased"), result.chipErased);
    if (result.error != ChipError::None) {
        reportFailure(result);
        if (result.chipErased && !result.intendedChip.isEmpty())
            keepIntendedChip(result);
        else if (result.blocksWritten > 0)
            // Flash keeps what was programmed, and the rest still fits: the same command
            // finds those blocks done and sends only the others.
            message(QStringLiteral("%1 blocks were written before that; the range holds part of "
                                   "the file: give the same command again to finish it")
                        .arg(result.blocksWritten));
        return exitCodeFor(result.error);
    }
    out() << QStringLiteral("blocks written: %1 (%2 bytes)%3\n")
                 .arg(result.blocksWritten)
                 .arg(result.blocksWritten * protocol::blockSize)
                 .arg(result.chipErased ? QStringLiteral(", after an erase of the chip")
                                        : QString());
    out() << QStringLiteral("read back %1 from %2 to %3\n")
                 .arg(result.comparison->bytesCompared == protocol::chipSize
                          ? QStringLiteral("the chip")
                          : QStringLiteral("the range"),
                      chipAddress(result.chipErased ? 0 : file.range.base),
                      chipAddress(result.chipErased ? protocol::chipSize - 1
                                                    : file.range.end() - 1));
    reportComparison(*result.comparison, QStringLiteral("readBack"));
    if (!result.comparison->identical()) {
        failure(QLatin1String(errorKind::differences),
                QStringLiteral("the read-back differs from what was written"));
        return ExitCode::Differences;
    }
    out() << QStringLiteral("written and verified: %1 bytes from %2\n")
                 .arg(file.image.givenCount())
                 .arg(chipAddress(file.range.base));
    out().flush();
    return ExitCode::Success;
}

bool confirmed(const Invocation &invocation, const QString &question)
{
    if (invocation.yes || askToConfirm(question))
        return true;
    failure(QLatin1String(errorKind::refused), QStringLiteral("nothing written"));
    return false;
}

QString fileName(const Invocation &invocation)
{
    return invocation.fileIsStandardInput() ? QStringLiteral("standard input") : invocation.file;
}

} // namespace

ExitCode writeCommand(const Invocation &invocation)
{
    const std::optional<LoadResult> file = loadImage(invocation);
    if (!file)
        return ExitCode::Refused;
    if (!canConfirm(invocation.yes, QStringLiteral("write changes the chip")))
        return ExitCode::Refused;
    json().set(QStringLiteral("range"), jsonOf(file->range));
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    const QString device = session.found().devicePath;
    const QString name = fileName(invocation);

    if (!invocation.rangeGiven()) {
        if (!confirmed(
                invocation,
                QStringLiteral("Erase the whole chip on %1 and write %2 to it?").arg(device, name)))
            return ExitCode::Refused;
        return finish(session, *file, session.images().writeChip(file->image));
    }

    // Flash only clears bits: the range as it is decides whether it can take the file.
    const ChipResult current = session.readRange(file->range);
    if (!current.ok())
        return exitCodeFor(current.error);
    const WritePlan plan = planRangeWrite(file->range.base, current.image, file->image);
    json().set(QStringLiteral("plan"),
               QJsonObject{{QStringLiteral("bytesChanging"), plan.bytesChanging},
                           {QStringLiteral("bytesNeedingErase"), plan.bytesNeedingErase},
                           {QStringLiteral("blocks"), plan.blocks.size()}});
    const QString rangeName =
        QStringLiteral("%1 at %2").arg(invocation.rangeName(), chipAddress(file->range.base));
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
            json().set(QStringLiteral("blocksWritten"), 0);
            json().set(QStringLiteral("chipErased"), false);
            out() << QStringLiteral("nothing to write: %1 already holds the %2 bytes of %3\n")
                         .arg(rangeName)
                         .arg(file->image.givenCount())
                         .arg(name);
            reportComparison(verifyRange(file->range.base, current.image, file->image),
                             QStringLiteral("readBack"));
            return ExitCode::Success;
        }
        if (!confirmed(invocation, QStringLiteral("Write %1 to %2 on %3 (%4 blocks of 32 bytes)?")
                                       .arg(name, rangeName, device)
                                       .arg(plan.blocks.size())))
            return ExitCode::Refused;
        return finish(session, *file,
                      session.images().writeInPlace(file->range, current.image, file->image));
    }
    if (!confirmed(invocation, QStringLiteral("%1 bytes need an erase. Read the whole chip on %2, "
                                              "erase it, and write it back with %3 replaced by "
                                              "%4?")
                                   .arg(plan.bytesNeedingErase)
                                   .arg(device, rangeName, name)))
        return ExitCode::Refused;
    return finish(session, *file, session.images().rewriteChipWith(file->range, file->image));
}
