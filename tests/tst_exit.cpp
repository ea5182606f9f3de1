// Ending the program while an operation waits. The program under test runs in a child
// process (this same executable, started with a child mode), so its end can be watched.
#include "emulated_link.h"
#include "mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr auto exitMode = "--child-exit-during-read";
constexpr auto closeMode = "--child-close-during-read";
constexpr auto typedCloseMode = "--child-close-with-typed-address";
constexpr auto endNotice = "ending";
constexpr std::chrono::milliseconds hangUpLimit{500};

// A window reading from a programmer that never sends its bank; after a moment, the operator
// presses Exit or closes the window. Returning from here means the program did not end.
int runChild(int argc, char **argv, bool pressExit)
{
    QApplication app(argc, argv);
    ProgrammerEmulator emulator;
    ProgrammerEmulator::Faults faults = quickFaults();
    faults.silentAfterRead = true;
    emulator.setFaults(faults);
    if (!emulator.start())
        return 3;
    ScriptedDialogs dialogs;
    MainWindow window(dialogs, PortMap({QString::fromStdString(emulator.devicePath())}));
    window.show();
    if (!openAndIdentify(window.link()))
        return 4;

    QTimer::singleShot(300, &window, [&] {
        std::printf("%s\n", endNotice);
        std::fflush(stdout);
        if (pressExit)
            QTest::mouseClick(window.findChild<QPushButton *>("Exit"), Qt::LeftButton);
        else
            window.close();
    });
    window.findChild<QPushButton *>("BverifyROM")->click();
    return 5; // the read ran to its time-out: nothing ended the program
}

// The operator types an address and closes the window. The end reports what the window shows
// and what went out on the wire after the moment of closing.
int runTypedCloseChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    ProgrammerEmulator emulator;
    ProgrammerEmulator::Faults faults;
    faults.identificationDelay = std::chrono::milliseconds(10);
    emulator.setFaults(faults);
    if (!emulator.start())
        return 3;
    ScriptedDialogs dialogs;
    MainWindow window(dialogs, PortMap({QString::fromStdString(emulator.devicePath())}));
    const auto report = [&] {
        std::printf("Bconsola2=%s\nwire=%s\n", qPrintable(window.text(Field::Bconsola2)),
                    emulator.wireLog().c_str());
        std::fflush(stdout);
    };
    window.setProgramEnd([&] {
        // The port is closed before the process ends: the programmer sees the line hang up
        // while the program still runs.
        const bool hungUp = waitFor([&] { return !emulator.hostConnected(); }, hangUpLimit);
        std::printf("hung up=%d\n", hungUp ? 1 : 0);
        report();
        std::_Exit(EXIT_SUCCESS);
    });
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return 4;
    if (!openAndIdentify(window.link()))
        return 4;
    auto *list = window.findChild<QComboBox *>("Bdireccion");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(list, "65536");
    if (!emulator.hostConnected())
        return 4;
    emulator.clearWireLog();
    std::printf("%s\n", endNotice);
    std::fflush(stdout);
    window.close();
    QApplication::exec(); // the window may have left an event loop to end in
    report();
    return 5;
}

} // namespace

class TestExit : public QObject
{
    Q_OBJECT

private slots:
    void endsDuringAWait_data();
    void endsDuringAWait();
    void closingWithATypedAddressReadsNothing(); // and closes the port
};

void TestExit::endsDuringAWait_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("Exit pressed") << exitMode;
    QTest::newRow("window closed") << closeMode;
}

void TestExit::endsDuringAWait()
{
    QFETCH(QString, mode);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(5000));
    QCOMPARE(child.readLine().trimmed(), QByteArray(endNotice));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(child.waitForFinished(1000), "still running a second after the operator ended it");
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestExit::closingWithATypedAddressReadsNothing()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {typedCloseMode});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(5000));
    QCOMPARE(child.readLine().trimmed(), QByteArray(endNotice));
    QVERIFY2(child.waitForFinished(1000), "still running a second after the window closed");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray report = child.readAll();
    QVERIFY2(report.contains("Bconsola2=Text1\n"), report.constData()); // no read started
    QVERIFY2(report.contains("wire=\n"), report.constData());
    QVERIFY2(report.contains("hung up=1\n"), report.constData());
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], typedCloseMode) == 0)
        return runTypedCloseChild(argc, argv);
    if (argc > 1 && (qstrcmp(argv[1], exitMode) == 0 || qstrcmp(argv[1], closeMode) == 0))
        return runChild(argc, argv, qstrcmp(argv[1], exitMode) == 0);
    QApplication app(argc, argv);
    TestExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exit.moc"
