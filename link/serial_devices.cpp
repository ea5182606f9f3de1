/*
 * Lists serial devices with their stable names, port number and USB identity. serialDevices
 * gathers the devices of the port map in its order, then those found only through the serial/by-id
 * and serial/by-path links, and has describeDevice fill in each one. Devices are compared by
 * canonical path, so a link and its target count as one. Nothing is cached: each describeDevice
 * call reads the link folders and sysfs again.
 */
#include "serial_devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Every name in one serial/by-* folder, with the device it leads to.
QList<std::pair<QString, QString>> linksIn(const QString &folder)
{
    QList<std::pair<QString, QString>> links;
    const QDir dir(folder);
    // QDir::System is needed because links to device nodes count as system entries and would be
    // left out. A missing folder gives an empty list.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        const QString device = resolveDevice(dir.filePath(entry));
        // A link whose device is gone resolves to nothing and is skipped.
        if (!device.isEmpty())
            links.append({dir.filePath(entry), device});
    }
    return links;
}

// A USB adapter's identity: the first folder above the tty's device that has a vendor ID.
void readUsbIdentity(SerialDevice &device, const portinspection::SystemRoots &roots)
{
    // The root is resolved too, because the folder below is canonical and the two are compared as
    // text.
    const QString sysRoot = QFileInfo(roots.sysfs).canonicalFilePath();
    QString folder = QFileInfo(roots.sysfs + QStringLiteral("/class/tty/") +
                               QFileInfo(device.path).fileName() + QStringLiteral("/device"))
                         .canonicalFilePath();
    // Climbs one folder at a time and stops at the sysfs root. A tty without a device link starts
    // empty and keeps its identity blank. An empty root must be ruled out, as every path starts
    // with it and the climb would stay at "/" forever.
    while (!folder.isEmpty() && !sysRoot.isEmpty() && folder.startsWith(sysRoot) &&
           folder != sysRoot) {
        const QString vendor = portinspection::readFirstLine(folder + QStringLiteral("/idVendor"));
        if (!vendor.isEmpty()) {
            device.vendorId = vendor;
            device.productId = portinspection::readFirstLine(folder + QStringLiteral("/idProduct"));
            device.serialNumber = portinspection::readFirstLine(folder + QStringLiteral("/serial"));
            device.product = portinspection::readFirstLine(folder + QStringLiteral("/product"));
            device.manufacturer =
                portinspection::readFirstLine(folder + QStringLiteral("/manufacturer"));
            return;
        }
        folder = QFileInfo(folder).path();
    }
}

} // namespace

QString SerialDevice::stableName() const
{
    // A by-id name follows the adapter and a by-path name the socket it is plugged into, while the
    // plain path can change between connections.
    if (!byId.isEmpty())
        return byId.first();
    if (!byPath.isEmpty())
        return byPath.first();
    return path;
}

QString resolveDevice(const QString &name)
{
    return QFileInfo(name).canonicalFilePath();
}

QString shortDeviceName(const QString &devicePath)
{
    QString name = devicePath;
    // "/dev/pts/3" becomes "pts3", and "/tmp/a:b" becomes "a_b".
    if (name.startsWith(QStringLiteral("/dev/")))
        name.remove(0, QStringLiteral("/dev/").size());
    else
        name = QFileInfo(name).fileName();
    name.remove(QChar('/'));
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(unsafe, QStringLiteral("_"));
    return name;
}

QList<SerialDevice> serialDevices(const PortMap &ports, const portinspection::SystemRoots &roots)
{
    const auto byId = linksIn(roots.dev + QStringLiteral("/serial/by-id"));
    const auto byPath = linksIn(roots.dev + QStringLiteral("/serial/by-path"));

    QStringList mapped;
    for (const QString &entry : ports.devicePaths()) {
        const QString device = resolveDevice(entry.trimmed());
        // Entries whose device is absent are left out, and a device mapped twice is listed once.
        if (!device.isEmpty() && !mapped.contains(device))
            mapped.append(device);
    }
    QStringList others;
    for (const auto &links : {byId, byPath})
        for (const auto &[name, device] : links)
            if (!mapped.contains(device) && !others.contains(device))
                others.append(device);
    std::sort(others.begin(), others.end());

    QList<SerialDevice> devices;
    for (const QString &path : mapped + others)
        devices.append(describeDevice(path, ports, roots));
    return devices;
}

SerialDevice describeDevice(const QString &name, const PortMap &ports,
                            const portinspection::SystemRoots &roots)
{
    SerialDevice device;
    device.path = resolveDevice(name);
    // A name that leads nowhere is kept as given, so the result still says which device was asked
    // for.
    if (device.path.isEmpty())
        device.path = name;
    for (const auto &[link, target] : linksIn(roots.dev + QStringLiteral("/serial/by-id")))
        if (target == device.path)
            device.byId.append(link);
    for (const auto &[link, target] : linksIn(roots.dev + QStringLiteral("/serial/by-path")))
        if (target == device.path)
            device.byPath.append(link);
    const QStringList &mapped = ports.devicePaths();
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        // The first match wins, so a device mapped as COM1 and COM3 reports COM1, as firstPortOf
        // does.
        if (!mapped[i].trimmed().isEmpty() && resolveDevice(mapped[i].trimmed()) == device.path) {
            device.comPort = static_cast<int>(i + 1);
            device.mappedName = mapped[i].trimmed();
            break;
        }
    }
    // Needs the resolved path: sysfs knows the device as "ttyUSB0", not by the name of a link to
    // it.
    readUsbIdentity(device, roots);
    return device;
}
