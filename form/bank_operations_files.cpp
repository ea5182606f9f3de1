// Bank image files: loading one for a check or a write, and saving the bank read back.
#include "bank_operations.h"
#include "busy_scope.h"
#include "error_texts.h"
#include "image_file.h"

QString BankOperations::loadChosenImage()
{
    const QString path = m_dialogs.ShowOpen();
    if (path.isEmpty()) {
        show(Field::Bconsola2, QStringLiteral("No se seleccionó ningún archivo"));
        return {};
    }
    show(Field::Bconsola2, path);
    // A longer file is read only up to one bank; a shorter one is padded with zeros.
    const ImageRead file = readImageFile(path, protocol::bankSize, ImageFit::CutOrPad);
    if (!file.ok()) {
        show(Field::Bconsola2, fileErrorText(file.error));
        return {};
    }
    m_link.holdImage(file.bytes);
    return path;
}

bool BankOperations::readForFile(const QString &fileStepSkipped)
{
    const ChipError read = leerROM();
    if (failedOnTheWire(read))
        show(Field::Bconsola2, fileStepSkipped);
    return read == ChipError::None;
}

void BankOperations::verifyFile()
{
    BusyScope busy(*this);
    if (!readForFile(QStringLiteral("Lectura incompleta: archivo sin verificar")))
        return;

    if (loadChosenImage().isEmpty())
        return;
    show(Field::BveriFichero, QString::number(m_link.veri));
}

void BankOperations::saveRom()
{
    BusyScope busy(*this);
    if (!readForFile(QStringLiteral("Lectura incompleta: archivo no guardado")))
        return;

    const QString path = shown(Field::TextBox3);
    if (path.isEmpty()) {
        show(Field::Bconsola2, QStringLiteral("Falta el nombre del archivo"));
        return;
    }
    if (const FileError failure = saveImageFile(path, m_link.heldImage()); !failure.ok())
        show(Field::Bconsola2, fileErrorText(failure));
}
