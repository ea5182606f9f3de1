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

// Why a path that is there is no image file; None for a regular file. Checked before
// anything is opened, so a pipe never blocks and a device never sees an open.
FileError::Kind notAFile(const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return FileError::Kind::None;
    if (S_ISDIR(info.st_mode))
        return FileError::Kind::Folder;
    if (S_ISFIFO(info.st_mode))
        return FileError::Kind::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return FileError::Kind::Device;
    return FileError::Kind::NotRegular;
}

FileError fileError(FileError::Action action, const QString &path, FileError::Kind kind,
                    const QString &systemReason = {})
{
    FileError error;
    error.kind = kind;
    error.action = action;
    error.path = path;
    error.systemReason = systemReason;
    return error;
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
    const auto cannotOpen = [&path](FileError::Kind kind,
                                    const QString &systemReason = {}) -> ImageRead {
        return {{}, fileError(FileError::Action::Open, path, kind, systemReason)};
    };
    if (const auto info = statOf(path); info && notAFile(*info) != FileError::Kind::None)
        return cannotOpen(notAFile(*info));
    // Without blocking, and checked again once open: the path may have changed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(FileError::Kind::System, qt_error_string(errno));
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0) {
        const QString reason = qt_error_string(errno);
        ::close(fd);
        return cannotOpen(FileError::Kind::System, reason);
    }
    if (const FileError::Kind kind = notAFile(opened); kind != FileError::Kind::None) {
        ::close(fd);
        return cannotOpen(kind);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotOpen(FileError::Kind::System, file.errorString());
    }
    // One byte past the size tells a longer file without reading all of it.
    const qsizetype wanted = fit == ImageFit::CutOrPad ? size : size + 1;
    QByteArray bytes = file.read(wanted);
    if (file.error() != QFileDevice::NoError)
        return {
            {},
            fileError(FileError::Action::Read, path, FileError::Kind::System, file.errorString())};
    const bool longer = bytes.size() > size;
    const bool shorter = bytes.size() < size;
    if ((longer && fit != ImageFit::CutOrPad) || (shorter && fit == ImageFit::Exact)) {
        FileError wrongSize = fileError(FileError::Action::Read, path, FileError::Kind::WrongSize);
        wrongSize.size = QFileInfo(path).size();
        wrongSize.wanted = size;
        return {{}, wrongSize};
    }
    bytes.truncate(size);
    if (fit != ImageFit::UpTo)
        bytes.append(QByteArray(size - bytes.size(), pad));
    return {bytes, {}};
}

FileError saveImageFile(const QString &path, const QByteArray &bytes)
{
    const auto cannotSave = [&path](FileError::Kind kind, const QString &systemReason = {}) {
        return fileError(FileError::Action::Save, path, kind, systemReason);
    };
    const auto refused = [&](const QString &systemReason) {
        return cannotSave(FileError::Kind::System, systemReason);
    };
    // The file is written beside the target and renamed over it, so what stands at the path
    // must be a file that may be written, in a folder that may be written.
    const std::optional<struct stat> existing = statOf(path);
    if (existing) {
        if (const FileError::Kind kind = notAFile(*existing); kind != FileError::Kind::None)
            return cannotSave(kind);
        if (!ownerMayWrite(path, *existing))
            return cannotSave(FileError::Kind::ReadOnlyFile);
    }
    const QString folder = QFileInfo(QFileInfo(path).absoluteFilePath()).absolutePath();
    if (const auto folderInfo = statOf(folder);
        folderInfo && S_ISDIR(folderInfo->st_mode) && !ownerMayWrite(folder, *folderInfo))
        return cannotSave(FileError::Kind::ReadOnlyFolder);

    QSaveFile file(path);
    const auto failed = [&] {
        const QString reason = file.errorString();
        file.cancelWriting();
        return refused(reason);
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
            return refused(reason);
        }
        if (::fchmod(fd, existing->st_mode & 07777) != 0) {
            const QString reason = qt_error_string(errno);
            file.cancelWriting();
            return refused(reason);
        }
    }
    if (!file.commit())
        return failed();
    return {};
}
