#include "commands.h"
#include "confirmation.h"
#include "console.h"
#include "image_input.h"
#include "parent_report.h"
#include "session.h"

#include <QDir>
#include <QTemporaryFile>

namespace {

// A chip rewrite that failed after its erase: the other banks are no longer on the chip, so
// the image it set out to write is kept where the operator can write it back from.
void keepIntendedChip(const ChipResult &result)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("grabador-chip-XXXXXX.bin")));
    file.setAutoRemove(false);
    if (file.open() && file.write(result.intendedChip) == result.intendedChip.size() &&
        file.flush()) {
        message(QStringLiteral("the chip was erased and is not fully written; what it should "
                               "hold is saved in %1: write it with  grabador-cli write %1")
                    .arg(file.fileName()));
        return;
    }
    message(QStringLiteral("the chip was erased and is not fully written, and its image could "
                           "not be saved: %1")
                .arg(file.errorString()));
}

ExitCode finish(Session &session, const Invocation &invocation, const ChipResult &result)
{
    recordResult(result, invocation.file, true);
    session.progress().clear();
    if (!result.ok()) {
        reportFailure(result);
        if (!result.intendedChip.isEmpty() && result.chipErased)
            keepIntendedChip(result);
        else if (result.chipErased)
            message(QStringLiteral("the chip was erased and is not fully written: write %1 "
                                   "again")
                        .arg(invocation.file));
        return exitCodeFor(result.error);
    }
    reportComparison(result);
    if (result.differingBytes != 0) {
        message(QStringLiteral("the read-back differs from what was written"));
        return ExitCode::Differences;
    }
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
