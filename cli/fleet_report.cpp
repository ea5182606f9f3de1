/*
 * Turns what a finished round left in each Programmer into a table for people, a JSON object for
 * programs and a row for the production log. All three take the result wording from resultText, so
 * a programmer is described alike in each of them. The functions only read the Programmer records,
 * so they belong after the round has filled in exit codes, checksums and seconds. The JSON and the
 * log row also name the file worked on and give its SHA-256, computed when they are built.
 */
#include "fleet_report.h"

#include "english_texts.h"
#include "output_streams.h"
#include "production_log.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <cstring>

QString signalName(int signal)
{
    // The abbreviation comes without its prefix, "TERM" for 15, and is null for a number the C
    // library has no name for, which then shows as "signal 99".
    const char *name = sigabbrev_np(signal);
    return name ? QStringLiteral("SIG") + QString::fromLatin1(name)
                : QStringLiteral("signal %1").arg(signal);
}

QString resultText(const Programmer &programmer)
{
    // The ending goes first because exitCode starts at 0, which alone would read as "ok" for a
    // child that sent no result.
    if (!programmer.ending.isEmpty())
        return programmer.ending;
    switch (programmer.exitCode) {
    case static_cast<int>(ExitCode::Success):
        return QStringLiteral("ok");
    case static_cast<int>(ExitCode::Differences):
        return QStringLiteral("differs");
    case static_cast<int>(ExitCode::Refused):
        return QStringLiteral("refused");
    case static_cast<int>(ExitCode::NoProgrammer):
        return QStringLiteral("no link");
    case static_cast<int>(ExitCode::TimedOut):
        return QStringLiteral("time-out");
    default:
        break;
    }
    // Strictly greater, as the base itself stands for no signal: with a base of 128, 143 gives
    // signal 15 and "stopped (SIGTERM)", while 128 falls through to "exit 128".
    if (programmer.exitCode > signalExitBase)
        return QStringLiteral("stopped (%1)").arg(signalName(programmer.exitCode - signalExitBase));
    return QStringLiteral("exit %1").arg(programmer.exitCode);
}

// Standard output holds nothing but these lines with --json.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, since a piped standard output is block-buffered and a reader would
    // otherwise wait for the line.
    std::fflush(stdout);
}

namespace {

QString checksumCell(const std::optional<quint8> &checksum)
{
    // Tests presence, not value: a checksum of 0 is still shown.
    return checksum ? checksumText(*checksum) : QStringLiteral("-");
}

// The file a programmer's command worked on: what it read into, or what it was given.
QString fileOf(const Invocation &invocation, const Programmer &programmer)
{
    // The invocation only decides whether there is an output; the name comes from the programmer,
    // where {port} is already filled in.
    return invocation.output.isEmpty() ? invocation.file : programmer.output;
}

} // namespace

void printSummary(const std::vector<Programmer> &programmers, bool counts)
{
    QList<QStringList> rows{{"port", "result", "chip CRC-32", "chip sum", "file sum", "seconds"}};
    if (counts)
        rows.first() << "passed"
                     << "failed";
    for (const Programmer &programmer : programmers) {
        QStringList row{programmer.port,
                        resultText(programmer),
                        programmer.record.chipCrc32 ? crcText(*programmer.record.chipCrc32)
                                                    : QStringLiteral("-"),
                        checksumCell(programmer.record.chipChecksum),
                        checksumCell(programmer.record.fileChecksum),
                        QString::number(programmer.seconds, 'f', 2)};
        if (counts)
            row << QString::number(programmer.passed) << QString::number(programmer.failed);
        rows.append(row);
    }
    // Sized from the header, so no row may have more cells than it; the passed and failed cells
    // are added under the same condition in both.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const QStringList &row : rows) {
        QString line;
        // Each column is as wide as its longest cell plus two spaces: "differs" under "result"
        // gives 7 + 2 = 9. The last cell is not padded, so lines carry no trailing blanks.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out() << line << '\n';
    }
    out().flush();
}

QJsonObject roundJson(const Invocation &invocation, int round,
                      const std::vector<Programmer> &programmers, int exitCode)
{
    QJsonArray results;
    for (const Programmer &programmer : programmers) {
        QJsonObject object;
        object.insert("port", programmer.port);
        object.insert("name", programmer.name);
        object.insert("device", programmer.device.path);
        object.insert("stableName", programmer.device.stableName());
        object.insert("result", resultText(programmer));
        object.insert("exitCode", programmer.exitCode);
        object.insert("seconds", programmer.seconds);
        object.insert("messages", QJsonArray::fromStringList(programmer.messages));
        object.insert("report", programmer.report);
        const QString file = fileOf(invocation, programmer);
        // Without a file both keys are left out, rather than given empty.
        if (!file.isEmpty()) {
            object.insert("file", file);
            object.insert("fileSha256", fileSha256(file));
        }
        if (invocation.repeat) {
            object.insert("passed", programmer.passed);
            object.insert("failed", programmer.failed);
        }
        results.append(object);
    }
    return {{"command", invocation.command},
            {"round", round},
            {"exitCode", exitCode},
            {"programmers", results}};
}

QStringList logRow(const Invocation &invocation, const Programmer &programmer)
{
    const QString file = fileOf(invocation, programmer);
    // The time is that of building the row, in UTC. Missing values stay empty here instead of the
    // table's "-", so that every row keeps the same number of fields.
    return {QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
            programmer.name,
            programmer.device.path,
            programmer.device.stableName(),
            invocation.command,
            file,
            file.isEmpty() ? QString() : fileSha256(file),
            resultText(programmer),
            QString::number(programmer.exitCode),
            programmer.record.chipCrc32 ? crcText(*programmer.record.chipCrc32) : QString(),
            QString::number(programmer.seconds, 'f', 2)};
}
