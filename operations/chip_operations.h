#pragma once

#include "espera.h"
#include "grabador.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

// The programmer's operations with values in and results out, on top of the link's shared
// state and dispatcher. Each call sends its commands, sets a flag and waits (handling events)
// for the dispatcher to clear it, within the limits below; none reads or writes an operator
// box. One call runs at a time.
//
// A front end without a window:
//     Grabador link(PortMap::fromEnvironment());
//     if (link.open(1) != ChipError::None)   // COM1, up to 3 s for the programmer
//         ...
//     ChipOperations chip(link);
//     connect(&chip, &ChipOperations::progress, ...);
//     const ChipResult read = chip.readBank(16384);
//     if (!read.ok()) ... read.error
//     else ... read.image, read.chipChecksum
// Every operation, on a bank or on the whole chip, ends in a ChipResult. Its error says how it
// ended; each front end words that itself. Differences found by a comparison are data, not
// an error: ok() means that the operation ran to its end.
struct ChipResult
{
    // The steps of work on the chip, in the order they can come.
    enum class Step
    {
        Read,
        Erase,
        Write,
        ReadBack,
    };

    ChipError error = ChipError::None;
    Step step = Step::Read;      // where it ended
    qint32 bankAddress = 0;      // whole-chip work: the bank being worked on when it ended
    qint64 bytesDone = 0;        // of that bank: bytes received by a read or acknowledged
    bool chipErased = false;     // an erase went out: what the chip held is gone from it
    QByteArray image;            // the bytes read (a read or a verify), whole
    quint8 chipChecksum = 0;     // of the bytes read from the chip
    quint8 imageChecksum = 0;    // of the image given to a verify or a write
    qint64 differingBytes = 0;   // chip and image
    qint64 firstDifference = -1; // chip address of the first; -1 when none
    QByteArray intendedChip;     // a chip rewrite: the whole image it set out to write

    bool ok() const { return error == ChipError::None; }
    static ChipResult failed(ChipError error)
    {
        ChipResult result;
        result.error = error;
        return result;
    }
};

class ChipOperations : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds echoLimit{2000};
    static constexpr std::chrono::milliseconds readPoll{250};
    static constexpr int readTurns = 20;
    // A bank arrives at about 11.5 bytes a millisecond: handle it in batches of ~115 bytes.
    static constexpr std::chrono::milliseconds captureBatch{10};
    static constexpr std::chrono::milliseconds ackLimit{2000};

    explicit ChipOperations(Grabador &link, QObject *parent = nullptr);

    // Selects the bank at address ("DI") and waits for the programmer's echo.
    ChipResult selectBank(qint32 address);
    // The same with the address text sent as typed; it must be plain decimal digits.
    ChipResult selectBank(const QString &addressText);
    // Reads the selected bank ("L "). After a time-out the capture stays on, so a bank that
    // arrives late still completes into the shared buffer; the next selection abandons it.
    // The address stays as the programmer echoed it (direccion).
    ChipResult readSelectedBank();
    // Sends the image to the selected bank in acknowledged 32-byte blocks ("X ").
    // Blocks acknowledged before a failure stay written.
    ChipResult writeBlocks(const QByteArray &image);

    // selectBank, then readSelectedBank.
    ChipResult readBank(qint32 address);
    // selectBank, then writeBlocks. There is no read-back.
    ChipResult writeBank(qint32 address, const QByteArray &image);
    // Orders the whole chip erased ("ERASECHIP"); the programmer sends no answer, so success
    // means the command was handed to the driver whole.
    ChipResult eraseChip();

    // The shared buffer: a bank image into cells 0 to 16383 and its checksum into veri, as a
    // file load does; and the bank the buffer holds.
    void holdImage(const QByteArray &image);
    QByteArray heldImage() const;

signals:
    // The one progress report of a transfer, for every front end: bank bytes captured by a
    // read (every 1024, as the link reports them), or bank bytes handed to the driver by a
    // write (every block, right before its acknowledgement is awaited), out of total.
    void progress(qint64 done, qint64 total, ChipResult::Step step);
    // The selection command has just gone out; its echo is awaited next.
    void selectionSent();

private:
    // Waits, handling events, until flag no longer holds waiting, the port is lost or limit
    // has passed.
    ChipResult awaitCleared(const qint16 &flag, qint16 waiting, std::chrono::milliseconds limit);
    static ChipResult checkBankImage(const QByteArray &image);
    // Opens a lost port again and waits for the programmer to identify itself on it (see
    // Grabador::ensureLink); None when commands may go out now.
    ChipResult ensureLink();
    // The link check before commands that work on the selected bank: when the port had to be
    // opened again since the selection, the programmer has forgotten it and is told again.
    ChipResult ensureSelection();
    bool portGone() const { return !m_link.MSComm1.PortOpen(); }
    // False when the port is gone and the text was not sent; the loss stands reported.
    [[nodiscard]] bool send(const QString &text);
    static ChipResult linkLost();
    void reportCapture(qint32 captured);

    Grabador &m_link;
    // The last selection's bytes, sent again when the port had to be reopened since: the
    // address itself is the link's (direccion) and the front end's.
    QString m_selectionSent;
    quint32 m_selectionSession = 0; // the link session in which it was sent
    bool m_reading = false;
    // Every wait of an operation: a block's acknowledgement wait would otherwise set a timer
    // up and tear it down for every block.
    Espera m_wait;
};
