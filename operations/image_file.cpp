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

// What a path that is there is when it is no image file; None for a regular file. Checked
// before anything is opened, so a pipe never blocks and a device never sees an open.
FileProblem notAFile(const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return FileProblem::None;
    if (S_ISDIR(info.st_mode))
        return FileProblem::Folder;
    if (S_ISFIFO(info.st_mode))
        return FileProblem::NamedPipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return FileProblem::Device;
    return FileProblem::NotRegular;
}

FileFailure failure(FileProblem problem)
{
    FileFailure failed;
    failed.problem = problem;
    return failed;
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
FileFailure ownerMayWrite(const QString &path, const struct stat &info, FileProblem readOnly)
{
    if ((info.st_mode & S_IWUSR) == 0)
        return failure(readOnly);
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return fileFailureFromErrno(errno);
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

FileFailure fileFailureFromErrno(int error)
{
    switch (error) {
    case 0:
        return {};
    case ENOENT:
    case ENOTDIR:
        return failure(FileProblem::Missing);
    case EACCES:
    case EPERM:
        return failure(FileProblem::PermissionDenied);
    case EROFS:
        return failure(FileProblem::ReadOnlyFileSystem);
    case ENOSPC:
    case EDQUOT:
        return failure(FileProblem::DiskFull);
    case EIO:
        return failure(FileProblem::InputOutput);
    case EISDIR:
        return failure(FileProblem::Folder);
    default:
        break;
    }
    FileFailure other = failure(FileProblem::Other);
    other.systemText = qt_error_string(error);
    return other;
}

QString windowFileText(FileAction action, const QString &path, const FileFailure &failure)
{
    QString cause;
    switch (failure.problem) {
    case FileProblem::None:
        return {};
    case FileProblem::WrongSize:
        return QStringLiteral("%1 tiene %2 bytes; se esperaban %3")
            .arg(path, QString::number(failure.fileSize), QString::number(failure.expectedSize));
    case FileProblem::Missing:
        cause = action == FileAction::Save ? QStringLiteral("no existe la carpeta")
                                           : QStringLiteral("no existe el archivo");
        break;
    case FileProblem::PermissionDenied:
        cause = QStringLiteral("permiso denegado");
        break;
    case FileProblem::ReadOnlyFile:
        cause = QStringLiteral("el archivo es de solo lectura");
        break;
    case FileProblem::ReadOnlyFolder:
        cause = QStringLiteral("la carpeta es de solo lectura");
        break;
    case FileProblem::ReadOnlyFileSystem:
        cause = QStringLiteral("sistema de archivos de solo lectura");
        break;
    case FileProblem::DiskFull:
        cause = QStringLiteral("disco lleno");
        break;
    case FileProblem::InputOutput:
        cause = QStringLiteral("error de entrada/salida");
        break;
    case FileProblem::Folder:
        cause = QStringLiteral("es una carpeta");
        break;
    case FileProblem::NamedPipe:
        cause = QStringLiteral("es una tubería con nombre, no un archivo");
        break;
    case FileProblem::Device:
        cause = QStringLiteral("es un dispositivo, no un archivo");
        break;
    case FileProblem::NotRegular:
        cause = QStringLiteral("no es un archivo normal");
        break;
    case FileProblem::Other:
        cause = failure.systemText;
        break;
    }
    const QString doing = action == FileAction::Save   ? QStringLiteral("guardar")
                          : action == FileAction::Read ? QStringLiteral("leer")
                                                       : QStringLiteral("abrir");
    return QStringLiteral("No se pudo %1 %2: %3").arg(doing, path, cause);
}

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
    const auto failed = [&path](FileAction action, const FileFailure &why) -> ImageRead {
        return {{}, why, windowFileText(action, path, why)};
    };
    if (const auto info = statOf(path); info && notAFile(*info) != FileProblem::None)
        return failed(FileAction::Open, failure(notAFile(*info)));
    // Without blocking, and checked again once open: the path may have changed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(FileAction::Open, fileFailureFromErrno(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0)
        return failed(FileAction::Open, fileFailureFromErrno(errno));
    if (notAFile(opened) != FileProblem::None)
        return failed(FileAction::Open, failure(notAFile(opened)));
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
            return failed(FileAction::Read, fileFailureFromErrno(errno));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    const bool longer = bytes.size() > size;
    const bool shorter = bytes.size() < size;
    if ((longer && fit != ImageFit::CutOrPad) || (shorter && fit == ImageFit::Exact)) {
        FileFailure wrongSize = failure(FileProblem::WrongSize);
        wrongSize.fileSize = opened.st_size;
        wrongSize.expectedSize = size;
        return failed(FileAction::Open, wrongSize);
    }
    bytes.truncate(size);
    bytes.append(QByteArray(size - bytes.size(), pad));
    return {bytes, {}, {}};
}

FileFailure checkSaveTarget(const QString &path)
{
    const std::optional<QString> target = finalTarget(path);
    if (!target)
        return fileFailureFromErrno(ELOOP);
    // The file is written beside the target and renamed over it, so what stands at the path
    // must be a file that may be written, in a folder that may be written.
    if (const std::optional<struct stat> existing = statOf(*target)) {
        if (const FileProblem problem = notAFile(*existing); problem != FileProblem::None)
            return failure(problem);
        if (FileFailure refused = ownerMayWrite(*target, *existing, FileProblem::ReadOnlyFile);
            !refused.ok())
            return refused;
    } else if (errno != ENOENT) {
        return fileFailureFromErrno(errno);
    }
    const QString folder = QFileInfo(QFileInfo(*target).absoluteFilePath()).absolutePath();
    const std::optional<struct stat> folderInfo = statOf(folder);
    if (!folderInfo)
        return fileFailureFromErrno(errno);
    if (!S_ISDIR(folderInfo->st_mode))
        return failure(FileProblem::Missing);
    return ownerMayWrite(folder, *folderInfo, FileProblem::ReadOnlyFolder);
}

FileFailure saveImageFile(const QString &path, const QByteArray &bytes)
{
    if (FileFailure refused = checkSaveTarget(path); !refused.ok())
        return refused;
    // The rules held for the file the links finally name: that file is the one written.
    const QString target = QFileInfo(finalTarget(path).value_or(path)).absoluteFilePath();
    const std::optional<struct stat> existing = statOf(target);
    const QFileInfo targetInfo(target);
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fileFailureFromErrno(errno);
    bool open = true;
    const auto failedWith = [&](int error) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        return fileFailureFromErrno(error);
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
