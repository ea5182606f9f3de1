// Erasing the whole chip.
#include "bank_operations.h"
#include "busy_scope.h"

// Asks for confirmation, stops if portok is 0, then sends the erase command; the closing dialog
// means it was sent, as no reply is awaited.
void BankOperations::clearEeprom()
{
    BusyScope busy(*this);
    if (!m_dialogs.askYesNo(QStringLiteral("¿CLEAR ROM "), QStringLiteral("Question      ")))
        return;
    if (m_link.portok == 0) {
        show(Field::Bconsola2, QStringLiteral("Grabador no encontrado"));
        return;
    }
    if (!send(protocol::eraseChipCommand()))
        return;
    m_dialogs.showOk(QStringLiteral("-> CHIP ERASE <-"), QStringLiteral("    CHIP ERASE      "));
}
