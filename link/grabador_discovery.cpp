// Start-up, the search for the programmer on ports 1 to 7, and closing the link.
#include "espera.h"
#include "grabador.h"

void Grabador::startUp()
{
    MODE_B = modeLines;
    portok = 0;
    buscarPuerto();
}

void Grabador::buscarPuerto()
{
    m_devicePath.clear();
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
    m_unloaded = false;
    if (MSComm1.PortOpen())
        MSComm1.setPortOpen(false);
    try {
        if (m_devicePath.isEmpty())
            MSComm1.setCommPort(puerto);
        else
            MSComm1.setDevicePath(m_devicePath);
        MSComm1.setSettings(QString::fromLatin1(protocol::lineSettings));
        MSComm1.setSThreshold(1);
        MSComm1.setRThreshold(1);
        MSComm1.setPortOpen(true);
        m_openedAt = std::chrono::steady_clock::now();
        m_identifiedSinceOpen = false;
        ++m_sessions;
        MSComm1.setInputMode(MSComm::inputModeText);
        MSComm1.setInputLen(1);
        emit portOpened(puerto);
    } catch (const CommError &) {
        emit portOpenFailed(puerto);
    }
}

void Grabador::Unload()
{
    m_unloaded = true;
    if (MSComm1.PortOpen())
        MSComm1.setPortOpen(false);
}

ChipError Grabador::ensureLink()
{
    if (m_unloaded)
        return ChipError::Closed;
    if (portok != 1)
        return ChipError::NotFound;
    MSComm1.checkLine();
    if (!MSComm1.PortOpen())
        return m_devicePath.isEmpty() ? open(puerto) : open(m_devicePath);
    if (m_identifiedSinceOpen)
        return ChipError::None;
    return awaitIdentification(identificationWait);
}

ChipError Grabador::open(qint16 port, std::chrono::milliseconds limit,
                         const std::function<bool()> &giveUp)
{
    puerto = port;
    m_devicePath.clear();
    return openAndAwait(limit, giveUp);
}

ChipError Grabador::open(const QString &devicePath, std::chrono::milliseconds limit,
                         const std::function<bool()> &giveUp)
{
    puerto = 0;
    m_devicePath = devicePath;
    return openAndAwait(limit, giveUp);
}

ChipError Grabador::openAndAwait(std::chrono::milliseconds limit,
                                 const std::function<bool()> &giveUp)
{
    serial();
    if (!MSComm1.PortOpen())
        return ChipError::Unplugged;
    return awaitIdentification(limit, giveUp);
}

ChipError Grabador::awaitIdentification(std::chrono::milliseconds limit,
                                        const std::function<bool()> &giveUp)
{
    const auto givenUp = [&] { return giveUp && giveUp(); };
    // A capture or a half line from before the port went away can never complete now, and
    // would hide the identification.
    MODE_B = modeLines;
    linea.clear();
    // Only an event can bring the identification or lose the port: the wait sleeps until one
    // comes or the limit is reached.
    const auto left = m_openedAt + limit - std::chrono::steady_clock::now();
    if (!m_identifiedSinceOpen && MSComm1.PortOpen() && left.count() > 0)
        EsperaMiliseg(std::chrono::duration<double, std::milli>(left).count(),
                      [&] { return m_identifiedSinceOpen || !MSComm1.PortOpen() || givenUp(); });
    if (m_identifiedSinceOpen)
        return ChipError::None;
    if (givenUp())
        return ChipError::Interrupted;
    if (!MSComm1.PortOpen())
        return ChipError::Unplugged;
    // Closed, so the next attempt opens it again and the programmer gets another start.
    MSComm1.setPortOpen(false);
    return ChipError::Unanswered;
}
