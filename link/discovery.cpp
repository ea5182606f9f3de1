// Start-up, the search for the programmer on ports 1 to 7, and closing the link.
#include "espera.h"
#include "grabador.h"

void Grabador::startUp()
{
    CLAVE = QString::fromLatin1(protocol::identificationTag);
    MODE_B = 0;
    portok = 0;
    buscarPuerto();
}

void Grabador::buscarPuerto()
{
    for (qint16 port = firstPort; port <= lastPort; ++port) {
        puerto = port;
        serial();
        // The full wait, even when the programmer answers early: the flag is read after it.
        EsperaMiliseg(static_cast<double>(identificationWait.count()));
        if (portok == 1)
            return;
    }
}

void Grabador::serial()
{
    if (MSComm1.PortOpen())
        MSComm1.setPortOpen(false);
    try {
        MSComm1.setCommPort(puerto);
        MSComm1.setSettings(QString::fromLatin1(protocol::lineSettings));
        MSComm1.setSThreshold(1);
        MSComm1.setRThreshold(1);
        MSComm1.setPortOpen(true);
        MSComm1.setInputMode(MSComm::inputModeText);
        MSComm1.setInputLen(1);
        m_fields.setText(Field::Info, QStringLiteral("Conectado a COM") + QString::number(puerto));
        m_fields.setText(Field::Bconsola, QStringLiteral("OK ") + QString::number(puerto));
    } catch (const CommError &) {
        m_fields.setText(Field::Bconsola, QStringLiteral("Error COM") + QString::number(puerto));
    }
}

void Grabador::Unload()
{
    if (MSComm1.PortOpen())
        MSComm1.setPortOpen(false);
}

void Grabador::reportPortLost(qint16 port)
{
    m_fields.setText(Field::Bconsola, QStringLiteral("Desconectado COM") + QString::number(port));
}
