#include "image_file.h"

#include "protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

quint8 imageChecksum(const QByteArray &bytes)
{
    qint16 veri = 0;
    for (const char b : bytes)
        veri = protocol::addToChecksum(veri, static_cast<unsigned char>(b));
    return static_cast<quint8>(veri);
}

ImageComparison compareImages(const QByteArray &expected, const QByteArray &actual)
{
    ImageComparison comparison;
    const qsizetype common = std::min(expected.size(), actual.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            if (comparison.firstDifference < 0)
                comparison.firstDifference = i;
            ++comparison.differingBytes;
        }
    }
    const qsizetype unmatched = std::max(expected.size(), actual.size()) - common;
    if (unmatched > 0 && comparison.firstDifference < 0)
        comparison.firstDifference = common;
    comparison.differingBytes += unmatched;
    return comparison;
}

ImageRead readImageFile(const QString &path, qsizetype size, ImageFit fit, char pad)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("No se pudo abrir %1: %2").arg(path, file.errorString())};
    // One byte past the size tells a longer file without reading all of it.
    const qsizetype wanted = fit == ImageFit::CutOrPad ? size : size + 1;
    QByteArray bytes = file.read(wanted);
    if (file.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("No se pudo leer %1: %2").arg(path, file.errorString())};
    const bool longer = bytes.size() > size;
    const bool shorter = bytes.size() < size;
    if ((longer && fit != ImageFit::CutOrPad) || (shorter && fit == ImageFit::Exact)) {
        const qint64 fileSize = QFileInfo(path).size();
        return {{},
                QStringLiteral("%1 tiene %2 bytes; se esperaban %3")
                    .arg(path, QString::number(fileSize), QString::number(size))};
    }
    bytes.truncate(size);
    bytes.append(QByteArray(size - bytes.size(), pad));
    return {bytes, {}};
}

QString saveImageFile(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo(path).isDir())
        return QStringLiteral("No se pudo guardar %1: es una carpeta").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("No se pudo guardar %1: %2").arg(path, reason);
    }
    return {};
}
