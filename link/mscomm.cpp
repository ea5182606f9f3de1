#include "mscomm.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QSerialPort::Parity parityFromLetter(const QString &letter)
{
    const QString l = letter.toLower();
    if (l == QStringLiteral("n"))
        return QSerialPort::NoParity;
    if (l == QStringLiteral("e"))
        return QSerialPort::EvenParity;
    if (l == QStringLiteral("o"))
        return QSerialPort::OddParity;
    if (l == QStringLiteral("m"))
        return QSerialPort::MarkParity;
    if (l == QStringLiteral("s"))
        return QSerialPort::SpaceParity;
    throw CommError("unknown parity");
}

} // namespace

MSComm::MSComm(PortMap ports, QObject *parent) : QObject(parent), m_ports(std::move(ports))
{
    connect(&m_port, &QSerialPort::readyRead, this, &MSComm::readFromDevice);
    connect(&m_port, &QSerialPort::errorOccurred, this, &MSComm::handleError);
}

MSComm::~MSComm()
{
    closePort();
}

void MSComm::closePort()
{
    if (m_port.isOpen())
        m_port.close();
    m_claim.release();
}

bool MSComm::PortOpen() const
{
    return m_port.isOpen();
}

void MSComm::setCommPort(qint16 port)
{
    if (m_port.isOpen())
        throw CommError("the port number cannot change while the port is open");
    if (port < 1)
        throw CommError("port numbers start at 1");
    m_commPort = port;
    m_devicePath.clear();
}

void MSComm::setDevicePath(const QString &path)
{
    if (m_port.isOpen())
        throw CommError("the device cannot change while the port is open");
    m_devicePath = path;
}

LineSettings LineSettings::parse(const QString &settings)
{
    const QStringList parts = settings.split(QChar(','));
    if (parts.size() != 4)
        throw CommError("settings need baud, parity, data bits and stop bits");
    bool ok = false;
    LineSettings line;
    line.baudRate = parts[0].trimmed().toInt(&ok);
    if (!ok || line.baudRate <= 0)
        throw CommError("bad baud rate");
    line.parity = parityFromLetter(parts[1].trimmed());
    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        throw CommError("bad data bits");
    line.dataBits = static_cast<QSerialPort::DataBits>(dataBits);
    const QString stop = parts[3].trimmed();
    if (stop == QStringLiteral("1"))
        line.stopBits = QSerialPort::OneStop;
    else if (stop == QStringLiteral("1.5"))
        line.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QStringLiteral("2"))
        line.stopBits = QSerialPort::TwoStop;
    else
        throw CommError("bad stop bits");
    return line;
}

bool LineSettings::applyTo(QSerialPort &port) const
{
    return port.setBaudRate(baudRate) && port.setParity(parity) && port.setDataBits(dataBits) &&
           port.setStopBits(stopBits) && port.setFlowControl(QSerialPort::NoFlowControl);
}

void MSComm::setSettings(const QString &settings)
{
    m_line = LineSettings::parse(settings);
    m_settings = settings;
    if (m_port.isOpen() && !m_line.applyTo(m_port))
        throw CommError(m_port.errorString().toStdString());
}

void MSComm::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        discardInput();
        return;
    }
    if (m_port.isOpen())
        throw CommError("port already open");
    const QString path = m_devicePath.isEmpty() ? m_ports.devicePath(m_commPort) : m_devicePath;
    if (path.isEmpty())
        throw CommError("no such port");
    m_port.setPortName(path);
    m_openPath = path;
    // Before opening, the settings are only stored; the open applies them.
    m_line.applyTo(m_port);
    discardInput();
    m_openError = QSerialPort::NoError;
    // Another grabador has the device, under whatever name: the same refusal as a lock file
    // held by another program.
    if (!m_claim.take(path)) {
        m_openError = QSerialPort::PermissionError;
        m_openErrorText = m_claim.refusal();
        throw CommError(m_openErrorText.toStdString());
    }
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_claim.release();
        m_openError = m_port.error();
        m_openErrorText = m_port.errorString();
        throw CommError(m_openErrorText.toStdString());
    }
    requestLowLatency();
}

// USB serial adapters otherwise hold small reads back for their latency timer (16 ms on
// FTDI parts), and every acknowledged block would pay it. Drivers without the flag are fine.
void MSComm::requestLowLatency()
{
    const int fd = static_cast<int>(m_port.handle());
    serial_struct info{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    info.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &info);
}

