// The real application in a real X session: grabador under Xvfb with a window manager, driven
// by X input events from xdotool, with the emulated programmer on a pseudo-terminal. Focus,
// completion, wheel, key routing and event order show only here. The checks are the bytes
// on the wire and in the files; the texts come from the application's opt-in trace.
#include "emulated_link.h"
#include "programmer_emulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr auto installHint = "install them with: apt-get install xvfb xdotool openbox";
constexpr auto grabMode = "--grab";

constexpr std::chrono::milliseconds toolLimit{10000};
constexpr std::chrono::milliseconds startLimit{20000}; // the scan alone waits 3 s on COM1
constexpr std::chrono::milliseconds stepLimit{6000};
constexpr std::chrono::milliseconds writeLimit{30000};
constexpr std::chrono::milliseconds closeLimit{1000};
constexpr int bankSize = ProgrammerEmulator::bankSize;
constexpr int banks = ProgrammerEmulator::chipSize / bankSize;
constexpr int twipsPerPixel = 15; // the window is laid out in twips; the X server runs at 96 DPI
constexpr int wheelDown = 5;
constexpr qsizetype shownTraceLines = 12; // of the trace, when a case fails

struct Control
{
    const char *name;
    int left, top, width, height; // twips
};

const Control controls[] = {
    {"Bborrar", 5280, 840, 1935, 495},     {"Bdireccion", 480, 2040, 1935, 360},
    {"BverifyROM", 2520, 1920, 375, 615},  {"BwriteRom", 480, 2760, 1815, 615},
    {"BsaveRom", 480, 3600, 1815, 615},    {"TextBox3", 2640, 3720, 2415, 375},
    {"BverifyFILE", 480, 4440, 1815, 615}, {"Bconsola2", 480, 5280, 5055, 375},
    {"Bconsola", 480, 5880, 3375, 375},    {"Exit", 5640, 5880, 1335, 375},
};

QRect pixelRect(const QString &name)
{
    for (const Control &c : controls)
        if (name == QLatin1String(c.name))
            return QRect(c.left / twipsPerPixel, c.top / twipsPerPixel, c.width / twipsPerPixel,
                         c.height / twipsPerPixel);
    qFatal("no control %s", qPrintable(name));
}

// The list's own text, clear of its drop-down arrow.
QPoint addressTextSpot()
{
    const QRect box = pixelRect("Bdireccion");
    return QPoint(box.left() + box.width() / 3, box.center().y());
}

const QString invalidAddressText =
    QStringLiteral("Dirección no válida: use 0 a 262143, solo cifras");

int checksum(const QByteArray &bytes)
{
    int sum = 0;
    for (const char b : bytes)
        sum = (sum + static_cast<unsigned char>(b)) & 0xFF;
    return sum;
}

QByteArray blocksOf(const QByteArray &image)
{
    QByteArray wire;
    for (int i = 0; i < image.size(); i += ProgrammerEmulator::blockSize)
        wire += "X \n" + image.mid(i, ProgrammerEmulator::blockSize);
    return wire;
}

QByteArray readCommands(const QString &address)
{
    return "DI " + address.toLatin1() + "\nL \n";
}

// One line of the application's trace: kind, then the fields of that kind.
struct TraceLine
{
    QString kind;
    QStringList fields;

    QString field(int i) const { return i < fields.size() ? fields[i] : QString(); }
};

QString unescaped(const QString &text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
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
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const WId window = QByteArray(argv[2]).toULongLong();
    const QStringList r = QString::fromLatin1(argv[3]).split(QChar(','));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        window, r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt(), r.value(3).toInt());
    return shot.save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
}

} // namespace

class TestRealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void operationButtonRunsItsOwnOperation_data();
    void operationButtonRunsItsOwnOperation();
    void onlyAPickOrMinusReads_data();
    void onlyAPickOrMinusReads();
    void pickingAnEntryReads_data();
    void pickingAnEntryReads();
    void keyTwiceOnSaveRomSavesOnceToItsFile_data();
    void keyTwiceOnSaveRomSavesOnceToItsFile();
    void digitTypedDuringAWriteChangesNoBox();
    void longMessagesShowFromTheirStart();
    void clearEepromAfterUnplug_data();
    void clearEepromAfterUnplug();
    void writeRomUnpluggedDuringItsFileDialog();
    void namedPipeInTheFileDialog();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();

