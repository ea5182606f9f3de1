// grabador-cli writing and verifying a whole chip on 1, 4, 8 and 16 programmers at once, each an
// emulator paced at 115200 baud in a process of its own, as separate adapters would be, for
// several rounds. Per count: the time against one programmer's in the same round, the host's
// CPU (grabador-cli and its children) per programmer against one's, and the emulators' own CPU.
// Run: ./setup.sh bench, or build/bench/grabador-fleet-bench [--rounds N] [counts...]
#include "bench_support.h"
#include "emulated_link.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// One limit shared by all the emulators of a count, not one each: the clock it is checked against
// is not restarted between links.
constexpr std::chrono::seconds startLimit{10};
constexpr int defaultRounds = 5;
// The two targets are ratios to the single programmer of the same round. They are reported in the
// closing line and do not affect the exit code.
constexpr double timeTarget = 1.05;
constexpr double cpuTarget = 1.10;
// 262144 bytes in blocks of 32 make 8192 blocks a chip. The scheduler wait is divided by this, so
// 0.8192 s of waiting per programmer prints as 100 us a block.
constexpr int blocksPerChip = 262144 / 32;

// The pid belongs to the caller, which has to reap it with wait4; that call is also where its CPU
// time comes from.
pid_t spawn(const QStringList &arguments)
{
    // The emulators' device lines and the command's output are not the figures.
    return bench::spawnQuietly(arguments, true);
}

// User and system time added together: 1 s 250000 us of user time and 0 s 500000 us of system time
// give 1.75.
double cpuSeconds(const rusage &usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's rounds in their order. The vector must not be
// empty; main guarantees this by running at least one round. An even count gives the mean of the
// middle two: 1.0, 1.1, 1.3, 1.6 gives 1.2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The scheduler's account of a process, all its threads: time on a CPU, and time waiting for
// one while runnable.
struct SchedulerTime
{
    double runSeconds = 0;
    double waitSeconds = 0;
};

// Sums the threads that exist at the moment of the call. A process that is gone has no task
// directory, so it comes back as zeros rather than as an error.
SchedulerTime schedulerTimeOf(pid_t pid)
{
    SchedulerTime time;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The first two numbers in schedstat are nanoseconds on a CPU and nanoseconds waiting on a
        // run queue. A thread that ends between the listing and this read fails the extraction and
        // is left out.
        std::ifstream in((tasks + '/' + task + QStringLiteral("/schedstat")).toStdString());
        double run = 0, wait = 0;
        if (in >> run >> wait) {
            time.runSeconds += run / 1e9;
            time.waitSeconds += wait / 1e9;
        }
    }
    return time;
}

// Direct children only, and only those created by the process's main thread, since the kernel
// keeps this list per thread. The list is empty when the process is gone or the kernel does not
// provide the file.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    std::ifstream in(QStringLiteral("/proc/%1/task/%1/children").arg(pid).toStdString());
    pid_t child = 0;
    while (in >> child)
        children.append(child);
    return children;
}

// The last account seen of every process watched, sampled until stopped: a process that ends
// loses only its last interval.
class SchedulerSampler
{
public:
    // The thread starts inside the initialiser list and uses m_stop and m_last at once. Whatever
    // the callback refers to has to stay alive and unchanged until stop() returns, because it is
    // called from that thread.
    explicit SchedulerSampler(std::function<QList<pid_t>()> watched)
        : m_thread([this, watched = std::move(watched)] {
              while (!m_stop) {
                  for (const pid_t pid : watched()) {
                      // An ended process reads as zero, and storing that would wipe out its last
                      // good sample, so only accounts with some run time are kept.
                      const SchedulerTime time = schedulerTimeOf(pid);
                      if (time.runSeconds > 0)
                          m_last[pid] = time;
                  }
                  std::this_thread::sleep_for(interval);
              }
          })
    {
    }
    // Must be called exactly once before the sampler is destroyed, as destroying a joinable
    // std::thread terminates the program. The join can take a full interval, and only after it may
    // m_last be read without a lock.
    std::map<pid_t, SchedulerTime> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_last;
    }

private:
    static constexpr std::chrono::milliseconds interval{100};
    std::atomic<bool> m_stop = false;
    std::map<pid_t, SchedulerTime> m_last;
    // Has to stay the last member: members are initialised in the order they are declared, and the
    // thread needs the flag and the map already constructed.
    std::thread m_thread;
};

struct Figure
{
    int programmers = 0;
    // Wall time from just before grabador-cli is spawned until it is reaped; the emulators'
    // start-up is not in it.
    double seconds = 0;
    double cpuSeconds = 0;         // grabador-cli and its children
    double emulatorCpuSeconds = 0; // all the emulators together
    double emulatorSeconds = 0;    // how long the emulators ran, each
    // Stays -1 when grabador-cli could not be started or waited for, or was ended by a signal, so
    // such a run cannot pass for a success.
    int exitCode = -1;
    // Emulators whose saved chip equals the image byte for byte; a good run has as many as
    // programmers.
    int chipsRight = 0;
    // From the scheduler: the host's processes (grabador-cli and its children) and the
    // emulators, all together.
    SchedulerTime host;
    SchedulerTime emulators;
};

