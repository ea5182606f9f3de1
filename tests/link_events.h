#pragma once

#include "grabador.h"

#include <QObject>
#include <QStringList>

// Every report of a link, in the order it came, one line each: "opened 3", "open failed 1",
// "lost 1", "echo DK 16384", "ack", "captured 1024", "bank checksum 7".
class LinkEvents : public QObject
{
    Q_OBJECT

public:
    explicit LinkEvents(Grabador &link);

    const QStringList &all() const { return m_events; }
    // The events that begin with kind ("opened", "echo", ...), oldest first.
    QStringList of(const QString &kind) const;
    void clear() { m_events.clear(); }

private:
    void note(const QString &kind, const QString &detail);

    QStringList m_events;
};
