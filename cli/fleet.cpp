/*
 * Runs one command on one or more programmers at once by starting this same program as a child
 * process for each and gathering the JSON lines the children report. runOnSeveral() makes its
 * checks before any child starts: the log, the file, the search, the short names, the output paths
 * and the confirmation. A Fleet then runs the rounds over one shared vector of programmers, whose
 * elements hold a child's process, progress and result. Results are printed and logged between
 * rounds. The highest exit code wins, unless a stop signal arrived, which then decides the code.
 */
#include "fleet.h"

#include "command_table.h"
#include "confirmation.h"
#include "english_texts.h"
#include "exit_code.h"
#include "fleet_programmer.h"
#include "fleet_report.h"
#include "grabador.h"
#include "image_input.h"
#include "json_output.h"
#include "map_drawing.h"
#include "output_streams.h"
#include "parent_report.h"
#include "port_map_notes.h"
#include "production_log.h"
#include "programmer_finder.h"
#include "progress_line.h"
#include "serial_devices.h"
#include "session.h"
#include "terminal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// A process ended by a signal exits, as a shell tells it, with 128 + the signal.
constexpr double msPerSecond = 1000.0;
// Stripped from a child's own messages, so that "grabador-cli: no answer" appears as "[ttyUSB0] no
// answer" for a programmer with that short name.
const QString messagePrefix = QStringLiteral("grabador-cli: ");

// Runs rounds of children and owns the live progress block on standard error. Everything happens
// on one thread: process signals, the redraw timer and the stop signal are handled while
// runRound() sits in its event loop. The block must be cleared before other text is written and
// drawn again afterwards, which print() and printMap() take care of.
class Fleet : public QObject
{
public:
    // The arguments other than stopSignals are kept as references, so they must outlive the Fleet.
    // The block is drawn only if standard error is a terminal and --quiet was not given;
    // m_terminal fixes that once for the whole run.
    Fleet(const Invocation &invocation, std::vector<Programmer> &programmers,
          const StopSignals &stopSignals, const PortMap &ports,
          const portinspection::SystemRoots &roots)
        : m_invocation(invocation), m_programmers(programmers), m_ports(ports), m_roots(roots),
          m_terminal(!invocation.quiet && ::isatty(STDERR_FILENO) == 1)
    {
        // Each child ends its command the way it would on the signal itself: nothing more
        // sent, its state said. The round ends when the last of them has.
        connect(&stopSignals, &StopSignals::arrived, this, [this] { passOnStop(); });
        // Reports can arrive much faster than the screen needs them, so they only set m_dirty, and
        // the timer draws at most once per interval, skipping a tick on which nothing changed.
        m_redraw.setInterval(ProgressLine::redrawInterval);
        connect(&m_redraw, &QTimer::timeout, this, [this] {
            if (m_dirty)
                drawBlock();
        });
    }

    // Every programmer at once; returns when every child has ended.
    void runRound()
    {
        for (Programmer &programmer : m_programmers)
            start(programmer);
        if (m_terminal) {
            drawBlock();
            m_redraw.start();
        }
        QEventLoop loop;
        m_allFinished = [&loop] { loop.quit(); };
        // A programmer can already be finished here, because start() ends it at once when a stop
        // signal is pending. If that holds for all of them, no child is left whose end could quit
        // the loop, so it is not entered.
        if (!everyoneFinished())
            loop.exec();
        // The timer stops before the block is cleared, since print() and printMap() take a running
        // timer as leave to draw the block again. The summary that follows then starts on a clean
        // line.
        m_redraw.stop();
        clearBlock();
    }

private:
    // Sends each child still running the signal this process received. Programmers that have
    // finished, or whose process was never launched, are passed over; one that start() has yet to
    // reach is caught by the check of stopSignal() there.
    void passOnStop()
    {
        for (Programmer &programmer : m_programmers)
            if (!programmer.finished && programmer.process &&
                programmer.process->state() != QProcess::NotRunning)
                ::kill(static_cast<pid_t>(programmer.process->processId()), stopSignal());
    }

