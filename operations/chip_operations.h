#pragma once

#include "grabador.h"
#include "range_work.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The programmer's operations with values in and results out, built from the link's
// exchanges: which exchanges go out in which order (a bank selected again after its port was
// opened again, the blocks of a list, each at its own address), the progress, the stop
// requests and the result. None reads or writes an operator box. One call runs at a time.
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
    Step step = Step::Read;   // where it ended
    qint32 bankAddress = 0;   // whole-chip work: the bank being worked on when it ended
    qint64 bytesDone = 0;     // of that bank: bytes received by a read or acknowledged
    qint32 echoedAddress = 0; // the address the programmer's echo named, after a selection
    bool echoMissing = false; // TimedOut waiting for a selection's echo, not for a bank or block
    // An erase went out, whole or in part: what the chip held may be gone from it. Only an
    // answer to a later command shows the programmer took it (eraseAnswered); without one,
    // whether the chip was erased is unknown.
    bool chipErased = false;
    bool eraseAnswered = false;
    QByteArray image;         // the bytes read (a read or a verify), whole
    quint8 chipChecksum = 0;  // of the bytes read from the chip
    quint8 imageChecksum = 0; // of the image given to a bank write
    QByteArray intendedChip;  // a chip rewrite: the whole image it set out to write
    // Work on a range: what the step that ended had to move when it is a write of blocks (a
    // read moves whole banks), the blocks acknowledged, and the chip against what it should
    // hold after a verify or a write's read-back.
    qint64 stepSize = 0;
    qint64 blocksWritten = 0;
    std::optional<VerifyReport> comparison;
    // A write of a range: the bytes read back outside it (the rest of its banks, or the rest
    // of the chip after an erase) against what they should hold, which is what they held
    // before, or what the erase meant to write back. A byte there that differs is the
    // programmer's doing, not the file's.
    std::optional<VerifyReport> outsideRange;
    // Work on a range: the whole banks its read read, from the first one's start; image is
    // the range cut from them.
    QByteArray bankBytes;
    // Work on a range: the banks read (0 to 15), in the order read, over all of the call's
    // steps.
    QList<int> banksRead;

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
    explicit ChipOperations(Grabador &link, QObject *parent = nullptr);

    // Once stopRequested holds, every call ends as Interrupted and sends nothing more; the
    // waits for an echo or a bank end at once, while a block already sent still has its
    // acknowledgement awaited, so what the chip holds stays known.
    void setStopRequest(std::function<bool()> stopRequested)
    {
        m_stopRequested = std::move(stopRequested);
    }

    // Selects the bank at address ("DI") and waits for the programmer's echo. An echo of
    // another address is no failure here (the window shows it and goes on); the calls below
    // that select and then work on the bank refuse it as WrongEcho.
    ChipResult selectBank(qint32 address);
    // The same with the address text sent as typed; it must be plain decimal digits.
    ChipResult selectBank(const QString &addressText);
    // Reads the selected bank ("L "). After a time-out the capture stays on, so a bank that
    // arrives late still completes into the link's buffer; the next selection abandons it.
    // The address stays as the programmer echoed it (direccion).
    ChipResult readSelectedBank();
    // Sends the image to the selected bank in acknowledged 32-byte blocks ("X "); the link
    // holds it meanwhile, as a file load does. Blocks acknowledged before a failure stay
    // written.
    ChipResult writeBlocks(const QByteArray &image);
    // Sends each 32-byte block to its own address, in list order: "DI" with the block's
    // address when the programmer would put it elsewhere (and at every bank's start), then
    // "X " and the block. bytesDone counts the bytes acknowledged, of stepSize; bankAddress
    // is the block worked on when it ended. Blocks acknowledged before a failure stay written.
    ChipResult writeBlockList(const QList<BlockWrite> &blocks);

    // selectBank, then readSelectedBank.
    ChipResult readBank(qint32 address);
    // Orders the whole chip erased ("ERASECHIP"); the programmer sends no answer, so success
    // means the command was handed to the driver whole.
    ChipResult eraseChip();
    // Whether the programmer has answered a command sent after the last erase, on the same
    // opening of its port: it works through its commands in order, so it has taken the erase.
    // Until then, a programmer gone or silent may have had all of it, part of it or nothing.
    bool eraseAnswered() const { return m_eraseAnswered; }

signals:
    // The one progress report of a transfer, for every front end: bank bytes captured by a
    // read (every 1024, as the link reports them), or bank bytes handed to the driver by a
    // write (every block, right before its acknowledgement is awaited), out of total.
    void progress(qint64 done, qint64 total, ChipResult::Step step);
    // The selection command has just gone out; its echo is awaited next.
    void selectionSent();

private:
    bool stopRequested() const { return m_stopRequested && m_stopRequested(); }
    static ChipResult interrupted();
    static ChipResult checkBankImage(const QByteArray &image);
    // selectBank, with an echo of another address refused as WrongEcho.
    ChipResult checkedSelection(qint32 address);
    // Opens a lost port again and waits for the programmer to identify itself on it (see
    // Grabador::ensureLink); None when commands may go out now.
    ChipResult ensureLink();
    // The link check before commands that work on the selected bank: when the port had to be
    // opened again since the selection, the programmer has forgotten it and is told again.
    ChipResult ensureSelection();
    // Writes one block where the programmer stands and waits for its acknowledgement;
    // bytesSent of total is what progress reports once it is handed over.
    ChipResult writeBlock(const QByteArray &block, qint64 bytesSent, qint64 total);
    void reportCapture(qint32 captured);
    // The programmer has answered (an echo, an acknowledgement).
    void noteAnswer();

    Grabador &m_link;
    // The last selection's bytes, sent again when the port had to be reopened since: the
    // address itself is the link's (direccion) and the front end's.
    QString m_selectionSent;
    quint32 m_selectionSession = 0; // the link session in which it was sent
    bool m_reading = false;
    quint32 m_eraseSession = 0; // the link session in which the last erase went out
    bool m_eraseAnswered = false;
    std::function<bool()> m_stopRequested;
};