QString MSComm::devicePath() const
{
    return m_port.isOpen() ? m_openPath : QString();
}

QString MSComm::Input()
{
    const qsizetype waiting = m_received.size() - m_readPosition;
    const qsizetype take = m_inputLen > 0 ? qMin<qsizetype>(m_inputLen, waiting) : waiting;
    const QString text = QString::fromLatin1(m_received.constData() + m_readPosition, take);
    m_readPosition += take;
    if (m_readPosition == m_received.size()) {
        m_received.clear();
        m_readPosition = 0;
    }
    return text;
}

void MSComm::setOutput(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    std::transform(text.cbegin(), text.cend(), bytes.begin(), [](QChar c) {
        return static_cast<char>(c.unicode() <= 0xFF ? c.unicode() : '?');
    });
    setOutput(bytes);
}

void MSComm::setOutput(const QByteArray &bytes)
{
    if (!m_port.isOpen())
        throw CommError("the port is closed");
    const qsizetype taken = writeNow(bytes);
    if (taken == bytes.size())
        return;
    if (m_port.write(bytes.constData() + taken, bytes.size() - taken) != bytes.size() - taken)
        throw CommError(m_port.errorString().toStdString());
}

// QSerialPort queues every write and hands it over from a write notifier, which it turns on
// for the write and off again once the queue is empty. Each switch wakes the event loop, and
// the notifier once more: three wake-ups for every acknowledged block. When nothing waits in
// the queue, the bytes go to the driver directly; what it does not take at once (a full
// buffer, an error) goes through the queue as before, so it keeps its order and its errors.
qsizetype MSComm::writeNow(const QByteArray &bytes)
{
    if (m_port.bytesToWrite() > 0)
        return 0;
    const ssize_t written = ::write(static_cast<int>(m_port.handle()), bytes.constData(),
                                    static_cast<size_t>(bytes.size()));
    return written > 0 ? written : 0;
}

void MSComm::sendQueued()
{
    if (m_port.isOpen())
        m_port.flush();
}

void MSComm::discardInput()
{
    m_received.clear();
    m_readPosition = 0;
    if (m_port.isOpen()) {
        m_port.readAll();
        m_port.clear(QSerialPort::Input);
    }
}

// Data from the device already arrives through the event loop, so it is handed on at once;
// a further trip through the queue would only add to every block's turnaround.
void MSComm::readFromDevice()
{
    m_received.append(m_port.readAll());
    if (!m_notifying)
        notifyPending();
}

void MSComm::scheduleNotification()
{
    if (m_notificationScheduled || m_rThreshold <= 0 || InBufferCount() == 0)
        return;
    m_notificationScheduled = true;
    QMetaObject::invokeMethod(this, &MSComm::notifyPending, Qt::QueuedConnection);
}

// One OnComm per waiting byte, so a handler that reads one byte each time sees them all in
// order. A handler that leaves its byte unread is notified again on a later turn rather than
// in a tight loop.
void MSComm::notifyPending()
{
    m_notificationScheduled = false;
    m_notifying = true;
    const auto done = qScopeGuard([this] { m_notifying = false; });
    while (InBufferCount() > 0 && m_rThreshold > 0) {
        const int before = InBufferCount();
        m_commEvent = comEvReceive;
        emit OnComm();
        if (InBufferCount() >= before)
            break;
    }
    scheduleNotification();
}

// A device that went away shows up as a resource error, or, on some drivers (pseudo-terminals
// among them), as read errors on a line that has hung up. Either way the port is closed at
// once: left open, it would keep failing on every turn of the event loop.
bool MSComm::deviceGone(QSerialPort::SerialPortError error) const
{
    if (error == QSerialPort::ResourceError)
        return true;
    return error == QSerialPort::ReadError && lineHungUp();
}

bool MSComm::lineHungUp() const
{
    pollfd line{static_cast<int>(m_port.handle()), POLLIN, 0};
    return ::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void MSComm::checkLine()
{
    if (m_port.isOpen() && lineHungUp()) {
        closePort();
        emit portLost(m_commPort);
    }
}

void MSComm::handleError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || !deviceGone(error))
        return;
    // Bytes already received stay readable; only the device is gone.
    closePort();
    emit portLost(m_commPort);
}