    // Resets what belongs to one round and launches the child. The name, port and output stay from
    // the setup, and the passed and failed counts are left alone because they add up over the
    // rounds of --repeat.
    void start(Programmer &programmer)
    {
        programmer.device = describeDevice(programmer.name, m_ports, m_roots);
        // Assigning the new process destroys the one from the round before, and its signal
        // connections go with it, so no late signal from an old child can reach this round.
        programmer.process = std::make_unique<QProcess>();
        programmer.partialOut.clear();
        programmer.partialErr.clear();
        programmer.step = QStringLiteral("starting");
        programmer.done = 0;
        programmer.total = 0;
        // An invalid clock makes the first progress report set both the clock and rateStart, which
        // is why rateStart needs no reset here.
        programmer.rateClock.invalidate();
        programmer.finished = false;
        programmer.reported = false;
        programmer.exitCode = 0;
        programmer.ending.clear();
        programmer.record = CommandRecord{};
        programmer.report = QJsonObject();
        programmer.messages.clear();

        QProcess *process = programmer.process.get();
        // With the null device as its input, a child can't take the Enter or q that nextRound()
        // reads from the terminal, and can't wait for an answer itself.
        process->setStandardInputFile(QProcess::nullDevice());
        // The handlers hold a reference to this element of the vector, so the vector must not
        // grow, shrink or be reordered while the Fleet is in use.
        connect(process, &QProcess::readyReadStandardOutput, this,
                [this, &programmer] { takeOutput(programmer); });
        connect(process, &QProcess::readyReadStandardError, this,
                [this, &programmer] { takeErrors(programmer); });
        connect(process, &QProcess::finished, this,
                [this, &programmer](int code, QProcess::ExitStatus status) {
                    ended(programmer, code, status);
                });
        // QProcess does not emit finished() for a program that could not be started, so that case
        // has to be ended from here. Other errors are left alone: a crash also arrives at
        // errorOccurred, but is handled once, by ended().
        connect(process, &QProcess::errorOccurred, this,
                [this, &programmer](QProcess::ProcessError error) {
                    if (error == QProcess::FailedToStart)
                        failedToStart(programmer);
                });
        programmer.clock.start();
        // A stop that came before this launch, perhaps while earlier children were being started,
        // means nothing is sent to this chip. The code is formed as for a signalled process:
        // SIGINT is 2, which gives 130.
        if (stopSignal() != 0) {
            programmer.exitCode = signalExitBase + stopSignal();
            programmer.ending = QStringLiteral("not started");
            finish(programmer);
            return;
        }
        // The child is this same executable, given a single port and the output path already
        // worked out for it.
        process->start(
            QCoreApplication::applicationFilePath(),
            m_invocation.childArguments(programmer.name, programmer.output, !m_terminal));
    }

    // Gathers what has arrived and handles it a whole line at a time. A pipe may deliver half a
    // report, such as {"kind":"pro, and the rest later; the piece stays in partialOut until its
    // newline comes. One read may equally hold several lines, hence the loop.
    void takeOutput(Programmer &programmer)
    {
        programmer.partialOut += programmer.process->readAllStandardOutput();
        qsizetype end = 0;
        while ((end = programmer.partialOut.indexOf('\n')) >= 0) {
            const QByteArray line = programmer.partialOut.left(end);
            programmer.partialOut.remove(0, end + 1);
            handleReport(programmer, line);
        }
    }

