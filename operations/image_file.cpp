#include "image_file.h"

#include "protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <stdlib.h>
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

FileError fileError(FileError::Action action, const QString &path, FileError::Kind kind)
{
    FileError error;
    error.kind = kind;
    error.action = action;
    error.path = path;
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

// Write permission as the mode bits give it to the owner, then as the system gives it. Root
// passes every access check, so the mode is what keeps a file or folder that was made
// read-only from being replaced by root.
FileError ownerMayWrite(const QString &path, const QString &checked, const struct stat &info,
                        FileError::Kind readOnly)
{
    if ((info.st_mode & S_IWUSR) == 0)
        return fileError(FileError::Action::Save, path, readOnly);
    if (::access(QFile::encodeName(checked).constData(), W_OK) != 0)
        return fileErrorFromErrno(FileError::Action::Save, path, errno);
    return {};
}

// The path a save finally writes: symbolic links followed to their last target, which need
// not exist yet.
std::optional<QString> finalTarget(const QString &path)
{
    constexpr int linkLimit = 40; // as the system's own limit on links in a path
    QString target = path;
    for (int links = 0; links < linkLimit; ++links) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        target = info.symLinkTarget();
    }
    return std::nullopt;
}

// Whole or not at all: the rest after an interruption by a signal, or the error.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

FileError fileErrorFromErrno(FileError::Action action, const QString &path, int error)
{
    const auto kindOf = [](int error) {
        switch (error) {
        case 0:
            return FileError::Kind::None;
        case ENOENT:
        case ENOTDIR:
            return FileError::Kind::Missing;
        case EACCES:
        case EPERM:
            return FileError::Kind::PermissionDenied;
        case EROFS:
            return FileError::Kind::ReadOnlyFileSystem;
        case ENOSPC:
        case EDQUOT:
            return FileError::Kind::DiskFull;
        case EIO:
            return FileError::Kind::InputOutput;
        case EISDIR:
            return FileError::Kind::Folder;
        default:
            return FileError::Kind::System;
        }
    };
    FileError failure = fileError(action, path, kindOf(error));
    if (failure.kind == FileError::Kind::System)
        failure.systemReason = qt_error_string(error);
    return failure;
}

quint8 imageChecksum(const QByteArray &bytes)
{
    qint16 veri = 0;
    for (const char b : bytes)
        veri = protocol::addToChecksum(veri, static_cast<unsigned char>(b));
    return static_cast<quint8>(veri);
}

ImageRead readImageFile(const QString &path, qsizetype size, ImageFit fit, char pad)
{
    const auto cannotOpen = [&path](FileError::Kind kind) -> ImageRead {
        return {{}, fileError(FileError::Action::Open, path, kind)};
    };
    const auto failedWith = [&path](FileError::Action action, int error) -> ImageRead {
        return {{}, fileErrorFromErrno(action, path, error)};
    };
    if (const auto info = statOf(path); info && notAFile(*info) != FileError::Kind::None)
        return cannotOpen(notAFile(*info));
    // Without blocking, and checked again once open: the path may have changed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failedWith(FileError::Action::Open, errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0)
        return failedWith(FileError::Action::Open, errno);
    if (const FileError::Kind kind = notAFile(opened); kind != FileError::Kind::None)
        return cannotOpen(kind);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One byte past the size tells a longer file without reading all of it.
    const qsizetype wanted = fit == ImageFit::CutOrPad ? size : size + 1;
    QByteArray bytes(wanted, '\0');
    qsizetype got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, bytes.data() + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failedWith(FileError::Action::Read, errno);
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    const bool longer = bytes.size() > size;
    const bool shorter = bytes.size() < size;
    if ((longer && fit != ImageFit::CutOrPad) || (shorter && fit == ImageFit::Exact)) {
        FileError wrongSize = fileError(FileError::Action::Read, path, FileError::Kind::WrongSize);
        wrongSize.size = opened.st_size;
        wrongSize.wanted = size;
        return {{}, wrongSize};
    }
    bytes.truncate(size);
    if (fit != ImageFit::UpTo)
        bytes.append(QByteArray(size - bytes.size(), pad));
    return {bytes, {}};
}

FileError checkSaveTarget(const QString &path)
{
    const std::optional<QString> target = finalTarget(path);
    if (!target)
        return fileErrorFromErrno(FileError::Action::Save, path, ELOOP);
    // The file is written beside the target and renamed over it, so what stands at the path
    // must be a file that may be written, in a folder that may be written.
    if (const std::optional<struct stat> existing = statOf(*target)) {
        if (const FileError::Kind kind = notAFile(*existing); kind != FileError::Kind::None)
            return fileError(FileError::Action::Save, path, kind);
        if (FileError refused =
                ownerMayWrite(path, *target, *existing, FileError::Kind::ReadOnlyFile);
            !refused.ok())
            return refused;
    } else if (errno != ENOENT) {
        return fileErrorFromErrno(FileError::Action::Save, path, errno);
    }
    const QString folder = QFileInfo(QFileInfo(*target).absoluteFilePath()).absolutePath();
    const std::optional<struct stat> folderInfo = statOf(folder);
    if (!folderInfo)
        return fileErrorFromErrno(FileError::Action::Save, path, errno);
    if (!S_ISDIR(folderInfo->st_mode))
        return fileError(FileError::Action::Save, path, FileError::Kind::Missing);
    return ownerMayWrite(path, folder, *folderInfo, FileError::Kind::ReadOnlyFolder);
}

FileError saveImageFile(const QString &path, const QByteArray &bytes)
{
    if (FileError refused = checkSaveTarget(path); !refused.ok())
        return refused;
    // The rules held for the file the links finally name: that file is the one written.
    const QString target = QFileInfo(finalTarget(path).value_or(path)).absoluteFilePath();
    const std::optional<struct stat> existing = statOf(target);
    const QFileInfo targetInfo(target);
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fileErrorFromErrno(FileError::Action::Save, path, errno);
    bool open = true;
    const auto failedWith = [&](int error) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        return fileErrorFromErrno(FileError::Action::Save, path, error);
    };
    if (!writeAll(fd, bytes))
        return failedWith(errno);
    if (existing) {
        // The replacement is a new file: give it the old one's owner where allowed, then its
        // mode (a change of owner clears set-id bits).
        if (::geteuid() == 0 && ::fchown(fd, existing->st_uid, existing->st_gid) != 0)
            return failedWith(errno);
        if (::fchmod(fd, existing->st_mode & 07777) != 0)
            return failedWith(errno);
    } else if (::fchmod(fd, 0666 & ~currentUmask()) != 0) {
        return failedWith(errno);
    }
    // A full disk may show only when the data reaches it.
    if (::fsync(fd) != 0)
        return failedWith(errno);
    open = false;
    if (::close(fd) != 0)
        return failedWith(errno);
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        return failedWith(errno);
    return {};
}
