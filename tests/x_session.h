#pragma once

// The real application in a real X session: an X server of its own (Xvfb on a free display)
// with openbox as the window manager, the built grabador started in it against the emulated
// programmer on a pseudo-terminal, X input from xdotool, and what the application shows read
// back from its opt-in trace. Every wait has a limit.
#include "programmer_emulator.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace x_session {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds toolLimit{10000};
constexpr std::chrono::milliseconds startLimit{20000}; // the scan alone waits 3 s on COM1
constexpr std::chrono::milliseconds stepLimit{6000};
constexpr std::chrono::milliseconds writeLimit{30000};
constexpr std::chrono::milliseconds closeLimit{1000};
constexpr QSize screenSize{1024, 768};
constexpr int twipsPerPixel = 15; // the window is laid out in twips; the X server runs at 96 DPI

// A control of the main window, in pixels of the X server.
QRect pixelRect(const QString &name);
// The list's own text, clear of its drop-down arrow.
QPoint addressTextSpot();

// One line of the application's trace: kind, then the fields of that kind.
struct TraceLine
{
    QString kind;
    QStringList fields;

    QString field(int i) const { return i < fields.size() ? fields[i] : QString(); }
};

// The X server and the window manager, shared by every case of a suite.
class XSession
{
public:
    XSession();
    ~XSession();

    // Finds the tools, starts the server on a free display and the window manager; false with
    // the reason in why().
    bool start();
    void stop();
    const QString &why() const { return m_why; }

    // Every process of the session sees this X server only.
    QProcessEnvironment environment() const;
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

    // xdotool, with a time limit; the output, or nullopt (the reason in why()).
    std::optional<QString> xdo(const QStringList &args);
    // A part of an X window as the X server shows it; a null image when it cannot be had.
    QImage grab(const QString &window, const QRect &area);

    // The suite's main() hands its arguments here first: the grab runs as a child process of
    // the suite's own executable, with an X connection of its own. Returns the exit code when
    // the arguments asked for a grab.
    static std::optional<int> runChildMode(int argc, char **argv);

private:
    QString m_why;
    QString m_xvfb, m_xdotool, m_openbox;
    QTemporaryDir m_folder;
    QProcess m_xserver;
    QProcess m_windowManager;
    QString m_display;
};

// The built grabador in an X session, with its programmer: the emulator behind a port path
// that stays the same when it is plugged in again.
class RealWindow
{
public:
    RealWindow(XSession &session, QString application);
    ~RealWindow();

    const QString &why() const { return m_why; }
    ProgrammerEmulator &emulator() { return m_emulator; }
    const ProgrammerEmulator &emulator() const { return m_emulator; }

    // The programmer plugged in: a fresh pty behind the same port path, so it is found again.
    bool plug();
    // The device node goes with the programmer: left behind, the link could lead to a pty that
    // another program has opened since, under the same number.
    void unplug();
    bool plugged() const { return m_plugged; }

    // The application, in a fresh folder, until a case ends it or fails. Ready once the
    // start-up scan has found the programmer on COM1 and unlocked the controls.
    bool startApp();
    void stopApp();
    bool appRunning() const;
    bool appEndsWithin(std::chrono::milliseconds limit);
    qint64 appPid() const;
    const QString &window() const { return m_window; }
    QString appFile(const QString &name) const { return m_appFolder->filePath(name); }
    QString appFolder() const { return m_appFolder->path(); }

    // Input, as X events.
    std::optional<QString> xdo(const QStringList &args);
    bool click(const QString &control, int button = 1);
    bool clickAt(QPoint spot, int button = 1);
    bool key(const QString &keys);
    bool type(const QString &text);
    // Into the list's text, replacing what it holds, as an operator types an address.
    bool typeAddress(const QString &text);
    // The close button in the main window's title bar, as the window manager draws it.
    bool clickCloseButton();
    bool answer(const TraceLine &dialog, const QString &keys);
    // The file dialog's name box has the focus: the path typed there, then Enter.
    bool pickFile(const TraceLine &dialog, const QString &path);
    QImage grab(const QRect &area);

    // What the application shows.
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
    // The end of the trace, for the log of a failed case.
    void showTraceEnd() const;

    // The programmer's side.
    QByteArray wire() const;
    QByteArray chipAt(int address) const;

private:
    XSession &m_session;
    QString m_application;
    QString m_why;
    ProgrammerEmulator m_emulator;
    bool m_plugged = false;
    QString m_portPath;
    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<QTemporaryDir> m_appFolder;
    QString m_window;
};

} // namespace x_session
