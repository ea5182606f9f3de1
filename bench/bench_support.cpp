#include "bench_support.h"

#include "emulated_link.h"

#include <sys/resource.h>

#include <algorithm>

namespace bench {

double cpuSecondsOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString writeImageFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("image.rom");
    writeFile(path, patternImage(11));
    return path;
}

Mark Mark::now()
{
    return {Clock::now(), cpuSecondsOf(RUSAGE_THREAD)};
}

bool TimedDialogs::askYesNo(const QString &text, const QString &title)
{
    answered = Mark::now();
    return ScriptedDialogs::askYesNo(text, title);
}

void BlockTiming::noteText(Field field, const QString &text)
{
    if (field == Field::Bconsola2 && text.startsWith("Write 16384 bytes")) {
        blocksDone = Mark::now();
        ackHandled.reset(); // the last block has no next one
    }
    if (field == Field::Bconsola && ackHandled && text.contains("  ")) {
        turnaround += Clock::now() - *ackHandled;
        ++turnarounds;
        ackHandled.reset();
    }
}

void BlockTiming::watch(Grabador &link)
{
    QObject::connect(&link, &Grabador::blockAcknowledged, &link,
                     [this] { ackHandled = Clock::now(); });
}

double BlockTiming::turnaroundUs() const
{
    return std::chrono::duration<double, std::micro>(turnaround).count() / std::max(1, turnarounds);
}

} // namespace bench
