#include "commands.h"
#include "confirmation.h"
#include "console.h"
#include "image_file.h"
#include "image_input.h"
#include "parent_report.h"
#include "protocol.h"
#include "session.h"

#include <QDir>
#include <QTemporaryFile>

#include <optional>

namespace {

// The command that checks or writes the file given, as typed for this one: "verify" or
// "write", with --bank and --pad as given.
QString commandAgain(const QString &verb, const Invocation &invocation)
{
    QString command = QStringLiteral("grabador-cli ") + verb;
    if (invocation.bank)
        command += QStringLiteral(" --bank %1").arg(*invocation.bank);
    if (invocation.pad)
        command += QStringLiteral(" --pad");
    return command + QStringLiteral(" ") + invocation.file;
}

// A chip rewrite that failed after its erase: the other banks are no longer on the chip, so
// the image it set out to write is kept where the operator can write it back from. Returns
// the file's name, or why it could not be kept.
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

// What the chip holds after a write that did not finish, in one line.
void reportChipState(const Invocation &invocation, const ChipResult &result)
{
    if (!result.chipErased) {
        if (result.step == ChipResult::Step::ReadBack) {
            message(QStringLiteral("%1 is written but not verified: check it with  %2")
                        .arg(invocation.bank ? QStringLiteral("bank %1").arg(*invocation.bank)
                                             : QStringLiteral("the chip"),
                             commandAgain(QStringLiteral("verify"), invocation)));
        } else if (result.step == ChipResult::Step::Write && invocation.bank) {
            message(QStringLiteral("bank %1 may be partly written (%2 of %3 bytes "
                                   "acknowledged); the other banks are unchanged")
                        .arg(*invocation.bank)
                        .arg(result.bytesDone)
                        .arg(protocol::bankSize));
        } else {
            message(QStringLiteral("the chip is unchanged: nothing was written"));
        }
        return;
    }
    const bool readingBack = result.step == ChipResult::Step::ReadBack;
    const QString state = readingBack
                              ? QStringLiteral("the chip was erased and written, but the "
                                               "read-back did not finish")
                              : QStringLiteral("the chip was erased and is not fully written");
    if (result.intendedChip.isEmpty()) {
        // Only a whole-chip write erases without keeping an image: its file is the image.
        message(readingBack ? QStringLiteral("%1: check it with  %2")
                                  .arg(state, commandAgain(QStringLiteral("verify"), invocation))
                            : QStringLiteral("%1: write it again with  %2")
                                  .arg(state, commandAgain(QStringLiteral("write"), invocation)));
        return;
    }
    QString failure;
    const std::optional<QString> kept = keepIntendedChip(result, failure);
    if (!kept) {
        message(QStringLiteral("%1, and its image could not be saved: %2").arg(state, failure));
        return;
    }
    message(
        QStringLiteral("%1; what it should hold is saved in %2: %3 it with  grabador-cli %3 "
                       "%2")
            .arg(state, *kept, readingBack ? QStringLiteral("verify") : QStringLiteral("write")));
}

ExitCode finish(Session &session, const Invocation &invocation, const ChipResult &result)
{
    recordResult(result, invocation.file, true);
    session.progress().clear();
    if (!result.ok()) {
        reportFailure(result);
        reportChipState(invocation, result);
        return exitCodeFor(result.error);
    }
    const bool wholeChipRewritten = invocation.bank && !result.intendedChip.isEmpty();
    if (wholeChipRewritten) {
        // The bank asked for first, from the chip's read-back; then the whole chip.
        out() << QStringLiteral("%1 checksum: %2\n")
                     .arg(invocation.regionName(), checksumText(imageChecksum(result.image.mid(
                                                       invocation.base(), protocol::bankSize))));
        out() << QStringLiteral("file checksum: %1\n")
                     .arg(checksumText(imageChecksum(
                         result.intendedChip.mid(invocation.base(), protocol::bankSize))));
        reportComparison(result, QStringLiteral("chip"), QStringLiteral("intended chip"));
    } else {
        reportComparison(result, invocation.regionName());
    }
    if (result.differingBytes != 0) {
        message(QStringLiteral("the read-back differs from what was written"));
        return ExitCode::Differences;
    }
    if (wholeChipRewritten)
        out() << QStringLiteral("written and verified: %1 bytes from %2 (the chip, with %3 "
                                "from %4)\n")
                     .arg(protocol::chipSize)
                     .arg(chipAddress(0), invocation.regionName(), invocation.file);
    else
        out() << QStringLiteral("written and verified: %1 bytes from %2\n")
                     .arg(invocation.size())
                     .arg(chipAddress(invocation.base()));
    out().flush();
    return ExitCode::Success;
}

bool confirmed(const Invocation &invocation, const QString &question)
{
    if (invocation.yes || askToConfirm(question))
        return true;
    message(QStringLiteral("nothing written"));
    return false;
}

} // namespace

ExitCode writeCommand(const Invocation &invocation)
{
    const std::optional<QByteArray> image = loadImage(invocation);
    if (!image)
        return ExitCode::Refused;
    if (!canConfirm(invocation.yes, QStringLiteral("write changes the chip")))
        return ExitCode::Refused;
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    const QString device = session.found().devicePath;

    if (!invocation.bank) {
        if (!confirmed(invocation, QStringLiteral("Erase the whole chip on %1 and write %2 to it?")
                                       .arg(device, invocation.file)))
            return ExitCode::Refused;
        return finish(session, invocation, session.images().writeChip(*image));
    }

    // Flash only clears bits: the bank as it is decides whether it can take the file.
    const ChipResult bank = session.images().read(invocation.base(), invocation.size());
    session.progress().clear();
    if (!bank.ok()) {
        reportFailure(bank);
        message(QStringLiteral("the chip is unchanged: nothing was written"));
        return exitCodeFor(bank.error);
    }
    const qsizetype blocked = bytesNeedingErase(bank.image, *image);
    const QString bankName =
        QStringLiteral("bank %1 at %2").arg(*invocation.bank).arg(chipAddress(invocation.base()));
    if (blocked > 0 && !invocation.erase) {
        message(QStringLiteral("%1 bytes of %2 need a bit that %3 holds at 0 to become 1, and "
                               "flash can only clear bits: the bank can't take the file without "
                               "an erase. Nothing was written. --erase erases the chip and "
                               "writes all of it back with this bank replaced.")
                    .arg(blocked)
                    .arg(invocation.file, bankName));
        return ExitCode::Refused;
    }
    if (blocked == 0) {
        if (!confirmed(
                invocation,
                QStringLiteral("Write %1 to %2 on %3?").arg(invocation.file, bankName, device)))
            return ExitCode::Refused;
        return finish(session, invocation,
                      session.images().writeBankInPlace(invocation.base(), *image));
    }
    if (!confirmed(invocation, QStringLiteral("%1 bytes need an erase. Read the whole chip on %2, "
                                              "erase it, and write it back with %3 replaced by "
                                              "%4?")
                                   .arg(blocked)
                                   .arg(device, bankName, invocation.file)))
        return ExitCode::Refused;
    return finish(session, invocation,
                  session.images().rewriteChipWithBank(invocation.base(), *image));
}
