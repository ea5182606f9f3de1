/*
 * Answers questions about a serial device from its path: what kind of node it is, who may use it,
 * which processes have it open and which driver serves it. The answers come from stat and access,
 * the user database, /proc and sysfs; the device node itself is never opened. The file-reading
 * helpers turn a failed read into an empty or absent value, which the inspections pass on in their
 * results instead of raising an error. Nothing is cached, so two calls can describe different
 * moments.
 */
#include "port_inspection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace portinspection {

namespace {

// Fixed, unlike the sysfs and dev roots, which the environment can move.
const QString procRoot = QStringLiteral("/proc");

// A variable set to an empty text counts as unset.
QString rootFrom(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? fallback : value;
}

// An id without an entry in the user database is shown as its number.
QString userNameOf(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupNameOf(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

bool processHasGroup(gid_t gid)
{
    // POSIX leaves open whether getgroups reports the effective group, so it is compared on its
    // own first.
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    // getgroups gives -1 on failure; the clamp keeps that from turning into a huge vector size.
    std::vector<gid_t> groups(static_cast<size_t>(qMax(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t member : groups)
            if (member == gid)
                return true;
    return false;
}

// The groups the user database gives the user, which a new login would have.
bool userListedInGroup(uid_t uid, gid_t gid)
{
    const passwd *entry = ::getpwuid(uid);
    if (!entry)
        return false;
    // A user's primary group comes from the passwd entry and often does not name the user among
    // its members.
    if (entry->pw_gid == gid)
        return true;
    const group *g = ::getgrgid(gid);
    if (!g)
        return false;
    for (char **member = g->gr_mem; member && *member; ++member)
        if (qstrcmp(*member, entry->pw_name) == 0)
            return true;
    return false;
}

// Every process's folder under /proc, this process's left out.
QStringList otherProcesses()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    QStringList pids;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        // Only the folders with a number for a name belong to processes; /proc holds others, such
        // as "sys" and "tty".
        entry.toLongLong(&numeric);
        if (numeric && entry != self)
            pids.append(entry);
    }
    return pids;
}

// A process that ends after it was listed gives an empty command.
ProcessInfo processInfo(const QString &pid)
{
    return {pid.toLongLong(), readFirstLine(procRoot + QChar('/') + pid + QStringLiteral("/comm"))};
}

// The type column of the tty driver serving major:minor ("serial", "pty:slave",
// "system:/dev/tty", "console"); empty when none does, nothing when the list can't be read.
std::optional<QString> ttyDriverType(unsigned int major, unsigned int minor)
{
    QFile drivers(procRoot + QStringLiteral("/tty/drivers"));
    if (!drivers.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file of /proc has no size to tell its end by: read it whole.
    return ttyDriverTypeIn(drivers.readAll(), major, minor);
}

} // namespace

// stat follows links, so a by-id link is judged by the device it leads to. Only character devices
// reach the driver list.
NodeKind inspectNode(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return NodeKind::Missing;
    if (S_ISREG(status.st_mode))
        return NodeKind::RegularFile;
    if (S_ISDIR(status.st_mode))
        return NodeKind::Folder;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return NodeKind::Pipe;
    if (!S_ISCHR(status.st_mode))
        return NodeKind::OtherDevice;
    const std::optional<QString> type = ttyDriverType(major(status.st_rdev), minor(status.st_rdev));
    // An unreadable list leaves the kind open (Unknown), while a list that was read but has no
    // matching driver settles it as OtherDevice.
    if (!type)
        return NodeKind::Unknown;
    if (type->isEmpty())
        return NodeKind::OtherDevice;
    if (type->startsWith(QLatin1String("serial")) || *type == QLatin1String("pty:slave"))
        return NodeKind::SerialLine;
    return NodeKind::Terminal;
}

// The line feed is taken along and then trimmed with the other outer white space: "16\n" gives
// "16".
QString firstLineOf(const QByteArray &content)
{
    const qsizetype lineFeed = content.indexOf('\n');
    return QString::fromLocal8Bit(lineFeed < 0 ? content : content.first(lineFeed + 1)).trimmed();
}

QString ttyDriverTypeIn(const QByteArray &drivers, unsigned int major, unsigned int minor)
{
    // name, node, major, minors ("64" or "64-111"), type
    constexpr int columns = 5;
    const QStringList lines = QString::fromLocal8Bit(drivers).split(QChar('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QChar(' '), Qt::SkipEmptyParts);
        if (fields.size() < columns || fields[2].toUInt() != major)
            continue;
        // A single minor splits into one part, so first and last are equal. With "64-111" the
        // range is 64 to 111, both included: minor 65 matches, 112 does not.
        const QStringList minors = fields[3].split(QChar('-'));
        const unsigned int first = minors.first().toUInt();
        const unsigned int last = minors.last().toUInt();
        if (minor >= first && minor <= last)
            return fields[4].trimmed();
    }
    return QString();
}

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return firstLineOf(file.readLine());
}

// Empty text, as from a file that could not be read, is no number and gives nothing rather than 0.
std::optional<int> latencyTimerOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

SystemRoots SystemRoots::fromEnvironment()
{
    SystemRoots roots;
    roots.sysfs = rootFrom(sysfsVariable, roots.sysfs);
    roots.dev = rootFrom(devVariable, roots.dev);
    return roots;
}

// For a path that stat can't reach, only the user name is filled in and the other fields keep
// their defaults.
DeviceAccess inspectAccess(const QString &devicePath)
{
    DeviceAccess access;
    access.userName = userNameOf(::getuid());
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat status
    {
    };
    if (::stat(path.constData(), &status) != 0)
        return access;
    access.exists = true;
    access.readWrite = ::access(path.constData(), R_OK | W_OK) == 0;
    access.owner = userNameOf(status.st_uid);
    access.group = groupNameOf(status.st_gid);
    // Drops the file type bits: 020660 becomes 0660.
    access.mode = status.st_mode & 07777;
    // Both bits are required: 0640 gives the group read only, so this is false.
    access.groupReadWrite = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    access.inGroupNow = processHasGroup(status.st_gid);
    // Differs from inGroupNow when the user joined the group after this session began; a new login
    // would then bring the group in.
    access.inGroupListed = userListedInGroup(::getuid(), status.st_gid);
    return access;
}

// Gives, for example, "812 (cat), 90 (sh)". The command is filled in last, so a percent sign in it
// is not taken for a place marker.
QString describe(const QList<ProcessInfo> &processes)
{
    QStringList parts;
    for (const ProcessInfo &process : processes)
        parts.append(QStringLiteral("%1 (%2)").arg(process.pid).arg(process.command));
    return parts.join(QStringLiteral(", "));
}

QList<ProcessInfo> processesHolding(const QString &devicePath)
{
    // The links under /proc/<pid>/fd name the resolved device, so a by-id link has to be resolved
    // before comparing.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    QList<ProcessInfo> holders;
    if (device.isEmpty())
        return holders;
    for (const QString &pid : otherProcesses()) {
        const QDir fds(procRoot + QChar('/') + pid + QStringLiteral("/fd"));
        // Links to devices, sockets and pipes are listed only with QDir::System. A folder this
        // user may not read lists nothing, so its process is not reported.
        const QStringList links = fds.entryList(QDir::AllEntries | QDir::System);
        for (const QString &fd : links) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device) {
                holders.append(processInfo(pid));
                // One entry per process, however many descriptors it has on the device.
                break;
            }
        }
    }
    return holders;
}

// Matches the whole name, case included. The kernel cuts comm to 15 characters, so a longer name
// in the list finds nothing.
QList<ProcessInfo> processesNamed(const QStringList &names)
{
    QList<ProcessInfo> found;
    for (const QString &pid : otherProcesses()) {
        const ProcessInfo process = processInfo(pid);
        if (names.contains(process.command))
            found.append(process);
    }
    return found;
}

std::optional<UsbSerialDetails> inspectUsbSerial(const QString &devicePath,
                                                 const SystemRoots &roots)
{
    QString device = QFileInfo(devicePath).canonicalFilePath();
    // A path that does not resolve still supplies its last part as the kernel name.
    if (device.isEmpty())
        device = devicePath;
    UsbSerialDetails details;
    details.kernelName = QFileInfo(device).fileName();
    const QString deviceFolder = roots.sysfs + QStringLiteral("/class/tty/") + details.kernelName +
                                 QStringLiteral("/device");
    const QFileInfo driverLink(deviceFolder + QStringLiteral("/driver"));
    // Without a driver link there is nothing to describe. For ttyUSB0 the link looked for is
    // class/tty/ttyUSB0/device/driver under the sysfs root.
    if (!driverLink.isSymLink())
        return std::nullopt;
    details.driver = QFileInfo(driverLink.symLinkTarget()).fileName();
    if (details.isFtdi()) {
        details.latencyTimerPath = deviceFolder + QStringLiteral("/latency_timer");
        details.latencyMs = latencyTimerOf(readFirstLine(details.latencyTimerPath));
        // Only asks for the permission; the timer is left as it is.
        details.latencyWritable =
            ::access(QFile::encodeName(details.latencyTimerPath).constData(), W_OK) == 0;
    }
    return details;
}

} // namespace portinspection
