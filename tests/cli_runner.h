#pragma once

#include "exit_code.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The code grabador-cli exits with, as the shell sees it.
constexpr int exitCodeOf(ExitCode code)
{
    return static_cast<int>(code);
}
// The code of a command ended by a stop signal: 128 + the signal.
constexpr int exitCodeOnSignal(int signal)
{
    return exitCodeOf(ExitCode::Interrupted) + signal;
}

// The built grabador-cli, for a test that starts it in a way of its own (on a terminal).
QString cliProgram();
// Starts the process's program with SIGINT, SIGTERM and SIGHUP at their default, whatever the
// suite was started ignoring (a shell's background job ignores SIGINT): grabador-cli keeps a
// signal ignored from its start ignored, and the tests' signals must reach it.
void giveDefaultStopSignals(QProcess &process);

// How grabador-cli is started.
struct CliSetup
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory; // empty: this process's
    // Standard input: the null device unless a file is named or the test types it.
    QString standardInput;
    bool typedInput = false;
    QStringList prefix; // a program grabador-cli runs under, with its arguments (setpriv ...)
    std::chrono::milliseconds limit = std::chrono::seconds(60);
};

// The built grabador-cli running in a process of its own, its output gathered as it comes.
// Killed, if it still runs, when this goes.
class CliProcess
{
public:
    CliProcess(const CliSetup &setup, const QStringList &arguments);
    ~CliProcess();
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    bool started() const { return m_started; }
    // Polls until condition holds or the program has ended; true when it held.
    bool waitUntil(const std::function<bool()> &condition);
    bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit);
    // The exit code once it has ended; -1 when it did not end within the setup's limit (it is
    // killed then) or crashed. during is called between polls while it runs.
    int finish(const std::function<void()> &during = {});
    void type(const QByteArray &text) { m_process.write(text); }
    void signal(int number);
    qint64 pid() const { return m_process.processId(); }

    QByteArray outBytes;
    QByteArray errBytes;
    QString out; // the same as text
    QString err;
    qint64 elapsedMs = 0;

private:
    void gather();

    QProcess m_process;
    QElapsedTimer m_clock;
    std::chrono::milliseconds m_limit;
    bool m_started = false;
};

// What a run of grabador-cli to its end gave.
struct CliRun
{
    int exitCode = -1; // -1: it crashed, or did not end in time
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;

    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// Waits up to 30 s for process, started on the terminal whose master side is master (open
// without blocking), to end, gathering into shown all it writes there; between is called
// between polls. Returns whether it ended.
bool finishOnTerminal(QProcess &process, int master, QByteArray &shown,
                      const std::function<void()> &between = {});

// Runs grabador-cli to its end; during is called with its process id between polls.
CliRun runCli(const CliSetup &setup, const QStringList &arguments,
              const std::function<void(qint64 pid)> &during = {});
