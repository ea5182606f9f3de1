/*
 * Runs an application under test on a private X display and drives it from outside, as a user
 * would. XSession::start() brings up Xvfb and then openbox; RealWindow::plug() links a stable port
 * path to the emulator's device, and startApp() launches the program with that path. Input goes
 * out as xdotool calls, while results come from reading the trace file afresh on each query, so a
 * caller can note mark() before an action and search from that index after it. A step that fails
 * returns false or nullopt and leaves its reason in why().
 */
#include "x_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

namespace x_session {

namespace {

constexpr auto installHint = "install them with: apt-get install xvfb xdotool openbox";
constexpr auto grabMode = "--grab";
// Counts the program's own path, the mode, the window id, the rectangle and the output file, in
// the order grab() passes them.
constexpr int grabArguments = 5;
constexpr qsizetype shownTraceLines = 12; // of the trace, when a case fails
// openbox's default theme: a title bar 20 pixels high above the window, its close button
// the rightmost, about 20 pixels wide.
constexpr int titleBarHeight = 20;
constexpr int closeButtonFromRight = 10;

struct Control
{
    const char *name;
    int left, top, width, height; // twips
};

// Each measure is a multiple of 15, so the integer divisions in pixelRect() lose nothing; an
// uneven value would be rounded down.
const Control controls[] = {
    {"Bborrar", 5280, 840, 1935, 495},     {"Bdireccion", 480, 2040, 1935, 360},
    {"BverifyROM", 2520, 1920, 375, 615},  {"BwriteRom", 480, 2760, 1815, 615},
    {"BsaveRom", 480, 3600, 1815, 615},    {"TextBox3", 2640, 3720, 2415, 375},
    {"BverifyFILE", 480, 4440, 1815, 615}, {"Bconsola2", 480, 5280, 5055, 375},
    {"Bconsola", 480, 5880, 3375, 375},    {"Exit", 5640, 5880, 1335, 375},
};

// Undoes the backslash escapes of one trace field in a single pass from left to right. Two
// backslashes followed by n give one backslash and a plain n, not a line break, because the first
// backslash uses up the second.
QString unescaped(const QString &text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == QChar('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            plain += next == QChar('t') ? QChar('\t') : next == QChar('n') ? QChar('\n') : next;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// Child mode: saves a part of an X window to a PNG file, as the X server shows it.
int grabWindow(int argc, char **argv)
{
    // Must come before the QGuiApplication is built, since its constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const WId window = QByteArray(argv[2]).toULongLong();
    // The rectangle arrives as "x,y,width,height"; a missing or malformed number becomes 0.
    const QStringList r = QString::fromLatin1(argv[3]).split(QChar(','));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        window, r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt(), r.value(3).toInt());
    return shot.save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
}

} // namespace

// Turns a control's twips into pixels relative to the window's top left corner. Bborrar at 5280,
// 840 with size 1935 by 495 becomes 352, 56 with size 129 by 33.
QRect pixelRect(const QString &name)
{
    for (const Control &c : controls)
        if (name == QLatin1String(c.name))
            return QRect(c.left / twipsPerPixel, c.top / twipsPerPixel, c.width / twipsPerPixel,
                         c.height / twipsPerPixel);
    // qFatal() does not return, so an unknown name ends the run here instead of giving a click at
    // a made-up place.
    qFatal("no control %s", qPrintable(name));
}

QPoint addressTextSpot()
{
    const QRect box = pixelRect("Bdireccion");
    // Bdireccion is 129 pixels wide from x 32 and 24 high from y 136, so the spot is x 32 + 43 =
    // 75, y 147.
    return QPoint(box.left() + box.width() / 3, box.center().y());
}

// ---- the session ----

XSession::XSession() = default;

XSession::~XSession()
{
    stop();
}

// Call it before creating an application object: grabWindow() builds its own, and a process may
// hold only one. For ordinary arguments it returns nullopt and the suite goes on.
std::optional<int> XSession::runChildMode(int argc, char **argv)
{
    // The count is tested first, so argv[1] to argv[4] are known to exist when they are read.
    if (argc == grabArguments && qstrcmp(argv[1], grabMode) == 0)
        return grabWindow(argc, argv);
    return std::nullopt;
}

bool XSession::start()
{
    m_xvfb = QStandardPaths::findExecutable("Xvfb");
    m_xdotool = QStandardPaths::findExecutable("xdotool");
    m_openbox = QStandardPaths::findExecutable("openbox");
    // All absent tools are gathered before giving up, so one message names everything to install.
    QStringList missing;
    if (m_xvfb.isEmpty())
        missing << "Xvfb (package xvfb)";
    if (m_xdotool.isEmpty())
        missing << "xdotool";
    if (m_openbox.isEmpty())
        missing << "openbox";
    if (!missing.isEmpty()) {
        m_why = "The real window is tested in an X session, but these are missing: " +
                missing.join(", ") + "; " + installHint;
        return false;
    }
    if (!m_folder.isValid()) {
        m_why = "no temporary folder for the X session";
        return false;
    }

    // The server picks a free display and writes its number to our standard output.
    m_xserver.setProcessChannelMode(QProcess::SeparateChannels);
    const QString screen =
        QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height());
    // "-displayfd 1" makes the server report its number on descriptor 1 once it is ready.
    // "-noreset" keeps it from resetting when its last client leaves, and 96 DPI matches 15 twips
    // per pixel (1440 / 96).
    m_xserver.start(m_xvfb, {"-displayfd", "1", "-screen", "0", screen, "-dpi", "96", "-nolisten",
                             "tcp", "-noreset"});
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead() also returns false when its 100 ms pass quietly, so only a server that
    // has ended breaks the loop early; otherwise it polls until a whole line is there or
    // startLimit is over.
    while (!m_xserver.canReadLine() && clock.elapsed() < startLimit.count())
        if (!m_xserver.waitForReadyRead(100) && m_xserver.state() == QProcess::NotRunning)
            break;
    const QByteArray number = m_xserver.readLine().trimmed();
    if (number.isEmpty()) {
        m_why = "Xvfb did not start: " + QString::fromLocal8Bit(m_xserver.readAllStandardError());
        return false;
    }
    // environment() copies m_display into DISPLAY, so this has to be set before the window manager
    // or any tool is started. A number of 1 gives ":1".
    m_display = ":" + QString::fromLatin1(number);