private:
    // The X session and the emulated programmer, shared by every case.
    bool startSession();
    QProcessEnvironment sessionEnvironment() const;
    bool plug();
    void unplug();
    // The application, shared by the cases until one ends it or fails.
    bool startApp();
    void stopApp();
    bool appRunning() const;
    bool appEndsWithin(std::chrono::milliseconds limit);

    // xdotool, with a time limit; the output, or nullopt (the reason in m_why).
    std::optional<QString> xdo(const QStringList &args);
    bool click(const QString &control, int button = 1);
    bool clickAt(QPoint spot, int button = 1);
    bool key(const QString &keys);
    bool type(const QString &text);
    bool typeAddress(const QString &text);
    bool answer(const TraceLine &dialog, const QString &keys);
    bool pickFile(const TraceLine &dialog, const QString &path);
    QImage grab(const QRect &area);

    QList<TraceLine> trace() const;
    qsizetype mark() const { return trace().size(); }
    // The first trace line from `from` on that matches, waiting for it up to the limit.
    std::optional<qsizetype> waitForIndex(const std::function<bool(const TraceLine &)> &matches,
                                          qsizetype from, std::chrono::milliseconds limit,
                                          const QString &what);
    std::optional<TraceLine> waitForTrace(const std::function<bool(const TraceLine &)> &matches,
                                          qsizetype from, std::chrono::milliseconds limit,
                                          const QString &what);
    std::optional<TraceLine> waitForDialog(const QString &kind, const QString &title,
                                           qsizetype from);
    // An operation started at or after `from` and has ended: its lock and then its unlock.
    bool waitForOperationEnd(qsizetype from, std::chrono::milliseconds limit = stepLimit);
    QStringList textsSince(const QString &box, qsizetype from) const;
    QList<TraceLine> dialogsSince(qsizetype from) const;
    QString lastText(const QString &box) const;

    QByteArray wire() const;
    QByteArray chipAt(int address) const;
    QString appFile(const QString &name) const { return m_appFolder->filePath(name); }

    QString m_why;
    QString m_xvfb, m_xdotool, m_openbox;
    QTemporaryDir m_session;
    QProcess m_xserver;
    QProcess m_windowManager;
    QString m_display;
    ProgrammerEmulator m_emulator;
    bool m_plugged = false;
    QString m_portPath;
    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<QTemporaryDir> m_appFolder;
    QString m_window;
};

// ---- the session ----

void TestRealWindow::initTestCase()
{
    m_xvfb = QStandardPaths::findExecutable("Xvfb");
    m_xdotool = QStandardPaths::findExecutable("xdotool");
    m_openbox = QStandardPaths::findExecutable("openbox");
    QStringList missing;
    if (m_xvfb.isEmpty())
        missing << "Xvfb (package xvfb)";
    if (m_xdotool.isEmpty())
        missing << "xdotool";
    if (m_openbox.isEmpty())
        missing << "openbox";
    QVERIFY2(missing.isEmpty(),
             qPrintable("The real window is tested in an X session, but these are missing: " +
                        missing.join(", ") + "; " + installHint));
    QVERIFY2(QFile::exists(GRABADOR_APP), "the application is not built: " GRABADOR_APP);
    QVERIFY(m_session.isValid());
    QVERIFY2(startSession(), qPrintable(m_why));
}

bool TestRealWindow::startSession()
{
    // The server picks a free display and writes its number to our standard output.
    m_xserver.setProcessChannelMode(QProcess::SeparateChannels);
    m_xserver.start(m_xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-dpi", "96",
                             "-nolisten", "tcp", "-noreset"});
    QElapsedTimer clock;
    clock.start();
    while (!m_xserver.canReadLine() && clock.elapsed() < startLimit.count())
        if (!m_xserver.waitForReadyRead(100) && m_xserver.state() == QProcess::NotRunning)
            break;
    const QByteArray number = m_xserver.readLine().trimmed();
    if (number.isEmpty()) {
        m_why = "Xvfb did not start: " + QString::fromLocal8Bit(m_xserver.readAllStandardError());
        return false;
    }
    m_display = ":" + QString::fromLatin1(number);

    // The window manager closes windows as a desktop does and gives dialogs the focus.
    const QProcessEnvironment env = sessionEnvironment();
    const QString ready = m_session.filePath("window-manager-ready");
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.start(m_openbox, {"--sm-disable", "--startup", "touch " + ready});
    if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, int(startLimit.count()))) {
        m_why = "openbox did not start on " + m_display;
        return false;
    }

    m_portPath = m_session.filePath("programmer");
    return plug();
}

// Every process of the session sees our X server only, with Qt's own widgets and dialogs at
// 96 DPI, and keeps its settings and caches in the session's folder, whatever desktop the
// tests were started from.
QProcessEnvironment TestRealWindow::sessionEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *desktopSetting :
         {"WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "XDG_CURRENT_DESKTOP",
          "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "XAUTHORITY"})
        env.remove(desktopSetting);
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", m_session.filePath("config"));
    env.insert("XDG_CACHE_HOME", m_session.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_session.path());
    return env;
}

void TestRealWindow::cleanupTestCase()
{
    stopApp();
    for (QProcess *process : {&m_windowManager, &m_xserver}) {
        process->terminate();
        if (!process->waitForFinished(int(toolLimit.count())))
            process->kill();
        process->waitForFinished();
    }
    m_emulator.stop();
}

// The programmer plugged in: a fresh pty behind the same port path, so it is found again.
bool TestRealWindow::plug()
{
    if (!m_emulator.start()) {
        m_why = "no pseudo-terminal for the programmer emulator: mount devpts on /dev/pts";
        return false;
    }
    m_plugged = true;
    QFile::remove(m_portPath);
    if (!QFile::link(QString::fromStdString(m_emulator.devicePath()), m_portPath)) {
        m_why = "cannot link " + m_portPath;
        return false;
    }
    return true;
}

