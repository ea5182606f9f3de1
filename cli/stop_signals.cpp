#include "stop_signals.h"

#include <array>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t receivedSignal = 0;
int wakePipe[2] = {-1, -1};
constexpr std::array stoppingSignals{SIGINT, SIGTERM, SIGHUP};

void noteStopSignal(int signal)
{
    const int savedErrno = errno;
    receivedSignal = signal;
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &wake, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    m_notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    // The byte only wakes the event loop; the waits read the flag.
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        char drain[16];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    });
    struct sigaction action
    {
    };
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a prompt blocked in a read of the terminal returns, so it can end too.
    action.sa_flags = 0;
    for (const int signal : stoppingSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    for (const int signal : stoppingSignals)
        ::signal(signal, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int stopSignal()
{
    return receivedSignal;
}

const char *stopSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
