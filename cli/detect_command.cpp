/*
 * Looks for the programmer through a session and reports the device it was found on with its
 * identification, as JSON or as text. detectCommand hands detectProgrammer to runOnSession; the
 * search fills the result, which the two output functions then read without touching the session.
 */
#include "command_result.h"
#include "command_table.h"
#include "output_streams.h"
#include "session.h"

namespace {

struct DetectResult : CommandResult
{
    // Stays empty when the search fails: the JSON then lacks both fields, and the text output
    // prints nothing.
    std::optional<FoundProgrammer> found;
};

QJsonObject resultJson(const Invocation &, const DetectResult &result)
{
    QJsonObject object = commonJson(result);
    if (result.found) {
        object.insert(QStringLiteral("port"), result.found->port);
        object.insert(QStringLiteral("identification"), result.found->identification);
    }
    return object;
}

void printResultText(const Invocation &, const DetectResult &result)
{
    if (!result.found)
        return;
    out() << QStringLiteral("device: %1 (COM%2)\n")
                 .arg(result.found->devicePath)
                 .arg(result.found->port);
    out() << QStringLiteral("identification: %1\n").arg(result.found->identification);
    out().flush();
}

ExitCode detectProgrammer(const Invocation &, Session &session, DetectResult &result)
{
    if (!session.find())
        return ExitCode::NoProgrammer;
    result.found = session.found();
    return ExitCode::Success;
}

} // namespace

ExitCode detectCommand(const Invocation &invocation)
{
    return runOnSession(invocation, detectProgrammer);
}
