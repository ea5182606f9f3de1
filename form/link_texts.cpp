/*
 * Connects the link's signals to small handlers that each write one or two boxes through
 * OperatorFields. The link knows nothing of the boxes, and the handlers send nothing back to it.
 * No text is stored here, so what the link reported before this object was built is not shown.
 */
#include "link_texts.h"

// Only a reference to fields is kept, so it must outlive this object.
LinkTexts::LinkTexts(Grabador &link, OperatorFields &fields, QObject *parent)
    : QObject(parent), m_fields(fields)
{
    connect(&link, &Grabador::portOpened, this, &LinkTexts::showOpened);
    connect(&link, &Grabador::portOpenFailed, this, &LinkTexts::showOpenFailed);
    connect(&link, &Grabador::portLost, this, &LinkTexts::showLost);
    connect(&link, &Grabador::echoReceived, this, &LinkTexts::showEcho);
    connect(&link, &Grabador::bankBytesCaptured, this, &LinkTexts::showCaptured);
    connect(&link, &Grabador::bankCaptured, this, &LinkTexts::showChecksum);
}

// A device opened by its path is reported as port 0 and reads "Conectado a COM0".
QString LinkTexts::connectedText(qint16 port)
{
    return QStringLiteral("Conectado a COM") + QString::number(port);
}

QString LinkTexts::disconnectedText(qint16 port)
{
    return QStringLiteral("Desconectado COM") + QString::number(port);
}

void LinkTexts::showOpened(qint16 port)
{
    m_fields.setText(Field::Info, connectedText(port));
    m_fields.setText(Field::Bconsola, QStringLiteral("OK ") + QString::number(port));
}

void LinkTexts::showOpenFailed(qint16 port)
{
    m_fields.setText(Field::Bconsola, QStringLiteral("Error COM") + QString::number(port));
}

// The connection box says what the link is now, not what it was when it last opened.
void LinkTexts::showLost(qint16 port)
{
    m_fields.setText(Field::Info, disconnectedText(port));
    m_fields.setText(Field::Bconsola, disconnectedText(port));
}

void LinkTexts::showEcho(const QString &line)
{
    m_fields.setText(Field::Bconsola, line + QStringLiteral("<"));
}

// Sent as a counter, because a newer count makes the older one worthless: 1024, 2048 and so on up
// to the whole bank.
void LinkTexts::showCaptured(qint32 count)
{
    m_fields.setCounter(Field::ProgressBar1, QString::number(count));
}

void LinkTexts::showChecksum(qint16 checksum)
{
    m_fields.setText(Field::BveriRom, QString::number(checksum));
}
