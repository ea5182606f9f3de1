#include "port_claim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Other processes with the device open, as "1234 grabador-cli"; those of other users stay
// hidden unless this one may look into them.
QStringList holdersOf(const QString &devicePath)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    QStringList holders;
    if (device.isEmpty())
        return holders;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : entries) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        const QStringList links = fds.entryList(QDir::AllEntries | QDir::System);
        for (const QString &fd : links) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() != device)
                continue;
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            const QString name = comm.open(QIODevice::ReadOnly)
                                     ? QString::fromLocal8Bit(comm.readLine()).trimmed()
                                     : QString();
            holders.append(QStringLiteral("%1 %2").arg(pid, name).trimmed());
            break;
        }
    }
    return holders;
}

} // namespace

QString deviceInUseText(const QString &devicePath)
{
    const QStringList holders = holdersOf(devicePath);
    if (holders.isEmpty())
        return QStringLiteral("in use by another program");
    return QStringLiteral("in use by another program (%1)").arg(holders.join(QStringLiteral(", ")));
}

PortClaim::PortClaim(PortClaim &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_refusal(std::move(other.m_refusal))
{
}

PortClaim &PortClaim::operator=(PortClaim &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

bool PortClaim::take(const QString &devicePath)
{
    release();
    m_refusal.clear();
    // Non-blocking, so a modem line without carrier can't hold the open up.
    const int fd = ::open(QFile::encodeName(devicePath).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The tty's exclusive mode, set by the serial layer of whoever holds it.
        if (errno == EBUSY) {
            m_refusal = deviceInUseText(devicePath);
            return false;
        }
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        m_refusal = deviceInUseText(devicePath);
        return false;
    }
    m_fd = fd;
    return true;
}

void PortClaim::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
