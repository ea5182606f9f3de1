/*
 * Wipes the chip and then finds out whether the erase took. eraseCommand hands eraseChip to
 * runOnSession; eraseChip gets consent, opens the session, sends the erase and selects bank 0 to
 * obtain a sign of life, because the erase itself brings no answer. On the way it records in
 * EraseResult what is known of the chip, which resultJson puts into the JSON. chipErased must be
 * set before every return that follows the sending, or the JSON would lack the key.
 */
#include "command_result.h"
#include "command_table.h"
#include "confirmation.h"
#include "english_texts.h"
#include "json_output.h"
#include "output_streams.h"
#include "session.h"

namespace {

// What --json says of the erase: nothing before it went out, then false, null (it went out
// and may or may not have taken) or true.
enum class ChipErased
{
    // Refusals and a session that did not open keep this value, and resultJson then leaves the key
    // out.
    NotSent,
    No,
    Maybe,
    Yes,
};

struct EraseResult : CommandResult
{
    ChipErased chipErased = ChipErased::NotSent;
};

QJsonObject resultJson(const Invocation &, const EraseResult &result)
{
    QJsonObject object = commonJson(result);
    switch (result.chipErased) {
    case ChipErased::NotSent:
        break;
    case ChipErased::No:
        object.insert(QStringLiteral("chipErased"), false);
        break;
    case ChipErased::Maybe:
        object.insert(QStringLiteral("chipErased"), QJsonValue::Null);
        break;
    case ChipErased::Yes:
        object.insert(QStringLiteral("chipErased"), true);
        break;
    }
    return object;
}

void printResultText(const Invocation &, const EraseResult &result)
{
    // eraseChip tells its failures through failure() where they happen, so this speaks for success
    // alone.
    if (result.exitCode != ExitCode::Success)
        return;
    out() << QStringLiteral("chip erased\n");
    out().flush();
}

ExitCode eraseChip(const Invocation &invocation, Session &session, EraseResult &result)
{
    // Checked before the port is opened, so a command that cannot be confirmed ends without
    // touching the programmer.
    if (!canConfirm(invocation.yes, QStringLiteral("erase wipes the chip")))
        return ExitCode::Refused;
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    // The question names the device, which is known once the session is open.
    if (!invocation.yes &&
        !askToConfirm(
            QStringLiteral("Erase the whole chip on %1?").arg(session.found().devicePath))) {
        failure(QLatin1String(errorKind::refused), QStringLiteral("nothing erased"));
        return ExitCode::Refused;
    }
    const ChipResult erased = session.chip().eraseChip();
    // The programmer answers no erase: until it answers a later command, what the erase did
    // is unknown, and --json says so with null.
    if (!erased.ok()) {
        // Only a link lost during the sending leaves it open whether the erase arrived. Any other
        // error here is reported as an erase that was not sent.
        const bool mayHaveGoneOut = erased.error == ChipError::LinkLost;
        result.chipErased = mayHaveGoneOut ? ChipErased::Maybe : ChipErased::No;
        failure(errorKind::of(erased.error),
                erased.error == ChipError::Interrupted
                    ? QStringLiteral("interrupted before the erase was sent: the chip is unchanged")
                : mayHaveGoneOut
                    ? QStringLiteral("the link to the programmer was lost while the erase went "
                                     "out: the chip may have been erased")
                    : QStringLiteral("the erase did not reach the programmer: the link was lost"));
        return exitCodeFor(erased.error);
    }
    // One that answers a selection afterwards, without its port opened again in between, has
    // taken it.
    const ChipResult answered = session.chip().selectBank(0);
    // An ok answer is not enough: one that came after the port was opened again says nothing about
    // an erase sent before. This test stands ahead of the others so that such an answer does not
    // end as Yes.
    if (answered.ok() && !session.chip().eraseAnswered()) {
        result.chipErased = ChipErased::Maybe;
        failure(errorKind::linkLost,
                QStringLiteral("the link to the programmer was lost after the erase was sent, and "
                               "the programmer answered only once its port was opened again: the "
                               "chip may have been erased; check it with  grabador-cli blank"));
        return ExitCode::NoProgrammer;
    }
    // The error picks the words and the exit code, but the state is Maybe whatever the error,
    // because the erase had already gone out.
    if (!answered.ok()) {
        result.chipErased = ChipErased::Maybe;
        failure(errorKind::of(answered.error),
                answered.error == ChipError::TimedOut
                    ? QStringLiteral("the programmer stopped answering (time-out) after the erase "
                                     "was sent: the chip may have been erased")
                : answered.error == ChipError::Interrupted
                    ? QStringLiteral("interrupted after the erase was sent, before the programmer "
                                     "answered: the chip may have been erased")
                    : QStringLiteral("the link to the programmer was lost after the erase was "
                                     "sent, before the programmer answered: the chip may have "
                                     "been erased"));
        return exitCodeFor(answered.error);
    }
    result.chipErased = ChipErased::Yes;
    // A wrong echo is still an answer, so the JSON says true, yet the command fails with the code
    // that also covers a programmer selecting another address.
    if (answered.echoedAddress != 0) {
        failure(errorKind::of(ChipError::WrongEcho),
                QStringLiteral("after the erase the programmer selected %1 when asked for %2: it "
                               "does not answer as it should; check the chip with grabador-cli "
                               "read")
                    .arg(chipAddress(answered.echoedAddress), chipAddress(0)));
        return ExitCode::TimedOut;
    }
    return ExitCode::Success;
}

} // namespace

ExitCode eraseCommand(const Invocation &invocation)
{
    return runOnSession(invocation, eraseChip);
}
