#pragma once

#include "port_claim.h"
#include "port_map.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

// A port that cannot be set up or opened, or that cannot take what is written to it.
class CommError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A settings text such as "115200,n,8,1" (baud, parity, data bits, stop bits), parsed.
struct LineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // Throws CommError when the text is not such a setting.
    static LineSettings parse(const QString &settings);
    // Gives the port these settings and no flow control; false when it refuses one of them.
    bool applyTo(QSerialPort &port) const;
};

// The serial port as the rest of the program sees it: numbered ports, a settings text, one
// received byte per read, and a notification through the event loop for every byte waiting.
// It is the only owner of the serial device.
class MSComm : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 comEvReceive = 2;  // CommEvent: received data is waiting
    static constexpr qint16 inputModeText = 0; // the only mode: one character per byte

    explicit MSComm(PortMap ports, QObject *parent = nullptr);
    ~MSComm() override;

    bool PortOpen() const;
    // Opening uses CommPort and Settings; it throws CommError when the port is missing,
    // busy or refuses the settings. A device another process has taken through a PortClaim
    // (another grabador, whatever name it used) is refused before the port is set up.
    void setPortOpen(bool open);

    void setCommPort(qint16 port);
    // The device to open, named by its path rather than by a port number; setCommPort names
    // a numbered port again.
    void setDevicePath(const QString &path);

    QString Settings() const { return m_settings; }
    // "baud,parity,data bits,stop bits", for example "115200,n,8,1"; throws CommError when
    // the text is not such a setting.
    void setSettings(const QString &settings);

    // Accepted for the usual set-up: this adapter raises no send notifications, and its
    // input is always one character per byte, as in text mode; there is nothing to keep.
    void setSThreshold(qint16) {}
    void setRThreshold(qint16 threshold) { m_rThreshold = threshold; }
    void setInputMode(qint16) {}
    // Bytes taken by one read of Input; 0 takes everything waiting.
    void setInputLen(qint16 length) { m_inputLen = length; }

    // The oldest unread bytes as text, one character per byte (Latin-1); empty when none wait.
    QString Input();
    // Sends one byte per character (codes 0 to 255) and returns at once: the driver takes
    // them now, or they are queued for it. Throws CommError when the port is closed or
    // refuses the bytes: nothing may be dropped unnoticed.
    void setOutput(const QString &text);
    // The same for bytes as they are.
    void setOutput(const QByteArray &bytes);
    // Hands the queued bytes to the driver now rather than at the next turn of the event
    // loop; it never waits for the line. A block that must be acknowledged goes out sooner.
    void sendQueued();
    // Bytes written but not yet taken by the driver.
    qint64 OutBufferCount() const { return m_port.isOpen() ? m_port.bytesToWrite() : 0; }
    // Closes the port and reports it lost when its device has hung up since the last event:
    // a line pulled while nothing was read or written shows only when someone looks.
    void checkLine();

    qint16 CommEvent() const { return m_commEvent; }
    int InBufferCount() const { return static_cast<int>(m_received.size() - m_readPosition); }
    // Drops every received byte not read yet, including what the driver still holds.
    void discardInput();

    // Device path of the open port, empty when closed.
    QString devicePath() const;
    // Why the last open failed, in QSerialPort's terms and words.
    QSerialPort::SerialPortError openError() const { return m_openError; }
    QString openErrorText() const { return m_openErrorText; }

signals:
    // One notification per waiting byte, from the event loop; read CommEvent, then Input.
    void OnComm();
    // The open device went away (unplugged); the port has been closed.
    void portLost(qint16 port);

private:
    // The tests' way to put bytes into the receive queue as if they had come from the line.
    friend class ReceivedBytes;

    void readFromDevice();
    // Bytes the driver took at once, from the start of bytes; 0 while others wait in the queue.
    qsizetype writeNow(const QByteArray &bytes);
    void notifyPending();
    void scheduleNotification();
    void handleError(QSerialPort::SerialPortError error);
    bool deviceGone(QSerialPort::SerialPortError error) const;
    bool lineHungUp() const;
    void requestLowLatency();
    // Closes the device and lets other processes have it.
    void closePort();

    PortMap m_ports;
    PortClaim m_claim; // taken before the port opens, given back once it has closed
    QSerialPort m_port;
    QString m_openPath;
    QByteArray m_received;
    qsizetype m_readPosition = 0;
    bool m_notificationScheduled = false;
    bool m_notifying = false;
    qint16 m_commPort = 1;
    QString m_devicePath; // when set, the device opened instead of m_commPort's
    QString m_settings = QStringLiteral("9600,n,8,1");
    LineSettings m_line;
    qint16 m_rThreshold = 0;
    qint16 m_inputLen = 0;
    qint16 m_commEvent = 0;
    QSerialPort::SerialPortError m_openError = QSerialPort::NoError;
    QString m_openErrorText;
};
