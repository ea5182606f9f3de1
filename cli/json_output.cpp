/*
 * Gathers what a command reports into one JSON object and turns ranges, verify and blank reports
 * and chip maps into JSON. Callers fill the single object json() returns with fields, messages and
 * at most one error kind; object() then combines these with the command and exit code, and print()
 * writes the outcome to standard output. object() also works on its own, which is how main hands a
 * child's result to its parent. chipMapFromJson() reverses the map conversion, so the two must
 * agree on keys and state names.
 */
#include "json_output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cstdio>

// None gives an empty string, which setError() treats as no kind at all: passing it on leaves the
// place open for a later error.
QString errorKind::of(ChipError error)
{
    switch (error) {
    case ChipError::None:
        return {};
    case ChipError::TimedOut:
        return QStringLiteral("timed-out");
    case ChipError::LinkLost:
        return QLatin1String(linkLost);
    case ChipError::NotFound:
        return QLatin1String(notFound);
    case ChipError::Unplugged:
        return QStringLiteral("unplugged");
    case ChipError::Unanswered:
        return QStringLiteral("unanswered");
    case ChipError::Closed:
        return QStringLiteral("closed");
    case ChipError::Interrupted:
        return QLatin1String(interrupted);
    case ChipError::WrongEcho:
        return QStringLiteral("wrong-echo");
    case ChipError::BankTooLong:
        return QStringLiteral("bank-too-long");
    case ChipError::BadAddress:
        return QStringLiteral("bad-address");
    case ChipError::BadImage:
        return QStringLiteral("bad-image");
    }
    return {};
}

namespace {

QString kindOfExit(int exitCode)
{
    // main reports a stop signal as Interrupted plus the signal number, so SIGTERM (15) gives
    // Interrupted + 15. Such sums match no case below, so the whole upper range is caught before
    // the switch.
    if (exitCode >= static_cast<int>(ExitCode::Interrupted))
        return QLatin1String(errorKind::interrupted);
    switch (static_cast<ExitCode>(exitCode)) {
    case ExitCode::Success:
        return {};
    case ExitCode::Differences:
        return QLatin1String(errorKind::differences);
    case ExitCode::Refused:
        return QLatin1String(errorKind::refused);
    case ExitCode::NoProgrammer:
        return QLatin1String(errorKind::notFound);
    case ExitCode::TimedOut:
        return QStringLiteral("timed-out");
    case ExitCode::Interrupted:
        break;
    }
    return {};
}

} // namespace

void JsonOutput::merge(const QJsonObject &fields)
{
    // insert() replaces the value of a key already present, so the fields merged last win.
    for (auto field = fields.begin(); field != fields.end(); ++field)
        m_object.insert(field.key(), field.value());
}

void JsonOutput::addMessage(const QString &text)
{
    m_messages.append(text);
}

void JsonOutput::setError(const QString &kind, const QString &message)
{
    // The kind alone marks the place as taken; an error with a kind but an empty message still
    // keeps later ones out.
    if (!m_errorKind.isEmpty())
        return;
    m_errorKind = kind;
    m_errorMessage = message;
}

void JsonOutput::print(const QString &command, int exitCode)
{
    if (!m_enabled)
        return;
    const QByteArray text =
        QJsonDocument(object(command, exitCode)).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

QJsonObject JsonOutput::object(const QString &command, int exitCode) const
{
    // Works on a copy, so the stored fields stay as they were and the call can be repeated. The
    // fixed keys go in after the copy and replace fields of the same name given through set() or
    // merge().
    QJsonObject object = m_object;
    object.insert(QStringLiteral("command"), command);
    object.insert(QStringLiteral("exitCode"), exitCode);
    object.insert(QStringLiteral("messages"), QJsonArray::fromStringList(m_messages));
    // Success gives a null error even if setError() was called on the way. Differences is not
    // Success, so it carries an error object too.
    if (exitCode == static_cast<int>(ExitCode::Success)) {
        object.insert(QStringLiteral("error"), QJsonValue::Null);
    } else {
        // Kind and message fall back separately: a kind set without a message still takes the
        // first message shown, and with no messages the text is empty.
        const QString kind = m_errorKind.isEmpty() ? kindOfExit(exitCode) : m_errorKind;
        const QString message = !m_errorMessage.isEmpty() ? m_errorMessage
                                : m_messages.isEmpty()    ? QString()
                                                          : m_messages.first();
        object.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("kind"), kind},
                                                           {QStringLiteral("message"), message}});
    }
    return object;
}

JsonOutput &json()
{
    static JsonOutput output;
    return output;
}

QJsonArray jsonOfBanks(const QList<int> &banks)
{
    QJsonArray array;
    for (const int bank : banks)
        array.append(bank);
    return array;
}

// "last" is inclusive, hence the one taken off end(). The numeric "base" and "length" are what
// chipMapFromJson() reads back.
QJsonObject jsonOf(const ChipRange &range)
{
    return {{QStringLiteral("base"), range.base},
            {QStringLiteral("length"), range.length},
            {QStringLiteral("first"), addressText(range.base)},
            {QStringLiteral("last"), addressText(range.end() - 1)}};
}

