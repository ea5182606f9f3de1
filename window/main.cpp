#include "mainwindow.h"
#include "operator_trace.h"
#include "qt_dialogs.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int terminationPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the request up.
void requestClose(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("grabador"));
    // A style that paints button faces in the palette's colours, on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QtDialogs dialogs;
    MainWindow window(dialogs, PortMap::fromEnvironment());
    dialogs.setParent(&window);
    OperatorTrace::attachIfRequested(&window);

    // A terminated program closes its window as the operator would, so the port is closed
    // and nothing more goes out.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) == 0) {
        auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, &QWidget::close);
        struct sigaction action
        {
        };
        action.sa_handler = requestClose;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }

    window.Load();
    return QApplication::exec();
}
