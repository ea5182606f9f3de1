#include "chip_operations.h"

#include "espera.h"
#include "image_file.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <optional>

ChipOperations::ChipOperations(Grabador &link, QObject *parent) : QObject(parent), m_link(link)
{
    connect(&m_link, &Grabador::bankBytesCaptured, this, &ChipOperations::reportCapture);
}

void ChipOperations::reportCapture(qint32 captured)
{
    // A late capture of an abandoned read is no progress of anything running.
    if (m_reading)
        emit progress(captured, protocol::bankSize, ChipResult::Step::Read);
}

ChipResult ChipOperations::awaitCleared(const qint16 &flag, qint16 waiting,
                                        std::chrono::milliseconds limit, bool interruptible)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto stopped = [&] { return interruptible && stopRequested(); };
    while (flag == waiting) {
        if (portGone())
            return linkLost();
        if (stopped())
            return interrupted();
        const auto now = Clock::now();
        if (now >= deadline)
            return ChipResult::failed(ChipError::TimedOut);
        // Only an event can clear the flag or lose the port, and the wait looks at both after
        // every event; so it sleeps until one comes or the limit is reached, instead of
        // waking every few milliseconds to look again.
        m_wait.miliseg(std::chrono::duration<double, std::milli>(deadline - now).count(),
                       [&] { return flag != waiting || portGone() || stopped(); });
    }
    return {};
}

ChipResult ChipOperations::checkBankImage(const QByteArray &image)
{
    if (image.size() == protocol::bankSize)
        return {};
    return ChipResult::failed(ChipError::BadImage);
}

bool ChipOperations::send(const QString &text)
{
    try {
        m_link.MSComm1.setOutput(text);
        return true;
    } catch (const CommError &) {
        return false;
    }
}

ChipResult ChipOperations::interrupted()
{
    return ChipResult::failed(ChipError::Interrupted);
}

ChipResult ChipOperations::linkLost()
{
    return ChipResult::failed(ChipError::LinkLost);
}

ChipResult ChipOperations::ensureLink()
{
    return ChipResult::failed(m_link.ensureLink());
}

ChipResult ChipOperations::ensureSelection()
{
    if (ChipResult ready = ensureLink(); !ready.ok())
        return ready;
    if (m_link.linkSession() == m_selectionSession || m_selectionSent.isEmpty())
        return {};
    return selectBank(m_selectionSent);
}

ChipResult ChipOperations::selectBank(qint32 address)
{
    return selectBank(QString::number(address));
}

ChipResult ChipOperations::selectBank(const QString &addressText)
{
    // The text goes to the programmer as typed, so only a plain bank address may pass.
    const std::optional<qint32> address = protocol::bankAddressFromText(addressText);
    if (!address)
        return ChipResult::failed(ChipError::BadAddress);
    if (stopRequested())
        return interrupted();
    if (ChipResult ready = ensureLink(); !ready.ok())
        return ready;
    // A read that timed out may still be capturing; its late bytes would swallow our echo.
    if (m_link.MODE_B != 0) {
        m_link.MODE_B = 0;
        m_link.MSComm1.discardInput();
    }

    // Whatever half line came before this command can be no part of its echo: left in place,
    // it would be glued to the front of the echo and hide it.
    m_link.linea.clear();
    if (!send(protocol::selectAddressCommand(addressText)))
        return linkLost();
    m_selectionSent = addressText;
    m_selectionSession = m_link.linkSession();
    emit selectionSent();
    m_link.ORDEN_DI = 1;
    ChipResult echo = awaitCleared(m_link.ORDEN_DI, 1, echoLimit, true);
    if (!echo.ok()) {
        m_link.ORDEN_DI = 0;
        echo.echoMissing = echo.error == ChipError::TimedOut;
    } else {
        echo.echoedAddress = m_link.direccion;
        noteAnswer();
    }
    return echo;
}

ChipResult ChipOperations::readSelectedBank()
{
    if (stopRequested())
        return interrupted();
    if (ChipResult ready = ensureSelection(); !ready.ok())
        return ready;
    const QScopedValueRollback reading(m_reading, true);
    m_link.veri = 0;
    m_link.contadorB = 0;
    m_link.MODE_B = 1;
    if (!send(protocol::readBankCommand())) {
        m_link.MODE_B = 0;
        return linkLost();
    }

    ChipResult result;
    for (int turn = 1; m_link.MODE_B == 1; ++turn) {
        if (portGone()) {
            m_link.MODE_B = 0; // nothing more can arrive
            result.error = ChipError::LinkLost;
            break;
        }
        if (stopRequested()) {
            // As after a time-out, the capture stays on and the next selection abandons it.
            result.error = ChipError::Interrupted;
            break;
        }
        if (turn > readTurns) {
            // Capture stays on, so a bank that arrives late still completes.
            result.error = ChipError::TimedOut;
            break;
        }
        m_wait.miliseg(
            static_cast<double>(readPoll.count()),
            [&] { return m_link.MODE_B != 1 || portGone() || stopRequested(); }, captureBatch);
    }
    result.bytesDone = m_link.contadorB;
    if (result.ok()) {
        result.image = heldImage();
        result.chipChecksum = static_cast<quint8>(m_link.veri);
    }
    return result;
}

