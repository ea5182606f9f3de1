#pragma once

#include "grabador.h"
#include "operator_fields.h"
#include "stand_ins.h"

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <vector>

// What the benchmarks share: the line's pace, how CPU time and repeated runs are summed up, and
// the timing of a bank write's blocks.
namespace bench {

using Clock = std::chrono::steady_clock;

// 115200 baud with 10 bits a byte.
inline constexpr double lineBytesPerSecond = 11520.0;
// A bank read (16384 bytes in) and a bank write (512 × 35 bytes out, 512 × 3 back) at that pace.
inline constexpr double readLimitMs = 16384 / lineBytesPerSecond * 1000;           // 1422 ms
inline constexpr double writeLimitMs = 512 * (35 + 3) / lineBytesPerSecond * 1000; // 1689 ms

// Starts a program (arguments[0]) with this environment, its standard input and output on
// /dev/null (what it prints is not the figures), and its errors too unless keepErrors.
// Returns its pid, or -1.
int spawnQuietly(const QStringList &arguments, bool keepErrors);

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_THREAD.
double cpuSecondsOf(int who);
double median(std::vector<double> values);

// The bank image every benchmark writes, as a file in dir.
QString writeImageFile(const QTemporaryDir &dir);

// A moment, with the CPU the calling thread had used by then.
struct Mark
{
    Clock::time_point when;
    double cpu = 0;
    static Mark now();
};

// Notes when the operator said Yes, so the block phase is timed apart from the selection and
// the read-back.
class TimedDialogs : public ScriptedDialogs
{
public:
    bool askYesNo(const QString &text, const QString &title) override;
    Mark answered;
};

// The end of the blocks and the host's share of each block: from the acknowledgement handled
// to the next block queued, which is when the write shows its progress.
struct BlockTiming
{
    // Every text the write sets goes here.
    void noteText(Field field, const QString &text);
    // Notes when the dispatcher takes each acknowledgement.
    void watch(Grabador &link);
    double turnaroundUs() const;

    Mark blocksDone;
    std::optional<Clock::time_point> ackHandled;
    Clock::duration turnaround{};
    int turnarounds = 0;
};

// Operator fields, in memory or a window, whose every text and counter also goes to the
// block timing.
template <class Fields> class Timed : public Fields
{
public:
    using Fields::Fields;
    void setText(Field field, const QString &text) override
    {
        Fields::setText(field, text);
        timing.noteText(field, text);
    }
    void setCounter(Field field, const QString &text) override
    {
        Fields::setCounter(field, text);
        timing.noteText(field, text);
    }
    BlockTiming timing;
};
using TimedFields = Timed<MemoryFields>;

} // namespace bench
