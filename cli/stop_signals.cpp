#include "stop_signals.h"

#include <array>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t receivedSignal = 0;
int wakePipe[2] = {-1, -1};
// The pipe's end the handler writes to, -1 once nothing listens: a descriptor closed and
// reused would otherwise get the byte.
volatile std::sig_atomic_t wakeDescriptor = -1;
constexpr std::array stoppingSignals{SIGINT, SIGTERM, SIGHUP};

void noteStopSignal(int signal)
{
    const int savedErrno = errno;
    receivedSignal = signal;
    const char wake = 1;
    if (const int descriptor = wakeDescriptor; descriptor >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(descriptor, &wake, 1);
    }
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    wakeDescriptor = wakePipe[1];
    m_notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    // The byte wakes the event loop; the waits read the flag, a run on several programmers
    // passes the signal on to its children.
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char drain[16];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        emit arrived();
    });
    struct sigaction action
    {
    };
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a prompt blocked in a read of the terminal returns, so it can end too.
    action.sa_flags = 0;
    for (const int signal : stoppingSignals) {
        // A signal ignored from the start stays ignored: under nohup, or in the background
        // of a shell without job control, the user asked that it not end the work.
        struct sigaction inherited
        {
        };
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

StopSignals::~StopSignals()
{
    // The handler stays until the process exits: a signal that comes as the program ends is
    // only noted, and the exit code stays the command's own, instead of the default action
    // killing the process on its way out.
    wakeDescriptor = -1;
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