ChipResult ChipOperations::writeBlocks(const QByteArray &image)
{
    if (ChipResult refused = checkBankImage(image); !refused.ok())
        return refused;
    // The port may have gone while the operator chose the file or answered the question.
    if (ChipResult ready = ensureSelection(); !ready.ok())
        return ready;
    holdImage(image);

    ChipResult result;
    result.step = ChipResult::Step::Write;
    result.imageChecksum = static_cast<quint8>(m_link.veri);
    int sent = 0;
    while (sent < protocol::bankSize) {
        if (stopRequested()) {
            result.error = ChipError::Interrupted;
            return result;
        }
        QByteArray block(protocol::blockSize, Qt::Uninitialized);
        std::transform(m_link.datos.begin() + sent,
                       m_link.datos.begin() + sent + protocol::blockSize, block.begin(),
                       [](qint16 cell) { return static_cast<char>(cell & 0xFF); });
        sent += protocol::blockSize;
        const ChipResult ack = sendBlock(block, sent, protocol::bankSize);
        if (!ack.ok()) {
            result.error = ack.error;
            return result;
        }
        result.bytesDone = sent;
    }
    return result;
}

ChipResult ChipOperations::sendBlock(const QByteArray &block, qint64 bytesSent, qint64 total)
{
    m_link.OK_D32 = -1;
    // The command and its 32 bytes in one write: the same bytes on the wire, but one
    // hand-over to the driver per block instead of 33.
    QString command = protocol::writeBlockCommand();
    const qsizetype commandSize = command.size();
    command.resize(commandSize + block.size());
    std::transform(block.cbegin(), block.cend(), command.begin() + commandSize,
                   [](char byte) { return QChar(static_cast<unsigned char>(byte)); });
    const bool handed = send(command);
    if (handed)
        m_link.MSComm1.sendQueued();
    if (!handed || portGone()) {
        m_link.OK_D32 = 0;
        return linkLost();
    }
    emit progress(bytesSent, total, ChipResult::Step::Write);
    ChipResult ack = awaitCleared(m_link.OK_D32, -1, ackLimit);
    // Blocks already acknowledged stay written; nothing more goes out.
    if (!ack.ok())
        m_link.OK_D32 = 0;
    else
        noteAnswer();
    return ack;
}

ChipResult ChipOperations::writeBlockList(const QList<BlockWrite> &blocks)
{
    if (ChipResult ready = ensureLink(); !ready.ok())
        return ready;
    const qint64 total = qint64(blocks.size()) * protocol::blockSize;
    ChipResult result;
    result.step = ChipResult::Step::Write;
    result.stepSize = total;
    // Where the programmer puts the next block: one after another from the last selection.
    qint64 position = -1;
    for (const BlockWrite &block : blocks) {
        result.bankAddress = block.address;
        if (stopRequested()) {
            result.error = ChipError::Interrupted;
            return result;
        }
        // Every bank is selected anew, as a bank write does, so the programmer never has to
        // carry its position across a bank's end; a port opened again has forgotten it.
        const bool bankStart = block.address % protocol::bankSize == 0;
        if (block.address != position || bankStart || m_link.linkSession() != m_selectionSession) {
            const ChipResult selected = checkedSelection(block.address);
            if (!selected.ok()) {
                result.error = selected.error;
                result.echoedAddress = selected.echoedAddress;
                result.echoMissing = selected.echoMissing;
                return result;
            }
        }
        const ChipResult ack =
            sendBlock(block.bytes, result.bytesDone + protocol::blockSize, total);
        if (!ack.ok()) {
            result.error = ack.error;
            return result;
        }
        position = block.address + protocol::blockSize;
        result.bytesDone += protocol::blockSize;
    }
    return result;
}

ChipResult ChipOperations::checkedSelection(qint32 address)
{
    ChipResult selected = selectBank(address);
    if (selected.ok() && selected.echoedAddress != address)
        selected.error = ChipError::WrongEcho;
    return selected;
}

ChipResult ChipOperations::readBank(qint32 address)
{
    if (ChipResult selected = checkedSelection(address); !selected.ok())
        return selected;
    return readSelectedBank();
}

ChipResult ChipOperations::writeBank(qint32 address, const QByteArray &image)
{
    if (ChipResult refused = checkBankImage(image); !refused.ok())
        return refused;
    if (ChipResult selected = checkedSelection(address); !selected.ok())
        return selected;
    return writeBlocks(image);
}

ChipResult ChipOperations::eraseChip()
{
    if (stopRequested())
        return interrupted();
    if (ChipResult ready = ensureLink(); !ready.ok())
        return ready;
    ChipResult result;
    result.step = ChipResult::Step::Erase;
    m_eraseSession = m_link.linkSession();
    m_eraseAnswered = false;
    if (!m_link.handOver(protocol::eraseChipCommand()))
        result.error = ChipError::LinkLost;
    return result;
}

void ChipOperations::noteAnswer()
{
    // An answer after the port was opened again may come from a programmer that reset and
    // never saw the erase.
    if (m_link.linkSession() == m_eraseSession)
        m_eraseAnswered = true;
}

void ChipOperations::holdImage(const QByteArray &image)
{
    const qsizetype n = std::min<qsizetype>(image.size(), protocol::bankSize);
    for (qsizetype i = 0; i < n; ++i)
        m_link.datos[i] = static_cast<qint16>(static_cast<unsigned char>(image[i]));
    m_link.veri = imageChecksum(image.left(n));
}

QByteArray ChipOperations::heldImage() const
{
    QByteArray image(protocol::bankSize, '\0');
    std::transform(m_link.datos.begin(), m_link.datos.begin() + protocol::bankSize, image.begin(),
                   [](qint16 cell) { return static_cast<char>(cell & 0xFF); });
    return image;
}
