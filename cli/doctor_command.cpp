// doctor: what stands between you and the programmer, one finding a line with its fix.
#include "command_table.h"
#include "doctor_checks.h"
#include "doctor_report.h"
#include "json_output.h"

ExitCode doctorCommand(const Invocation &invocation)
{
    const DoctorReport report = examineTheWayToTheProgrammer(invocation);
    json().set(QStringLiteral("findings"), findingsJson(report));
    printDoctorReport(report);
    return report.exitCode;
}