// The device node goes with the programmer: left behind, the link could lead to a pty that
// another program has opened since, under the same number.
void TestRealWindow::unplug()
{
    m_emulator.unplug();
    QFile::remove(m_portPath);
    m_plugged = false;
}

void TestRealWindow::init()
{
    if (!m_plugged)
        QVERIFY2(plug(), qPrintable(m_why));
    ProgrammerEmulator::Faults quick;
    quick.identificationDelay = 10ms;
    m_emulator.setFaults(quick);
    std::vector<std::uint8_t> chip;
    for (int bank = 0; bank < banks; ++bank) {
        const QByteArray image = patternImage(bank);
        chip.insert(chip.end(), image.begin(), image.end());
    }
    m_emulator.setChip(chip);
    if (!appRunning())
        QVERIFY2(startApp(), qPrintable(m_why));
    m_emulator.clearWireLog();
}

void TestRealWindow::cleanup()
{
    // A failed case can leave a dialog open or the program stuck: the next one starts afresh.
    if (QTest::currentTestFailed()) {
        const QList<TraceLine> lines = trace();
        qInfo("The application's trace ended with:");
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - shownTraceLines); i < lines.size();
             ++i)
            qInfo("  %s %s", qPrintable(lines[i].kind), qPrintable(lines[i].fields.join(" | ")));
        stopApp();
    }
}

bool TestRealWindow::startApp()
{
    stopApp();
    m_appFolder = std::make_unique<QTemporaryDir>();
    QProcessEnvironment env = sessionEnvironment();
    env.insert("GRABADOR_PORTS", m_portPath);
    env.insert("GRABADOR_TRACE", appFile("trace"));
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(env);
    m_app->setWorkingDirectory(m_appFolder->path());
    m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_app->setStandardOutputFile(QProcess::nullDevice());
    m_app->start(GRABADOR_APP, {});
    if (!m_app->waitForStarted()) {
        m_why = "cannot start " GRABADOR_APP;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    m_window.clear();
    while (m_window.isEmpty() && clock.elapsed() < startLimit.count()) {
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
    // Ready once the start-up scan has found the programmer and unlocked the controls.
    if (!waitForOperationEnd(0, startLimit))
        return false;
    if (lastText("Info") != "Conectado a COM1") {
        m_why = "the programmer was not found at start-up: Info shows " + lastText("Info");
        return false;
    }
    return true;
}

void TestRealWindow::stopApp()
{
    if (!m_app)
        return;
    if (m_app->state() != QProcess::NotRunning) {
        m_app->kill();
        m_app->waitForFinished();
    }
    m_app.reset();
}

bool TestRealWindow::appRunning() const
{
    return m_app && m_app->state() == QProcess::Running;
}

bool TestRealWindow::appEndsWithin(std::chrono::milliseconds limit)
{
    if (!m_app->waitForFinished(int(limit.count()))) {
        m_why = QStringLiteral("the program still runs %1 ms after its window closed")
                    .arg(limit.count());
        return false;
    }
    return true;
}

// ---- input ----

std::optional<QString> TestRealWindow::xdo(const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(sessionEnvironment());
    tool.start(m_xdotool, args);
    if (!tool.waitForFinished(int(toolLimit.count()))) {
        tool.kill();
        tool.waitForFinished();
        m_why = "xdotool " + args.join(' ') + " did not finish";
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_why = "xdotool " + args.join(' ') +
                " failed: " + QString::fromLocal8Bit(tool.readAllStandardError());
        return std::nullopt;
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

bool TestRealWindow::clickAt(QPoint spot, int button)
{
    return xdo({"mousemove", "--window", m_window, QString::number(spot.x()),
                QString::number(spot.y()), "click", QString::number(button)})
        .has_value();
}

bool TestRealWindow::click(const QString &control, int button)
{
    return clickAt(pixelRect(control).center(), button);
}

bool TestRealWindow::key(const QString &keys)
{
    return xdo(QStringList{"key", "--delay", "30"} + keys.split(QChar(' '))).has_value();
}

bool TestRealWindow::type(const QString &text)
{
    return xdo({"type", "--delay", "10", text}).has_value();
}

// Into the list's text, replacing what it holds, as an operator types an address.
bool TestRealWindow::typeAddress(const QString &text)
{
    return clickAt(addressTextSpot()) && key("ctrl+a") && type(text);
}

bool TestRealWindow::answer(const TraceLine &dialog, const QString &keys)
{
    return xdo(QStringList{"windowactivate", "--sync", dialog.field(1), "key", "--delay", "30"} +
               keys.split(QChar(' ')))
        .has_value();
}

// The file dialog's name box has the focus: the path typed there, then Enter.
bool TestRealWindow::pickFile(const TraceLine &dialog, const QString &path)
{
    return xdo({"windowactivate", "--sync", dialog.field(1)}) && type(path) && key("Return");
}

QImage TestRealWindow::grab(const QRect &area)
{
    const QString shot = m_session.filePath("shot.png");
    QFile::remove(shot);
    QProcess grabber;
    grabber.setProcessEnvironment(sessionEnvironment());
    grabber.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString rect = QStringLiteral("%1,%2,%3,%4")
                             .arg(area.x())
                             .arg(area.y())
                             .arg(area.width())
                             .arg(area.height());
    grabber.start(QCoreApplication::applicationFilePath(), {grabMode, m_window, rect, shot});
    if (!grabber.waitForFinished(int(toolLimit.count())) || grabber.exitCode() != 0) {
        grabber.kill();
        grabber.waitForFinished();
        return QImage();
    }
    return QImage(shot).convertToFormat(QImage::Format_RGB32);
}

// ---- what the application shows ----

QList<TraceLine> TestRealWindow::trace() const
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
        QStringList fields = QString::fromUtf8(line).split(QChar('\t'));
        for (QString &field : fields)
            field = unescaped(field);
        const QString kind = fields.takeFirst();
        lines.append({kind, fields});
    }
    return lines;
}

std::optional<qsizetype>
TestRealWindow::waitForIndex(const std::function<bool(const TraceLine &)> &matches, qsizetype from,
                             std::chrono::milliseconds limit, const QString &what)
{
    std::optional<qsizetype> found;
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
TestRealWindow::waitForTrace(const std::function<bool(const TraceLine &)> &matches, qsizetype from,
                             std::chrono::milliseconds limit, const QString &what)
{
    const auto found = waitForIndex(matches, from, limit, what);
    return found ? std::optional(trace().at(*found)) : std::nullopt;
}

std::optional<TraceLine> TestRealWindow::waitForDialog(const QString &kind, const QString &title,
                                                       qsizetype from)
{
    return waitForTrace(
        [&](const TraceLine &line) {
            return line.kind == "shown" && line.field(0) == kind && line.field(2) == title;
        },
        from, stepLimit, kind + " \"" + title + "\"");
}

bool TestRealWindow::waitForOperationEnd(qsizetype from, std::chrono::milliseconds limit)
{
    const auto lock = [](bool enabled) {
        return [enabled](const TraceLine &line) {
            return line.kind == "enabled" && line.field(0) == "BwriteRom" &&
                   line.field(1) == (enabled ? "1" : "0");
        };
    };
    const auto locked = waitForIndex(lock(false), from, limit, "the controls locked");
    return locked && waitForIndex(lock(true), *locked + 1, limit, "the end of the operation");
}

QStringList TestRealWindow::textsSince(const QString &box, qsizetype from) const
{
    QStringList texts;
    const QList<TraceLine> lines = trace();
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].kind == "text" && lines[i].field(0) == box)
            texts.append(lines[i].field(1));
    return texts;
}

QList<TraceLine> TestRealWindow::dialogsSince(qsizetype from) const
{
    QList<TraceLine> dialogs;
    const QList<TraceLine> lines = trace();
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].kind == "shown")
            dialogs.append(lines[i]);
    return dialogs;
}

