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

struct ImageRead
{
    QByteArray bytes; // exactly the size asked for when ok
    QString error;    // why the file could not be taken; empty when ok
    bool ok() const { return error.isEmpty(); }
};

// The image in the file at path, made size bytes long by the rule, padded with pad.
ImageRead readImageFile(const QString &path, qsizetype size, ImageFit fit, char pad = '\0');

// Writes the bytes as the whole file at path: beside the target and renamed over it, so a
// failure leaves an earlier file whole. Returns why it failed; empty on success.
QString saveImageFile(const QString &path, const QByteArray &bytes);
