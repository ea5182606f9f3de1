#include "command_table.h"
#include "english_texts.h"
#include "json_output.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "session.h"

ExitCode blankCommand(const Invocation &invocation)
{
    const ChipRange &range = invocation.range.range;
    json().set(QStringLiteral("range"), jsonOf(range));
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult result = session.readRange(range);
    if (!result.ok())
        return exitCodeFor(result.error);
    const BlankReport report = blankCheck(range.base, result.image);
    json().set(QStringLiteral("blankCheck"), jsonOf(report));
    const ChipMap map = ChipMap::of(range.base, result.image);
    const QString span =
        QStringLiteral("from %1 to %2").arg(chipAddress(range.base), chipAddress(range.end() - 1));
    if (report.blank()) {
        out() << QStringLiteral("blank: all %1 bytes %2 are 0xFF\n")
                     .arg(report.bytesChecked)
                     .arg(span);
        out().flush();
        showMap(invocation, map);
        return ExitCode::Success;
    }
    const QString notBlank = QStringLiteral("not blank: %1 of %2 bytes %3 are not 0xFF, the first "
                                            "at %4")
                                 .arg(report.nonBlankBytes)
                                 .arg(report.bytesChecked)
                                 .arg(span, chipAddress(report.firstNonBlank));
    out() << notBlank << '\n';
    out().flush();
    showMap(invocation, map);
    json().setError(QLatin1String(errorKind::differences), notBlank);
    return ExitCode::Differences;
}
