// The receive dispatcher: bytes from the programmer, delivered as the port delivers them,
// become bank data (a read of the bank runs) or reply lines. It never counts more bank bytes than
// arrived, keeps each byte where it belongs, refuses a bank with bytes behind it, and reports an
// echo only for a line that arrived whole.
#include "fuzz_check.h"
#include "grabador.h"
#include "raw_pty.h"
#include "received_bytes.h"

#include <QCoreApplication>

#include <algorithm>

#include <poll.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

namespace {

// A port nobody answers on, so a read's command can go out; one for every input.
const std::optional<RawPty> &silentPort()
{
    static const std::optional<RawPty> pty = openRawPty();
    return pty;
}

// What the link sent, taken off the line so it never fills up.
void drain(int master)
{
    char sent[256];
    pollfd line{master, POLLIN, 0};
    while (::poll(&line, 1, 0) == 1 && (line.revents & POLLIN) &&
           ::read(master, sent, sizeof sent) > 0)
        ;
}

void handlePending(Grabador &link)
{
    while (link.MSComm1.InBufferCount() > 0)
        QCoreApplication::processEvents();
}

void deliver(Grabador &link, const QByteArray &bytes)
{
    ReceivedBytes::deliver(link.MSComm1, bytes);
    handlePending(link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    // Bit 0 of the first byte: a bank capture runs. Bits 1-4 all set: the next two bytes say
    // how much of the bank is still to come, so its end is within reach; otherwise how far
    // into the bank, one progress step at most, the capture is when the input comes. Then
    // where the bytes are cut in two deliveries, and the bytes.
    // Each byte costs about a microsecond here, so a run at the bank's end costs as much as
    // ten others: it is the fuzzer's choice for one first byte in sixteen.
    const std::uint8_t choice = input.byte();
    const bool capturing = (choice & 1) != 0;
    const bool endWithinReach = (choice & 0x1E) == 0x1E;
    const int chosen = input.byte() << 8 | input.byte();
    const int start = endWithinReach ? protocol::bankSize - 1 - chosen % protocol::bankSize
                                     : chosen % (Grabador::captureReportStep + 1);
    const int toCome = protocol::bankSize - start;
    const std::size_t cut = input.byte();
    const QByteArray bytes(input.rest(), static_cast<qsizetype>(input.restSize()));

    const std::optional<RawPty> &pty = silentPort();
    fuzz::require(pty.has_value(), "a pseudo-terminal for the link's port");
    Grabador link{PortMap({QString::fromStdString(pty->slavePath)})};
    if (capturing) {
        // Opened only for a read, whose command has to go out: an open costs a millisecond.
        link.puerto = 1;
        link.serial();
        fuzz::require(link.MSComm1.PortOpen(), "the link's port opens");
    } else {
        // What serial() sets for the dispatcher: one notification and one byte at a time.
        link.MSComm1.setRThreshold(1);
        link.MSComm1.setInputLen(1);
    }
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
    QList<QByteArray> parts{bytes.first(first), bytes.sliced(first)};
    qsizetype delivered = 0;
    bool refused = false;
    if (capturing) {
        // The read takes the bank's first bytes through its own wait's event loop, then the
        // input's parts in turn, each handled before the next comes, until the bank is whole
        // or every part has been taken; the capture then still runs. The parts are handled
        // within the read's second look at its stop: a stop that holds back leaves the wait
        // sleeping a batch (10 ms) between looks, which made a run cost 20 ms.
        parts.prepend(QByteArray(start, '\0'));
        const Grabador::BankRead read = link.readBank([&] {
            if (delivered == 0) {
                ReceivedBytes::deliver(link.MSComm1, parts[delivered++]);
                // None of the bank's own (the capture starts with the input): with nothing
                // queued, nothing would wake the wait before its limit.
                if (link.MSComm1.InBufferCount() > 0)
                    return false;
            }
            handlePending(link);
            while (link.capturing() && delivered < parts.size())
                deliver(link, parts[delivered++]);
            return true;
        });
        // Bytes behind the bank, while its read still ran, make it longer than a bank.
        qsizetype cameDuringRead = -start;
        for (qsizetype part = 0; part < delivered; ++part)
            cameDuringRead += parts[part].size();
        refused = cameDuringRead > toCome;
        fuzz::require(refused
                          ? read.error == ChipError::BankTooLong
                          : read.error == ChipError::None || read.error == ChipError::Interrupted,
                      "the read ends with its bank, with its bytes taken, or refuses a bank "
                      "with bytes behind it");
        fuzz::require(read.error == ChipError::None || read.bytes.isEmpty(),
                      "a read that did not end with its bank gives none of its bytes");
        // The bank's first bytes are the read's own: counted as they came, and no further.
        const auto ownReports = std::count_if(progress.cbegin(), progress.cend(),
                                              [&](qint32 count) { return count <= start; });
        fuzz::require(ownReports == start / Grabador::captureReportStep,
                      "the bank's first bytes are counted as they come");
        progress.removeIf([&](qint32 count) { return count <= start; });
        drain(pty->master);
    }
    for (; delivered < parts.size(); ++delivered)
        deliver(link, parts[delivered]);

    // The bank's bytes: those that arrived while it was captured, in order.
    const qsizetype bankBytes = capturing ? std::min<qsizetype>(toCome, bytes.size()) : 0;
    fuzz::require(link.bytesCaptured() == (capturing ? start + bankBytes : 0),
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
    fuzz::require(link.capturing() == (capturing && !bankComplete),
                  "the capture ends with the bank's last byte");
    if (bankComplete)
        fuzz::require(captured.first() == sum, "the bank's checksum is its bytes'");
    for (const qint32 count : progress)
        fuzz::require(count > start && count <= start + bankBytes &&
                          count % Grabador::captureReportStep == 0,
                      "progress counts bytes that arrived, at its steps");

    // The rest are reply lines, unless they came behind a bank refused for them: nothing of
    // those is taken as a line until the next selection.
    fuzz::require(!refused || echoes.isEmpty(), "no echo from behind a bank refused as too long");
    const QByteArray lineBytes = bytes.sliced(bankBytes);
    fuzz::require(echoes.size() <= lineBytes.count('\n'), "no more echoes than lines");
    for (const QString &echo : echoes)
        for (const QChar c : echo)
            fuzz::require(protocol::lineByte(c.unicode()) == protocol::LineByte::Kept,
                          "an echo holds only the characters of a line");
    if (!echoes.isEmpty()) {
        const QStringList fields = protocol::replyFields(echoes.last());
        fuzz::require(link.direccion ==
                          (fields.size() > 1 ? protocol::echoedAddress(fields.at(1)) : 0),
                      "the address held is the last echo's");
    }
    return 0;
}
