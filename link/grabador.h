#pragma once

#include "mscomm.h"
#include "operator_fields.h"
#include "protocol.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>

// The programmer link: the state every part of the program shares, the receive dispatcher
// that turns the programmer's bytes into changes of that state, and the start-up scan that
// finds the programmer. It owns the serial port.
class Grabador : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 firstPort = 1;
    static constexpr qint16 lastPort = 7;
    static constexpr std::chrono::milliseconds identificationWait{3000};

    Grabador(OperatorFields &fields, PortMap ports, QObject *parent = nullptr);

    // Shared state. Operations set a flag and wait; the dispatcher clears it.
    QString linea;     // reply line being assembled
    qint16 puerto = 0; // port last tried by the scan
    quint8 portok = 0; // 1 once the programmer has identified itself
    QString CLAVE = QString::fromLatin1(protocol::identificationTag);
    qint32 direccion = 0; // base address of the selected bank
    qint16 ORDEN_DI = 0;  // 1 while the address echo is awaited
    qint16 MODE_B = 0;    // 1 while bank bytes are captured
    qint16 OK_D32 = 0;    // -1 while a block acknowledgement is awaited
    qint32 contadorB = 0; // bank bytes captured since the read began
    qint16 veri = 0;      // running 8-bit checksum
    std::array<qint16, protocol::imageBufferCells> datos{}; // cells 0..16383 hold one bank

    MSComm MSComm1;

    // Receive dispatcher: one byte per notification.
    void MSComm1_OnComm();
    void analizarIN(const QString &sa);

    // Start values, then the scan of ports 1 to 7.
    void startUp();
    void buscarPuerto();
    // (Re)opens the port numbered puerto and reports the result.
    void serial();
    // The window is closing.
    void Unload();

    OperatorFields &fields() { return m_fields; }

signals:
    // Every 1024 bank bytes captured, the last of the bank included.
    void bankBytesCaptured(qint32 count);

private:
    void reportPortLost(qint16 port);

    OperatorFields &m_fields;
};
