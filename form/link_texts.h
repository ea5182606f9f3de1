#pragma once

#include "grabador.h"
#include "operator_fields.h"

#include <QObject>
#include <QString>

// Turns what the link reports into the boxes' texts: the connection state in Info, the port
// results and the address echo in Bconsola, the capture's counter in ProgressBar1 and the
// bank's checksum in BveriRom. Each text shows at the moment the link reports its event.
class LinkTexts : public QObject
{
    Q_OBJECT

public:
    LinkTexts(Grabador &link, OperatorFields &fields, QObject *parent = nullptr);

    static QString connectedText(qint16 port);
    static QString disconnectedText(qint16 port);

private:
    void showOpened(qint16 port);
    void showOpenFailed(qint16 port);
    void showLost(qint16 port);
    void showEcho(const QString &line);
    void showCaptured(qint32 count);
    void showChecksum(qint16 checksum);

    OperatorFields &m_fields;
};
