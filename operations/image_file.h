#pragma once

#include <QByteArray>
#include <QString>

// Plain helpers on bank and chip images: no link, no shared state, no operator fields.

// The 8-bit additive checksum of the bytes: their sum modulo 256.
quint8 imageChecksum(const QByteArray &bytes);

// Where two images differ. Bytes that only one of them has count as differing.
struct ImageComparison
{
    qsizetype differingBytes = 0;
    qsizetype firstDifference = -1; // offset of the first differing byte; -1 when none
    bool identical() const { return differingBytes == 0; }
};
ImageComparison compareImages(const QByteArray &expected, const QByteArray &actual);

// How a file whose size is not the image size is taken.
enum class ImageFit
{
    CutOrPad,   // a longer file is cut, a shorter one padded: the window's rule for a bank
    PadShorter, // a shorter file is padded, a longer one refused
    Exact,      // any other size is refused
};

// Why a file could not be used, as a kind that each front end puts into its own language.
enum class FileProblem
{
    None,
    Missing,            // no such file, or no such folder for a new one (ENOENT, ENOTDIR)
    PermissionDenied,   // EACCES, EPERM
    ReadOnlyFile,       // the mode gives the file's owner no write permission (kept even by root)
    ReadOnlyFolder,     // the mode gives the folder's owner no write permission
    ReadOnlyFileSystem, // EROFS
    DiskFull,           // ENOSPC, EDQUOT
    InputOutput,        // EIO
    Folder,             // what stands at the path is a folder,
    NamedPipe,          // a named pipe,
    Device,             // a device,
    NotRegular,         // or something else that is no plain file
    WrongSize,          // a file that the rule for its size refuses
    Other,              // any other system error; systemText holds the system's words
};

struct FileFailure
{
    FileProblem problem = FileProblem::None;
    QString systemText;       // Other: the system's own words
    qint64 fileSize = -1;     // WrongSize: the file's size
    qint64 expectedSize = -1; // WrongSize: the size asked for
    bool ok() const { return problem == FileProblem::None; }
};

// The kind of a system error number.
FileFailure fileFailureFromErrno(int error);

// What was being done with the file when it failed.
enum class FileAction
{
    Open,
    Read,
    Save,
};
// The window's line for a failure with the file at path: "No se pudo guardar x.rom: disco lleno".
QString windowFileText(FileAction action, const QString &path, const FileFailure &failure);

struct ImageRead
{
    QByteArray bytes;    // exactly the size asked for when ok
    FileFailure failure; // why the file could not be taken
    QString error;       // the same in the window's words; empty when ok
    bool ok() const { return failure.ok(); }
};

// The image in the file at path, made size bytes long by the rule, padded with pad.
ImageRead readImageFile(const QString &path, qsizetype size, ImageFit fit, char pad = '\0');

// Whether an image may be saved at path, by the rules of saveImageFile, checked on what the
// path finally names once symbolic links are followed. Touches nothing.
FileFailure checkSaveTarget(const QString &path);

// Writes the bytes as the whole file at path: beside the target and renamed over it, so a
// failure leaves an earlier file whole. A symbolic link is followed, and the rules apply to
// the file it finally names and to that file's folder: a folder, pipe or device is refused, and
// so is a file or folder whose owner has no write permission, even for root. A file replaced
// keeps its mode and owner.
FileFailure saveImageFile(const QString &path, const QByteArray &bytes);
