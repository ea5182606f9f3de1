/*
 * Starts child processes, measures CPU time and medians, and times the block phase of a bank
 * write. The timing arrives from two sides that meet in shared fields: a signal from the link
 * stores the moment of an acknowledgement in ackHandled, and the next progress text takes it out
 * again and adds the gap to a running sum. watch must therefore be called on the link before a
 * write, or no turnaround is counted.
 */
#include "bench_support.h"

#include "emulated_link.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace bench {

int spawnQuietly(const QStringList &arguments, bool keepErrors)
{
    std::vector<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    // bytes is complete before any pointer into it is taken, and it outlives the spawn.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keepErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so arguments[0] must be a path; it returns an error number
    // and leaves errno alone.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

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
    // An even count gives the upper of the two middle values; values must not be empty.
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
    // With no turnaround noted the divisor is 1 and the result 0.
    return std::chrono::duration<double, std::micro>(turnaround).count() / std::max(1, turnarounds);
}

} // namespace bench
