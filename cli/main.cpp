// grabador-cli: the programmer from the command line, for scripts and machines without a
// display.
#include "commands.h"
#include "console.h"
#include "fleet.h"
#include "invocation.h"
#include "parent_report.h"
#include "stop_signals.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("grabador-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRABADOR_VERSION));

    Invocation invocation;
    if (const std::optional<QString> usage = parseInvocation(app.arguments(), invocation)) {
        message(*usage + QStringLiteral(" (see --help)"));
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
    if (invocation.onSeveral())
        return runOnSeveral(invocation, stopSignals);
    if (invocation.reportToParent)
        parentreport::start();

    ExitCode code = ExitCode::Refused;
    if (invocation.command == QStringLiteral("list"))
        code = listCommand(invocation);
    else if (invocation.command == QStringLiteral("detect"))
        code = detectCommand(invocation);
    else if (invocation.command == QStringLiteral("read"))
        code = readCommand(invocation);
    else if (invocation.command == QStringLiteral("verify"))
        code = verifyCommand(invocation);
    else if (invocation.command == QStringLiteral("write"))
        code = writeCommand(invocation);
    else if (invocation.command == QStringLiteral("erase"))
        code = eraseCommand(invocation);
    else if (invocation.command == QStringLiteral("doctor"))
        code = doctorCommand(invocation);
    int exitCode = static_cast<int>(code);
    // A command that did not finish after a stop signal ended because of it, whatever it
    // ran into on the way out.
    if (stopSignal() != 0 && code != ExitCode::Success && code != ExitCode::Differences)
        exitCode = static_cast<int>(ExitCode::Interrupted) + stopSignal();
    if (invocation.reportToParent)
        parentreport::sendResult(exitCode);
    return exitCode;
}
