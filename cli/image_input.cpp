#include "image_input.h"

#include "console.h"
#include "image_file.h"
#include "protocol.h"

std::optional<QByteArray> loadImage(const Invocation &invocation)
{
    const qint64 wanted = invocation.size();
    // What the path is comes first: a pipe or a device has no size to speak of.
    const ImageRead read = readImageFile(invocation.file, wanted,
                                         invocation.pad ? ImageFit::PadShorter : ImageFit::Exact,
                                         protocol::erasedByte);
    if (read.ok())
        return read.bytes;
    if (read.error.kind != FileError::Kind::WrongSize) {
        message(describeFileError(read.error));
        return std::nullopt;
    }
    const qint64 size = read.error.size;
    const QString what = invocation.bank ? QStringLiteral("a bank") : QStringLiteral("the chip");
    message(QStringLiteral("%1 is %2 bytes; %3 is exactly %4 bytes%5")
                .arg(invocation.file)
                .arg(size)
                .arg(what)
                .arg(wanted)
                .arg(size < wanted ? QStringLiteral(" (--pad fills a shorter file up with 0xFF)")
                                   : QString()));
    return std::nullopt;
}

bool outputWritable(const QString &path)
{
    if (const FileError refused = checkSaveTarget(path); !refused.ok()) {
        message(describeFileError(refused));
        return false;
    }
    return true;
}
