#include "mainwindow.h"
#include "operator_trace.h"
#include "qt_dialogs.h"

#include <QApplication>
#include <QStyleFactory>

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
    window.Load();
    return QApplication::exec();
}
