#include "command_table.h"
#include "english_texts.h"
#include "image_input.h"
#include "json_output.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "session.h"

ExitCode verifyCommand(const Invocation &invocation)
{
    const std::optional<LoadResult> file = loadImage(invocation);
    if (!file)
        return ExitCode::Refused;
    json().set(QStringLiteral("range"), jsonOf(file->range));
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult result = session.images().verify(file->range, file->image);
    session.progress().clear();
    if (!result.ok()) {
        reportFailure(result);
        if (result.error == ChipError::Interrupted)
            message(QStringLiteral("nothing verified; the chip is unchanged"));
        return exitCodeFor(result.error);
    }
    out() << QStringLiteral("verified %1 from %2 to %3\n")
                 .arg(invocation.rangeName(), chipAddress(file->range.base),
                      chipAddress(file->range.end() - 1));
    reportComparison(*result.comparison, QStringLiteral("comparison"), invocation.regionName());
    showMap(invocation, ChipMap::compared(file->range.base, result.image, file->image));
    if (result.comparison->identical())
        return ExitCode::Success;
    json().setError(QLatin1String(errorKind::differences),
                    QStringLiteral("%1 of %2 bytes differ")
                        .arg(result.comparison->differingBytes)
                        .arg(result.comparison->bytesCompared));
    return ExitCode::Differences;
}
