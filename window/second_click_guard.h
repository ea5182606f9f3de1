#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

class QMouseEvent;

// Swallows the press and release that complete a double-click begun on an entry of the
// open list: the list closes at the first click, and the second would land on whatever
// lies under it, SAVE_ROM among them.
class SecondClickGuard : public QObject
{
public:
    // From the release that picked an entry, for one double-click interval.
    void arm(const QMouseEvent &pick);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void disarm();

    bool m_armed = false;
    bool m_swallowRelease = false;
    quint64 m_pickTime = 0;
    QPoint m_pickSpot;
    QTimer m_expiry;
};
