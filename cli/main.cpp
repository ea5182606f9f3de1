// grabador-cli: the programmer from the command line, for scripts and machines without a
// display.
#include "command_table.h"
#include "fleet.h"
#include "invocation.h"
#include "json_output.h"
#include "output_streams.h"
#include "parent_report.h"
#include "stop_signals.h"

#include <QCoreApplication>
#include <QHash>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Each runs in a file of its own, NAME_command.cpp.
ExitCode listCommand(const Invocation &invocation);
ExitCode detectCommand(const Invocation &invocation);
ExitCode readCommand(const Invocation &invocation);
ExitCode verifyCommand(const Invocation &invocation);
ExitCode writeCommand(const Invocation &invocation);
ExitCode eraseCommand(const Invocation &invocation);
ExitCode blankCommand(const Invocation &invocation);
ExitCode doctorCommand(const Invocation &invocation);

namespace {

// For the tests of a stop signal that comes as the program ends: a named pipe given here is
// the program's last wait, after everything else it does, until a writer has opened the pipe
// and closed it again.
constexpr auto exitGateVariable = "GRABADOR_CLI_TEST_EXIT_GATE";

void waitAtTheExitGate()
{
    // Opened at once, so the writer's open finds the program there; the hang-up comes once
    // the writer has closed its end.
    const int gate = ::open(std::getenv(exitGateVariable), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (gate < 0)
        return;
    pollfd waiting{gate, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (waiting.revents & (POLLHUP | POLLERR)) != 0)
            break;
        char drain[64];
        if (::read(gate, drain, sizeof drain) == 0)
            break;
    }
    ::close(gate);
}

using CommandFunction = ExitCode (*)(const Invocation &invocation);

// The function of each command of the table, by its name: a new command is its entry in
// command_table.cpp, its NAME_command.cpp and its line here.
CommandFunction functionOf(const QString &command)
{
    static const QHash<QString, CommandFunction> functions{
        {QStringLiteral("list"), listCommand},   {QStringLiteral("detect"), detectCommand},
        {QStringLiteral("read"), readCommand},   {QStringLiteral("verify"), verifyCommand},
        {QStringLiteral("write"), writeCommand}, {QStringLiteral("erase"), eraseCommand},
        {QStringLiteral("blank"), blankCommand}, {QStringLiteral("doctor"), doctorCommand},
    };
    const CommandFunction function = functions.value(command);
    if (function == nullptr)
        qFatal("grabador-cli: the command %s has an entry in the table but no function",
               qPrintable(command));
    return function;
}

} // namespace

int main(int argc, char **argv)
{
    // Registered first, so it runs last.
    if (std::getenv(exitGateVariable) != nullptr)
        std::atexit(waitAtTheExitGate);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("grabador-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRABADOR_VERSION));

    Invocation invocation;
    const std::optional<QString> usage = parseInvocation(app.arguments(), invocation);
    if (invocation.json) {
        json().enable();
        sendResultsTo(ResultsTo::Nowhere);
    }
    if (!usage && (invocation.help || invocation.version || invocation.commandsTable))
        sendResultsTo(ResultsTo::StandardOutput);
    if (usage) {
        failure(QLatin1String(errorKind::usage), *usage + QStringLiteral(" (see --help)"));
        json().print(invocation.command, static_cast<int>(ExitCode::Refused));
        return static_cast<int>(ExitCode::Refused);
    }
    if (invocation.help) {
        out() << helpText() << Qt::flush;
        return static_cast<int>(ExitCode::Success);
    }
    if (invocation.commandsTable) {
        out() << commandsTableText() << Qt::flush;
        return static_cast<int>(ExitCode::Success);
    }
    if (invocation.version) {
        out() << QStringLiteral("grabador-cli %1\n").arg(QCoreApplication::applicationVersion())
              << Qt::flush;
        return static_cast<int>(ExitCode::Success);
    }

    const StopSignals stopSignals;
    if (invocation.onSeveral())
        return runOnSeveral(invocation, stopSignals);
    if (invocation.reportToParent) {
        // What --json would print goes to the parent with the result, beside the text.
        parentreport::start();
        json().enable();
    }
    ExitCode code = functionOf(invocation.facts->name)(invocation);
    // A command that did not finish after a stop signal ended because of it, whatever it
    // ran into on the way out.
    const int exitCode =
        stopSignal() != 0 && code != ExitCode::Success && code != ExitCode::Differences
            ? static_cast<int>(ExitCode::Interrupted) + stopSignal()
            : static_cast<int>(code);
    if (invocation.reportToParent)
        parentreport::sendResult(json().object(invocation.command, exitCode));
    else
        json().print(invocation.command, exitCode);
    return exitCode;
}
