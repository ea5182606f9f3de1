#include "port_claim.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
            m_refusal = QStringLiteral("%1 is held by another process").arg(devicePath);
            return false;
        }
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        m_refusal = QStringLiteral("%1 is held by another process").arg(devicePath);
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
