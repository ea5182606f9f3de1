// Erasing the whole chip.
#include "bank_operations.h"
#include "busy_scope.h"

void BankOperations::clearEeprom()
{
    BusyScope busy(*this);
    if (!m_dialogs.askYesNo(QStringLiteral("¿CLEAR ROM "), QStringLiteral("Question      ")))
        return;
    const ChipResult erased = m_chip.eraseChip();
    if (erased.error == ChipError::NotFound) {
        show(Field::Bconsola2, erased.message);
        return;
    }
    m_dialogs.showOk(QStringLiteral("-> CHIP ERASE <-"), QStringLiteral("    CHIP ERASE      "));
}