    // Acts on one line of the child's output by its "kind": progress updates the block, out and
    // err are passed on under the port's name, and result closes the child's account.
    void handleReport(Programmer &programmer, const QByteArray &line)
    {
        // Text that is not JSON gives an empty object and so an empty kind, which leads to the
        // last branch rather than to an error.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString kind = object.value("kind").toString();
        if (kind == "progress") {
            const QString step = object.value("step").toString();
            const qint64 done = object.value("done").toInteger();
            // The rate is measured afresh for each step, from its first report. A count that falls
            // below rateStart means the step began again, and without a new start the rate would
            // come out negative.
            if (step != programmer.step || !programmer.rateClock.isValid() ||
                done < programmer.rateStart) {
                programmer.rateClock.start();
                programmer.rateStart = done;
            }
            programmer.step = step;
            programmer.done = done;
            programmer.total = object.value("total").toInteger();
            m_dirty = true;
        } else if (kind == "out") {
            // With --json the results are in the JSON; standard output holds nothing else.
            if (!m_invocation.json)
                print(programmer, object.value("text").toString(), stdout);
        } else if (kind == "err") {
            // The port says whose message it is.
            QString text = object.value("text").toString();
            if (text.startsWith(messagePrefix))
                text.remove(0, messagePrefix.size());
            programmer.messages.append(text);
            print(programmer, text, stderr);
        } else if (kind == "result") {
            // The exit code stored here is provisional: ended() replaces it with the one the
            // process really ended with. What lasts is reported, which tells ended() that a code
            // of 0 has a result behind it.
            programmer.report = object.value("report").toObject();
            programmer.record = CommandRecord::fromJson(programmer.report);
            programmer.exitCode = object.value("exitCode").toInt();
            programmer.reported = true;
            printMap(programmer);
        } else if (!line.trimmed().isEmpty()) {
            // A line of no known kind goes to standard error, so that with --json it can't get in
            // among the JSON on standard output.
            print(programmer, QString::fromUtf8(line), stderr);
        }
    }

