// The receive dispatcher: bytes from the programmer, delivered as the port delivers them,
// become bank data or reply lines. It never counts more bank bytes than arrived, keeps each
// byte where it belongs, and reports an echo only for a line that arrived whole.
#include "fuzz_check.h"
#include "grabador.h"
#include "received_bytes.h"

#include <QCoreApplication>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    // Bit 0 of the first byte: a bank capture runs; the next two bytes, how much of the bank
    // is still to come, so its end is within reach. Then where the bytes are cut in two
    // deliveries, and the bytes.
    const bool capturing = (input.byte() & 1) != 0;
    const int toCome = 1 + ((input.byte() << 8 | input.byte()) % protocol::bankSize);
    const std::size_t cut = input.byte();
    const QByteArray bytes(input.rest(), static_cast<qsizetype>(input.restSize()));

    Grabador link{PortMap()};
    link.MSComm1.setRThreshold(1);
    link.MSComm1.setInputLen(1);
    const int start = protocol::bankSize - toCome;
    link.MODE_B = capturing ? 1 : 0;
    link.contadorB = capturing ? start : 0;
    link.ORDEN_DI = 1;
    link.OK_D32 = -1;
    QList<qint32> progress;
    QList<qint16> captured;
    QStringList echoes;
    QObject::connect(&link, &Grabador::bankBytesCaptured,
                     [&](qint32 count) { progress.append(count); });
    QObject::connect(&link, &Grabador::bankCaptured,
                     [&](qint16 checksum) { captured.append(checksum); });
    QObject::connect(&link, &Grabador::echoReceived,
                     [&](const QString &line) { echoes.append(line); });

    const qsizetype first = std::min<qsizetype>(static_cast<qsizetype>(cut), bytes.size());
    for (const QByteArray &part : {bytes.first(first), bytes.sliced(first)}) {
        ReceivedBytes::deliver(link.MSComm1, part);
        while (link.MSComm1.InBufferCount() > 0)
            QCoreApplication::processEvents();
    }

    // The bank's bytes: those that arrived while it was captured, in order.
    const qsizetype bankBytes = capturing ? std::min<qsizetype>(toCome, bytes.size()) : 0;
    fuzz::require(link.contadorB == (capturing ? start + bankBytes : 0),
                  "the capture counts every byte that arrived, and no more");
    qint16 sum = 0;
    for (qsizetype i = 0; i < bankBytes; ++i) {
        const int byte = static_cast<unsigned char>(bytes[i]);
        fuzz::require(link.datos[static_cast<size_t>(start + i)] == byte,
                      "each bank byte is kept at its place");
        sum = protocol::addToChecksum(sum, byte);
    }
    const bool bankComplete = capturing && bankBytes == toCome;
    fuzz::require(captured.size() == (bankComplete ? 1 : 0),
                  "the bank is reported captured once, when its last byte has come");
    fuzz::require(link.MODE_B == (capturing && !bankComplete ? 1 : 0),
                  "the capture ends with the bank's last byte");
    if (bankComplete)
        fuzz::require(captured.first() == sum, "the bank's checksum is its bytes'");
    for (const qint32 count : progress)
        fuzz::require(count > start && count <= start + bankBytes &&
                          count % Grabador::captureReportStep == 0,
                      "progress counts bytes that arrived, at its steps");

    // The rest are reply lines.
    const QByteArray lineBytes = bytes.sliced(bankBytes);
    fuzz::require(echoes.size() <= lineBytes.count('\n'), "no more echoes than lines");
    for (const QString &echo : echoes)
        for (const QChar c : echo)
            fuzz::require(protocol::lineByte(c.unicode()) == protocol::LineByte::Kept,
                          "an echo holds only the characters of a line");
    if (!echoes.isEmpty())
        fuzz::require(link.ORDEN_DI == 0, "an echo ends the wait for it");
    return 0;
}
