#pragma once

#include "chip_map.h"
#include "chip_operations.h"
#include "chip_range.h"
#include "exit_code.h"
#include "range_work.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a failure was, for scripts: "usage", "bad-file", "refused", "file-error",
// "differences", "changed-outside-range", "interrupted" (by a signal), and from the link
// "wrong-echo", "bank-too-long", "not-found", "link-lost", "unplugged", "unanswered",
// "timed-out" (and "closed", "bad-address", "bad-image", which the command line never meets).
namespace errorKind {
inline constexpr auto usage = "usage";
inline constexpr auto badFile = "bad-file";
inline constexpr auto refused = "refused";
inline constexpr auto notFound = "not-found";
inline constexpr auto linkLost = "link-lost";
inline constexpr auto differences = "differences";
// A write's read-back found bytes outside its range changed.
inline constexpr auto changedOutsideRange = "changed-outside-range";
inline constexpr auto fileError = "file-error";
inline constexpr auto interrupted = "interrupted";
QString of(ChipError error);
} // namespace errorKind

// The one JSON object --json prints on standard output instead of the text: filled in as the
// command goes, printed once when it ends.
class JsonOutput
{
public:
    bool enabled() const { return m_enabled; }
    void enable() { m_enabled = true; }

    void set(const QString &key, const QJsonValue &value) { m_object.insert(key, value); }
    // Every field of a command's result.
    void merge(const QJsonObject &fields);
    // Every message shown on standard error goes into "messages" as well.
    void addMessage(const QString &text);
    // The first failure is the error; later ones are only messages.
    void setError(const QString &kind, const QString &message);
    // The object, with the command and the exit code, on standard output; nothing unless
    // enabled. A failure not otherwise told takes its kind from the exit code.
    void print(const QString &command, int exitCode);
    // The object print prints, whether enabled or not.
    QJsonObject object(const QString &command, int exitCode) const;

private:
    bool m_enabled = false;
    QJsonObject m_object;
    QStringList m_messages;
    QString m_errorKind;
    QString m_errorMessage;
};

JsonOutput &json();

QJsonObject jsonOf(const ChipRange &range);
// expectedName: what the "text" of a difference calls the value the byte should be.
QJsonObject jsonOf(const VerifyReport &report,
                   const QString &expectedName = QStringLiteral("file"));
QJsonObject jsonOf(const BlankReport &report);
// Bank numbers, as "banksRead" gives them.
QJsonArray jsonOfBanks(const QList<int> &banks);
// The map --map draws: its range, cell size, one state a cell ("erased", "data", "differs",
// "not-compared") and the count of each.
QJsonObject jsonOf(const ChipMap &map);
// The map again from that object (a child's, in a run on several programmers); nothing when
// it is not one.
std::optional<ChipMap> chipMapFromJson(const QJsonObject &object);
