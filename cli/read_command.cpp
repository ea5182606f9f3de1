#include "commands.h"
#include "console.h"
#include "image_file.h"
#include "image_input.h"
#include "parent_report.h"
#include "session.h"

ExitCode readCommand(const Invocation &invocation)
{
    if (!outputWritable(invocation.output))
        return ExitCode::Refused;
    Session session(invocation);
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const ChipResult result = session.images().read(invocation.base(), invocation.size());
    recordResult(result, invocation.output, false);
    session.progress().clear();
    if (!result.ok()) {
        reportFailure(result);
        message(
            QStringLiteral("nothing written to %1; the chip is unchanged").arg(invocation.output));
        return exitCodeFor(result.error);
    }
    // Only now, with every byte in, does the file appear, whole.
    if (const FileError failure = saveImageFile(invocation.output, result.image); !failure.ok()) {
        message(describeFileError(failure));
        return ExitCode::Refused;
    }
    out() << QStringLiteral("read %1 bytes from %2 to %3 into %4\n")
                 .arg(result.image.size())
                 .arg(chipAddress(invocation.base()),
                      chipAddress(invocation.base() + invocation.size() - 1), invocation.output);
    out() << QStringLiteral("%1 checksum: %2\n")
                 .arg(invocation.regionName(), checksumText(result.chipChecksum));
    out().flush();
    return ExitCode::Success;
}
