#include "command_table.h"
#include "json_output.h"
#include "output_streams.h"
#include "session.h"

ExitCode detectCommand(const Invocation &invocation)
{
    Session session(invocation);
    if (!session.find())
        return ExitCode::NoProgrammer;
    const FoundProgrammer &found = session.found();
    json().set(QStringLiteral("port"), found.port);
    json().set(QStringLiteral("identification"), found.identification);
    out() << QStringLiteral("device: %1 (COM%2)\n").arg(found.devicePath).arg(found.port);
    out() << QStringLiteral("identification: %1\n").arg(found.identification);
    out().flush();
    return ExitCode::Success;
}
