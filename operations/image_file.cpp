// Bank image files: loading one for a check or a write, and saving the bank read back.
#include "bank_operations.h"
#include "busy_scope.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

bool BankOperations::loadImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        show(Field::Bconsola2,
             QStringLiteral("No se pudo abrir %1: %2").arg(path, file.errorString()));
        return false;
    }
    // A longer file is read only up to one bank; a shorter one is padded with zeros.
    const QByteArray image = file.read(protocol::bankSize);
    if (file.error() != QFileDevice::NoError) {
        show(Field::Bconsola2,
             QStringLiteral("No se pudo leer %1: %2").arg(path, file.errorString()));
        return false;
    }
    qint16 veri = 0;
    for (int i = 0; i < protocol::bankSize; ++i) {
        const int b = i < image.size() ? static_cast<unsigned char>(image[i]) : 0;
        m_link.datos[i] = static_cast<qint16>(b);
        veri = protocol::addToChecksum(veri, b);
    }
    m_link.veri = veri;
    return true;
}

void BankOperations::verifyFile()
{
    BusyScope busy(*this);
    const Outcome read = leerROM();
    if (failedOnTheWire(read))
        show(Field::Bconsola2, QStringLiteral("Lectura incompleta: no se verificó el archivo"));
    if (read != Outcome::Done)
        return;

    const QString path = m_dialogs.ShowOpen();
    if (path.isEmpty()) {
        show(Field::Bconsola2, QStringLiteral("No se seleccionó ningún archivo"));
        return;
    }
    show(Field::Bconsola2, path);
    if (!loadImageFile(path))
        return;
    show(Field::BveriFichero, QString::number(m_link.veri));
}

void BankOperations::saveRom()
{
    BusyScope busy(*this);
    const Outcome read = leerROM();
    if (failedOnTheWire(read))
        show(Field::Bconsola2, QStringLiteral("Lectura incompleta: no se guardó el archivo"));
    if (read != Outcome::Done)
        return;

    const QString path = shown(Field::TextBox3);
    if (path.isEmpty()) {
        show(Field::Bconsola2, QStringLiteral("Falta el nombre del archivo"));
        return;
    }
    QByteArray image(protocol::bankSize, '\0');
    std::transform(m_link.datos.begin(), m_link.datos.begin() + protocol::bankSize, image.begin(),
                   [](qint16 cell) { return static_cast<char>(cell & 0xFF); });

    if (QFileInfo(path).isDir()) {
        show(Field::Bconsola2, QStringLiteral("No se pudo guardar %1: es una carpeta").arg(path));
        return;
    }
    // Written beside the target and renamed over it, so a failure leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        show(Field::Bconsola2, QStringLiteral("No se pudo guardar %1: %2").arg(path, reason));
    }
}
