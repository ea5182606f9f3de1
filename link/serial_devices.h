#pragma once

#include "port_inspection.h"
#include "port_map.h"

#include <QList>
#include <QString>
#include <QStringList>

// The serial devices present and the names they go by, read from /dev/serial and sysfs
// without opening anything; tests point both elsewhere through SystemRoots.

struct SerialDevice
{
    QString path;         // the device itself, symbolic links resolved
    QStringList byId;     // serial/by-id names leading to it: maker, model, serial number
    QStringList byPath;   // serial/by-path names: the socket it is plugged into
    int comPort = 0;      // the window's COMn for it; 0 when it has none
    QString mappedName;   // the port map's entry for that COMn, as it is written there
    QString vendorId;     // a USB adapter's, four hex digits; empty for other devices
    QString productId;    //
    QString serialNumber; //
    QString product;      //
    QString manufacturer; //

    bool isUsb() const { return !vendorId.isEmpty(); }
    // The name that stays with the adapter: its by-id name, else its by-path name, else the
    // device.
    QString stableName() const;
};

// Every device the window's port map has and every device a by-id or by-path name leads to,
// in the map's order, then the others by path.
QList<SerialDevice> serialDevices(const PortMap &ports, const portinspection::SystemRoots &roots);
// What is known of one device, found by any of its names.
SerialDevice describeDevice(const QString &name, const PortMap &ports,
                            const portinspection::SystemRoots &roots);

// The device a name leads to (a by-id or by-path link, any symlink); empty when it leads
// nowhere.
QString resolveDevice(const QString &name);
// A short name of a device that is safe in a file name: "ttyUSB0", "pts3" for /dev/pts/3.
QString shortDeviceName(const QString &devicePath);
