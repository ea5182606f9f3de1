// Selecting a bank on the programmer and reading it back.
#include "bank_operations.h"
#include "busy_scope.h"
#include "error_texts.h"

BankOperations::BankOperations(Grabador &link, OperatorFields &fields, Dialogs &dialogs,
                               QObject *parent)
    : QObject(parent), m_link(link), m_fields(fields), m_dialogs(dialogs),
      m_linkTexts(link, fields), m_chip(link)
{
    connect(&m_chip, &ChipOperations::selectionSent, this, &BankOperations::showSelectionSent);
    connect(&m_chip, &ChipOperations::progress, this, &BankOperations::showProgress);
}

void BankOperations::showSelectionSent()
{
    // The address held before the echo arrives.
    show(Field::Bconsola2, QStringLiteral("Direccion=") + QString::number(m_link.direccion));
}

ChipError BankOperations::shownRefusal(const ChipResult &result)
{
    // An unplug the link reported itself.
    if (result.error == ChipError::TimedOut)
        show(Field::Bconsola, QStringLiteral("Error fin de tiempo "));
    else if (const QString refusal = refusalText(result.error); !refusal.isEmpty())
        show(Field::Bconsola2, refusal);
    // The checksum shown as the bank's last byte arrived is of a bank now refused.
    if (result.error == ChipError::BankTooLong)
        show(Field::BveriRom, QString());
    return result.error;
}

ChipError BankOperations::enviarDI()
{
    BusyScope busy(*this);
    return shownRefusal(m_chip.selectBank(shown(Field::Bdireccion)));
}

ChipError BankOperations::leerROM()
{
    BusyScope busy(*this);
    if (const ChipError selected = enviarDI(); selected != ChipError::None)
        return selected;
    // The bank read is the one the list names, whatever the programmer echoed.
    m_link.direccion = protocol::bankAddressFromText(shown(Field::Bdireccion)).value_or(0);

    showCounter(Field::ProgressBar1, QStringLiteral("0"));
    const ChipResult read = m_chip.readSelectedBank();
    if (read.error == ChipError::TimedOut)
        m_fields.printLine(QStringLiteral("Error fin de tiempo ") +
                           printedNumber(Grabador::readTurns + 1));
    return shownRefusal(read);
}
