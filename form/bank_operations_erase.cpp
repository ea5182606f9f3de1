// Erasing the whole chip.
#include "bank_operations.h"
#include "busy_scope.h"
#include "error_texts.h"

void BankOperations::clearEeprom()
{
    BusyScope busy(*this);
    if (!m_dialogs.askYesNo(QStringLiteral("¿CLEAR ROM "), QStringLiteral("Question      ")))
        return;
    // The box tells the operator the erase was ordered, so it shows only once the command is
    // with the driver; anything else is reported instead.
    const ChipResult erased = m_chip.eraseChip();
    if (erased.error == ChipError::LinkLost) {
        show(Field::Bconsola2, QStringLiteral("Grabador desconectado: chip sin borrar"));
        return;
    }
    if (!erased.ok()) {
        show(Field::Bconsola2, refusalText(erased.error));
        return;
    }
    m_dialogs.showOk(QStringLiteral("-> CHIP ERASE <-"), QStringLiteral("    CHIP ERASE      "));
}
