#pragma once

#include "chip_error.h"
#include "espera.h"
#include "mscomm.h"
#include "protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>

// The programmer link: the state every part of the program shares, the receive dispatcher
// that turns the programmer's bytes into changes of that state, the start-up scan that finds
// the programmer, and the exchanges with it, each a call that sets its flag and waits for the
// dispatcher to clear it. It owns the serial port. It shows nothing: what happens on the link
// is reported by signals, delivered directly, so a front end shows it at the moment it happens.
class Grabador : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 firstPort = 1;
    static constexpr qint16 lastPort = 7;
    static constexpr std::chrono::milliseconds identificationWait{3000};
    static constexpr std::chrono::milliseconds handOverLimit{1000};
    // The limits of the exchanges: the address echo, the bank (readTurns waits of readPoll)
    // and a block's acknowledgement.
    static constexpr std::chrono::milliseconds echoLimit{2000};
    static constexpr std::chrono::milliseconds readPoll{250};
    static constexpr int readTurns = 20;
    // A bank arrives at about 11.5 bytes a millisecond: handle it in batches of ~115 bytes.
    static constexpr std::chrono::milliseconds captureBatch{10};
    static constexpr std::chrono::milliseconds ackLimit{2000};
    // Beyond the line time of what is left of a bank given up, before the next selection.
    static constexpr std::chrono::milliseconds abandonedBankSlack{200};
    // Byte-times, at the port's speed, that a read listens on once its bank is whole: a byte
    // still arriving then means the programmer sent more than a bank, and the read is refused.
    // Bytes sent behind the bank follow it back to back, but come in packets (an adapter hands
    // on what it has every millisecond or so): two packets' worth, 2.8 ms at 115200 baud, about
    // 45 ms over a whole chip's 23 s.
    static constexpr int bankEndListenBytes = 32;
    // Bank bytes between two reports of a capture's progress.
    static constexpr int captureReportStep = 1024;
    // The identification tag looked for in reply lines.
    static inline const QString CLAVE = QStringLiteral("PROM1");

    explicit Grabador(PortMap ports, QObject *parent = nullptr);

    // Shared state, as the window shows it.
    qint16 puerto = 0;                              // port last tried by the scan
    quint8 portok = 0;                              // 1 once the programmer has identified itself
    qint32 direccion = 0;                           // base address of the selected bank
    qint16 veri = 0;                                // running 8-bit checksum
    std::array<qint16, protocol::bankSize> datos{}; // one bank, a byte value per cell

    MSComm MSComm1;

    // Receive dispatcher: one byte per notification.
    void MSComm1_OnComm();
    void analizarIN(const QString &sa);

    // Start values, then the scan of ports 1 to 7.
    void startUp();
    void buscarPuerto();
    // (Re)opens the port numbered puerto and reports the result.
    void serial();
    // The one way to a working link: opens the port numbered port and waits, once, until the
    // programmer identifies itself on it, the port is lost, or limit has passed since it
    // opened. None, or why not; a port where nobody answered is closed again. When giveUp
    // comes to hold (a stop asked for), the wait ends at once as Interrupted.
    [[nodiscard]] ChipError open(qint16 port, std::chrono::milliseconds limit = identificationWait,
                                 const std::function<bool()> &giveUp = {});
    // The same for the device at devicePath, which needs no port number: it is the port
    // ensureLink opens again. Its reports name port 0.
    [[nodiscard]] ChipError open(const QString &devicePath,
                                 std::chrono::milliseconds limit = identificationWait,
                                 const std::function<bool()> &giveUp = {});
    // The window is closing.
    void Unload();

    // Every operation asks this before it sends anything. A lost port is opened again, and a
    // port opened again is used only once the programmer has identified itself on it: many
    // programmers reset when their port opens and ignore what comes before they are up.
    // None when commands may go out now: otherwise NotFound, Unplugged, Unanswered or Closed.
    [[nodiscard]] ChipError ensureLink();
    // Counts the successful opens of the port. A programmer that reset on an open has
    // forgotten the bank selected before it.
    quint32 linkSession() const { return m_sessions; }

    // The exchanges with the programmer, one call each, on a link ensureLink has made ready.
    // Each sends its command and waits, handling events, for the answer the dispatcher takes
    // in, within its limit above; a lost port ends it at once as LinkLost, a port that takes
    // nothing as LinkLost before anything is awaited. Where a stop is given, its coming to
    // hold ends the wait as Interrupted. sent runs once the command has gone out, before its
    // answer is awaited.
    struct Echo
    {
        ChipError error = ChipError::None;
        qint32 address = 0; // the address the echo named (direccion)
    };
    // "DI" and the address text as given. The rest of a bank still coming from a read that
    // gave up is let pass first, and a half line received before can be no part of the echo.
    Echo selectAddress(const QString &addressText, const std::function<bool()> &stop = {},
                       const std::function<void()> &sent = {});
    struct BankRead
    {
        ChipError error = ChipError::None;
        QByteArray bytes;    // the bank, whole; empty unless it came whole
        quint8 checksum = 0; // of the bytes (veri)
        qint32 count = 0;    // bank bytes that arrived
    };
    // "L " for the selected bank, captured into datos with its checksum in veri. Once the bank
    // is whole, the line is listened to for bankEndListenBytes more: a byte then refuses the
    // read as BankTooLong, its bytes are not returned, and the next selection lets the rest go
    // by. A stop asked for meanwhile waits for that short listen. When it gives up (TimedOut,
    // Interrupted), the capture stays on, so a bank that arrives late still completes into
    // datos; the next selection abandons it.
    BankRead readBank(const std::function<bool()> &stop = {});
    // "X " and the block's bytes, as one write, then its acknowledgement. Not interruptible: a
    // block sent has its acknowledgement awaited, so what the chip holds stays known.
    ChipError writeBlock(const QByteArray &block, const std::function<void()> &sent = {});
    // "ERASECHIP": the programmer sends no answer, so None means the command was handed to
    // the driver whole.
    ChipError eraseChip();

    // A bank image into datos and its checksum into veri, as a file load does; and the bank
    // datos holds.
    void holdImage(const QByteArray &image);
    QByteArray heldImage() const;
    // Whether bank bytes are being captured, and how many have come since the read began.
    bool capturing() const { return MODE_B == modeCapture; }
    qint32 bytesCaptured() const { return contadorB; }
    // Whether an exchange is still awaiting its echo or acknowledgement.
    bool awaitingAnswer() const { return ORDEN_DI != 0 || OK_D32 != 0; }

