// doctor: what stands between you and the programmer, one finding a line with its fix.
#include "command_result.h"
#include "command_table.h"
#include "doctor_checks.h"
#include "doctor_report.h"

namespace {

struct DoctorResult : CommandResult
{
    DoctorReport report;
};

QJsonObject resultJson(const Invocation &, const DoctorResult &result)
{
    QJsonObject object = commonJson(result);
    object.insert(QStringLiteral("findings"), findingsJson(result.report));
    return object;
}

void printResultText(const Invocation &, const DoctorResult &result)
{
    printDoctorReport(result.report);
}

} // namespace

ExitCode doctorCommand(const Invocation &invocation)
{
    DoctorResult result;
    result.report = examineTheWayToTheProgrammer(invocation);
    result.exitCode = result.report.exitCode;
    result.device = result.report.device;
    return printResult(invocation, result);
}
