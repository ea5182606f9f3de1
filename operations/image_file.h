#pragma once

#include <QByteArray>
#include <QString>

// Plain helpers on bank and chip images: no link, no shared state, no operator fields.

// The 8-bit additive checksum of the bytes: their sum modulo 256.
quint8 imageChecksum(const QByteArray &bytes);

// How a file whose size is not the image size is taken.
enum class ImageFit
{
    CutOrPad,   // a longer file is cut, a shorter one padded: the window's rule for a bank
    PadShorter, // a shorter file is padded, a longer one refused
    Exact,      // any other size is refused
    UpTo,       // a file up to the size is taken as it is, a longer one refused
};

// Why a file could not be taken or written. Each front end words it itself.
struct FileError
{
    enum class Kind
    {
        None,
        Folder,         // the path is a folder
        Pipe,           // a named pipe
        Device,         // a device
        NotRegular,     // anything else that is no regular file
        ReadOnlyFile,   // a file its owner may not write
        ReadOnlyFolder, // a folder its owner may not write into
        WrongSize,      // a file whose size the rule refuses
        // The common causes the system gives, each worded by the front ends:
        Missing,            // no such file, or no such folder for a new one (ENOENT, ENOTDIR)
        PermissionDenied,   // EACCES, EPERM
        ReadOnlyFileSystem, // EROFS
        DiskFull,           // ENOSPC, EDQUOT
        InputOutput,        // EIO
        System,             // any other refusal: systemReason holds the system's words
    };
    // What was being done with the file.
    enum class Action
    {
        Open,
        Read,
        Save,
    };

    Kind kind = Kind::None;
    Action action = Action::Open;
    QString path;
    QString systemReason; // the system's own words, for Kind::System
    qint64 size = 0;      // WrongSize: the file's size and the size wanted
    qint64 wanted = 0;

    bool ok() const { return kind == Kind::None; }
};

struct ImageRead
{
    QByteArray bytes; // exactly the size asked for when ok
    FileError error;  // why the file could not be taken
    bool ok() const { return error.ok(); }
};

// The image in the file at path, made size bytes long by the rule, padded with pad (UpTo:
// as long as the file).
ImageRead readImageFile(const QString &path, qsizetype size, ImageFit fit, char pad = '\0');

// The kind of a system error number, for the file at path.
FileError fileErrorFromErrno(FileError::Action action, const QString &path, int error);

// Whether an image may be saved at path, by the rules of saveImageFile, checked on what the
// path finally names once symbolic links are followed. Touches nothing.
FileError checkSaveTarget(const QString &path);

// Writes the bytes as the whole file at path: beside the target and renamed over it, so a
// failure leaves an earlier file whole. A symbolic link is followed, and the rules apply to
// the file it finally names and to that file's folder: a folder, pipe or device is refused, and
// so is a file or folder whose owner has no write permission, even for root. A file replaced
// keeps its mode and owner. Returns why it failed; ok() on success.
FileError saveImageFile(const QString &path, const QByteArray &bytes);
