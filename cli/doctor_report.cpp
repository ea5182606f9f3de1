/*
 * Puts the findings of one DoctorReport into two forms, a JSON array and lines of text, both in
 * the order of the report. The severity words are the same in both, so a change to one form has to
 * be made in the other as well.
 */
#include "doctor_report.h"

#include "output_streams.h"

#include <QJsonObject>

QJsonArray findingsJson(const DoctorReport &report)
{
    QJsonArray findings;
    for (const Finding &finding : report.findings) {
        // Whatever is neither Ok nor Warning becomes "problem", so a new Severity needs a case of
        // its own here.
        const char *severity = finding.severity == Severity::Ok        ? "ok"
                               : finding.severity == Severity::Warning ? "warning"
                                                                       : "problem";
        findings.append(QJsonObject{{QStringLiteral("severity"), QLatin1String(severity)},
                                    {QStringLiteral("device"), finding.device},
                                    {QStringLiteral("text"), finding.text},
                                    {QStringLiteral("fix"), finding.fix}});
    }
    return findings;
}

void printDoctorReport(const DoctorReport &report)
{
    for (const Finding &finding : report.findings) {
        switch (finding.severity) {
        case Severity::Ok:
            out() << QStringLiteral("ok: %1\n").arg(finding.text);
            break;
        case Severity::Warning:
            out() << QStringLiteral("warning: %1; fix: %2\n").arg(finding.text, finding.fix);
            break;
        case Severity::Problem:
            out() << QStringLiteral("problem: %1; fix: %2\n").arg(finding.text, finding.fix);
            break;
        }
    }
    out().flush();
    // The exit code decides, not the findings: with warnings alone it can still be Success, and
    // this line then follows the warnings.
    if (report.exitCode == ExitCode::Success)
        out() << QStringLiteral("ok: nothing stands in the way\n") << Qt::flush;
}