QString TestRealWindow::lastText(const QString &box) const
{
    const QStringList texts = textsSince(box, 0);
    return texts.isEmpty() ? QString() : texts.last();
}

QByteArray TestRealWindow::wire() const
{
    const std::string bytes = m_emulator.wireLog();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray TestRealWindow::chipAt(int address) const
{
    const auto chip = m_emulator.chip();
    QByteArray bytes(bankSize, '\0');
    for (int i = 0; i < bankSize; ++i)
        bytes[i] = static_cast<char>(chip[(address + i) % chip.size()]);
    return bytes;
}

// ---- the cases ----

void TestRealWindow::operationButtonRunsItsOwnOperation_data()
{
    // Each row types an entry other than the one picked last: only then does the list's own
    // idea of its entry differ from its text.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");
    // clang-format off
    QTest::newRow("-") << "BverifyROM" << "16384";
    QTest::newRow("SAVE_ROM") << "BsaveRom" << "32768";
    QTest::newRow("VERIFY_FILE") << "BverifyFILE" << "49152";
    QTest::newRow("WRITE_ROM") << "BwriteRom" << "65536";
    QTest::newRow("Clear EEPROM") << "Bborrar" << "81920";
    // clang-format on
}

// An address typed, then a click on an operation: that operation runs once, on that address.
void TestRealWindow::operationButtonRunsItsOwnOperation()
{
    QFETCH(QString, button);
    QFETCH(QString, address);
    const int base = address.toInt();
    const QByteArray bank = chipAt(base);
    const QByteArray image = patternImage(77);
    QVERIFY(writeFile(appFile("image.rom"), image));
    QFile::remove(appFile("file.rom"));
    if (button == "BwriteRom")
        m_emulator.fillBank(base, 0xFF); // flash is erased before it is written

    QVERIFY2(typeAddress(address), qPrintable(m_why));
    const qsizetype from = mark();
    QVERIFY2(click(button), qPrintable(m_why));

    if (button == "BverifyROM") {
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
        QCOMPARE(wire(), readCommands(address));
        QCOMPARE(lastText("BveriRom"), QString::number(checksum(bank)));
    } else if (button == "BsaveRom") {
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
        QCOMPARE(wire(), readCommands(address));
        QCOMPARE(readFile(appFile("file.rom")), bank);
        QCOMPARE(dialogsSince(from).size(), 0);
    } else if (button == "BverifyFILE") {
        const auto dialog = waitForDialog("QFileDialog", "Open", from);
        QVERIFY2(dialog, qPrintable(m_why));
        QCOMPARE(wire(), readCommands(address));
        QVERIFY2(pickFile(*dialog, appFile("image.rom")), qPrintable(m_why));
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
        QCOMPARE(lastText("BveriFichero"), QString::number(checksum(image)));
        QCOMPARE(lastText("BveriRom"), QString::number(checksum(bank)));
        QCOMPARE(wire(), readCommands(address));
    } else if (button == "BwriteRom") {
        const auto dialog = waitForDialog("QFileDialog", "Open", from);
        QVERIFY2(dialog, qPrintable(m_why));
        QCOMPARE(wire(), "DI " + address.toLatin1() + "\n");
        QVERIFY2(pickFile(*dialog, appFile("image.rom")), qPrintable(m_why));
        const auto question = waitForDialog("QMessageBox", "Question", from);
        QVERIFY2(question, qPrintable(m_why));
        QCOMPARE(question->field(3), "¿WRITE ROM with" + appFile("image.rom") + " VERI=" +
                                         QString::number(checksum(image)) + " to " + address);
        QVERIFY2(answer(*question, "alt+y"), qPrintable(m_why));
        QVERIFY2(waitForOperationEnd(from, writeLimit), qPrintable(m_why));
        QCOMPARE(wire(),
                 "DI " + address.toLatin1() + "\n" + blocksOf(image) + readCommands(address));
        QCOMPARE(chipAt(base), image);
        QCOMPARE(lastText("BveriL"), QString::number(checksum(image)));
        QCOMPARE(lastText("BveriRom"), QString::number(checksum(image)));
    } else {
        const auto question = waitForDialog("QMessageBox", "Question      ", from);
        QVERIFY2(question, qPrintable(m_why));
        QCOMPARE(question->field(3), QString("¿CLEAR ROM "));
        QVERIFY2(answer(*question, "Escape"), qPrintable(m_why)); // No
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
        QCOMPARE(wire(), QByteArray());
        QCOMPARE(chipAt(base), bank);
        QCOMPARE(dialogsSince(from).size(), 1);
    }
}

void TestRealWindow::onlyAPickOrMinusReads_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("then");
    // clang-format off
    QTest::newRow("4, no completion") << "4" << "";
    QTest::newRow("2, no completion") << "2" << "";
    QTest::newRow("Tab out of the list") << "98304" << "Tab";
    QTest::newRow("Enter in the list") << "114688" << "Return";
    QTest::newRow("wheel over the focused list") << "131072" << "wheel";
    QTest::newRow("wheel over the list, focus elsewhere") << "147456" << "wheel elsewhere";
    // clang-format on
}