    // Whatever the child printed outside its report (a crash's last words).
    void takeErrors(Programmer &programmer)
    {
        // Lines are cut as in takeOutput(), with an unfinished one kept in partialErr, but they
        // are taken as plain text and also stored among the programmer's messages.
        programmer.partialErr += programmer.process->readAllStandardError();
        qsizetype end = 0;
        while ((end = programmer.partialErr.indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(programmer.partialErr.left(end));
            programmer.partialErr.remove(0, end + 1);
            programmer.messages.append(text);
            print(programmer, text, stderr);
        }
    }

    // Turns the end of the process into the programmer's result: the last output, the time taken,
    // then the exit code and, for a crash or a missing result, the words for it.
    void ended(Programmer &programmer, int code, QProcess::ExitStatus status)
    {
        // A programmer is counted once a round; finishing it again would add to passed or failed a
        // second time.
        if (programmer.finished)
            return;
        // The pipes can still hold output when the process ends. They are emptied before the
        // outcome is judged, as the result line may be among it and reported would otherwise still
        // be false.
        takeOutput(programmer);
        takeErrors(programmer);
        programmer.seconds = static_cast<double>(programmer.clock.elapsed()) / msPerSecond;
        if (status == QProcess::CrashExit) {
            // The process was ended by a signal: the code a shell would give.
            const int signal = crashSignal(programmer);
            programmer.exitCode = signalExitBase + signal;
            programmer.ending = QStringLiteral("crashed (%1)").arg(signalName(signal));
            print(programmer, crashAdvice(programmer, signal), stderr);
        } else {
            // A clean exit keeps the child's own code, with one exception: 0 without a result line
            // proves nothing about the chip, so it becomes NoProgrammer, 3, and counts as failed.
            // A code other than 0 stands even without a report.
            programmer.exitCode = code;
            if (!programmer.reported && code == 0) {
                programmer.exitCode = static_cast<int>(ExitCode::NoProgrammer);
                programmer.ending = QStringLiteral("no result");
            }
        }
        finish(programmer);
    }

    // What a child that could say nothing more leaves on its chip, and how to find out.
    QString crashAdvice(const Programmer &programmer, int signal) const
    {
        const QString command = m_invocation.command;
        const QString ended = QStringLiteral("its process was ended by %1 before it could finish")
                                  .arg(signalName(signal));
        // Ends in a space so that a command can be added directly: "blank" through the message for
        // an erase, "verify" and its options for a write.
        QString again = QStringLiteral("grabador-cli --port %1 ").arg(programmer.name);
        if (command == "write") {
            // The same range of the same file, as the write had it.
            again += QStringLiteral("verify");
            // Only the options that settle which bytes are compared are carried over. The short
            // form is spelled out, so b with the value 1 becomes --bank=1, and an option without a
            // value is added as its bare name.
            for (const ForwardedOption &option : m_invocation.forwarded) {
                const QString name = option.name == "b" ? QStringLiteral("bank") : option.name;
                if (name == "bank" || name == "offset" || name == "format" || name == "pad")
                    again += QStringLiteral(" --") + name +
                             (option.value ? QStringLiteral("=") + *option.value : QString());
            }
            again += QStringLiteral(" ") + m_invocation.file;
            // Both texts go in with one arg() call, so a percent sign and digit in the file's name
            // stay as they are; with chained calls the second could take them for its own marker.
            return QStringLiteral("%1: the chip may be unchanged, erased, or partly written; "
                                  "check it with  %2  and write it again if it differs")
                .arg(ended, again);
        }
        if (command == "erase")
            return QStringLiteral("%1: the chip may be unchanged or partly erased; check it with "
                                  " %2blank  and erase it again if it is not blank")
                .arg(ended, again);
        if (command == "read")
            return QStringLiteral("%1: a read leaves the chip as it was, and %2 is either "
                                  "written whole or as it was before; read it again")
                .arg(ended, programmer.output);
        return QStringLiteral("%1: %2 only reads, so the chip is as it was; run it again")
            .arg(ended, command);
    }

    // QProcess keeps the signal to itself; the wait status has it.
    static int crashSignal(const Programmer &programmer)
    {
        // Called only after a CrashExit, where the process's exit code is read as the signal's
        // number. Where that gives nothing above 0, SIGKILL stands in, so the code is 128 + 9 =
        // 137 and not a bare 128, which names no signal.
        const int signal = programmer.process->exitCode();
        return signal > 0 ? signal : SIGKILL;
    }

    // The end for a child that never ran. There is no output to collect and no exit status, so it
    // does not go through ended() but gives the code for a missing programmer and the system's
    // reason.
    void failedToStart(Programmer &programmer)
    {
        if (programmer.finished)
            return;
        programmer.exitCode = static_cast<int>(ExitCode::NoProgrammer);
        programmer.ending = QStringLiteral("not started");
        print(programmer,
              QStringLiteral("cannot start %1: %2")
                  .arg(QCoreApplication::applicationFilePath(), programmer.process->errorString()),
              stderr);
        finish(programmer);
    }

    // The one way a programmer's round ends, whether its child ran, crashed, failed to start or
    // was held back by a stop. The exit code must be set before the call, since it decides between
    // passed and failed and resultText() is given the programmer to describe. The result text
    // takes the place of the step, so the block shows it until the round is over.
    void finish(Programmer &programmer)
    {
        programmer.finished = true;
        programmer.step = resultText(programmer);
        if (programmer.exitCode == 0)
            ++programmer.passed;
        else
            ++programmer.failed;
        m_dirty = true;
        if (everyoneFinished() && m_allFinished)
            QTimer::singleShot(0, this, m_allFinished);
    }

    bool everyoneFinished() const
    {
        for (const Programmer &programmer : m_programmers)
            if (!programmer.finished)
                return false;
        return true;
    }

    // Writes one line under the port's short name. The block is taken off the screen first and put
    // back after, as both may share a terminal. Flushing at once keeps lines in order between
    // standard output and standard error.
    void print(const Programmer &programmer, const QString &text, FILE *stream)
    {
        clearBlock();
        const QByteArray line =
            (QStringLiteral("[%1] ").arg(programmer.port) + text + '\n').toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
        std::fflush(stream);
        if (m_terminal && m_redraw.isActive())
            drawBlock();
    }

    // --map: the child's map, drawn whole under its port's name; its rows fit 80 columns
    // without the name before each.
    void printMap(const Programmer &programmer)
    {
        // With --json the map is not drawn, because standard output is kept for the JSON alone.
        if (!m_invocation.map || m_invocation.json)
            return;
        const std::optional<ChipMap> map =
            chipMapFromJson(programmer.report.value(QStringLiteral("map")).toObject());
        if (!map)
            return;
        QStringList lines = mapLines(*map, coloursOn(STDOUT_FILENO, m_invocation.quiet));
        lines.first().prepend(QStringLiteral("[%1] ").arg(programmer.port));
        clearBlock();
        const QByteArray text = (lines.join('\n') + '\n').toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
        if (m_terminal && m_redraw.isActive())
            drawBlock();
    }

    // What the block shows after the port's name: the bare step until a total is known or once the
    // programmer has finished, otherwise the progress with its rate. A total comes only with a
    // progress report, which has started rateClock by then, so the elapsed time is valid.
    QString progressOf(const Programmer &programmer) const
    {
        if (programmer.finished || programmer.total == 0)
            return programmer.step;
        const double seconds = static_cast<double>(programmer.rateClock.elapsed()) / msPerSecond;
        // Bytes already done at the step's first report are left out: with rateStart 4096 and done
        // 12288 after 2 seconds, the rate is 8192 / 2 = 4096 a second. The test for 0 covers a
        // draw in the same millisecond as the clock's start.
        const double rate =
            seconds > 0 ? static_cast<double>(programmer.done - programmer.rateStart) / seconds : 0;
        return progressText(programmer.step, programmer.done, programmer.total, rate);
    }

    // One line per programmer at the bottom of the terminal, redrawn in place.
    void drawBlock()
    {
        if (!m_terminal)
            return;
        QString block;
        // The cursor rests on the line below the block, so going up by the number of lines drawn
        // reaches its first one. With three programmers it goes up 3, rewrites 3 lines that each
        // end in a newline, and is back where it was. This counts on an entry taking one terminal
        // row.
        if (m_drawnLines > 0)
            block += QStringLiteral("\x1b[%1A").arg(m_drawnLines);
        for (const Programmer &programmer : m_programmers)
            block +=
                QStringLiteral("\r\x1b[2K[%1] %2\n").arg(programmer.port, progressOf(programmer));
        const QByteArray bytes = block.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        m_drawnLines = static_cast<int>(m_programmers.size());
        m_dirty = false;
    }

    void clearBlock()
    {
        // Nothing is sent when no block is on the screen. That makes a second call harmless, and
        // avoids asking for a move of 0 lines, which many terminals take as 1.
        if (m_drawnLines == 0)
            return;
        // Goes up to the block's first line and erases from there to the end of the screen.
        const QByteArray bytes = QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_drawnLines).toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        m_drawnLines = 0;
    }

