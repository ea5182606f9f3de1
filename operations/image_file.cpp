#include "image_file.h"

#include "protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a path that is there is no image file; empty for a regular file. Checked before
// anything is opened, so a pipe never blocks and a device never sees an open.
QString notAFile(const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("es una carpeta");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("es una tubería con nombre, no un archivo");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("es un dispositivo, no un archivo");
    return QStringLiteral("no es un archivo normal");
}

std::optional<struct stat> statOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Write permission as the mode bits give it to the owner. Root passes every access check, so
// this is what keeps a file or folder that was made read-only from being replaced by root.
bool ownerMayWrite(const QString &path, const struct stat &info)
{
    return (info.st_mode & S_IWUSR) != 0 &&
           ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace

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
    const auto cannotOpen = [&path](const QString &reason) -> ImageRead {
        return {{}, QStringLiteral("No se pudo abrir %1: %2").arg(path, reason)};
    };
    if (const auto info = statOf(path); info && !notAFile(*info).isEmpty())
        return cannotOpen(notAFile(*info));
    // Without blocking, and checked again once open: the path may have changed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(qt_error_string(errno));
    struct stat opened
    {
    };
    const QString reason = ::fstat(fd, &opened) != 0 ? qt_error_string(errno) : notAFile(opened);
    if (!reason.isEmpty()) {
        ::close(fd);
        return cannotOpen(reason);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotOpen(file.errorString());
    }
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
    const auto cannotSave = [&path](const QString &reason) {
        return QStringLiteral("No se pudo guardar %1: %2").arg(path, reason);
    };
    // The file is written beside the target and renamed over it, so what stands at the path
    // must be a file that may be written, in a folder that may be written.
    const std::optional<struct stat> existing = statOf(path);
    if (existing) {
        if (const QString reason = notAFile(*existing); !reason.isEmpty())
            return cannotSave(reason);
        if (!ownerMayWrite(path, *existing))
            return cannotSave(QStringLiteral("el archivo es de solo lectura"));
    }
    const QString folder = QFileInfo(QFileInfo(path).absoluteFilePath()).absolutePath();
    if (const auto folderInfo = statOf(folder);
        folderInfo && S_ISDIR(folderInfo->st_mode) && !ownerMayWrite(folder, *folderInfo))
        return cannotSave(QStringLiteral("la carpeta es de solo lectura"));

    QSaveFile file(path);
    const auto failed = [&] {
        const QString reason = file.errorString();
        file.cancelWriting();
        return cannotSave(reason);
    };
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return failed();
    if (existing) {
        // The replacement is a new file: give it the old one's owner where allowed, then its
        // mode (a change of owner clears set-id bits).
        const int fd = static_cast<int>(file.handle());
        if (::geteuid() == 0 && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            const QString reason = qt_error_string(errno);
            file.cancelWriting();
            return cannotSave(reason);
        }
        if (::fchmod(fd, existing->st_mode & 07777) != 0) {
            const QString reason = qt_error_string(errno);
            file.cancelWriting();
            return cannotSave(reason);
        }
    }
    if (!file.commit())
        return failed();
    return {};
}
