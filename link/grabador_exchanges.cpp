// The exchanges with the programmer: each sets its flag, sends its command and waits for the
// dispatcher to clear the flag.
#include "grabador.h"

#include <QScopeGuard>

#include <algorithm>

ChipError Grabador::awaitCleared(const qint16 &flag, qint16 waiting,
                                 std::chrono::milliseconds limit, const std::function<bool()> &stop)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto stopped = [&] { return stop && stop(); };
    while (flag == waiting) {
        if (portGone())
            return ChipError::LinkLost;
        if (stopped())
            return ChipError::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return ChipError::TimedOut;
        // Only an event can clear the flag or lose the port, and the wait looks at both after
        // every event; so it sleeps until one comes or the limit is reached, instead of
        // waking every few milliseconds to look again.
        m_wait.miliseg(std::chrono::duration<double, std::milli>(deadline - now).count(),
                       [&] { return flag != waiting || portGone() || stopped(); });
    }
    return ChipError::None;
}

bool Grabador::send(const QByteArray &bytes)
{
    try {
        MSComm1.setOutput(bytes);
        return true;
    } catch (const CommError &) {
        return false;
    }
}

bool Grabador::handOver(const QByteArray &bytes)
{
    if (!send(bytes))
        return false;
    MSComm1.sendQueued();
    const auto taken = [this] { return !MSComm1.PortOpen() || MSComm1.OutBufferCount() == 0; };
    if (!taken())
        m_wait.miliseg(static_cast<double>(handOverLimit.count()), taken);
    return MSComm1.PortOpen() && MSComm1.OutBufferCount() == 0;
}

double Grabador::lineMilliseconds(qint64 bytes) const
{
    // A start bit, eight data bits and a stop bit.
    return static_cast<double>(bytes) * 10.0 * 1000.0 /
           LineSettings::parse(MSComm1.Settings()).baudRate;
}

ChipError Grabador::letAbandonedBankPass(const std::function<bool()> &stop)
{
    // The programmer sends a bank whole once asked, whatever the host does meanwhile, and
    // any run of its bytes could read as the echo awaited next ("DK " and the address):
    // dropping what has come so far is not enough. Let the rest go by at the line's speed,
    // with slack for an adapter's buffers, then drop it all. A bank refused as too long has
    // only its surplus to come, which the slack covers. Meanwhile what comes is counted past
    // the bank, neither bank data nor a line.
    const int remaining = protocol::bankSize - contadorB;
    MODE_B = modePastBank;
    const auto passed = qScopeGuard([this] { MODE_B = modeLines; });
    const auto deadline = std::chrono::steady_clock::now() + abandonedBankSlack +
                          std::chrono::milliseconds(qRound(lineMilliseconds(remaining)));
    const auto stopped = [&] { return stop && stop(); };
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        if (portGone())
            return ChipError::LinkLost;
        if (stopped())
            return ChipError::Interrupted;
        m_wait.miliseg(std::chrono::duration<double, std::milli>(deadline - now).count(),
                       [&] { return portGone() || stopped(); });
    }
    MSComm1.discardInput();
    linea.clear();
    return ChipError::None;
}

Grabador::Echo Grabador::selectAddress(const QString &addressText,
                                       const std::function<bool()> &stop,
                                       const std::function<void()> &sent)
{
    // A read given up before its bank was whole: the rest of that bank is still coming.
    if (MODE_B != modeLines) {
        if (const ChipError passed = letAbandonedBankPass(stop); passed != ChipError::None)
            return {passed};
    }
    // Whatever half line came before this command can be no part of its echo: left in place,
    // it would be glued to the front of the echo and hide it.
    linea.clear();
    if (!send(protocol::selectAddressCommand(addressText)))
        return {ChipError::LinkLost};
    if (sent)
        sent();
    ORDEN_DI = 1;
    const ChipError echo = awaitCleared(ORDEN_DI, 1, echoLimit, stop);
    if (echo != ChipError::None) {
        ORDEN_DI = 0;
        return {echo};
    }
    return {ChipError::None, direccion};
}

Grabador::BankRead Grabador::readBank(const std::function<bool()> &stop)
{
    const auto stopped = [&] { return stop && stop(); };
    veri = 0;
    contadorB = 0;
    MODE_B = modeCapture;
    BankRead read;
    if (!send(protocol::readBankCommand())) {
        MODE_B = modeLines;
        read.error = ChipError::LinkLost;
        return read;
    }

    for (int turn = 1; MODE_B == modeCapture; ++turn) {
        if (portGone()) {
            MODE_B = modeLines; // nothing more can arrive
            read.error = ChipError::LinkLost;
            break;
        }
        if (stopped()) {
            // As after a time-out, the capture stays on and the next selection abandons it.
            read.error = ChipError::Interrupted;
            break;
        }
        if (turn > readTurns) {
            // Capture stays on, so a bank that arrives late still completes.
            read.error = ChipError::TimedOut;
            break;
        }
        m_wait.miliseg(
            static_cast<double>(readPoll.count()),
            [&] { return MODE_B != modeCapture || portGone() || stopped(); }, captureBatch);
    }
    read.count = contadorB;
    if (read.error == ChipError::None)
        read.error = listenPastBank();
    if (read.error == ChipError::None) {
        read.bytes = heldImage();
        read.checksum = static_cast<quint8>(veri);
    }
    return read;
}

ChipError Grabador::listenPastBank()
{
    // The bank is whole (modePastBank): whatever comes now is counted, not taken as data. Its
    // last bytes may only be the surplus of a longer one, so the bank is good only once the
    // line has stayed quiet behind it. Too short to be worth interrupting.
    const auto heard = [this] { return bytesPastBank > 0 || portGone(); };
    if (!heard())
        m_wait.miliseg(lineMilliseconds(bankEndListenBytes), heard);
    if (portGone()) {
        MODE_B = modeLines; // nothing more can arrive
        return ChipError::LinkLost;
    }
    if (bytesPastBank > 0)
        return ChipError::BankTooLong; // the next selection lets the rest go by
    MODE_B = modeLines;
    return ChipError::None;
}

ChipError Grabador::writeBlock(const QByteArray &block, const std::function<void()> &sent)
{
    OK_D32 = -1;
    // The command and its 32 bytes in one write: the same bytes on the wire, but one
    // hand-over to the driver per block instead of 33.
    const bool handed = send(protocol::writeBlockCommand() + block);
    if (handed)
        MSComm1.sendQueued();
    if (!handed || portGone()) {
        OK_D32 = 0;
        return ChipError::LinkLost;
    }
    if (sent)
        sent();
    const ChipError ack = awaitCleared(OK_D32, -1, ackLimit);
    // Blocks already acknowledged stay written; nothing more goes out.
    if (ack != ChipError::None)
        OK_D32 = 0;
    return ack;
}

ChipError Grabador::eraseChip()
{
    return handOver(protocol::eraseChipCommand()) ? ChipError::None : ChipError::LinkLost;
}

void Grabador::holdImage(const QByteArray &image)
{
    const qsizetype n = std::min<qsizetype>(image.size(), protocol::bankSize);
    veri = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int byte = static_cast<unsigned char>(image[i]);
        datos[i] = static_cast<qint16>(byte);
        veri = protocol::addToChecksum(veri, byte);
    }
}

QByteArray Grabador::heldImage() const
{
    QByteArray image(protocol::bankSize, Qt::Uninitialized);
    std::transform(datos.begin(), datos.end(), image.begin(),
                   [](qint16 cell) { return static_cast<char>(cell & 0xFF); });
    return image;
}
