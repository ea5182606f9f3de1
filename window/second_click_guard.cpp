/*
 * Arming puts an event filter on the whole application, so it sees mouse events before their
 * target does. A press near the pick in time and place is swallowed along with its release; other
 * presses disarm the guard and pass through. The timer removes the filter if no press follows.
 */
#include "second_click_guard.h"

#include <QApplication>
#include <QMouseEvent>

#include <utility>

void SecondClickGuard::arm(const QMouseEvent &pick)
{
    m_pickTime = pick.timestamp();
    m_pickSpot = pick.globalPosition().toPoint();
    m_swallowRelease = false;
    if (!m_armed) {
        m_armed = true;
        qApp->installEventFilter(this);
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, &SecondClickGuard::disarm, Qt::UniqueConnection);
    }
    m_expiry.start(QApplication::doubleClickInterval());
}

void SecondClickGuard::disarm()
{
    m_expiry.stop();
    if (std::exchange(m_armed, false))
        qApp->removeEventFilter(this);
}

bool SecondClickGuard::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The X server's timestamps say whether the press belongs to the double-click, however
        // long the read took to hand it over.
        const auto *press = static_cast<const QMouseEvent *>(event);
        // The subtraction is unsigned, so a press stamped before the pick wraps to a huge value
        // and fails. With a 400 ms interval and a pick at 1000, 1300 passes and 1500 does not.
        const bool secondHalf =
            press->timestamp() - m_pickTime <= quint64(QApplication::doubleClickInterval()) &&
            (press->globalPosition().toPoint() - m_pickSpot).manhattanLength() <=
                QApplication::startDragDistance();
        if (secondHalf) {
            m_swallowRelease = true;
            return true;
        }
        disarm();
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (m_swallowRelease) {
            disarm();
            return true;
        }
        return false;
    default:
        return false;
    }
}
