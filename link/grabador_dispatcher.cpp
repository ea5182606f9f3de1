// The receive side: bytes from the programmer become lines or bank data.
#include "grabador.h"

// Losing the port is passed on signal to signal, with no handler here.
Grabador::Grabador(PortMap ports, QObject *parent) : QObject(parent), MSComm1(std::move(ports))
{
    connect(&MSComm1, &MSComm::OnComm, this, &Grabador::MSComm1_OnComm);
    connect(&MSComm1, &MSComm::portLost, this, &Grabador::portLost);
}

void Grabador::MSComm1_OnComm()
{
    if (MSComm1.CommEvent() != MSComm::comEvReceive)
        return;

    if (MODE_B != modeLines) {
        const QString input = MSComm1.Input();
        if (input.isEmpty())
            return;
        if (MODE_B == modePastBank) {
            ++bytesPastBank;
            return;
        }
        const int b = input.at(0).unicode() & 0xFF;
        datos[contadorB] = static_cast<qint16>(b);
        veri = protocol::addToChecksum(veri, b);
        ++contadorB;
        if (contadorB % captureReportStep == 0)
            emit bankBytesCaptured(contadorB);
        if (contadorB == protocol::bankSize) {
            MODE_B = modePastBank;
            bytesPastBank = 0;
            emit bankCaptured(veri);
        }
        return;
    }

    const QString c = MSComm1.Input();
    if (c.isEmpty())
        return;
    if (const std::optional<QString> line = protocol::assembleLine(linea, c.at(0).unicode()))
        analizarIN(*line);
}

void Grabador::analizarIN(const QString &sa)
{
    switch (protocol::classifyReply(sa, CLAVE)) {
    case protocol::ReplyKind::Identification:
        portok = 1;
        // portok outlasts a reopened port, while this flag is reset by serial(); ensureLink looks
        // at both.
        m_identifiedSinceOpen = true;
        return;
    case protocol::ReplyKind::AddressEcho: {
        emit echoReceived(sa);
        const QStringList fields = protocol::replyFields(sa);
        // An echo without a second field gives address 0. ORDEN_DI is cleared after this, so the
        // waiting exchange finds the new address in place.
        direccion = fields.size() > 1 ? protocol::echoedAddress(fields.at(1)) : 0;
        ORDEN_DI = 0;
        return;
    }
    case protocol::ReplyKind::BlockAck:
        OK_D32 = 0;
        emit blockAcknowledged();
        return;
    case protocol::ReplyKind::Other:
        return;
    }
}
