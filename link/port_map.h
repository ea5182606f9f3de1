#pragma once

#include <QString>
#include <QStringList>

// Which device each of the programmer's port numbers (COM1 upwards) stands for.
class PortMap
{
public:
    static constexpr auto overrideVariable = "GRABADOR_PORTS";

    explicit PortMap(QStringList devicePaths = {}) : m_devicePaths(std::move(devicePaths)) {}

    // GRABADOR_PORTS when it is set, otherwise the serial devices present right now.
    static PortMap fromEnvironment();
    // A comma-separated list of device paths, COM1 first; an empty entry is a missing port.
    static PortMap fromList(const QString &commaSeparated);
    // USB adapters first (ttyUSB, then ttyACM), then the rest, each group in number order.
    static QStringList orderedDevices(QStringList devicePaths);

    // Empty when the port number has no device.
    QString devicePath(int port) const;
    // The first port number whose entry leads to the same device as port's (a link and its
    // device, or one entry written twice); port itself when no earlier one does.
    int firstPortOf(int port) const;
    const QStringList &devicePaths() const { return m_devicePaths; }

private:
    QStringList m_devicePaths;
};
