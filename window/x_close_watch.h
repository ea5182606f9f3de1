#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>

// Sees the X server destroy the window behind the toolkit's back (a desktop's "kill
// window", xdotool windowclose): no close event comes then, yet the program must end.
// And sees the window manager ask the window to close (its title-bar button, its close
// key) while a dialog is open: the toolkit drops that request for a window that a modal
// dialog blocks. Either way closeNow is called.
class XCloseWatch : public QAbstractNativeEventFilter
{
public:
    XCloseWatch(const QWidget &window, std::function<void()> closeNow)
        : m_window(window), m_closeNow(std::move(closeNow))
    {
    }
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // Learns how this X server names the close request; none without X.
    void learnCloseRequest();

private:
    const QWidget &m_window;
    std::function<void()> m_closeNow;
    std::uint32_t m_protocolsAtom = 0;
    std::uint32_t m_deleteWindowAtom = 0;
};