    // The window manager closes windows as a desktop does and gives dialogs the focus.
    const QString ready = m_folder.filePath("window-manager-ready");
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    // openbox runs the startup command once it is up, so the appearance of the file is the sign
    // that it manages windows.
    m_windowManager.start(m_openbox, {"--sm-disable", "--startup", "touch " + ready});
    if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, int(startLimit.count()))) {
        m_why = "openbox did not start on " + m_display;
        return false;
    }
    return true;
}

void XSession::stop()
{
    // The window manager is a client of the server, so it ends first. Processes that are not
    // running are skipped, which lets the destructor call stop() again after an explicit call.
    for (QProcess *process : {&m_windowManager, &m_xserver}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        // A process that ignores the polite request for toolLimit is killed, then waited for so
        // that it is reaped.
        if (!process->waitForFinished(int(toolLimit.count())))
            process->kill();
        process->waitForFinished();
    }
}

// Every process of the session sees our X server only, with Qt's own widgets and dialogs at
// 96 DPI, and keeps its settings and caches in the session's folder, whatever desktop the
// tests were started from.
QProcessEnvironment XSession::environment() const
{
    // The changes go into a copy; the test program's own environment stays as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *desktopSetting :
         {"WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "XDG_CURRENT_DESKTOP",
          "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "XAUTHORITY"})
        env.remove(desktopSetting);
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", m_folder.filePath("config"));
    env.insert("XDG_CACHE_HOME", m_folder.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_folder.path());
    return env;
}

// Runs one xdotool command to its end and blocks meanwhile. Each call is a new process, so nothing
// but the X server's state carries over between calls.
std::optional<QString> XSession::xdo(const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(m_xdotool, args);
    // This is also false when the tool could not be started at all, so that case gets the same
    // message.
    if (!tool.waitForFinished(int(toolLimit.count()))) {
        tool.kill();
        tool.waitForFinished();
        m_why = "xdotool " + args.join(' ') + " did not finish";
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_why = "xdotool " + args.join(' ') +
                " failed: " + QString::fromLocal8Bit(tool.readAllStandardError());
        return std::nullopt;
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// Starts this same executable in its child mode and reads back the PNG it saves. The child must
// connect to the session's display, which may differ from the one the test program uses.
QImage XSession::grab(const QString &window, const QRect &area)
{
    const QString shot = m_folder.filePath("shot.png");
    // An earlier picture under the same name must not pass for the new one.
    QFile::remove(shot);
    QProcess grabber;
    grabber.setProcessEnvironment(environment());
    grabber.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString rect = QStringLiteral("%1,%2,%3,%4")
                             .arg(area.x())
                             .arg(area.y())
                             .arg(area.width())
                             .arg(area.height());
    grabber.start(QCoreApplication::applicationFilePath(), {grabMode, window, rect, shot});
    if (!grabber.waitForFinished(int(toolLimit.count())) || grabber.exitCode() != 0) {
        grabber.kill();
        grabber.waitForFinished();
        return QImage();
    }
    // One fixed pixel format lets callers compare images directly; a file that cannot be read
    // stays a null image.
    return QImage(shot).convertToFormat(QImage::Format_RGB32);
}

// ---- the application and its programmer ----

RealWindow::RealWindow(XSession &session, QString application)
    : m_session(session), m_application(std::move(application)),
      m_portPath(session.filePath("programmer"))
{
}

// The application is stopped before the emulator it talks to. The session is held by reference and
// must outlive this object.
RealWindow::~RealWindow()
{
    stopApp();
    m_emulator.stop();
}

bool RealWindow::plug()
{
    if (!m_emulator.start()) {
        m_why = "no pseudo-terminal for the programmer emulator: mount devpts on /dev/pts";
        return false;
    }
    m_plugged = true;
    // QFile::link() does not replace an existing file, so a link from an earlier plug has to go
    // first.
    QFile::remove(m_portPath);
    if (!QFile::link(QString::fromStdString(m_emulator.devicePath()), m_portPath)) {
        m_why = "cannot link " + m_portPath;
        return false;
    }
    return true;
}

void RealWindow::unplug()
{
    m_emulator.unplug();
    QFile::remove(m_portPath);
    m_plugged = false;
}

// Starts a new run and returns once its window is visible and its first operation has ended. On
// false the process may still be running; stopApp(), the destructor or the next startApp() ends
// it.
bool RealWindow::startApp()
{
    stopApp();
    if (!QFile::exists(m_application)) {
        m_why = "the application is not built: " + m_application;
        return false;
    }
    // Replacing the folder deletes the previous run's files, which is why the old process is
    // stopped first. The new trace starts empty, so index 0 means the start of this run.
    m_appFolder = std::make_unique<QTemporaryDir>();
    QProcessEnvironment env = m_session.environment();
    env.insert("GRABADOR_PORTS", m_portPath);
    env.insert("GRABADOR_TRACE", appFile("trace"));
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(env);
    m_app->setWorkingDirectory(m_appFolder->path());
    m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_app->setStandardOutputFile(QProcess::nullDevice());
    m_app->start(m_application, {});
    if (!m_app->waitForStarted()) {
        m_why = "cannot start " + m_application;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    m_window.clear();
    while (m_window.isEmpty() && clock.elapsed() < startLimit.count()) {
        // A failed search and an empty one both mean "not yet". With several matches the first id
        // is taken, and later clicks and grabs use it.
        const auto found = xdo({"search", "--onlyvisible", "--name", "^Form1$"});
        if (found && !found->trimmed().isEmpty())
            m_window = found->split(QChar('\n')).first().trimmed();
        else
            QTest::qWait(50);
    }
    if (m_window.isEmpty()) {
        m_why = "the window Form1 never showed";
        return false;
    }
    // The start-up scan is treated as an operation: the controls lock, then unlock. Only after
    // that is the Info text final enough to check.
    if (!waitForOperationEnd(0, startLimit))
        return false;
    if (lastText("Info") != "Conectado a COM1") {
        m_why = "the programmer was not found at start-up: Info shows " + lastText("Info");
        return false;
    }
    return true;
}

// Ends the process without asking it to close. The folder is kept, so trace() still works
// afterwards, for instance for showTraceEnd().
void RealWindow::stopApp()
{
    if (!m_app)
        return;
    if (m_app->state() != QProcess::NotRunning) {
        m_app->kill();
        m_app->waitForFinished();
    }
    m_app.reset();
}

bool RealWindow::appRunning() const
{
    return m_app && m_app->state() == QProcess::Running;
}

qint64 RealWindow::appPid() const
{
    return m_app ? m_app->processId() : 0;
}

bool RealWindow::appEndsWithin(std::chrono::milliseconds limit)
{
    if (!m_app->waitForFinished(int(limit.count()))) {
        m_why = QStringLiteral("the program still runs %1 ms after its window closed")
                    .arg(limit.count());
        return false;
    }
    return true;
}

// ---- input ----

std::optional<QString> RealWindow::xdo(const QStringList &args)
{
    auto output = m_session.xdo(args);
    if (!output)
        m_why = m_session.why();
    return output;
}

bool RealWindow::clickAt(QPoint spot, int button)
{
    // With --window the spot counts from the window's top left corner, so the window's place on
    // the screen does not matter.
    return xdo({"mousemove", "--window", m_window, QString::number(spot.x()),
                QString::number(spot.y()), "click", QString::number(button)})
        .has_value();
}

bool RealWindow::click(const QString &control, int button)
{
    return clickAt(pixelRect(control).center(), button);
}

bool RealWindow::clickCloseButton()
{
    // The --shell form prints one NAME=value pair per line. A failed call gives an empty string,
    // which has no match and ends below.
    const auto geometry = xdo({"getwindowgeometry", "--shell", m_window});
    const QRegularExpression widthLine("WIDTH=(\\d+)");
    const auto width = widthLine.match(geometry.value_or(QString()));
    if (!width.hasMatch()) {
        m_why = "no width for the window " + m_window;
        return false;
    }
    // The pointer comes to rest over the button before it is pressed: the window manager
    // takes a press as a click on the button it has seen the pointer enter.
    const QString x = QString::number(width.captured(1).toInt() - closeButtonFromRight);
    // The title bar lies outside the window, above y 0, so the pointer moves to the top edge and
    // then 10 pixels up, to the bar's middle. In a window 500 wide x is 490. The "--" stops -10
    // from being read as an option.
    return xdo({"mousemove", "--window", m_window, x, "0", "mousemove_relative", "--", "0",
                QString::number(-titleBarHeight / 2)}) &&
           xdo({"click", "1"});
}

bool RealWindow::key(const QString &keys)
{
    // Key names are separated by single spaces: "Tab Return" presses two keys in turn, while
    // "ctrl+a" is one chord.
    return xdo(QStringList{"key", "--delay", "30"} + keys.split(QChar(' '))).has_value();
}

bool RealWindow::type(const QString &text)
{
    return xdo({"type", "--delay", "10", text}).has_value();
}

bool RealWindow::typeAddress(const QString &text)
{
    return clickAt(addressTextSpot()) && key("ctrl+a") && type(text);
}

bool RealWindow::answer(const TraceLine &dialog, const QString &keys)
{
    // Field 1 of a "shown" line is used as the dialog's window id. --sync waits until that window
    // is active, so the keys do not land in another one.
    return xdo(QStringList{"windowactivate", "--sync", dialog.field(1), "key", "--delay", "30"} +
               keys.split(QChar(' ')))
        .has_value();
}

bool RealWindow::pickFile(const TraceLine &dialog, const QString &path)
{
    return xdo({"windowactivate", "--sync", dialog.field(1)}) && type(path) && key("Return");
}

QImage RealWindow::grab(const QRect &area)
{
    return m_session.grab(m_window, area);
}

// ---- what the application shows ----

QList<TraceLine> RealWindow::trace() const
{
    QList<TraceLine> lines;
    if (!m_appFolder)
        return lines;
    QFile file(appFile("trace"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw) {
        if (line.isEmpty())
            continue;
        // Fields are split at real tabs before unescaping; the other way round, an escaped tab
        // inside a text would cut its field in two.
        QStringList fields = QString::fromUtf8(line).split(QChar('\t'));
        for (QString &field : fields)
            field = unescaped(field);
        const QString kind = fields.takeFirst();
        lines.append({kind, fields});
    }
    return lines;
}

std::optional<qsizetype>
RealWindow::waitForIndex(const std::function<bool(const TraceLine &)> &matches, qsizetype from,
                         std::chrono::milliseconds limit, const QString &what)
{
    std::optional<qsizetype> found;
    // qWaitFor() keeps the event loop running, which also lets QProcess notice that the
    // application has ended. That stops the wait early, since no further line can come.
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            const QList<TraceLine> lines = trace();
            for (qsizetype i = from; i < lines.size() && !found; ++i)
                if (matches(lines[i]))
                    found = i;
            return found.has_value() || !appRunning();
        },
        int(limit.count()));
    if (!found)
        m_why = (appRunning() ? "never seen: " : "the program ended before: ") + what;
    return found;
}

std::optional<TraceLine>
RealWindow::waitForTrace(const std::function<bool(const TraceLine &)> &matches, qsizetype from,
                         std::chrono::milliseconds limit, const QString &what)
{
    const auto found = waitForIndex(matches, from, limit, what);
    // The trace is read a second time, so the index holds only as long as the file just grows
    // during a run.
    return found ? std::optional(trace().at(*found)) : std::nullopt;
}

std::optional<TraceLine> RealWindow::waitForDialog(const QString &kind, const QString &title,
                                                   qsizetype from)
{
    return waitForTrace(
        [&](const TraceLine &line) {
            // The fields of a "shown" line are the dialog's kind, its window id and its title.
            return line.kind == "shown" && line.field(0) == kind && line.field(2) == title;
        },
        from, stepLimit, kind + " \"" + title + "\"");
}

bool RealWindow::waitForOperationEnd(qsizetype from, std::chrono::milliseconds limit)
{
    // BwriteRom alone stands for the lock of all the controls. The inner lambda copies the flag,
    // since it outlives the call that made it.
    const auto lock = [](bool enabled) {
        return [enabled](const TraceLine &line) {
            return line.kind == "enabled" && line.field(0) == "BwriteRom" &&
                   line.field(1) == (enabled ? "1" : "0");
        };
    };
    const auto locked = waitForIndex(lock(false), from, limit, "the controls locked");
    // The unlock is searched after the lock: with the lock at index 5 the search starts at 6, so
    // an older unlock cannot count. Each of the two waits has the full limit, so together they may
    // take twice as long.
    return locked && waitForIndex(lock(true), *locked + 1, limit, "the end of the operation");
}

QStringList RealWindow::textsSince(const QString &box, qsizetype from) const
{
    QStringList texts;
    const QList<TraceLine> lines = trace();
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].kind == "text" && lines[i].field(0) == box)
            texts.append(lines[i].field(1));
    return texts;
}

QList<TraceLine> RealWindow::dialogsSince(qsizetype from) const
{
    QList<TraceLine> dialogs;
    const QList<TraceLine> lines = trace();
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].kind == "shown")
            dialogs.append(lines[i]);
    return dialogs;
}