signals:
    // serial() opened the port numbered port, or could not.
    void portOpened(qint16 port);
    void portOpenFailed(qint16 port);
    // The open port's device went away (unplugged); the port has been closed.
    void portLost(qint16 port);
    // An address echo arrived: the whole reply line.
    void echoReceived(const QString &line);
    // Every 1024 bank bytes captured, the last of the bank included.
    void bankBytesCaptured(qint32 count);
    // The bank's last byte has been captured; checksum is veri.
    void bankCaptured(qint16 checksum);
    // A block acknowledgement arrived.
    void blockAcknowledged();

private:
    // Waits, handling events, until flag no longer holds waiting, the port is lost, limit has
    // passed or stop holds; None once the flag changed.
    ChipError awaitCleared(const qint16 &flag, qint16 waiting, std::chrono::milliseconds limit,
                           const std::function<bool()> &stop = {});
    // Puts bytes on the line; false when the port is closed or refuses them.
    [[nodiscard]] bool send(const QByteArray &bytes);
    // Sends bytes and returns once the driver has taken all of it; false when the port is
    // closed, refuses the bytes or does not take them in time. For commands that are
    // reported as done without an answer from the programmer.
    [[nodiscard]] bool handOver(const QByteArray &bytes);
    bool portGone() const { return !MSComm1.PortOpen(); }
    // Waits out the rest of a bank whose read was given up or refused, and drops it.
    ChipError letAbandonedBankPass(const std::function<bool()> &stop);
    // How long bytes take on the line at the port's speed, in milliseconds.
    double lineMilliseconds(qint64 bytes) const;
    // readBank's listen once its bank is whole: None when the line stayed quiet behind it.
    ChipError listenPastBank();

    // Flags the exchanges set and wait on; the dispatcher clears them.
    QString linea;       // reply line being assembled
    qint16 ORDEN_DI = 0; // 1 while the address echo is awaited
    // What the bytes that arrive are, in MODE_B.
    static constexpr qint16 modeLines = 0;   // reply lines
    static constexpr qint16 modeCapture = 1; // bank bytes, captured
    // Once the bank is whole, until a read has listened past it or the next selection has
    // let the rest go by: bytes then are counted in bytesPastBank, neither bank data nor a
    // line.
    static constexpr qint16 modePastBank = 2;
    qint16 MODE_B = modeLines;
    qint32 bytesPastBank = 0;
    qint16 OK_D32 = 0;    // -1 while a block acknowledgement is awaited
    qint32 contadorB = 0; // bank bytes captured since the read began
    // Every wait of an exchange: a block's acknowledgement wait would otherwise set a timer
    // up and tear it down for every block.
    Espera m_wait;

    // (Re)opens the port, numbered or by its path, and waits for the identification.
    ChipError openAndAwait(std::chrono::milliseconds limit, const std::function<bool()> &giveUp);
    // Waits for the identification on the port just opened; see open().
    ChipError awaitIdentification(std::chrono::milliseconds limit,
                                  const std::function<bool()> &giveUp = {});

    // Whether the programmer has identified itself since the port last opened, and when.
    bool m_identifiedSinceOpen = false;
    std::chrono::steady_clock::time_point m_openedAt;
    // The device opened by its path; empty when the port is the numbered puerto.
    QString m_devicePath;
    bool m_unloaded = false;
    quint32 m_sessions = 0;
};
