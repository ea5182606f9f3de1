#include "mainwindow.h"
#include "operator_trace.h"
#include "qt_dialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTextStream>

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

// --help and --version print and end the program before anything opens a window or a port,
// so they work with no display (the manual page is made from them at build time). Every
// other argument is left to Qt's own options.
bool answeredInformationRequest(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Reads, saves, verifies, writes and erases 2-Mbit flash chips (SST39SF020A, 49F002)\n"
        "through the serial programmer, in one window. The programmer is searched on COM1\n"
        "to COM7 at start-up: the serial devices present (USB adapters first), or the\n"
        "comma-separated device list in GRABADOR_PORTS. Qt's own options (-platform, -style,\n"
        "-display and others) are accepted too."));
    const QCommandLineOption helpOption(QStringList{"h", "help"},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringList{"V", "version"},
                                           QStringLiteral("Show the version and exit."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt's options are unknown here; they are no error of ours.
    parser.parse(arguments);

    QTextStream out(stdout);
    if (parser.isSet(helpOption)) {
        QString text = parser.helpText();
        // The program's name as installed, whatever path it was started by.
        text.replace(0, text.indexOf(QChar('\n')), QStringLiteral("Usage: grabador [options]"));
        out << text;
        return true;
    }
    if (parser.isSet(versionOption)) {
        out << QStringLiteral("grabador %1\n").arg(QStringLiteral(GRABADOR_VERSION));
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (answeredInformationRequest(argc, argv))
        return 0;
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