// Typing, keys and the wheel leave the text as typed and read nothing; "-" then reads the
// text exactly as typed, once.
void TestRealWindow::onlyAPickOrMinusReads()
{
    QFETCH(QString, typed);
    QFETCH(QString, then);
    QVERIFY2(typeAddress(typed), qPrintable(m_why));
    if (then == "wheel elsewhere") {
        const qsizetype moved = mark();
        QVERIFY2(click("BverifyROM"), qPrintable(m_why)); // the focus leaves the list
        QVERIFY2(waitForOperationEnd(moved), qPrintable(m_why));
        m_emulator.clearWireLog();
    }
    const qsizetype from = mark();
    if (then.startsWith("wheel"))
        QVERIFY2(clickAt(addressTextSpot(), wheelDown), qPrintable(m_why));
    else if (!then.isEmpty())
        QVERIFY2(key(then), qPrintable(m_why));

    // X events are handled in order, and an operation locks the controls as it starts: an
    // operation started above locks them before a marker typed into Bconsola shows.
    qsizetype before = from;
    if (!then.isEmpty()) {
        QVERIFY2(click("Bconsola") && key("ctrl+a") && type("marker"), qPrintable(m_why));
        const auto marker = waitForIndex(
            [](const TraceLine &line) {
                return line.kind == "text" && line.field(0) == "Bconsola" &&
                       line.field(1) == "marker";
            },
            from, stepLimit, "the marker typed into Bconsola");
        const QList<TraceLine> lines = trace();
        for (qsizetype i = from; i < marker.value_or(lines.size()); ++i)
            QVERIFY2(lines[i].kind != "enabled", "an operation started without a pick or \"-\"");
        QVERIFY2(marker, qPrintable(m_why));
        before = *marker;
    }
    QVERIFY2(click("BverifyROM"), qPrintable(m_why));
    QVERIFY2(waitForOperationEnd(before), qPrintable(m_why));
    QCOMPARE(wire(), readCommands(typed));
    QCOMPARE(lastText("Bdireccion"), typed);
    if (then.startsWith("wheel"))
        QCOMPARE(textsSince("Bdireccion", from), QStringList());
}

