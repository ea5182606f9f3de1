// grabador-cli: the programmer from the command line, for scripts and machines without a
// display.
#include "commands.h"
#include "console.h"
#include "invocation.h"
#include "json_output.h"
#include "stop_signals.h"

#include <QCoreApplication>

namespace {

ExitCode runCommand(const Invocation &invocation)
{
    if (invocation.command == QStringLiteral("detect"))
        return detectCommand(invocation);
    if (invocation.command == QStringLiteral("read"))
        return readCommand(invocation);
    if (invocation.command == QStringLiteral("verify"))
        return verifyCommand(invocation);
    if (invocation.command == QStringLiteral("write"))
        return writeCommand(invocation);
    if (invocation.command == QStringLiteral("erase"))
        return eraseCommand(invocation);
    if (invocation.command == QStringLiteral("blank"))
        return blankCommand(invocation);
    if (invocation.command == QStringLiteral("doctor"))
        return doctorCommand(invocation);
    return ExitCode::Refused;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("grabador-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRABADOR_VERSION));

    Invocation invocation;
    const std::optional<QString> usage = parseInvocation(app.arguments(), invocation);
    if (invocation.json) {
        json().enable();
        sendResultsTo(ResultsTo::Nowhere);
    }
    if (!usage && (invocation.help || invocation.version))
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
    if (invocation.version) {
        out() << QStringLiteral("grabador-cli %1\n").arg(QCoreApplication::applicationVersion())
              << Qt::flush;
        return static_cast<int>(ExitCode::Success);
    }

    const StopSignals stopSignals;
    ExitCode code = runCommand(invocation);
    // A command that did not finish after a stop signal ended because of it, whatever it
    // ran into on the way out.
    const int exitCode =
        stopSignal() != 0 && code != ExitCode::Success && code != ExitCode::Differences
            ? static_cast<int>(ExitCode::Interrupted) + stopSignal()
            : static_cast<int>(code);
    json().print(invocation.command, exitCode);
    return exitCode;
}
