/*
 * Reads a range of the chip and tells whether every byte in it is 0xFF. runOnSession opens the
 * way: it calls checkBlank, which fills a BlankResult step by step, then prints that result once,
 * as JSON fields and as text. A failure to open or read returns early with the later parts unset,
 * and the printing functions go by what is set. A range that is not blank is a completed check
 * with its own exit code.
 */
#include "command_result.h"
#include "command_table.h"
#include "english_texts.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "session.h"

namespace {

// check and map are set together, after a successful read; printResultText relies on this when it
// uses the map after testing only check.
struct BlankResult : CommandResult
{
    ChipRange range;
    std::optional<BlankReport> check; // once the range is read
    std::optional<ChipMap> map;
};

// end() is one past the range, so the last address is end() - 1: 16384 bytes from 16384 run to
// 32767.
QString spanOf(const ChipRange &range)
{
    return QStringLiteral("from %1 to %2")
        .arg(chipAddress(range.base), chipAddress(range.end() - 1));
}

// Needs check to be set and at least one byte that is not 0xFF. The same wording serves the text
// output and the error message in the JSON.
QString notBlankText(const BlankResult &result)
{
    return QStringLiteral("not blank: %1 of %2 bytes %3 are not 0xFF, the first at %4")
        .arg(result.check->nonBlankBytes)
        .arg(result.check->bytesChecked)
        .arg(spanOf(result.range), chipAddress(result.check->firstNonBlank));
}

// printResult finds this overload and printResultText through the type of the result, so both have
// to stay in BlankResult's namespace.
QJsonObject resultJson(const Invocation &invocation, const BlankResult &result)
{
    QJsonObject object = commonJson(result);
    object.insert(QStringLiteral("range"), jsonOf(result.range));
    if (result.check)
        object.insert(QStringLiteral("blankCheck"), jsonOf(*result.check));
    if (result.map && invocation.map)
        object.insert(QStringLiteral("map"), jsonOf(*result.map));
    return object;
}

void printResultText(const Invocation &invocation, const BlankResult &result)
{
    if (!result.check)
        return;
    if (result.check->blank())
        out() << QStringLiteral("blank: all %1 bytes %2 are 0xFF\n")
                     .arg(result.check->bytesChecked)
                     .arg(spanOf(result.range));
    else
        out() << notBlankText(result) << '\n';
    // Puts the verdict out before the map is drawn.
    out().flush();
    drawMap(invocation, *result.map);
}

ExitCode checkBlank(const Invocation &invocation, Session &session, BlankResult &result)
{
    // Stored before the session is opened, so the JSON names the range even when opening fails.
    result.range = invocation.range.range;
    if (const ExitCode opened = session.open(); opened != ExitCode::Success)
        return opened;
    const ChipResult read = session.readRange(result.range);
    // Kept before the error check, so a failed read still reports its banks.
    result.banksRead = read.banksRead;
    if (!read.ok())
        return exitCodeFor(read.error);
    result.check = blankCheck(result.range.base, read.image);
    result.map = ChipMap::of(result.range.base, read.image);
    if (result.check->blank())
        return ExitCode::Success;
    result.error = ResultError{QLatin1String(errorKind::differences), notBlankText(result)};
    return ExitCode::Differences;
}

} // namespace

ExitCode blankCommand(const Invocation &invocation)
{
    return runOnSession(invocation, checkBlank);
}
