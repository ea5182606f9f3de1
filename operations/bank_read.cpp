// Selecting a bank on the programmer and reading it back.
#include "bank_operations.h"
#include "busy_scope.h"
#include "espera.h"

BankOperations::BankOperations(Grabador &link, Dialogs &dialogs, QObject *parent)
    : QObject(parent), m_link(link), m_dialogs(dialogs)
{
}

bool BankOperations::send(const QString &text)
{
    try {
        m_link.MSComm1.setOutput(text);
        return true;
    } catch (const CommError &) {
        // The port went away; its loss stands reported in Bconsola.
        return false;
    }
}

BankOperations::Outcome BankOperations::awaitCleared(const qint16 &flag, qint16 waiting,
                                                     std::chrono::milliseconds poll,
                                                     std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto portGone = [this] { return !m_link.MSComm1.PortOpen(); };
    while (flag == waiting) {
        if (portGone())
            return Outcome::LinkLost;
        if (Clock::now() >= deadline)
            return Outcome::TimedOut;
        EsperaMiliseg(static_cast<double>(poll.count()),
                      [&] { return flag != waiting || portGone(); });
    }
    return Outcome::Done;
}

BankOperations::Outcome BankOperations::enviarDI()
{
    BusyScope busy(*this);
    const QString addressText = shown(Field::Bdireccion);
    // The text goes to the programmer as typed, so only a plain bank address may pass.
    const std::optional<qint32> address = protocol::bankAddressFromText(addressText);
    if (!address) {
        show(Field::Bconsola2, QStringLiteral("Dirección no válida: use 0 a %1, solo cifras")
                                   .arg(protocol::chipSize - 1));
        return Outcome::Refused;
    }
    if (const auto state = m_link.ensureLink(); state != Grabador::LinkState::Ready) {
        show(Field::Bconsola2, Grabador::linkStateText(state));
        return Outcome::Refused;
    }
    // A read that timed out may still be capturing; its late bytes would swallow our echo.
    if (m_link.MODE_B != 0) {
        m_link.MODE_B = 0;
        m_link.MSComm1.discardInput();
    }

    // Whatever half line came before this command can be no part of its echo: left in place,
    // it would be glued to the front of the echo and hide it.
    m_link.linea.clear();
    if (!send(protocol::selectAddressCommand(addressText)))
        return Outcome::LinkLost;
    m_addressSent = *address;
    show(Field::Bconsola2, QStringLiteral("Direccion=") + QString::number(m_link.direccion));
    m_link.ORDEN_DI = 1;
    const Outcome echo = awaitCleared(m_link.ORDEN_DI, 1, echoPoll, echoLimit);
    if (echo != Outcome::Done) {
        m_link.ORDEN_DI = 0;
        if (echo == Outcome::TimedOut)
            show(Field::Bconsola, QStringLiteral("Error fin de tiempo "));
    }
    return echo;
}

BankOperations::Outcome BankOperations::leerROM()
{
    BusyScope busy(*this);
    if (const Outcome selected = enviarDI(); selected != Outcome::Done)
        return selected;

    // The address the operator chose stands, whatever the programmer echoed.
    m_link.direccion = m_addressSent;
    show(Field::ProgressBar1, QStringLiteral("0"));
    m_link.veri = 0;
    m_link.contadorB = 0;
    m_link.MODE_B = 1;
    if (!send(protocol::readBankCommand())) {
        m_link.MODE_B = 0;
        return Outcome::LinkLost;
    }

    const auto portGone = [this] { return !m_link.MSComm1.PortOpen(); };
    for (int turn = 1; m_link.MODE_B == 1; ++turn) {
        if (portGone()) {
            m_link.MODE_B = 0; // nothing more can arrive
            return Outcome::LinkLost;
        }
        if (turn > readTurns) {
            // Capture stays on, so a bank that arrives late still completes.
            m_link.fields().printLine(QStringLiteral("Error fin de tiempo ") + printedNumber(turn));
            show(Field::Bconsola, QStringLiteral("Error fin de tiempo "));
            return Outcome::TimedOut;
        }
        EsperaMiliseg(
            static_cast<double>(readPoll.count()), [&] { return m_link.MODE_B != 1 || portGone(); },
            captureBatch);
    }
    return Outcome::Done;
}
