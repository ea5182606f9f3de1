#include "commands.h"
#include "console.h"
#include "image_input.h"
#include "parent_report.h"
#include "session.h"

ExitCode verifyCommand(const Invocation &invocation)
{
    const std::optional<QByteArray> image = loadImage(invocation);
    if (!image)
        return ExitCode::Refused;
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult result = session.images().verify(invocation.base(), *image);
    recordResult(result, invocation.file, true);
    session.progress().clear();
    if (!result.ok()) {
        reportFailure(result);
        if (result.error == ChipError::Interrupted)
            message(QStringLiteral("nothing verified; the chip is unchanged"));
        return exitCodeFor(result.error);
    }
    reportComparison(result, invocation.regionName());
    return result.differingBytes == 0 ? ExitCode::Success : ExitCode::Differences;
}