void TestRealWindow::pickingAnEntryReads_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("click on an entry") << true;
    QTest::newRow("arrow keys and Enter in the open list") << false;
}

void TestRealWindow::pickingAnEntryReads()
{
    QFETCH(bool, byMouse);
    const QString entry = "49152";
    constexpr int entryRow = 3;
    const QStringList before = xdo({"search", "--onlyvisible", "--class", "grabador"})
                                   .value_or(QString())
                                   .split(QChar('\n'), Qt::SkipEmptyParts);
    const qsizetype from = mark();
    if (byMouse) {
        const QRect box = pixelRect("Bdireccion");
        QVERIFY2(clickAt(QPoint(box.right() - 6, box.center().y())), qPrintable(m_why));
        // The open list is a window of its own, below the box.
        QString popup;
        [[maybe_unused]] const bool opened = QTest::qWaitFor(
            [&] {
                const auto shown = xdo({"search", "--onlyvisible", "--class", "grabador"});
                for (const QString &w : shown.value_or(QString()).split(QChar('\n')))
                    if (!w.trimmed().isEmpty() && !before.contains(w.trimmed()))
                        popup = w.trimmed();
                return !popup.isEmpty();
            },
            int(stepLimit.count()));
        QVERIFY2(!popup.isEmpty(), "the list did not open");
        const auto geometry = xdo({"getwindowgeometry", "--shell", popup});
        QVERIFY2(geometry, qPrintable(m_why));
        const QRegularExpression size("WIDTH=(\\d+)\\s+HEIGHT=(\\d+)");
        const auto found = size.match(*geometry);
        QVERIFY(found.hasMatch());
        const int width = found.captured(1).toInt();
        const double rowHeight = found.captured(2).toInt() / double(banks);
        QVERIFY2(xdo({"mousemove", "--window", popup, QString::number(width / 2),
                      QString::number(int(rowHeight * (entryRow + 0.5))), "click", "1"}),
                 qPrintable(m_why));
    } else {
        QVERIFY2(clickAt(addressTextSpot()), qPrintable(m_why));
        QVERIFY2(key("alt+Down Home" + QString(" Down").repeated(entryRow) + " Return"),
                 qPrintable(m_why));
    }
    QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
    QCOMPARE(wire(), readCommands(entry));
    QCOMPARE(lastText("Bdireccion"), entry);
    QCOMPARE(lastText("BveriRom"), QString::number(checksum(chipAt(entry.toInt()))));
}

void TestRealWindow::keyTwiceOnSaveRomSavesOnceToItsFile_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::newRow("Space") << "space";
    QTest::newRow("Enter") << "Return";
}

// The first press on the focused button saves; the second arrives while that save reads the
// bank, and goes nowhere.
void TestRealWindow::keyTwiceOnSaveRomSavesOnceToItsFile()
{
    QFETCH(QString, pressed);
    const qsizetype first = mark();
    QVERIFY2(click("BsaveRom"), qPrintable(m_why)); // the focus is on SAVE_ROM from here on
    QVERIFY2(waitForOperationEnd(first), qPrintable(m_why));
    const QString address = lastText("Bdireccion");
    const QByteArray bank = chipAt(address.toInt());
    QCOMPARE(readFile(appFile("file.rom")), bank);
    QVERIFY(QFile::remove(appFile("file.rom")));
    const QDir folder(m_appFolder->path());
    const QStringList filesBefore = folder.entryList(QDir::Files);
    auto faults = m_emulator.faults();
    faults.paced = true; // a bank takes about 1.4 s
    m_emulator.setFaults(faults);

    m_emulator.clearWireLog();
    const qsizetype from = mark();
    QVERIFY2(key(pressed + " " + pressed), qPrintable(m_why));
    QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(appFile("file.rom")); }, 1000),
             "the bank was not saved to file.rom");
    QCOMPARE(readFile(appFile("file.rom")), bank);
    QStringList saved = folder.entryList(QDir::Files);
    saved.removeIf([&](const QString &name) { return filesBefore.contains(name); });
    QCOMPARE(saved, QStringList({"file.rom"}));
    QCOMPARE(textsSince("TextBox3", from), QStringList());
    QCOMPARE(wire(), readCommands(address));
}

