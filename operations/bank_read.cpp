// Selecting a bank on the programmer and reading it back.
#include "bank_operations.h"
#include "busy_scope.h"

// Passes the window's bank selection and bank read to ChipOperations and turns each ChipResult
// into field texts and an Outcome. enviarDI sends the address text as shown; leerROM goes through
// enviarDI first and reads only when that ends in Done. The selectionSent and blockSent signals
// update fields while the work goes on.
BankOperations::BankOperations(Grabador &link, Dialogs &dialogs, QObject *parent)
    : QObject(parent), m_link(link), m_dialogs(dialogs), m_chip(link)
{
    connect(&m_chip, &ChipOperations::selectionSent, this, &BankOperations::showSelectionSent);
    connect(&m_chip, &ChipOperations::blockSent, this, &BankOperations::showBlockSent);
}

void BankOperations::showSelectionSent()
{
    // The address held before the echo arrives.
    show(Field::Bconsola2, QStringLiteral("Direccion=") + QString::number(m_link.direccion));
}

// A timeout goes to Bconsola; the cases grouped at the end, an interrupted read included, become
// Refused and put the result's own message in Bconsola2.
BankOperations::Outcome BankOperations::shownRefusal(const ChipResult &result)
{
    switch (result.error) {
    case ChipError::None:
        return Outcome::Done;
    case ChipError::LinkLost: // the link reported the loss itself
        return Outcome::LinkLost;
    case ChipError::TimedOut:
        show(Field::Bconsola, QStringLiteral("Error fin de tiempo "));
        return Outcome::TimedOut;
    case ChipError::NotFound:
    case ChipError::NotConnected:
    case ChipError::BadInput:
    case ChipError::FileError:
    case ChipError::Interrupted:
    case ChipError::WrongEcho:
        break;
    }
    show(Field::Bconsola2, result.message);
    return Outcome::Refused;
}

BankOperations::Outcome BankOperations::enviarDI()
{
    BusyScope busy(*this);
    return shownRefusal(m_chip.selectBank(shown(Field::Bdireccion)));
}

BankOperations::Outcome BankOperations::leerROM()
{
    BusyScope busy(*this);
    if (const Outcome selected = enviarDI(); selected != Outcome::Done)
        return selected;

    show(Field::ProgressBar1, QStringLiteral("0"));
    // readSelectedBank gives up on the first turn past readTurns, so the number printed is
    // readTurns + 1.
    const ChipResult read = m_chip.readSelectedBank();
    if (read.error == ChipError::TimedOut)
        m_link.fields().printLine(QStringLiteral("Error fin de tiempo ") +
                                  printedNumber(ChipOperations::readTurns + 1));
    return shownRefusal(read);
}
