#pragma once

#include "exit_code.h"
#include "invocation.h"
#include "json_output.h"
#include "session.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// A failure that only the result tells (bytes that differ; the check itself went well): no
// message on standard error, its kind (see errorKind) and text in --json's "error".
struct ResultError
{
    QString kind;
    QString message;
};

// What every command's result holds besides its own figures. Failures on the way are told on
// standard error as they happen (failure, message) and go into --json from there; the
// progress line stays live.
struct CommandResult
{
    ExitCode exitCode = ExitCode::Success;
    std::optional<QString> device;       // the programmer's device, once known
    std::optional<ResultError> error;    // see ResultError
    std::optional<QList<int>> banksRead; // for a command that reads the chip, once it has
};

// The common part of a result's --json fields: "device" and "banksRead".
QJsonObject commonJson(const CommandResult &result);

// A command's result printed once, when it has ended: its fields into the --json object, then
// its lines as text. Each result type has its resultJson and printResultText beside it.
// Returns the result's exit code.
template <typename Result> ExitCode printResult(const Invocation &invocation, const Result &result)
{
    json().merge(resultJson(invocation, result));
    if (result.error)
        json().setError(result.error->kind, result.error->message);
    printResultText(invocation, result);
    return result.exitCode;
}

// The usual command: work on a session of its own fills the result and says how it ended;
// the result, with the device the session found, is then printed once.
template <typename Result>
ExitCode runOnSession(const Invocation &invocation,
                      ExitCode (*work)(const Invocation &, Session &, Result &))
{
    Result result;
    Session session(invocation);
    result.exitCode = work(invocation, session, result);
    result.device = session.device();
    return printResult(invocation, result);
}