// One programmer runs as a user runs it, in one process; several run one child each.
Figure measure(int programmers, const QTemporaryDir &dir, const QString &image)
{
    // The order below matters: start the emulators, wait for their links, time grabador-cli, stop
    // the sampler, end and reap the emulators, and only then compare the chips they saved.
    Figure figure;
    figure.programmers = programmers;
    std::vector<pid_t> emulators;
    QStringList ports;
    QStringList saved;
    QElapsedTimer emulatorClock;
    emulatorClock.start();
    for (int n = 0; n < programmers; ++n) {
        const QString link =
            dir.filePath(QStringLiteral("programmer%1-%2").arg(programmers).arg(n));
        saved.append(link + QStringLiteral(".saved"));
        // Names repeat from round to round in the same directory. Without the removal, a chip
        // saved in an earlier round could be counted as right for this one.
        QFile::remove(saved.last());
        emulators.push_back(spawn({QStringLiteral(GRABADOR_EMULATOR), "--paced", "--id-delay", "10",
                                   "--link", link, "--save", saved.last()}));
        ports << "--port" << link;
    }
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < programmers; ++n) {
        // The list alternates "--port" and a link, so link n is at 2n + 1: the fourth programmer's
        // is at index 7.
        const QString link = ports[2 * n + 1];
        while (!QFileInfo(link).exists() && clock.elapsed() < startLimit.count() * 1000)
            QThread::msleep(5);
    }

    // Restarted so that waiting for the links does not count as writing time.
    clock.restart();
    QStringList arguments{QStringLiteral(GRABADOR_CLI)};
    arguments << ports << "--quiet"
              << "write"
              << "--yes" << image;
    const pid_t cli = spawn(arguments);
    // The children are looked up again at each sample, since grabador-cli starts them while it
    // runs. The emulators are captured by reference, so the vector must not change before
    // sampler.stop().
    SchedulerSampler sampler([cli, &emulators] {
        QList<pid_t> watched = childrenOf(cli);
        watched.append(cli);
        watched.append(QList<pid_t>(emulators.begin(), emulators.end()));
        return watched;
    });
    int status = 0;
    rusage usage{};
    // The check on cli matters because wait4 with -1 would reap any child, an emulator included.
    // The usage returned covers grabador-cli and the children it has itself waited for.
    if (cli > 0 && ::wait4(cli, &status, 0, &usage) == cli) {
        // Read before the sampler is stopped, whose join could add up to an interval.
        figure.seconds = clock.nsecsElapsed() / 1e9;
        figure.cpuSeconds = cpuSeconds(usage);
        figure.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Stopped while the emulators are still running and not yet reaped, so their pids still name
    // the same processes when last sampled.
    const std::map<pid_t, SchedulerTime> scheduled = sampler.stop();
    for (const auto &[pid, time] : scheduled) {
        // Any sampled pid that is not an emulator's is grabador-cli or one of its children, and
        // counts as the host.
        const bool emulator = std::find(emulators.begin(), emulators.end(), pid) != emulators.end();
        SchedulerTime &sum = emulator ? figure.emulators : figure.host;
        sum.runSeconds += time.runSeconds;
        sum.waitSeconds += time.waitSeconds;
    }
    // All are signalled before any is waited for, so they shut down side by side and not one after
    // another.
    for (const pid_t emulator : emulators)
        ::kill(emulator, SIGTERM);
    for (const pid_t emulator : emulators) {
        rusage emulatorUsage{};
        // A process's final CPU time is handed over when it is reaped, so this sum covers the
        // emulators' whole lives, beyond the last sample.
        if (::wait4(emulator, nullptr, 0, &emulatorUsage) == emulator)
            figure.emulatorCpuSeconds += cpuSeconds(emulatorUsage);
    }
    // One figure for all of them, from before the first was started until the last was reaped. It
    // is the divisor for the emulators' CPU share.
    figure.emulatorSeconds = emulatorClock.nsecsElapsed() / 1e9;
    QFile written(image);
    const QByteArray expected =
        written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    for (const QString &path : saved)
        if (readFile(path) == expected)
            ++figure.chipsRight;
    return figure;
}

