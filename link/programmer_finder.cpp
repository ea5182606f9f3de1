/*
 * Finds programmers by opening many serial devices together and waiting for a line that holds the
 * tag. Both public searches go through listen, which claims and opens each device, collects bytes
 * in readyRead handlers while EsperaMiliseg waits, then closes the devices and releases the
 * claims. findProgrammer stops at the first answer and turns it back into a port number;
 * listenForProgrammers waits for all of them. The handlers share the answers, the partial lines
 * and the count with the waiting function, so they must be disconnected before it returns.
 */
#include "programmer_finder.h"

#include "espera.h"
#include "mscomm.h"
#include "port_claim.h"
#include "protocol.h"

#include <QSerialPort>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The claim is declared before the serial port, so on destruction the port goes first. The line
// keeps the start of a reply between two reads.
struct Candidate
{
    qsizetype answer = 0; // index into the answers
    PortClaim claim;
    std::unique_ptr<QSerialPort> serial;
    QByteArray line;
};

enum class Until
{
    FirstAnswer,
    EveryAnswer,
};

// Opens every device at once and listens, sending nothing; the answers are in the order of
// the paths.
QList<ProgrammerAnswer> listen(const QStringList &devicePaths, const QString &tag,
                               std::chrono::milliseconds limit, Until until,
                               const std::function<bool()> &stopRequested)
{
    QList<ProgrammerAnswer> answers;
    std::vector<Candidate> candidates;
    // The same line as the link itself uses, so the search never listens at another rate.
    const LineSettings lineSettings =
        LineSettings::parse(QString::fromLatin1(protocol::lineSettings));
    for (const QString &path : devicePaths) {
        // Each path gets its answer before anything can fail, so answers[i] belongs to
        // devicePaths[i]; findProgrammer relies on that.
        answers.append({path, {}, {}});
        Candidate candidate;
        candidate.answer = answers.size() - 1;
        if (!candidate.claim.take(path)) {
            answers.last().failure = {PortProblem::InUse, candidate.claim.refusal()};
            continue;
        }
        candidate.serial = std::make_unique<QSerialPort>();
        candidate.serial->setPortName(path);
        lineSettings.applyTo(*candidate.serial);
        if (!candidate.serial->open(QIODevice::ReadWrite)) {
            answers.last().failure =
                portOpenFailure(path, candidate.serial->error(), candidate.serial->errorString());
            continue;
        }
        candidates.push_back(std::move(candidate));
    }

    qsizetype answered = 0;
    // Handlers are connected only now that both lists are full: they hold references to the
    // elements, and a list that grew further could move them.
    for (Candidate &candidate : candidates) {
        QSerialPort *serial = candidate.serial.get();
        ProgrammerAnswer &answer = answers[candidate.answer];
        QObject::connect(serial, &QSerialPort::readyRead, serial, [&, serial] {
            if (answer.answered())
                return;
            // A reply may arrive in pieces: "AB" in one read and "C\n" in the next are joined
            // through candidate.line.
            if (const auto line = takeIdentificationBytes(candidate.line, serial->readAll(), tag)) {
                answer.identification = *line;
                ++answered;
            }
        });
        // A device that hangs up keeps reporting errors; it has nothing more to say.
        QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                         [serial](QSerialPort::SerialPortError error) {
                             // A closed device still counts among the candidates, so after a
                             // hang-up EveryAnswer can end only by the limit or a stop request.
                             if (error != QSerialPort::NoError && serial->isOpen())
                                 serial->close();
                         });
    }
    const auto enough = [&] {
        // The function is tested before the call because calling an empty std::function throws.
        if (stopRequested && stopRequested())
            return true;
        return until == Until::FirstAnswer ? answered > 0
                                           : answered == static_cast<qsizetype>(candidates.size());
    };
    // With no device open, FirstAnswer could never be met and the whole limit would pass for
    // nothing.
    if (!candidates.empty())
        EsperaMiliseg(static_cast<double>(limit.count()), enough);
    for (Candidate &candidate : candidates) {
        // Handlers go first, so closing cannot call them. The claim is released last, once the
        // device is no longer open here.
        QObject::disconnect(candidate.serial.get(), nullptr, nullptr, nullptr);
        if (candidate.serial->isOpen())
            candidate.serial->close();
        candidate.claim.release();
    }
    return answers;
}

} // namespace

std::optional<QString> takeIdentificationBytes(QByteArray &line, const QByteArray &bytes,
                                               const QString &tag)
{
    for (const char byte : bytes) {
        // The cast matters where char is signed: byte 0xE9 would otherwise arrive as -23 and be
        // dropped as a control code.
        switch (protocol::lineByte(static_cast<unsigned char>(byte))) {
        case protocol::LineByte::EndsLine: {
            const QString complete = QString::fromLatin1(line);
            line.clear();
            // A complete line without the tag is discarded and the loop goes on. With tag "AB",
            // the bytes "x\r\nAB1\n" first complete "x", then return "AB1".
            if (protocol::classifyReply(complete, tag) == protocol::ReplyKind::Identification)
                return complete;
            break;
        }
        case protocol::LineByte::Kept:
            line.append(byte);
            break;
        case protocol::LineByte::Dropped:
            break;
        }
    }
    return std::nullopt;
}

FoundProgrammer findProgrammer(const PortMap &ports, qint16 firstPort, qint16 lastPort,
                               const QString &tag, std::chrono::milliseconds limit,
                               const std::function<bool()> &stopRequested)
{
    QStringList paths;
    QList<qint16> portOf;
    for (qint16 port = firstPort; port <= lastPort; ++port) {
        const QString path = ports.devicePath(port);
        // A device is listened to once, under its first number: a second open of it would
        // only meet the first one's claim.
        if (path.isEmpty() || ports.firstPortOf(port) != port)
            continue;
        paths.append(path);
        // Grows in step with paths, so portOf[i] is the number behind answers[i] even when ports
        // were skipped.
        portOf.append(port);
    }
    FoundProgrammer result;
    const QList<ProgrammerAnswer> answers =
        listen(paths, tag, limit, Until::FirstAnswer, stopRequested);
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const ProgrammerAnswer &answer = answers[i];
        if (!answer.opened())
            result.unopened.append({answer.devicePath, answer.failure});
        // Several devices may have answered during one wait; the lowest port number wins. The loop
        // still runs on to collect the remaining unopened ports.
        if (answer.answered() && !result.found()) {
            result.port = portOf[i];
            result.devicePath = answer.devicePath;
            result.identification = answer.identification;
        }
    }
    return result;
}

QList<ProgrammerAnswer> listenForProgrammers(const QStringList &devicePaths, const QString &tag,
                                             std::chrono::milliseconds limit,
                                             const std::function<bool()> &stopRequested)
{
    return listen(devicePaths, tag, limit, Until::EveryAnswer, stopRequested);
}