void TestRealWindow::digitTypedDuringAWriteChangesNoBox()
{
    const QString address = lastText("Bdireccion");
    const int base = address.toInt();
    const QByteArray image = patternImage(91);
    const QString veri = QString::number(checksum(image));
    QVERIFY(writeFile(appFile("image.rom"), image));
    m_emulator.fillBank(base, 0xFF);
    auto faults = m_emulator.faults();
    faults.paced = true; // the write takes about 1.5 s
    m_emulator.setFaults(faults);

    const qsizetype from = mark();
    QVERIFY2(click("BwriteRom"), qPrintable(m_why));
    const auto dialog = waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_why));
    QVERIFY2(pickFile(*dialog, appFile("image.rom")), qPrintable(m_why));
    const auto question = waitForDialog("QMessageBox", "Question", from);
    QVERIFY2(question, qPrintable(m_why));
    const qsizetype answered = mark();
    QVERIFY2(answer(*question, "alt+y"), qPrintable(m_why));
    const auto writing = waitForTrace(
        [](const TraceLine &line) {
            return line.kind == "text" && line.field(0) == "ProgressBar1" &&
                   line.field(1).toInt() > 0;
        },
        answered, stepLimit, "the write under way");
    QVERIFY2(writing, qPrintable(m_why));
    QVERIFY2(type("5"), qPrintable(m_why));
    QVERIFY2(waitForOperationEnd(from, writeLimit), qPrintable(m_why));

    QCOMPARE(chipAt(base), image);
    QCOMPARE(wire(), "DI " + address.toLatin1() + "\n" + blocksOf(image) + readCommands(address));
    QCOMPARE(lastText("BveriL"), veri);
    QCOMPARE(lastText("BveriFichero"), veri);
    QCOMPARE(lastText("BveriRom"), veri);
    QCOMPARE(textsSince("Bdireccion", from), QStringList());
    QCOMPARE(textsSince("TextBox3", from), QStringList());
}

// Bconsola2 is too narrow for the message. Drawn from its start, it begins with the same
// letters as the address text that stood there before it ("Direcci").
void TestRealWindow::longMessagesShowFromTheirStart()
{
    const QRect box = pixelRect("Bconsola2");
    // The frame and six letters of "Direcci" in the box's fixed-pitch face, at 8 px a letter.
    constexpr int commonStartWidth = 48;

    qsizetype from = mark();
    QVERIFY2(click("BverifyROM"), qPrintable(m_why));
    QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
    QVERIFY(lastText("Bconsola2").startsWith("Direccion="));
    m_emulator.clearWireLog();
    const QImage before = grab(box);
    QVERIFY(!before.isNull());

    QVERIFY2(typeAddress("999999"), qPrintable(m_why));
    from = mark();
    QVERIFY2(click("BverifyROM"), qPrintable(m_why));
    const auto refused = waitForTrace(
        [](const TraceLine &line) {
            return line.kind == "text" && line.field(0) == "Bconsola2" &&
                   line.field(1) == invalidAddressText;
        },
        from, stepLimit, invalidAddressText);
    QVERIFY2(refused, qPrintable(m_why));
    QCOMPARE(wire(), QByteArray());
    QImage after;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     after = grab(box);
                     return !after.isNull() && after != before;
                 },
                 int(stepLimit.count())),
             "the message was never drawn");
    const QRect commonStart(0, 0, commonStartWidth, box.height());
    QVERIFY2(after.copy(commonStart) == before.copy(commonStart),
             "Bconsola2 does not show the start of its message");
}

void TestRealWindow::clearEepromAfterUnplug_data()
{
    QTest::addColumn<bool>("replugged");
    QTest::newRow("unplugged and plugged in again") << true;
    QTest::newRow("unplugged") << false;
}

void TestRealWindow::clearEepromAfterUnplug()
{
    QFETCH(bool, replugged);
    const auto lost = [](const TraceLine &line) {
        return line.kind == "text" && line.field(1).contains("desconectado", Qt::CaseInsensitive);
    };
    qsizetype from = mark();
    unplug();
    QVERIFY2(waitForTrace(lost, from, stepLimit, "the unplug reported"), qPrintable(m_why));
    if (replugged)
        QVERIFY2(plug(), qPrintable(m_why));
    m_emulator.clearWireLog();

    from = mark();
    QVERIFY2(click("Bborrar"), qPrintable(m_why));
    const auto question = waitForDialog("QMessageBox", "Question      ", from);
    QVERIFY2(question, qPrintable(m_why));
    const qsizetype answered = mark();
    QVERIFY2(answer(*question, "alt+y"), qPrintable(m_why));
    const auto erased = [](const TraceLine &line) {
        return line.kind == "shown" && line.field(3) == "-> CHIP ERASE <-";
    };
    if (replugged) {
        const auto box = waitForTrace(erased, answered, stepLimit, "\"-> CHIP ERASE <-\"");
        QVERIFY2(box, qPrintable(m_why));
        QVERIFY2(wire().endsWith("ERASECHIP\n"), "the erase was claimed before it was sent");
        QVERIFY2(answer(*box, "Return"), qPrintable(m_why));
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
        QCOMPARE(chipAt(0), QByteArray(bankSize, '\xFF'));
    } else {
        const auto ended = waitForTrace(
            [&](const TraceLine &line) {
                return erased(line) || (line.kind == "enabled" && line.field(0) == "BwriteRom" &&
                                        line.field(1) == "1");
            },
            answered, stepLimit, "the end of the erase");
        QVERIFY2(ended, qPrintable(m_why));
        QVERIFY2(!erased(*ended), "an erase was claimed with the programmer unplugged");
        QVERIFY2(waitForTrace(lost, answered, 0ms, "the lost programmer reported"),
                 "the lost programmer was not reported when the erase was asked for");
        QCOMPARE(wire(), QByteArray());
    }
}

