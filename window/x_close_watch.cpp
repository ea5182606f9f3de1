/*
 * Inspects raw xcb events before the toolkit handles them and calls the callback when the watched
 * window is destroyed, or is asked to close while a modal dialog is active. learnCloseRequest
 * needs the application object to exist; until it succeeds the atoms stay zero and only
 * destruction is noticed. The filter always returns false, so the toolkit still gets the event.
 */
#include "x_close_watch.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The X protocol's DestroyNotify event, as the xcb platform hands it to native filters.
constexpr std::uint8_t xDestroyNotify = 17;
constexpr std::uint8_t xSentEventFlag = 0x80;
struct XDestroyNotify
{
    std::uint8_t responseType;
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
constexpr std::uint8_t atomsOf32Bits = 32;

std::uint32_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData());
    // Waits for the server's answer. The reply is heap memory owned by the caller, and a null one
    // yields XCB_ATOM_NONE, which free accepts and the filter's close-request test rules out.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const std::uint32_t atom = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

bool XCloseWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // internalWinId is zero before the native window exists and, unlike winId, does not create
    // one.
    if (eventType != "xcb_generic_event_t" || !m_window.internalWinId())
        return false;
    const auto *event = static_cast<const XDestroyNotify *>(message);
    // Events sent by another client carry the top bit: a client message, type 33, arrives as 161
    // and is masked back to 33.
    const std::uint8_t type = event->responseType & ~xSentEventFlag;
    if (type == xDestroyNotify && event->window == m_window.internalWinId())
        m_closeNow();
    if (type == XCB_CLIENT_MESSAGE && m_deleteWindowAtom != std::uint32_t(XCB_ATOM_NONE)) {
        // Without a modal dialog the toolkit delivers the close as a close event itself.
        const auto *request = static_cast<const xcb_client_message_event_t *>(message);
        if (request->window == m_window.internalWinId() && request->format == atomsOf32Bits &&
            request->type == m_protocolsAtom && request->data.data32[0] == m_deleteWindowAtom &&
            QApplication::activeModalWidget())
            m_closeNow();
    }
    return false;
}

void XCloseWatch::learnCloseRequest()
{
    const auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocolsAtom = internAtom(x11->connection(), QByteArrayLiteral("WM_PROTOCOLS"));
    m_deleteWindowAtom = internAtom(x11->connection(), QByteArrayLiteral("WM_DELETE_WINDOW"));
}
