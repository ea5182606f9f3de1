#include "commands.h"
#include "confirmation.h"
#include "console.h"
#include "json_output.h"
#include "session.h"

ExitCode eraseCommand(const Invocation &invocation)
{
    if (!canConfirm(invocation.yes, QStringLiteral("erase wipes the chip")))
        return ExitCode::Refused;
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    if (!invocation.yes &&
        !askToConfirm(
            QStringLiteral("Erase the whole chip on %1?").arg(session.found().devicePath))) {
        failure(QLatin1String(errorKind::refused), QStringLiteral("nothing erased"));
        return ExitCode::Refused;
    }
    const ChipResult erased = session.chip().eraseChip();
    if (!erased.ok()) {
        failure(errorKind::of(erased.error),
                erased.error == ChipError::Interrupted
                    ? QStringLiteral("interrupted before the erase was sent: the chip is unchanged")
                    : QStringLiteral("the erase did not reach the programmer: the link was lost"));
        return exitCodeFor(erased.error);
    }
    // The programmer sends nothing for an erase; one that answers a selection afterwards has
    // taken it.
    const ChipResult answered = session.chip().selectBank(0);
    if (!answered.ok()) {
        failure(errorKind::of(answered.error),
                answered.error == ChipError::TimedOut
                    ? QStringLiteral("the programmer stopped answering (time-out) after the erase")
                : answered.error == ChipError::Interrupted
                    ? QStringLiteral("interrupted after the erase was sent, before the programmer "
                                     "answered: the chip is most likely erased")
                    : QStringLiteral("the link to the programmer was lost after the erase"));
        return exitCodeFor(answered.error);
    }
    json().set(QStringLiteral("chipErased"), true);
    if (answered.echoedAddress != 0) {
        failure(errorKind::of(ChipError::WrongEcho),
                QStringLiteral("after the erase the programmer selected %1 when asked for %2: it "
                               "does not answer as it should; check the chip with grabador-cli "
                               "read")
                    .arg(chipAddress(answered.echoedAddress), chipAddress(0)));
        return ExitCode::TimedOut;
    }
    out() << QStringLiteral("chip erased\n");
    out().flush();
    return ExitCode::Success;
}
