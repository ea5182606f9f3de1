// grabador-cli writing and verifying a whole chip on 1, 4 and 8 programmers at once, each an
// emulator paced at 115200 baud in a process of its own, as separate adapters would be. The
// time and the host's CPU (grabador-cli and its children) for several, against one.
// Run: ./setup.sh bench, or build/bench/grabador-fleet-bench [counts...]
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

#include <csignal>
#include <cstdio>
#include <vector>

extern char **environ;

namespace {

constexpr std::chrono::seconds startLimit{10};

pid_t spawn(const QStringList &arguments)
{
    std::vector<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The emulators' device lines and the command's output are not the figures.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

double cpuSeconds(const rusage &usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figure
{
    int programmers = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    int exitCode = -1;
    int chipsRight = 0;
};

// With inChild, even a single programmer goes through a child process, as --log and --repeat
// take it: the cost of the process apart from the cost of several.
Figure measure(int programmers, bool inChild, const QTemporaryDir &dir, const QString &image)
{
    Figure figure;
    figure.programmers = programmers;
    std::vector<pid_t> emulators;
    QStringList ports;
    QStringList saved;
    for (int n = 0; n < programmers; ++n) {
        const QString link =
            dir.filePath(QStringLiteral("programmer%1-%2").arg(programmers).arg(n));
        saved.append(link + QStringLiteral(".saved"));
        emulators.push_back(spawn({QStringLiteral(GRABADOR_EMULATOR), "--paced", "--id-delay", "10",
                                   "--link", link, "--save", saved.last()}));
        ports << "--port" << link;
    }
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < programmers; ++n) {
        const QString link = ports[2 * n + 1];
        while (!QFileInfo(link).exists() && clock.elapsed() < startLimit.count() * 1000)
            QThread::msleep(5);
    }

    clock.restart();
    QStringList arguments{QStringLiteral(GRABADOR_CLI)};
    arguments << ports << "--quiet";
    // A log makes even one programmer a run of its own, in a child.
    if (inChild)
        arguments << "--log" << dir.filePath(QStringLiteral("bench-%1.csv").arg(programmers));
    arguments << "write"
              << "--yes" << image;
    const pid_t cli = spawn(arguments);
    int status = 0;
    rusage usage{};
    if (cli > 0 && ::wait4(cli, &status, 0, &usage) == cli) {
        figure.seconds = clock.nsecsElapsed() / 1e9;
        figure.cpuSeconds = cpuSeconds(usage);
        figure.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    for (const pid_t emulator : emulators) {
        ::kill(emulator, SIGTERM);
        ::waitpid(emulator, nullptr, 0);
    }
    QFile written(image);
    const QByteArray expected =
        written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    for (const QString &path : saved)
        if (readFile(path) == expected)
            ++figure.chipsRight;
    return figure;
}

} // namespace

int main(int argc, char **argv)
{
    // One programmer in this process, one in a child, then several.
    QList<std::pair<int, bool>> runs{{1, false}, {1, true}, {4, true}, {8, true}};
    if (argc > 1) {
        runs = {{1, false}};
        for (int i = 1; i < argc; ++i)
            runs.append({QByteArray(argv[i]).toInt(), true});
    }
    const QTemporaryDir dir;
    const QString image = dir.filePath("chip.bin");
    const std::vector<std::uint8_t> chip = sampleChip(41);
    writeFile(image, QByteArray(reinterpret_cast<const char *>(chip.data()),
                                static_cast<qsizetype>(chip.size())));

    std::printf("grabador-cli write (erase, 16 banks, read-back and compare) of a whole chip, "
                "emulators paced at 115200 baud\n");
    std::printf("%-12s %-9s %9s %8s %12s %10s %6s %s\n", "programmers", "processes", "seconds",
                "x one", "CPU seconds", "CPU x one", "exit", "chips right");
    std::vector<Figure> figures;
    bool allRight = true;
    for (const auto &[count, inChild] : runs) {
        const Figure figure = measure(count, inChild, dir, image);
        const Figure &one = figures.empty() ? figure : figures.front();
        const QByteArray processes =
            inChild ? QStringLiteral("1 + %1").arg(count).toLatin1() : QByteArray("1");
        std::printf("%-12d %-9s %9.2f %8.3f %12.2f %10.2f %6d %d of %d\n", count,
                    processes.constData(), figure.seconds, figure.seconds / one.seconds,
                    figure.cpuSeconds, figure.cpuSeconds / one.cpuSeconds, figure.exitCode,
                    figure.chipsRight, count);
        std::fflush(stdout);
        allRight = allRight && figure.exitCode == 0 && figure.chipsRight == count;
        figures.push_back(figure);
    }
    const Figure &one = figures.front();
    const Figure &most = figures.back();
    std::printf("%d programmers: %.3f x the time of one (target <= 1.05), %.2f x its CPU "
                "(target <= %d)\n",
                most.programmers, most.seconds / one.seconds, most.cpuSeconds / one.cpuSeconds,
                most.programmers);
    return allRight ? 0 : 1;
}