QJsonObject jsonOf(const VerifyReport &report, const QString &expectedName)
{
    QJsonArray differences;
    for (const ByteDifference &difference : report.firstDifferences)
        differences.append(QJsonObject{{QStringLiteral("address"), difference.address},
                                       {QStringLiteral("chip"), difference.chip},
                                       {QStringLiteral("file"), difference.file},
                                       {QStringLiteral("text"), difference.text(expectedName)}});
    QJsonArray runs;
    for (const AddressRun &run : report.differingRuns)
        runs.append(QJsonObject{{QStringLiteral("first"), run.first},
                                {QStringLiteral("last"), run.last},
                                {QStringLiteral("bytes"), run.size()},
                                {QStringLiteral("text"), run.text()}});
    // CRCs are widened because a 32-bit value such as 4294967295 does not fit an int.
    // CommandRecord::fromJson() looks up the CRC and checksum keys by these names, so renaming one
    // here would leave its figure out of the summary.
    return {{QStringLiteral("chipCrc32"), static_cast<qint64>(report.chipCrc)},
            {QStringLiteral("fileCrc32"), static_cast<qint64>(report.fileCrc)},
            {QStringLiteral("chipChecksum"), report.chipChecksum},
            {QStringLiteral("fileChecksum"), report.fileChecksum},
            {QStringLiteral("bytesCompared"), report.bytesCompared},
            {QStringLiteral("differingBytes"), report.differingBytes},
            {QStringLiteral("firstDifferences"), differences},
            {QStringLiteral("differingRanges"), runs},
            {QStringLiteral("moreRanges"), report.moreRuns},
            {QStringLiteral("bytesNeedingErase"), report.bytesNeedingErase}};
}

QJsonObject jsonOf(const BlankReport &report)
{
    // A negative firstNonBlank becomes null, which keeps it apart from 0, a real address.
    return {{QStringLiteral("blank"), report.blank()},
            {QStringLiteral("bytesChecked"), report.bytesChecked},
            {QStringLiteral("nonBlankBytes"), report.nonBlankBytes},
            {QStringLiteral("firstNonBlank"), report.firstNonBlank < 0
                                                  ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(report.firstNonBlank)}};
}

namespace {

// Serves both the counts and the lookup from name to state. A state left out here would get no
// count, and chipMapFromJson() would reject any map containing it.
constexpr std::array mapStates{ChipMap::Cell::Erased, ChipMap::Cell::Data, ChipMap::Cell::Differs,
                               ChipMap::Cell::NotCompared};

// The names must stay distinct, since chipMapFromJson() finds a state by comparing against them.
QString jsonNameOf(ChipMap::Cell state)
{
    switch (state) {
    case ChipMap::Cell::Erased:
        return QStringLiteral("erased");
    case ChipMap::Cell::Data:
        return QStringLiteral("data");
    case ChipMap::Cell::Differs:
        return QStringLiteral("differs");
    case ChipMap::Cell::NotCompared:
        break;
    }
    return QStringLiteral("not-compared");
}

} // namespace

QJsonObject jsonOf(const ChipMap &map)
{
    QJsonArray cells;
    for (const ChipMap::Cell state : map.cells())
        cells.append(jsonNameOf(state));
    QJsonObject counts;
    // Without a comparison only "erased" and "data" are counted; the other two keys are then
    // absent, not zero.
    for (const ChipMap::Cell state : mapStates)
        if (map.compares() || state == ChipMap::Cell::Erased || state == ChipMap::Cell::Data)
            counts.insert(jsonNameOf(state), map.count(state));
    QJsonObject object = jsonOf(ChipRange{map.base(), map.length()});
    object.insert(QStringLiteral("cellSize"), map.cellSize());
    object.insert(QStringLiteral("cellsPerRow"), ChipMap::cellsPerRow);
    object.insert(QStringLiteral("compared"), map.compares());
    object.insert(QStringLiteral("cells"), cells);
    object.insert(QStringLiteral("counts"), counts);
    return object;
}

std::optional<ChipMap> chipMapFromJson(const QJsonObject &object)
{
    // A missing or non-numeric value becomes -1, which the range test below rejects.
    const qint64 base = object.value(QStringLiteral("base")).toInteger(-1);
    const qint64 length = object.value(QStringLiteral("length")).toInteger(-1);
    const QJsonArray names = object.value(QStringLiteral("cells")).toArray();
    // The tests run left to right, so length is known to be positive before it is narrowed for
    // cellCount(). A range may end exactly at chipSize: a length of 16 from chipSize - 16 passes,
    // 17 does not.
    if (base < 0 || length <= 0 || base + length > protocol::chipSize ||
        names.size() != ChipMap::cellCount(static_cast<qint32>(length)))
        return std::nullopt;
    QList<ChipMap::Cell> cells;
    cells.reserve(names.size());
    for (const QJsonValue &name : names) {
        // Reverses jsonNameOf() by trying each state. An entry that is not a string reads as empty
        // and matches none, and one unmatched entry rejects the whole map.
        const auto state = std::find_if(mapStates.begin(), mapStates.end(), [&](auto candidate) {
            return jsonNameOf(candidate) == name.toString();
        });
        if (state == mapStates.end())
            return std::nullopt;
        cells.append(*state);
    }
    // A missing "compared" counts as false. The counts, cell size and address texts in the object
    // are not consulted.
    return ChipMap(static_cast<qint32>(base), static_cast<qint32>(length),
                   object.value(QStringLiteral("compared")).toBool(), cells);
}
