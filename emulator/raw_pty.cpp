#include "raw_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

void makeRaw(int fd)
{
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
}

std::optional<RawPty> openRawPty()
{
    RawPty pty;
    if (::openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0)
        return std::nullopt;
    // A process started meanwhile must not hold either end: the line would never hang up
    // when the programmer is unplugged.
    for (const int fd : {pty.master, pty.slave})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Raw from the start, so nothing sent before the far end sets up the line is echoed.
    makeRaw(pty.slave);
    pty.slavePath = ::ptsname(pty.master);
    return pty;
}
