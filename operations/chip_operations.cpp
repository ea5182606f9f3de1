#include "chip_operations.h"

#include <QScopedValueRollback>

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

ChipResult ChipOperations::checkBankImage(const QByteArray &image)
{
    if (image.size() == protocol::bankSize)
        return {};
    return ChipResult::failed(ChipError::BadImage);
}

ChipResult ChipOperations::interrupted()
{
    return ChipResult::failed(ChipError::Interrupted);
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
    const Grabador::Echo echo = m_link.selectAddress(
        addressText, [this] { return stopRequested(); },
        [&] {
            m_selectionSent = addressText;
            m_selectionSession = m_link.linkSession();
            emit selectionSent();
        });
    ChipResult result = ChipResult::failed(echo.error);
    if (result.ok()) {
        result.echoedAddress = echo.address;
        noteAnswer();
    } else {
        result.echoMissing = echo.error == ChipError::TimedOut;
    }
    return result;
}

ChipResult ChipOperations::readSelectedBank()
{
    if (stopRequested())
        return interrupted();
    if (ChipResult ready = ensureSelection(); !ready.ok())
        return ready;
    const QScopedValueRollback reading(m_reading, true);
    Grabador::BankRead read = m_link.readBank([this] { return stopRequested(); });
    ChipResult result = ChipResult::failed(read.error);
    result.bytesDone = read.count;
    if (result.ok()) {
        result.image = std::move(read.bytes);
        result.chipChecksum = read.checksum;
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
    m_link.holdImage(image);

    ChipResult result;
    result.step = ChipResult::Step::Write;
    result.imageChecksum = static_cast<quint8>(m_link.veri);
    int sent = 0;
    while (sent < protocol::bankSize) {
        if (stopRequested()) {
            result.error = ChipError::Interrupted;
            return result;
        }
        const QByteArray block = image.mid(sent, protocol::blockSize);
        sent += protocol::blockSize;
        const ChipResult ack = writeBlock(block, sent, protocol::bankSize);
        if (!ack.ok()) {
            result.error = ack.error;
            return result;
        }
        result.bytesDone = sent;
    }
    return result;
}

ChipResult ChipOperations::writeBlock(const QByteArray &block, qint64 bytesSent, qint64 total)
{
    const ChipError ack =
        m_link.writeBlock(block, [&] { emit progress(bytesSent, total, ChipResult::Step::Write); });
    if (ack == ChipError::None)
        noteAnswer();
    return ChipResult::failed(ack);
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
            writeBlock(block.bytes, result.bytesDone + protocol::blockSize, total);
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
    result.error = m_link.eraseChip();
    return result;
}

void ChipOperations::noteAnswer()
{
    // An answer after the port was opened again may come from a programmer that reset and
    // never saw the erase.
    if (m_link.linkSession() == m_eraseSession)
        m_eraseAnswered = true;
}
