/*
 * Finds the machine's serial devices, listens on them for a programmer and reports what came of
 * each, as text or as JSON. listCommand fills one ListResult and gives it to printResult;
 * resultJson and printResultText are its two renderings. Devices and answers are parallel lists
 * matched by index, and both renderings leave them unread until listened is set, which happens
 * only after listening ends without a stop signal.
 */
#include "command_result.h"
#include "command_table.h"
#include "english_texts.h"
#include "grabador.h"
#include "json_output.h"
#include "output_streams.h"
#include "programmer_finder.h"
#include "serial_devices.h"
#include "session.h"
#include "stop_signals.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The first four keys are there for every device; the rest appear only when they apply, so a
// script has to test for the key and not for an empty value.
QJsonObject toJson(const SerialDevice &device, const ProgrammerAnswer &answer)
{
    QJsonObject object{{"device", device.path},
                       {"byId", QJsonArray::fromStringList(device.byId)},
                       {"byPath", QJsonArray::fromStringList(device.byPath)},
                       {"programmer", answer.answered()}};
    if (device.comPort > 0) {
        object.insert("com", device.comPort);
        object.insert("name", device.mappedName);
    }
    if (device.isUsb()) {
        object.insert("vendorId", device.vendorId);
        object.insert("productId", device.productId);
        object.insert("serialNumber", device.serialNumber);
        object.insert("product", device.product);
        object.insert("manufacturer", device.manufacturer);
    }
    if (answer.answered())
        object.insert("identification", answer.identification);
    // Three outcomes stay apart: an answer gives "identification", a port that failed to open
    // gives "unopened", and a port that opened but stayed silent has neither, only "programmer"
    // false.
    if (!answer.opened())
        object.insert("unopened", portFailureText(device.path, answer.failure));
    return object;
}

// The order of the tests matters: once answered and unopened ports are dealt with, what remains
// was opened and stayed silent for the whole wait.
QString answerText(const SerialDevice &device, const ProgrammerAnswer &answer)
{
    if (answer.answered())
        return QStringLiteral("programmer: %1").arg(answer.identification);
    if (!answer.opened())
        return QStringLiteral("not listened to: %1")
            .arg(portFailureText(device.path, answer.failure));
    return QStringLiteral("no programmer answered within %1 ms")
        .arg(Grabador::identificationWait.count());
}

void printDevice(const SerialDevice &device, const ProgrammerAnswer &answer)
{
    const QString com =
        device.comPort > 0 ? QStringLiteral("COM%1").arg(device.comPort) : QStringLiteral("-");
    // A port goes by the name its map gives it (GRABADOR_PORTS may name a link), the device
    // it leads to beneath.
    const QString name = device.mappedName.isEmpty() ? device.path : device.mappedName;
    out() << QStringLiteral("%1  %2  %3\n").arg(name, com, answerText(device, answer));
    if (name != device.path)
        out() << QStringLiteral("    device:  %1\n").arg(device.path);
    for (const QString &name : device.byId)
        out() << QStringLiteral("    by-id:   %1\n").arg(name);
    for (const QString &name : device.byPath)
        out() << QStringLiteral("    by-path: %1\n").arg(name);
    if (device.isUsb()) {
        // The ids are always the first part, so a missing serial number, product or manufacturer
        // leaves no stray comma: with only a serial number the line reads like "1234:5678, serial
        // A1".
        QStringList parts{QStringLiteral("%1:%2").arg(device.vendorId, device.productId)};
        if (!device.serialNumber.isEmpty())
            parts.append(QStringLiteral("serial %1").arg(device.serialNumber));
        if (!device.product.isEmpty())
            parts.append(QStringLiteral("\"%1\"").arg(device.product));
        if (!device.manufacturer.isEmpty())
            parts.append(device.manufacturer);
        out() << QStringLiteral("    USB:     %1\n").arg(parts.join(QStringLiteral(", ")));
    }
}

struct ListResult : CommandResult
{
    QList<SerialDevice> devices;
    QList<ProgrammerAnswer> answers; // one for each device
    bool listened = false;           // false when a stop signal ended the listening
};

QJsonObject resultJson(const Invocation &, const ListResult &result)
{
    QJsonObject object = commonJson(result);
    // Without "devices" the listening was cut short; an empty array means that it ended and there
    // was nothing to list.
    if (!result.listened)
        return object;
    QJsonArray array;
    for (qsizetype i = 0; i < result.devices.size(); ++i)
        array.append(toJson(result.devices[i], result.answers[i]));
    object.insert(QStringLiteral("devices"), array);
    return object;
}

void printResultText(const Invocation &, const ListResult &result)
{
    if (!result.listened)
        return;
    for (qsizetype i = 0; i < result.devices.size(); ++i)
        printDevice(result.devices[i], result.answers[i]);
    out().flush();
}

} // namespace

ExitCode listCommand(const Invocation &invocation)
{
    ListResult result;
    result.devices =
        serialDevices(PortMap::fromEnvironment(), portinspection::SystemRoots::fromEnvironment());
    result.answers = listenOnDevices(result.devices);
    // Tested before listened is set, so that neither rendering indexes the answers of an
    // interrupted run. The exit code must not be Success here: main adds the signal's number to
    // Interrupted only for a command that did not finish.
    if (stopSignal() != 0) {
        message(QStringLiteral("interrupted by %1 while listening")
                    .arg(QString::fromLatin1(stopSignalName(stopSignal()))));
        result.exitCode = ExitCode::Interrupted;
        return printResult(invocation, result);
    }
    result.listened = true;
    // Finding no devices is a message and not a failure, so no error kind is recorded.
    if (result.devices.isEmpty())
        message(QStringLiteral("no serial devices found"));
    return printResult(invocation, result);
}