// An empty result means either that the box never had a text or that its last text was empty.
QString RealWindow::lastText(const QString &box) const
{
    const QStringList texts = textsSince(box, 0);
    return texts.isEmpty() ? QString() : texts.last();
}

void RealWindow::showTraceEnd() const
{
    const QList<TraceLine> lines = trace();
    qInfo("The application's trace ended with:");
    // The sizes are signed, so a short trace is handled by the maximum: 5 lines give -7 and start
    // at 0, while 30 lines start at 18.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - shownTraceLines); i < lines.size();
         ++i)
        qInfo("  %s %s", qPrintable(lines[i].kind), qPrintable(lines[i].fields.join(" | ")));
}

QByteArray RealWindow::wire() const
{
    const std::string bytes = m_emulator.wireLog();
    // The length is passed along, so zero bytes in the log do not cut it short.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray RealWindow::chipAt(int address) const
{
    const auto chip = m_emulator.chip();
    const int bankSize = ProgrammerEmulator::bankSize;
    QByteArray bytes(bankSize, '\0');
    // Copies one bank from the address on; positions past the chip's last byte wrap round to its
    // start.
    for (int i = 0; i < bankSize; ++i)
        bytes[i] = static_cast<char>(chip[(address + i) % chip.size()]);
    return bytes;
}

} // namespace x_session
