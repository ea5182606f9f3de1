#pragma once

#include "chip_error.h"
#include "mscomm.h"
#include "protocol.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>

// The programmer link: the state every part of the program shares, the receive dispatcher
// that turns the programmer's bytes into changes of that state, and the start-up scan that
// finds the programmer. It owns the serial port. It shows nothing: what happens on the link
// is reported by signals, delivered directly, so a front end shows it at the moment it happens.
class Grabador : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 firstPort = 1;
    static constexpr qint16 lastPort = 7;
    static constexpr std::chrono::milliseconds identificationWait{3000};
    static constexpr std::chrono::milliseconds handOverLimit{1000};
    // The shared image buffer's cells, of which the first bank's size are used.
    static constexpr int imageBufferCells = 18001;
    // Bank bytes between two reports of a capture's progress.
    static constexpr int captureReportStep = 1024;

    explicit Grabador(PortMap ports, QObject *parent = nullptr);

    // Shared state. Operations set a flag and wait; the dispatcher clears it.
    QString linea;     // reply line being assembled
    qint16 puerto = 0; // port last tried by the scan
    quint8 portok = 0; // 1 once the programmer has identified itself
    QString CLAVE = QString::fromLatin1(protocol::identificationTag);
    qint32 direccion = 0;                         // base address of the selected bank
    qint16 ORDEN_DI = 0;                          // 1 while the address echo is awaited
    qint16 MODE_B = 0;                            // 1 while bank bytes are captured
    qint16 OK_D32 = 0;                            // -1 while a block acknowledgement is awaited
    qint32 contadorB = 0;                         // bank bytes captured since the read began
    qint16 veri = 0;                              // running 8-bit checksum
    std::array<qint16, imageBufferCells> datos{}; // cells 0..16383 hold one bank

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
    // The window is closing.
    void Unload();

    // Every operation asks this before it sends anything. A lost port is opened again, and a
    // port opened again is used only once the programmer has identified itself on it: many
    // programmers reset when their port opens and ignore what comes before they are up.
    // None when commands may go out now: otherwise NotFound, Unplugged, Unanswered or Closed.
    [[nodiscard]] ChipError ensureLink();
    // Sends text and returns once the driver has taken all of it; false when the port is
    // closed, refuses the bytes or does not take them in time. For commands that are
    // reported as done without an answer from the programmer.
    [[nodiscard]] bool handOver(const QString &text);
    // Counts the successful opens of the port. A programmer that reset on an open has
    // forgotten the bank selected before it.
    quint32 linkSession() const { return m_sessions; }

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

private:
    // Waits for the identification on the port just opened; see open().
    ChipError awaitIdentification(std::chrono::milliseconds limit,
                                  const std::function<bool()> &giveUp = {});

    // Whether the programmer has identified itself since the port last opened, and when.
    bool m_identifiedSinceOpen = false;
    std::chrono::steady_clock::time_point m_openedAt;
    bool m_unloaded = false;
    quint32 m_sessions = 0;
};
