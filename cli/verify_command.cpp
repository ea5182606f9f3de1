/*
 * Compares a file with what the chip holds and changes nothing on the chip. verifyCommand() gives
 * verifyFile() to runOnSession(); verifyFile() loads the file, opens the session, has the range
 * verified and stores the comparison and map in a VerifyResult. resultJson() and printResultText()
 * report from that, each checking how far the command got. Differing bytes are an outcome with its
 * own exit code, apart from a verification that could not finish.
 */
#include "command_result.h"
#include "command_table.h"
#include "english_texts.h"
#include "image_input.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "session.h"

namespace {

// Each field is set as its stage succeeds. comparison and map are set together, so a present
// comparison means that the file and map are present too.
struct VerifyResult : CommandResult
{
    std::optional<LoadResult> file; // once read
    std::optional<VerifyReport> comparison;
    std::optional<ChipMap> map;
};

QJsonObject resultJson(const Invocation &invocation, const VerifyResult &result)
{
    QJsonObject object = commonJson(result);
    if (result.file) {
        object.insert(QStringLiteral("file"), fileJson(invocation, *result.file));
        object.insert(QStringLiteral("range"), jsonOf(result.file->range));
    }
    if (result.comparison)
        object.insert(QStringLiteral("comparison"), jsonOf(*result.comparison));
    // The map is built for every finished comparison, but goes into the JSON only when asked for.
    if (result.map && invocation.map)
        object.insert(QStringLiteral("map"), jsonOf(*result.map));
    return object;
}

// Only the banks that hold some of the file's data are read: say which.
void printBanksRead(const Invocation &invocation, const VerifyResult &result)
{
    // Needs banksRead and file to be set; printResultText() makes sure of it by returning early
    // when there is no comparison.
    const QList<int> &banks = *result.banksRead;
    const qsizetype under = banksUnder(result.file->range).size();
    out() << QStringLiteral("banks read: %1").arg(bankListText(banks));
    // With data in 2 banks of a range that spans 8, this adds "2 of the 8"; when every bank was
    // read there is nothing to explain.
    if (banks.size() < under)
        out() << QStringLiteral(" (%1 of the %2 under %3; the others hold none of the file's "
                                "data)")
                     .arg(banks.size())
                     .arg(under)
                     .arg(invocation.rangeName());
    out() << '\n';
}

void printResultText(const Invocation &invocation, const VerifyResult &result)
{
    if (!result.comparison)
        return;
    const ChipRange &range = result.file->range;
    out() << QStringLiteral("verified %1 from %2 to %3\n")
                 .arg(invocation.rangeName(), chipAddress(range.base),
                      chipAddress(range.end() - 1));
    printBanksRead(invocation, result);
    printComparison(*result.comparison, invocation.regionName());
    out().flush();
    drawMap(invocation, *result.map);
}

ExitCode verifyFile(const Invocation &invocation, Session &session, VerifyResult &result)
{
    // Loaded before the session opens, so an unusable file is refused without touching the
    // programmer.
    result.file = loadImage(invocation);
    if (!result.file)
        return ExitCode::Refused;
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;

    const LoadResult &file = *result.file;
    const ChipResult verified = session.images().verify(file.range, file.image);
    // This calls verify() directly instead of readRange(), so clearing the line and reporting a
    // failure are done here, in that order.
    session.progress().clear();
    // Kept even when the verification failed, so the result still tells which banks were read.
    result.banksRead = verified.banksRead;
    if (!verified.ok()) {
        reportFailure(verified);
        if (verified.error == ChipError::Interrupted)
            message(QStringLiteral("nothing verified; the chip is unchanged"));
        return exitCodeFor(verified.error);
    }
    result.comparison = *verified.comparison;
    result.map = ChipMap::compared(file.range.base, verified.image, file.image);
    if (result.comparison->identical())
        return ExitCode::Success;
    // The comparison and map stay in the result beside this error, so a mismatch such as "3 of
    // 8192 bytes differ" is still reported in full.
    result.error = ResultError{QLatin1String(errorKind::differences),
                               QStringLiteral("%1 of %2 bytes differ")
                                   .arg(result.comparison->differingBytes)
                                   .arg(result.comparison->bytesCompared)};
    return ExitCode::Differences;
}

} // namespace

ExitCode verifyCommand(const Invocation &invocation)
{
    return runOnSession(invocation, verifyFile);
}
