// The search's line assembler: a device's bytes, however the port cuts them, give the same
// identification, a line of the device's bytes that holds the tag; and the dispatcher, given
// the same bytes, takes the programmer as identified exactly when the search does.
#include "fuzz_check.h"
#include "grabador.h"
#include "programmer_finder.h"
#include "received_bytes.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

namespace {

std::optional<QString> identificationIn(const QList<QByteArray> &reads, const QString &tag)
{
    QByteArray line;
    for (const QByteArray &bytes : reads)
        if (const auto identification = takeIdentificationBytes(line, bytes, tag))
            return identification;
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    // The first byte sets how long the pieces of the port's reads are.
    const qsizetype piece = 1 + input.byte() % 16;
    const QByteArray bytes(input.rest(), static_cast<qsizetype>(input.restSize()));
    const QString tag = QString::fromLatin1(protocol::identificationTag);

    const std::optional<QString> whole = identificationIn({bytes}, tag);
    QList<QByteArray> reads;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reads.append(bytes.mid(at, piece));
    fuzz::require(identificationIn(reads, tag) == whole,
                  "the identification does not depend on how the bytes are cut");
    if (whole) {
        fuzz::require(whole->contains(tag), "the identification holds the tag");
        for (const QChar c : *whole)
            fuzz::require(protocol::lineByte(c.unicode()) == protocol::LineByte::Kept,
                          "the identification holds only the characters of a line");
        fuzz::require(bytes.count('\n') > 0, "the identification is a whole line");
    }

    Grabador link{PortMap()};
    link.MSComm1.setRThreshold(1);
    link.MSComm1.setInputLen(1);
    ReceivedBytes::deliver(link.MSComm1, bytes);
    while (link.MSComm1.InBufferCount() > 0)
        QCoreApplication::processEvents();
    fuzz::require((link.portok == 1) == whole.has_value(),
                  "the dispatcher and the search agree on an identification");
    return 0;
}
