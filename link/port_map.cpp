/*
 * Turns port numbers into device paths, and finds the lowest number that shares a device. The list
 * comes from the environment variable, entry by entry, or from the serial ports the system
 * reports, which are then sorted. Port n is entry n - 1, so an empty entry has to keep its place.
 * Entries are trimmed at lookup in devicePath, so devicePaths() still hands out the untrimmed
 * text.
 */
#include "port_map.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

// "ttyUSB2" before "ttyUSB10": runs of digits compare by value, the rest by character.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype iEnd = i;
            qsizetype jEnd = j;
            while (iEnd < a.size() && a[iEnd].isDigit())
                ++iEnd;
            while (jEnd < b.size() && b[jEnd].isDigit())
                ++jEnd;
            const qulonglong x = a.mid(i, iEnd - i).toULongLong();
            const qulonglong y = b.mid(j, jEnd - j).toULongLong();
            // For "ttyUSB2" and "ttyUSB10" this compares 2 with 10. Equal values of different
            // width, such as "01" and "1", go on behind both runs.
            if (x != y)
                return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One text is used up: the shorter remainder sorts first, and equal texts give false, as the
    // sort requires.
    return a.size() - i < b.size() - j;
}

} // namespace

PortMap PortMap::fromEnvironment()
{
    // A variable that is set but empty still counts: it yields one empty entry, so no port has a
    // device.
    if (qEnvironmentVariableIsSet(overrideVariable))
        return fromList(qEnvironmentVariable(overrideVariable));

    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        paths.append(info.systemLocation());
    return PortMap(orderedDevices(paths));
}

PortMap PortMap::fromList(const QString &commaSeparated)
{
    return PortMap(commaSeparated.split(QChar(','), Qt::KeepEmptyParts));
}

QStringList PortMap::orderedDevices(QStringList devicePaths)
{
    const auto group = [](const QString &path) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QStringLiteral("ttyUSB")))
            return 0;
        if (name.startsWith(QStringLiteral("ttyACM")))
            return 1;
        return 2;
    };
    std::stable_sort(devicePaths.begin(), devicePaths.end(),
                     [&](const QString &a, const QString &b) {
                         if (group(a) != group(b))
                             return group(a) < group(b);
                         return naturalLess(a, b);
                     });
    return devicePaths;
}

QString PortMap::devicePath(int port) const
{
    if (port < 1 || port > m_devicePaths.size())
        return QString();
    return m_devicePaths.at(port - 1).trimmed();
}

int PortMap::firstPortOf(int port) const
{
    const auto deviceOf = [this](int number) {
        const QString path = devicePath(number);
        const QString resolved = QFileInfo(path).canonicalFilePath();
        // A path that does not exist has no canonical form; its text is compared instead, so an
        // absent device listed twice still matches.
        return resolved.isEmpty() ? path : resolved;
    };
    const QString device = deviceOf(port);
    // Without this, two ports without a device would pass for the same one.
    if (device.isEmpty())
        return port;
    for (int earlier = 1; earlier < port; ++earlier)
        if (deviceOf(earlier) == device)
            return earlier;
    return port;
}