// The one-minute average, taken before each run to show how busy the machine already was; -1 when
// the system gives none.
double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = defaultRounds;
    QList<int> counts;
    // Counts of 1 or less and words that are not numbers are dropped, as toInt gives 0 for the
    // latter. A round count below 1 becomes 1, which keeps the medians from getting an empty
    // vector.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
        else if (arg.toInt() > 1)
            counts.append(arg.toInt());
    }
    if (counts.isEmpty())
        counts = {4, 8, 16};
    // One programmer always goes first, because each ratio in a round divides by its figures.
    counts.prepend(1);

    const QTemporaryDir dir;
    const QString image = dir.filePath("chip.bin");
    const std::vector<std::uint8_t> chip = sampleChip(41);
    writeFile(image, QByteArray(reinterpret_cast<const char *>(chip.data()),
                                static_cast<qsizetype>(chip.size())));

    std::printf("grabador-cli write (erase, 16 banks, read-back and compare) of a whole chip, "
                "emulators paced at 115200 baud, %d rounds; %ld CPUs online\n",
                rounds, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-6s %-12s %-5s %9s %8s %12s %16s %22s %18s %6s %s\n", "round", "programmers",
                "load", "seconds", "x one", "CPU seconds", "CPU each x one", "emulator CPU each",
                "CPU wait us/block", "exit", "chips right");
    // Per count, over the rounds: time x one, CPU per programmer x one, emulator CPU share.
    std::map<int, std::vector<double>> times, cpus, emulatorShares, waits;
    // Once false it stays false: a single failed run or wrong chip in any round makes the exit
    // code 1.
    bool allRight = true;
    for (int round = 1; round <= rounds; ++round) {
        // Measured anew each round, so a change in the machine's speed between rounds weighs on
        // both sides of the ratio.
        Figure one;
        for (const int count : counts) {
            const double load = loadAverage();
            const Figure figure = measure(count, dir, image);
            if (count == 1)
                one = figure;
            const double timeRatio = figure.seconds / one.seconds;
            // CPU per programmer against the single one: 4 programmers using 2.4 s in all, against
            // 0.5 s for one, give 0.6 / 0.5 = 1.2.
            const double cpuRatio = figure.cpuSeconds / count / one.cpuSeconds;
            const double emulatorEach = figure.emulatorCpuSeconds / count;
            // The fraction of one CPU that each emulator kept busy: 0.3 s over a 10 s run prints
            // as 3 %.
            const double emulatorShare = emulatorEach / figure.emulatorSeconds;
            // Waiting for a CPU while runnable, per programmer and block, host and emulator.
            const double waitUs = (figure.host.waitSeconds + figure.emulators.waitSeconds) / count /
                                  blocksPerChip * 1e6;
            std::printf("%-6d %-12d %-5.1f %9.2f %8.3f %12.2f %16.3f %10.2f s %6.2f %% %18.1f %6d "
                        "%d of %d\n",
                        round, count, load, figure.seconds, timeRatio, figure.cpuSeconds, cpuRatio,
                        emulatorEach, emulatorShare * 100, waitUs, figure.exitCode,
                        figure.chipsRight, count);
            // Shows each row as soon as it is measured, even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
            allRight = allRight && figure.exitCode == 0 && figure.chipsRight == count;
            times[count].push_back(timeRatio);
            cpus[count].push_back(cpuRatio);
            emulatorShares[count].push_back(emulatorShare);
            waits[count].push_back(waitUs);
        }
    }

    std::printf("\nover %d rounds, against one programmer in the same round:\n", rounds);
    std::printf("%-12s %18s %18s %24s %24s %28s %28s\n", "programmers", "time x one median",
                "time x one worst", "CPU each x one median", "CPU each x one worst",
                "emulator CPU each, median", "CPU wait us/block, median");
    for (const int count : counts) {
        std::printf("%-12d %18.3f %18.3f %24.3f %24.3f %26.2f %% %28.1f\n", count,
                    median(times[count]),
                    *std::max_element(times[count].begin(), times[count].end()),
                    median(cpus[count]), *std::max_element(cpus[count].begin(), cpus[count].end()),
                    median(emulatorShares[count]) * 100, median(waits[count]));
    }
    // The closing line is about the last count in the list, in the order given on the command
    // line.
    const int most = counts.back();
    const auto &mostTimes = times[most];
    const auto &mostCpus = cpus[most];
    // A round exactly on the target counts as met.
    const auto roundsMet = [](const std::vector<double> &values, double target) {
        return std::count_if(values.begin(), values.end(), [&](double v) { return v <= target; });
    };
    std::printf("%d programmers: time %.3f x one at worst, within %.2f in %ld of %d rounds; CPU "
                "per programmer %.3f x one at worst, within %.2f in %ld of %d rounds\n",
                most, *std::max_element(mostTimes.begin(), mostTimes.end()), timeTarget,
                roundsMet(mostTimes, timeTarget), rounds,
                *std::max_element(mostCpus.begin(), mostCpus.end()), cpuTarget,
                roundsMet(mostCpus, cpuTarget), rounds);
    return allRight ? 0 : 1;
}
