/*
 * Turns a link's signals into lines of text in one shared list, so that a test can compare both
 * what was reported and in which order. The constructor makes the connections, so signals emitted
 * before it are not recorded.
 */
#include "link_events.h"

LinkEvents::LinkEvents(Grabador &link)
{
    // Captured by copy in the lambdas below, since they run after the constructor has returned.
    const auto number = [](qint64 n) { return QString::number(n); };
    connect(&link, &Grabador::portOpened, this,
            [=, this](qint16 port) { note(QStringLiteral("opened"), number(port)); });
    connect(&link, &Grabador::portOpenFailed, this,
            [=, this](qint16 port) { note(QStringLiteral("open failed"), number(port)); });
    connect(&link, &Grabador::portLost, this,
            [=, this](qint16 port) { note(QStringLiteral("lost"), number(port)); });
    connect(&link, &Grabador::echoReceived, this,
            [this](const QString &line) { note(QStringLiteral("echo"), line); });
    connect(&link, &Grabador::bankBytesCaptured, this,
            [=, this](qint32 count) { note(QStringLiteral("captured"), number(count)); });
    connect(&link, &Grabador::blockAcknowledged, this,
            [this] { m_events.append(QStringLiteral("ack")); });
    connect(&link, &Grabador::bankCaptured, this, [=, this](qint16 checksum) {
        note(QStringLiteral("bank checksum"), number(checksum));
    });
}

QStringList LinkEvents::of(const QString &kind) const
{
    QStringList matching;
    // The added space ends the word: "open" does not match "opened 3", though it does match "open
    // failed 1".
    for (const QString &event : m_events)
        if (event.startsWith(kind + QLatin1Char(' ')))
            matching.append(event);
    return matching;
}

void LinkEvents::note(const QString &kind, const QString &detail)
{
    m_events.append(kind + QLatin1Char(' ') + detail);
}
