#pragma once

#include <QString>

// A serial device taken for this process alone, across every program that takes its ports
// through here (the window and every grabador-cli). The serial layer's own guards leave gaps:
// its lock file is named after the path it was given, so a second name for the same device
// (a by-id link, a symlink) gets past it, and root gets past the tty's exclusive mode. The
// claim is an flock on the device itself, which holds whatever name it was reached by and
// whoever runs the program. Taking it opens the device without touching its settings, and a
// refused claim sends nothing.
class PortClaim
{
public:
    PortClaim() = default;
    PortClaim(const PortClaim &) = delete;
    PortClaim &operator=(const PortClaim &) = delete;
    PortClaim(PortClaim &&other) noexcept;
    PortClaim &operator=(PortClaim &&other) noexcept;
    ~PortClaim() { release(); }

    // False when another process holds the device; refusal() then says so (the front ends
    // name the holder in their own words). A device that can't be opened at all is not
    // refused here: the serial port's own open tells why.
    bool take(const QString &devicePath);
    void release();
    bool held() const { return m_fd >= 0; }
    QString refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    QString m_refusal;
};