void TestRealWindow::writeRomUnpluggedDuringItsFileDialog()
{
    QVERIFY(writeFile(appFile("image.rom"), patternImage(5)));
    const QString address = "16384";
    QVERIFY2(typeAddress(address), qPrintable(m_why));
    const qsizetype from = mark();
    QVERIFY2(click("BwriteRom"), qPrintable(m_why));
    const auto dialog = waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_why));
    const auto lost = [](const TraceLine &line) {
        return line.kind == "text" && line.field(1).contains("desconectado", Qt::CaseInsensitive);
    };
    unplug();
    QVERIFY2(waitForTrace(lost, from, stepLimit, "the unplug reported"), qPrintable(m_why));

    qsizetype answered = mark();
    QVERIFY2(pickFile(*dialog, appFile("image.rom")), qPrintable(m_why));
    // The loss may be told before the question or after it: either way, Yes claims nothing.
    const auto next = waitForTrace(
        [](const TraceLine &line) {
            return (line.kind == "shown" && line.field(2) == "Question") ||
                   (line.kind == "enabled" && line.field(0) == "BwriteRom" && line.field(1) == "1");
        },
        answered, stepLimit, "the question or the end of the write");
    QVERIFY2(next, qPrintable(m_why));
    if (next->kind == "shown") {
        answered = mark();
        QVERIFY2(answer(*next, "alt+y"), qPrintable(m_why));
        QVERIFY2(waitForOperationEnd(from), qPrintable(m_why));
    }
    QVERIFY2(waitForTrace(lost, answered, 0ms, "the lost programmer reported"),
             "the lost programmer was not reported when the write was asked for");
    for (const QString &text : textsSince("Bconsola2", from))
        QVERIFY2(!text.startsWith("Write 16384 bytes"), qPrintable(text));
    for (const QString &text : textsSince("ProgressBar1", from))
        QCOMPARE(text, QString("0"));
    QCOMPARE(wire(), "DI " + address.toLatin1() + "\n");
}

// Picked in the file dialog, a pipe that no one writes to gets a message, and Exit still
// ends the program.
void TestRealWindow::namedPipeInTheFileDialog()
{
    const QString pipe = appFile("pipe.rom");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const qsizetype from = mark();
    QVERIFY2(click("BverifyFILE"), qPrintable(m_why));
    const auto dialog = waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_why));
    const qsizetype picked = mark();
    QVERIFY2(pickFile(*dialog, pipe), qPrintable(m_why));
    const auto message = waitForTrace(
        [&](const TraceLine &line) {
            return line.kind == "text" && line.field(0) == "Bconsola2" &&
                   line.field(1).contains("pipe.rom") && line.field(1) != pipe;
        },
        picked, stepLimit, "a message about the pipe in Bconsola2");
    QVERIFY2(message, qPrintable(m_why));
    QCOMPARE(textsSince("BveriFichero", from), QStringList());

    QVERIFY2(click("Exit"), qPrintable(m_why));
    QVERIFY2(appEndsWithin(closeLimit), qPrintable(m_why));
}

void TestRealWindow::closingEndsTheProgram_data()
{
    QTest::addColumn<bool>("byWindowManager");
    QTest::addColumn<bool>("duringRead");
    QTest::newRow("closed by the window manager (alt+F4)") << true << false;
    QTest::newRow("window destroyed (xdotool windowclose)") << false << false;
    QTest::newRow("closed by the window manager during a read") << true << true;
}

// With an address typed in the list, or while a bank comes in, the window closes: nothing
// more goes out, and the process ends within a second.
void TestRealWindow::closingEndsTheProgram()
{
    QFETCH(bool, byWindowManager);
    QFETCH(bool, duringRead);
    QVERIFY2(typeAddress("65536"), qPrintable(m_why));
    QCOMPARE(wire(), QByteArray());
    if (duringRead) {
        auto faults = m_emulator.faults();
        faults.paced = true; // a bank takes about 1.4 s
        m_emulator.setFaults(faults);
        const qsizetype from = mark();
        QVERIFY2(click("BverifyROM"), qPrintable(m_why));
        const auto reading = waitForTrace(
            [](const TraceLine &line) {
                return line.kind == "text" && line.field(0) == "ProgressBar1" &&
                       line.field(1).toInt() > 0;
            },
            from, stepLimit, "the bank coming in");
        QVERIFY2(reading, qPrintable(m_why));
    }
    const QByteArray sentBeforeClosing = wire();
    if (byWindowManager)
        QVERIFY2(xdo({"windowactivate", "--sync", m_window, "key", "alt+F4"}), qPrintable(m_why));
    else
        QVERIFY2(xdo({"windowclose", m_window}), qPrintable(m_why));
    QVERIFY2(appEndsWithin(closeLimit), qPrintable(m_why));
    // Everything the program sent has arrived once its end of the line has been hung up.
    QVERIFY(QTest::qWaitFor([&] { return !m_emulator.hostConnected(); }, int(stepLimit.count())));
    QCOMPARE(wire(), sentBeforeClosing);
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], grabMode) == 0)
        return grabWindow(argc, argv);
    QCoreApplication app(argc, argv);
    TestRealWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realwindow.moc"
