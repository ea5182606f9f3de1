#include "programmer_finder.h"

#include "espera.h"
#include "mscomm.h"
#include "protocol.h"

#include <QSerialPort>

#include <memory>
#include <vector>

namespace {

struct Candidate
{
    qint16 port = 0;
    QString path;
    std::unique_ptr<QSerialPort> serial;
    QByteArray line;
};

// Takes the bytes as the dispatcher does in line mode; true once a line holds the tag.
bool takeBytes(Candidate &candidate, const QByteArray &bytes, const QString &tag,
               QString &identification)
{
    for (const char byte : bytes) {
        switch (protocol::lineByte(static_cast<unsigned char>(byte))) {
        case protocol::LineByte::EndsLine: {
            const QString line = QString::fromLatin1(candidate.line);
            candidate.line.clear();
            if (protocol::classifyReply(line, tag) == protocol::ReplyKind::Identification) {
                identification = line;
                return true;
            }
            break;
        }
        case protocol::LineByte::Kept:
            candidate.line.append(byte);
            break;
        case protocol::LineByte::Dropped:
            break;
        }
    }
    return false;
}

} // namespace

FoundProgrammer findProgrammer(const PortMap &ports, qint16 firstPort, qint16 lastPort,
                               const QString &tag, std::chrono::milliseconds limit,
                               const std::function<bool()> &stopRequested)
{
    FoundProgrammer result;
    std::vector<Candidate> candidates;
    // The same line as the link itself uses, so the search never listens at another rate.
    const LineSettings lineSettings =
        LineSettings::parse(QString::fromLatin1(protocol::lineSettings));
    for (qint16 port = firstPort; port <= lastPort; ++port) {
        const QString path = ports.devicePath(port);
        if (path.isEmpty())
            continue;
        auto serial = std::make_unique<QSerialPort>();
        serial->setPortName(path);
        lineSettings.applyTo(*serial);
        if (!serial->open(QIODevice::ReadWrite)) {
            result.unopened.append(
                {path, portOpenFailure(path, serial->error(), serial->errorString())});
            continue;
        }
        candidates.push_back({port, path, std::move(serial), {}});
    }

    for (Candidate &candidate : candidates) {
        QSerialPort *serial = candidate.serial.get();
        QObject::connect(serial, &QSerialPort::readyRead, serial, [&, serial] {
            if (!result.found() &&
                takeBytes(candidate, serial->readAll(), tag, result.identification)) {
                result.port = candidate.port;
                result.devicePath = candidate.path;
            }
        });
        // A device that hangs up keeps reporting errors; it has nothing more to say.
        QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                         [serial](QSerialPort::SerialPortError error) {
                             if (error != QSerialPort::NoError && serial->isOpen())
                                 serial->close();
                         });
    }
    if (!candidates.empty())
        EsperaMiliseg(static_cast<double>(limit.count()),
                      [&] { return result.found() || (stopRequested && stopRequested()); });
    for (Candidate &candidate : candidates) {
        QObject::disconnect(candidate.serial.get(), nullptr, nullptr, nullptr);
        if (candidate.serial->isOpen())
            candidate.serial->close();
    }
    return result;
}