    const Invocation &m_invocation;
    // Shared with runOnSeveral(), which reads the results from the same elements once runRound()
    // has returned.
    std::vector<Programmer> &m_programmers;
    const PortMap &m_ports;
    const portinspection::SystemRoots &m_roots;
    const bool m_terminal;
    QTimer m_redraw;
    // Something shown in the block has changed since it was last drawn.
    bool m_dirty = false;
    // How many lines of the block are on the screen now, and so how far up the next draw or clear
    // must go; 0 when there is none.
    int m_drawnLines = 0;
    std::function<void()> m_allFinished;
};

using Programmers = std::optional<std::vector<Programmer>>;

// The programmers named by --port, each device once.
Programmers namedProgrammers(const Invocation &invocation, const PortMap &ports,
                             const portinspection::SystemRoots &roots, int &failure)
{
    // On a refusal the result is empty and failure holds the exit code; on success failure is left
    // untouched. The other two ways of finding programmers follow the same rule.
    std::vector<Programmer> programmers;
    for (const QString &name : invocation.ports) {
        Programmer programmer;
        programmer.name = name;
        programmer.device = describeDevice(name, ports, roots);
        for (const Programmer &earlier : programmers) {
            // Devices are compared by path, not by the name given, so two different names for one
            // device are refused too. Two children on one port would mix their traffic.
            if (earlier.device.path == programmer.device.path) {
                message(QStringLiteral("--port %1 is %2 again: a port is never shared")
                            .arg(name, programmer.device.path));
                failure = static_cast<int>(ExitCode::Refused);
                return std::nullopt;
            }
        }
        programmers.push_back(std::move(programmer));
    }
    return programmers;
}

// Each child opens its port again: a programmer that resets on an open needs to see the line
// drop after the search has closed it.
void letTheLineDrop()
{
    // Waits in an event loop of its own rather than sleeping, so that events are still handled
    // during the pause.
    QEventLoop pause;
    QTimer::singleShot(Session::hangUpTime, &pause, &QEventLoop::quit);
    pause.exec();
}

// For a programmer found rather than named: its by-id name, which stays with the adapter
// across replugs, where it has one; else the name it was found by.
QString lastingName(const SerialDevice &device, const QString &foundBy)
{
    return device.byId.isEmpty() ? foundBy : device.byId.first();
}

