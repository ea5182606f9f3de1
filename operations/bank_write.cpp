// Writing an image file into the selected bank, block by acknowledged block.
#include "bank_operations.h"
#include "busy_scope.h"

// Selects the bank, loads an image file, asks for confirmation and sends the 16384 bytes as 512
// blocks of 32, then reads the bank back. The selection comes first because blocks carry no
// address: the programmer puts them one after another from there. Each block waits for OK_D32 to
// leave -1 before the next goes out, and a failure ends the write at once.
void BankOperations::writeRom()
{
    BusyScope busy(*this);
    if (enviarDI() != Outcome::Done)
        return;

    const QString path = m_dialogs.ShowOpen();
    if (path.isEmpty()) {
        show(Field::Bconsola2, QStringLiteral("No se seleccionó ningún archivo"));
        return;
    }
    show(Field::Bconsola2, path);
    // Loaded before the question, so a file that cannot be read never reaches the wire.
    if (!loadImageFile(path))
        return;
    const QString veri = QString::number(m_link.veri);
    show(Field::BveriFichero, veri);
    show(Field::BveriL, veri);
    show(Field::Bconsola2, QStringLiteral("Fast write"));
    show(Field::ProgressBar1, QStringLiteral("0"));

    const QString question = QStringLiteral("¿WRITE ROM with") + path + QStringLiteral(" VERI=") +
                             veri + QStringLiteral(" to ") + QString::number(m_link.direccion);
    if (!m_dialogs.askYesNo(question, QStringLiteral("Question")))
        return;

    int sent = 0;
    while (sent < protocol::bankSize) {
        // Set before the block goes out: set afterwards, it could overwrite an acknowledgement
        // already received, and the wait would run to its limit.
        m_link.OK_D32 = -1;
        bool handed = send(protocol::writeBlockCommand());
        int dato = 0;
        for (int k = 0; k < protocol::blockSize && handed; ++k) {
            dato = m_link.datos[sent] & 0xFF;
            handed = send(QString(QChar(dato)));
            ++sent;
        }
        if (handed)
            m_link.MSComm1.sendQueued();
        if (!handed || !m_link.MSComm1.PortOpen()) {
            m_link.OK_D32 = 0; // unplugged while sending: the loss stands reported in Bconsola
            return;
        }
        if (sent % protocol::writeProgressStep == 0)
            show(Field::ProgressBar1, QString::number(sent));
        show(Field::Bconsola, QString::number(sent) + QStringLiteral("  ") + QString::number(dato));
        const Outcome ack = awaitCleared(m_link.OK_D32, -1, ackPoll, ackLimit);
        if (ack != Outcome::Done) {
            // Blocks already acknowledged stay written; nothing more goes out.
            m_link.OK_D32 = 0;
            // sent already counts the unanswered block: a timeout on the third one has sent at 96
            // and shows 64, the bytes acknowledged.
            if (ack == Outcome::TimedOut)
                show(Field::Bconsola, QStringLiteral("Error fin de tiempo ") +
                                          QString::number(sent - protocol::blockSize));
            return;
        }
    }

    // Shown before the read-back, because readSelectedBank sets veri to 0 and the file's checksum
    // would be gone.
    show(Field::Bconsola2, QStringLiteral("Write 16384 bytes VERI=") +
                               QString::number(m_link.veri) + QStringLiteral("  to ") +
                               QString::number(m_link.direccion));
    leerROM();
}
