// Writing an image file into the selected bank, block by acknowledged block.
#include "bank_operations.h"
#include "busy_scope.h"
#include "error_texts.h"

void BankOperations::showProgress(qint64 done, qint64, ChipResult::Step step)
{
    if (step == ChipResult::Step::Write)
        showBlockSent(static_cast<int>(done));
}

void BankOperations::showBlockSent(int bytesSent)
{
    // A bank's counters: progress of other work on the same link (a whole chip) is not shown
    // here, and its count would reach past the bank's image.
    if (bytesSent < 1 || bytesSent > protocol::bankSize)
        return;
    if (bytesSent % blockCounterStep == 0)
        showCounter(Field::ProgressBar1, QString::number(bytesSent));
    const int lastByte = m_link.datos[bytesSent - 1] & 0xFF;
    showCounter(Field::Bconsola,
                QString::number(bytesSent) + QStringLiteral("  ") + QString::number(lastByte));
}

void BankOperations::writeRom()
{
    BusyScope busy(*this);
    if (enviarDI() != ChipError::None)
        return;

    // Loaded before the question, so a file that cannot be read never reaches the wire.
    const QString path = loadChosenImage();
    if (path.isEmpty())
        return;
    const QString veri = QString::number(m_link.veri);
    show(Field::BveriFichero, veri);
    show(Field::BveriL, veri);
    show(Field::Bconsola2, QStringLiteral("Fast write"));
    showCounter(Field::ProgressBar1, QStringLiteral("0"));

    const QString question = QStringLiteral("¿WRITE ROM with") + path + QStringLiteral(" VERI=") +
                             veri + QStringLiteral(" to ") + QString::number(m_link.direccion);
    if (!m_dialogs.askYesNo(question, QStringLiteral("Question")))
        return;

    const ChipResult written = m_chip.writeBlocks(m_chip.heldImage());
    if (written.error == ChipError::TimedOut)
        show(Field::Bconsola,
             QStringLiteral("Error fin de tiempo ") + QString::number(written.bytesDone));
    // A link that could not be had again is reported here; an unplug while sending stands
    // reported in Bconsola.
    if (const QString refusal = refusalText(written.error); !refusal.isEmpty())
        show(Field::Bconsola2, refusal);
    if (!written.ok())
        return;

    show(Field::Bconsola2, QStringLiteral("Write 16384 bytes VERI=") +
                               QString::number(m_link.veri) + QStringLiteral("  to ") +
                               QString::number(m_link.direccion));
    leerROM();
}
