#include "image_input.h"

#include "console.h"
#include "image_file.h"
#include "protocol.h"

#include <QDir>
#include <QFileInfo>

std::optional<QByteArray> loadImage(const Invocation &invocation)
{
    const QFileInfo info(invocation.file);
    if (!info.exists()) {
        message(QStringLiteral("%1: no such file").arg(invocation.file));
        return std::nullopt;
    }
    if (info.isDir()) {
        message(QStringLiteral("%1 is a folder, not an image file").arg(invocation.file));
        return std::nullopt;
    }
    const qint64 wanted = invocation.size();
    const QString what = invocation.bank ? QStringLiteral("a bank") : QStringLiteral("the chip");
    if (info.size() > wanted || (info.size() < wanted && !invocation.pad)) {
        message(QStringLiteral("%1 is %2 bytes; %3 is exactly %4 bytes%5")
                    .arg(invocation.file)
                    .arg(info.size())
                    .arg(what)
                    .arg(wanted)
                    .arg(info.size() < wanted
                             ? QStringLiteral(" (--pad fills a shorter file up with 0xFF)")
                             : QString()));
        return std::nullopt;
    }
    const ImageRead read =
        readImageFile(invocation.file, wanted, ImageFit::PadShorter, protocol::erasedByte);
    if (!read.ok()) {
        message(describeFileError(read.error));
        return std::nullopt;
    }
    return read.bytes;
}

bool outputWritable(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        message(QStringLiteral("%1 is a folder: name a file to write").arg(path));
        return false;
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        message(QStringLiteral("cannot write %1: folder %2 does not exist")
                    .arg(path, info.absolutePath()));
        return false;
    }
    if (!folder.isWritable() || (info.exists() && !info.isWritable())) {
        message(QStringLiteral("cannot write %1: permission denied").arg(path));
        return false;
    }
    return true;
}
