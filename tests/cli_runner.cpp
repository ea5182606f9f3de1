/*
 * Starts the command-line program as a child process, collects its output and applies a time
 * limit. Constructing a CliProcess launches it; waitUntil and finish then poll in short steps and
 * pass new output through gather into the buffers the caller reads. runCli wraps one whole run,
 * while finishOnTerminal polls a process whose output arrives through a terminal descriptor.
 */
#include "cli_runner.h"

#include <QDebug>

#include <algorithm>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

// The time one poll waits for the program's output or its end.
constexpr int pollMs = 5;

} // namespace

QString cliProgram()
{
    return QStringLiteral(GRABADOR_CLI);
}

void giveDefaultStopSignals(QProcess &process)
{
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so a
    // test run started with SIGINT ignored would otherwise pass that on to the program.
    process.setChildProcessModifier([] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, SIG_DFL);
    });
}

CliProcess::CliProcess(const CliSetup &setup, const QStringList &arguments) : m_limit(setup.limit)
{
    m_process.setProcessEnvironment(setup.environment);
    if (!setup.workingDirectory.isEmpty())
        m_process.setWorkingDirectory(setup.workingDirectory);
    if (!setup.standardInput.isEmpty())
        m_process.setStandardInputFile(setup.standardInput);
    else if (!setup.typedInput)
        m_process.setStandardInputFile(QProcess::nullDevice());
    giveDefaultStopSignals(m_process);
    QStringList command = setup.prefix;
    command << cliProgram() << arguments;
    m_clock.start();
    // With a prefix, its first word is the program run. takeFirst shortens the same list that the
    // second parameter refers to, so that word is not repeated among the arguments.
    m_process.start(command.takeFirst(), command);
    m_started = m_process.waitForStarted();
    if (!m_started)
        qWarning() << "cannot start" << cliProgram() << m_process.errorString();
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool CliProcess::waitUntil(const std::function<bool()> &condition)
{
    return waitUntil(condition, m_limit);
}

bool CliProcess::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (m_process.state() == QProcess::NotRunning || clock.elapsed() > limit.count())
            return condition();
        m_process.waitForReadyRead(pollMs);
        gather();
    }
    return true;
}

int CliProcess::finish(const std::function<void()> &during)
{
    if (!m_started)
        return -1;
    while (!m_process.waitForFinished(pollMs)) {
        // waitForFinished also returns false for a process that has already ended, for instance
        // during waitUntil; without this check the loop would run on to the limit.
        if (m_process.state() == QProcess::NotRunning)
            break;
        gather();
        if (during)
            during();
        // m_clock started with the process, so time spent in waitUntil counts towards this limit
        // too.
        if (m_clock.elapsed() > m_limit.count()) {
            qWarning() << "grabador-cli" << m_process.arguments() << "did not end";
            m_process.kill();
            m_process.waitForFinished();
            gather();
            return -1;
        }
    }
    elapsedMs = m_clock.elapsed();
    gather();
    // An end by a signal has no exit code and gives -1, as do a failed start and a timeout.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void CliProcess::signal(int number)
{
    ::kill(static_cast<pid_t>(m_process.processId()), number);
}

void CliProcess::gather()
{
    const QByteArray newOut = m_process.readAllStandardOutput();
    const QByteArray newErr = m_process.readAllStandardError();
    // Decoded whole, so a character split between two reads comes out right.
    if (!newOut.isEmpty()) {
        outBytes += newOut;
        out = QString::fromUtf8(outBytes);
    }
    if (!newErr.isEmpty()) {
        errBytes += newErr;
        err = QString::fromUtf8(errBytes);
    }
}

CliRun runCli(const CliSetup &setup, const QStringList &arguments,
              const std::function<void(qint64 pid)> &during)
{
    CliProcess process(setup, arguments);
    if (!process.started())
        return {};
    // Taken before finish, because QProcess reports 0 once the process has ended.
    const qint64 pid = process.pid();
    CliRun run;
    run.exitCode = process.finish([&] {
        if (during)
            during(pid);
    });
    run.out = process.outBytes;
    run.err = process.errBytes;
    run.elapsedMs = process.elapsedMs;
    return run;
}

bool finishOnTerminal(QProcess &process, int master, QByteArray &shown,
                      const std::function<void()> &between)
{
    const auto readTerminal = [&] {
        char buffer[4096];
        ssize_t n = 0;
        // Needs master to be non-blocking: a blocking descriptor would hold the loop here once the
        // waiting output is read.
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, n);
    };
    constexpr qint64 limitMs = 30000;
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(5) && clock.elapsed() < limitMs) {
        readTerminal();
        if (between)
            between();
    }
    // Picks up what the program wrote between the last poll and its end.
    readTerminal();
    return process.state() == QProcess::NotRunning;
}
