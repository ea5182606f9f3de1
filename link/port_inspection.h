#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the system says about a serial device, without opening it or changing anything: who
// may open it, which processes hold it, which driver runs it. For diagnostics and for
// messages that name the process holding a port.
namespace portinspection {

// Where the kernel's views of devices are. Tests point them at trees of their own through
// GRABADOR_SYSFS_ROOT and GRABADOR_DEV_ROOT; nothing else sets those.
struct SystemRoots
{
    static constexpr auto sysfsVariable = "GRABADOR_SYSFS_ROOT";
    static constexpr auto devVariable = "GRABADOR_DEV_ROOT";

    QString sysfs = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");

    static SystemRoots fromEnvironment();
};

// Whether this process may open a device for reading and writing, and if not, what would
// let it.
struct DeviceAccess
{
    bool exists = false;
    bool readWrite = false; // this process may open it for reading and writing
    QString owner;          // user owning the node
    QString group;          // group owning the node
    bool groupReadWrite = false;
    bool inGroupNow = false;    // this process has the group
    bool inGroupListed = false; // the user is listed in the group (takes effect at next login)
    QString userName;
    unsigned int mode = 0; // permission bits
};
DeviceAccess inspectAccess(const QString &devicePath);

// What stands at a path, as far as a serial line goes, from the node and the kernel's list of
// tty drivers (/proc/tty/drivers).
enum class NodeKind
{
    Missing,
    SerialLine,  // a serial port or a pseudo-terminal: a programmer could be behind it
    Unknown,     // a character device the kernel's list could not be read for: taken as a line
    Terminal,    // a tty that is no line: /dev/tty, the console, a virtual console, /dev/ptmx
    OtherDevice, // a character or block device that is no tty: /dev/null, a disk
    RegularFile,
    Folder,
    Pipe, // a named pipe or a socket
};
NodeKind inspectNode(const QString &path);

struct ProcessInfo
{
    qint64 pid = 0;
    QString command; // the process's name as the kernel keeps it
};
// The first line of a small system file (/proc, sysfs), trimmed; empty when unreadable.
QString readFirstLine(const QString &path);
// The same of a file's content: up to its first line feed, in the locale's encoding, trimmed.
QString firstLineOf(const QByteArray &content);
// The type column of the line of /proc/tty/drivers (drivers) whose driver serves
// major:minor; empty when none does.
QString ttyDriverTypeIn(const QByteArray &drivers, unsigned int major, unsigned int minor);
// An FTDI adapter's latency_timer text, in milliseconds; nothing when it is not a number.
std::optional<int> latencyTimerOf(const QString &text);

// "1234 (minicom)", several joined with ", ".
QString describe(const QList<ProcessInfo> &processes);

// Other processes with the device open: the links in /proc/*/fd that lead to it. Processes
// of other users stay hidden unless this one may look into them.
QList<ProcessInfo> processesHolding(const QString &devicePath);
// Running processes whose name is one of names.
QList<ProcessInfo> processesNamed(const QStringList &names);

// The USB serial side of a tty, from sysfs.
struct UsbSerialDetails
{
    QString kernelName;           // ttyUSB0
    QString driver;               // ftdi_sio, cp210x, ch341-uart, cdc_acm, ...
    QString latencyTimerPath;     // FTDI only
    std::optional<int> latencyMs; // FTDI's latency timer, when readable
    bool latencyWritable = false; // this process could set the timer through that file

    bool isFtdi() const { return driver == QStringLiteral("ftdi_sio"); }
};
// Nothing when sysfs knows no driver for the device (a pseudo-terminal, for example).
std::optional<UsbSerialDetails> inspectUsbSerial(const QString &devicePath,
                                                 const SystemRoots &roots);

} // namespace portinspection