QStringList pathsOf(const QList<SerialDevice> &devices)
{
    QStringList paths;
    for (const SerialDevice &device : devices)
        paths.append(device.path);
    return paths;
}

// Every device where a programmer identifies itself now.
Programmers answeringProgrammers(const PortMap &ports, const portinspection::SystemRoots &roots,
                                 int &failure)
{
    const QList<SerialDevice> devices = serialDevices(ports, roots);
    // The answers are matched to the devices by index, so neither list may be reordered or
    // filtered before the loop below.
    const QList<ProgrammerAnswer> answers = listenOnDevices(devices);
    // A stop cuts the search short, so whatever answers came in are dropped and no child is
    // started.
    if (stopSignal() != 0) {
        failure = signalExitBase + stopSignal();
        return std::nullopt;
    }
    std::vector<Programmer> programmers;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // There are three outcomes: a device that answered is kept, one that could not be opened
        // is named with the reason, and one that opened but stayed silent is passed over without a
        // word, unless none answered at all.
        if (answers[i].answered()) {
            Programmer programmer;
            programmer.device = devices[i];
            programmer.name =
                lastingName(devices[i], devices[i].mappedName.isEmpty() ? devices[i].path
                                                                        : devices[i].mappedName);
            programmers.push_back(std::move(programmer));
        } else if (!answers[i].opened()) {
            message(QStringLiteral("left out: %1")
                        .arg(portFailureText(devices[i].path, answers[i].failure)));
        }
    }
    if (programmers.empty()) {
        message(devices.isEmpty()
                    ? QStringLiteral("--all: no serial devices found")
                    : QStringLiteral("--all: no programmer identified itself within %1 ms on "
                                     "any of %2")
                          .arg(Grabador::identificationWait.count())
                          .arg(pathsOf(devices).join(QStringLiteral(", "))));
        failure = static_cast<int>(ExitCode::NoProgrammer);
        return std::nullopt;
    }
    // Needed only now that there are programmers to open again; the failures above return without
    // the wait.
    letTheLineDrop();
    return programmers;
}

// No --port: the one programmer found on COM1 to COM7, as a single command finds it.
Programmers searchedProgrammer(const PortMap &ports, const portinspection::SystemRoots &roots,
                               int &failure)
{
    notePortMap(ports);
    QStringList mapped;
    // Numbers without a device are skipped, and a device mapped to several is listed under its
    // first: if COM1 and COM3 lead to the same one, only COM1 adds it. This keeps the count below
    // a count of devices.
    for (qint16 port = Grabador::firstPort; port <= Grabador::lastPort; ++port)
        if (!ports.devicePath(port).isEmpty() && ports.firstPortOf(port) == port)
            mapped.append(ports.devicePath(port));
    // A single device is taken without a search, leaving it to the child to find out whether a
    // programmer is there. Only two or more are worth the time of asking each.
    QString device = mapped.size() == 1 ? mapped.first() : QString();
    if (mapped.size() > 1) {
        const FoundProgrammer found =
            findProgrammer(ports, Grabador::firstPort, Grabador::lastPort, Grabador::CLAVE,
                           Grabador::identificationWait, [] { return stopSignal() != 0; });
        if (stopSignal() != 0) {
            failure = signalExitBase + stopSignal();
            return std::nullopt;
        }
        // When nothing was found the path is expected to be empty, which leads to the message
        // below; the pause is needed only after a search that found one.
        device = found.devicePath;
        if (found.found())
            letTheLineDrop();
    }
    if (device.isEmpty()) {
        message(mapped.isEmpty()
                    ? QStringLiteral("no serial ports to search: plug the programmer in, or name "
                                     "its device with --port")
                    : QStringLiteral("no programmer found: none of %1 identified itself within "
                                     "%2 ms")
                          .arg(mapped.join(QStringLiteral(", ")))
                          .arg(Grabador::identificationWait.count()));
        failure = static_cast<int>(ExitCode::NoProgrammer);
        return std::nullopt;
    }
    std::vector<Programmer> programmers(1);
    programmers.front().device = describeDevice(device, ports, roots);
    programmers.front().name = lastingName(programmers.front().device, device);
    return programmers;
}

// The short name of what the user named: a link's own last component (a by-id name, a
// name of the user's own), which stays with the adapter, or the device's ("pts3" for
// /dev/pts/3). Made safe for a file name.
QString shortNameOf(const Programmer &programmer)
{
    const QFileInfo given(programmer.name);
    // Asks about the name as given, without following it. A name that is no link, such as a plain
    // device path, goes by the device's path instead.
    if (!given.isSymLink())
        return shortDeviceName(programmer.device.path);
    return shortDeviceName(given.fileName());
}

// Every programmer's short name; two that would share one go by their devices' names. False
// when those are the same as well.
bool nameEach(std::vector<Programmer> &programmers)
{
    // Fills in port for every programmer. These names label the output lines and go into the
    // output paths, so no two may be equal.
    for (Programmer &programmer : programmers)
        programmer.port = shortNameOf(programmer);
    for (Programmer &programmer : programmers) {
        // The names are worked out anew rather than read from port, which this loop is changing.
        // If two share the name "bench", the first becomes, say, ttyUSB0; compared by port, the
        // second would no longer see the clash and would stay "bench".
        const auto same = [&](const Programmer &other) {
            return &other != &programmer && shortNameOf(other) == shortNameOf(programmer);
        };
        if (std::any_of(programmers.begin(), programmers.end(), same))
            programmer.port = shortDeviceName(programmer.device.path);
    }
    QStringList names;
    // Also catches a device's name, taken in the loop above, that happens to equal another
    // programmer's link name.
    for (const Programmer &programmer : programmers) {
        // Two devices of one short name would share a read's file and their lines' port.
        if (names.contains(programmer.port)) {
            message(QStringLiteral("two of the ports go by the short name %1: name them by their "
                                   "devices")
                        .arg(programmer.port));
            return false;
        }
        names.append(programmer.port);
    }
    return true;
}

// Asks once for the whole fleet, before any child exists, so a refusal leaves every chip
// untouched. Commands that don't change the chip, and runs with --yes, pass without a question.
bool confirmedForAll(const Invocation &invocation, const std::vector<Programmer> &programmers)
{
    if (!invocation.facts->changesChip || invocation.yes)
        return true;
    const QString what = invocation.command == "erase" ? QStringLiteral("erase wipes the chips")
                                                       : QStringLiteral("write changes the chips");
    if (!canConfirm(false, what))
        return false;
    QStringList ports;
    for (const Programmer &programmer : programmers)
        ports.append(programmer.port);
    const QString question = invocation.command == "erase"
                                 ? QStringLiteral("Erase the whole chip on %1 programmers (%2)?")
                                       .arg(programmers.size())
                                       .arg(ports.join(QStringLiteral(", ")))
                                 : QStringLiteral("Write %1 to the chips on %2 programmers (%3)?")
                                       .arg(invocation.file)
                                       .arg(programmers.size())
                                       .arg(ports.join(QStringLiteral(", ")));
    if (askToConfirm(question))
        return true;
    message(QStringLiteral("nothing written"));
    return false;
}

// After a round of --repeat: true for another one.
bool nextRound(int round)
{
    err() << QStringLiteral("Round %1 done. Swap the chips and press Enter for the next round, "
                            "or q and Enter to stop: ")
                 .arg(round)
          << Qt::flush;
    char answer[64] = {};
    // The end of the input, or a failed read, stops the run as q does; the newline ends the
    // prompt's line, since no Enter did.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        err() << '\n' << Qt::flush;
        return false;
    }
    // Only the first character counts: "q" and "Quit" both stop, while a bare Enter gives a
    // newline and goes on, as does anything else.
    return answer[0] != 'q' && answer[0] != 'Q';
}

} // namespace

// Returns the exit code for the whole run. Every check that can refuse comes before the first
// round, and what is cheap to check comes before the search, which may take a while on silent
// ports.
int runOnSeveral(const Invocation &invocation, const StopSignals &stopSignals)
{
    const PortMap ports = PortMap::fromEnvironment();
    const portinspection::SystemRoots roots = portinspection::SystemRoots::fromEnvironment();
    // Ended before any round: with --json, the one object says why.
    const auto refused = [&invocation](int code) {
        json().print(invocation.command, code);
        return code;
    };

    // Opened before any chip is touched, so a log that can't be opened refuses the run instead of
    // losing the record of work already done.
    ProductionLog log;
    if (!invocation.log.isEmpty() && !log.open(invocation.log)) {
        failure(QLatin1String(errorKind::fileError), log.errorString());
        return refused(static_cast<int>(ExitCode::Refused));
    }
    // Checked once, here, rather than by every child after the search.
    if (invocation.facts->takesFile) {
        const std::optional<LoadResult> file = loadImage(invocation);
        if (!file)
            return refused(static_cast<int>(ExitCode::Refused));
        json().set(QStringLiteral("file"), fileJson(invocation, *file));
    }
    // From here on this name hides the failure() function called above for the log.
    int failure = 0;
    // --all comes first, then the search when no port is named, then the named ports. Whichever
    // runs sets failure when it returns nothing.
    Programmers found = invocation.all ? answeringProgrammers(ports, roots, failure)
                        : invocation.ports.isEmpty()
                            ? searchedProgrammer(ports, roots, failure)
                            : namedProgrammers(invocation, ports, roots, failure);
    if (!found)
        return refused(failure);
    std::vector<Programmer> programmers = std::move(*found);
    if (!nameEach(programmers))
        return refused(static_cast<int>(ExitCode::Refused));
    // Putting the short name in place of the placeholder gives each programmer a file of its own,
    // as nameEach() has made the names differ. All paths are tested before any child starts, so
    // one bad path stops the run early.
    for (Programmer &programmer : programmers) {
        programmer.output = invocation.output;
        programmer.output.replace(QLatin1String(Invocation::portPlaceholder), programmer.port);
        if (!programmer.output.isEmpty() && !outputWritable(programmer.output))
            return refused(static_cast<int>(ExitCode::Refused));
    }
    if (!confirmedForAll(invocation, programmers))
        return refused(static_cast<int>(ExitCode::Refused));

    int highest = 0;
    // Taken once a round has ended: a stop signal by then decides the round's code and the
    // run's alike, whatever the children ended with; one that comes after, once the results
    // are out, changes nothing, as for one programmer.
    int stoppedBy = 0;
    // The list is final by now, as it has to be: the Fleet's handlers keep references to its
    // elements.
    Fleet fleet(invocation, programmers, stopSignals, ports, roots);
    for (int round = 1;; ++round) {
        fleet.runRound();
        stoppedBy = stopSignal();
        int roundCode = 0;
        // The round takes its highest code: children ending with 0, 1 and 4 give 4.
        for (const Programmer &programmer : programmers)
            roundCode = std::max(roundCode, programmer.exitCode);
        if (stoppedBy != 0)
            roundCode = signalExitBase + stoppedBy;
        highest = std::max(highest, roundCode);
        if (log.isOpen()) {
            for (const Programmer &programmer : programmers) {
                // A row that can't be written does not stop the run, since the chips are already
                // done, but lifts its code to at least 2; a higher code such as 3 stays. The
                // round's own code is not affected.
                if (!log.append(logRow(invocation, programmer))) {
                    message(log.errorString());
                    highest = std::max(highest, static_cast<int>(ExitCode::Refused));
                }
            }
        }
        // With --json each round is one compact line, so a reader can take a repeated run line by
        // line.
        if (invocation.json)
            printLine(QJsonDocument(roundJson(invocation, round, programmers, roundCode))
                          .toJson(QJsonDocument::Compact));
        else
            printSummary(programmers, invocation.repeat);
        if (!invocation.repeat)
            break;
        // With rounds to come, a signal after the line or at the prompt stops the run.
        const bool another = stopSignal() == 0 && nextRound(round);
        // Read again because the signal may have come at the prompt, after the value for the round
        // was taken.
        stoppedBy = stopSignal();
        if (!another || stoppedBy != 0)
            break;
    }
    // Stopped, in a round, between rounds or at the prompt: the signal's code, as for one
    // programmer, whatever the children ended with.
    if (stoppedBy != 0)
        return signalExitBase + stoppedBy;
    return highest;
}
