// The window: every control where the layout puts it, with its text, face and colours, and
// the bindings that start operations.
#include "emulated_link.h"
#include "mainwindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

constexpr int noColour = -1;

struct Expected
{
    const char *name;
    const char *kind;
    int left, top, width, height; // twips
    const char *text;
    const char *face; // "sans", "mono" or "default"
    double points;
    bool bold;
    int textColour;
    int background;
    bool rightAligned;
};

// The window as it was drawn: positions in twips, colours as RGB.
// clang-format off
const Expected layout[] = {
    {"Label1", "QLabel", 480, 360, 4455, 375, "SST39SF020A  /  49F002", "sans", 18, true, 0x0000C0, noColour, false},
    {"Label2", "QLabel", 5400, 240, 1935, 375, "16384 Bytes", "sans", 13.5, true, noColour, noColour, false},
    {"Label3", "QLabel", 3600, 960, 1335, 375, "V5 Morvik", "sans", 13.5, false, 0xC00000, noColour, false},
    {"Bborrar", "QPushButton", 5280, 840, 1935, 495, "Clear EEPROM", "sans", 9.75, true, noColour, 0xC00000, false},
    {"Info", "QLineEdit", 480, 1080, 2415, 285, "Grabador no encontrado", "sans", 8.25, true, 0x004000, noColour, false},
    {"Label4", "QLabel", 480, 1560, 1935, 375, "Dirección", "sans", 13.5, true, noColour, noColour, false},
    {"Bdireccion", "QComboBox", 480, 2040, 1935, 360, "0", "sans", 9.75, true, noColour, 0xFFFFC0, false},
    {"BverifyROM", "QPushButton", 2520, 1920, 375, 615, "-", "default", 0, false, noColour, noColour, false},
    {"BveriRom", "QLineEdit", 3000, 1920, 855, 615, "", "sans", 13.5, true, 0xC00000, noColour, true},
    {"ProgressBar1", "QLineEdit", 4560, 1920, 3375, 615, "", "sans", 13.5, false, noColour, noColour, false},
    {"BwriteRom", "QPushButton", 480, 2760, 1815, 615, "WRITE_ROM", "sans", 12, true, noColour, 0x400000, false},
    {"BveriL", "QLineEdit", 2640, 2760, 855, 615, "", "sans", 13.5, true, 0xC00000, noColour, true},
    {"BsaveRom", "QPushButton", 480, 3600, 1815, 615, "SAVE_ROM", "sans", 12, true, noColour, noColour, false},
    {"TextBox3", "QLineEdit", 2640, 3720, 2415, 375, "file.rom", "mono", 14.25, true, noColour, noColour, false},
    {"BverifyFILE", "QPushButton", 480, 4440, 1815, 615, "VERIFY_FILE", "sans", 9.75, true, noColour, noColour, false},
    {"BveriFichero", "QLineEdit", 2640, 4440, 855, 615, "", "sans", 13.5, true, 0xC00000, noColour, true},
    {"Bconsola2", "QLineEdit", 480, 5280, 5055, 375, "Text1", "mono", 9.75, false, noColour, noColour, false},
    {"Bconsola", "QLineEdit", 480, 5880, 3375, 375, "Text2", "default", 0, false, noColour, noColour, false},
    {"Exit", "QPushButton", 5640, 5880, 1335, 375, "Exit", "default", 0, false, noColour, noColour, false},
};
// clang-format on

QString textOf(QWidget *control)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(control))
        return button->text();
    if (auto *box = qobject_cast<QLineEdit *>(control))
        return box->text();
    if (auto *list = qobject_cast<QComboBox *>(control))
        return list->currentText();
    return QString();
}

QPalette::ColorRole textRole(QWidget *control)
{
    if (qobject_cast<QLabel *>(control))
        return QPalette::WindowText;
    if (qobject_cast<QPushButton *>(control))
        return QPalette::ButtonText;
    return QPalette::Text;
}

QPalette::ColorRole backgroundRole(QWidget *control)
{
    return qobject_cast<QPushButton *>(control) ? QPalette::Button : QPalette::Base;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowSize();
    void controls_data();
    void controls();
    void controlsDoNotOverlap();
    void addressList();
    void printedLinesStackAndSurviveRepaints();
    void pickingAnEntryReadsButTypingDoesNot();
    void theMinusButtonReads();
    void operationControlsAreLockedWhileWaiting();
    void loadShowsTheWindowThenFindsTheProgrammer();

private:
    int px(int twips) const { return qRound(twips * m_window->logicalDpiX() / 1440.0); }
    bool connectEmulator();

    ScriptedDialogs m_dialogs;
    ProgrammerEmulator m_emulator;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init()
{
    m_dialogs.clear();
    m_emulator.stop();
    m_emulator.setFaults(quickFaults());
    const bool haveEmulator = m_emulator.start();
    m_window = std::make_unique<MainWindow>(
        m_dialogs, PortMap({haveEmulator ? QString::fromStdString(m_emulator.devicePath()) : ""}));
    m_window->setProgramEnd([] { QFAIL("the program must not end here"); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    m_emulator.stop();
}

bool TestMainWindow::connectEmulator()
{
    return openAndIdentify(m_window->link());
}

void TestMainWindow::windowSize()
{
    QCOMPARE(m_window->windowTitle(), QString("Form1"));
    QCOMPARE(m_window->size(), QSize(px(8115), px(6930)));
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(layout)); ++i)
        QTest::newRow(layout[i].name) << i;
}

void TestMainWindow::controls()
{
    QFETCH(int, row);
    const Expected &e = layout[row];
    auto *control = m_window->findChild<QWidget *>(e.name);
    QVERIFY2(control, e.name);
    QCOMPARE(control->metaObject()->className(), e.kind);
    QCOMPARE(control->geometry(), QRect(px(e.left), px(e.top), px(e.width), px(e.height)));
    QCOMPARE(textOf(control), QString::fromUtf8(e.text));

    const QFont font = control->font();
    if (QByteArray(e.face) == "default") {
        QCOMPARE(font.family(), QApplication::font().family());
    } else {
        const QString family = QByteArray(e.face) == "mono" ? "DejaVu Sans Mono" : "DejaVu Sans";
        QCOMPARE(font.family(), family);
        QCOMPARE(QFontInfo(font).family(), family); // the face is really installed
        QCOMPARE(font.pointSizeF(), e.points);
        QCOMPARE(font.bold(), e.bold);
    }
    if (e.textColour != noColour)
        QCOMPARE(control->palette().color(textRole(control)).rgb() & 0xFFFFFF, QRgb(e.textColour));
    if (e.background != noColour)
        QCOMPARE(control->palette().color(backgroundRole(control)).rgb() & 0xFFFFFF,
                 QRgb(e.background));
    if (auto *box = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(bool(box->alignment() & Qt::AlignRight), e.rightAligned);
        QCOMPARE(box->isReadOnly(), QByteArray(e.name) == "Info");
    }
    // Nothing is clipped: the caption or initial text fits its control.
    const int needed = QFontMetrics(font).horizontalAdvance(textOf(control));
    QVERIFY2(
        needed <= control->width(),
        qPrintable(QString("%1 needs %2 px of %3").arg(e.name).arg(needed).arg(control->width())));
    QVERIFY(QFontMetrics(font).tightBoundingRect(textOf(control)).height() <= control->height());
}

void TestMainWindow::controlsDoNotOverlap()
{
    for (std::size_t i = 0; i < std::size(layout); ++i) {
        for (std::size_t j = i + 1; j < std::size(layout); ++j) {
            const QRect a = m_window->findChild<QWidget *>(layout[i].name)->geometry();
            const QRect b = m_window->findChild<QWidget *>(layout[j].name)->geometry();
            QVERIFY2(!a.intersects(b),
                     qPrintable(QString("%1 overlaps %2").arg(layout[i].name, layout[j].name)));
        }
    }
}

void TestMainWindow::addressList()
{
    auto *list = m_window->findChild<QComboBox *>("Bdireccion");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->itemText(i));
    QCOMPARE(entries, QStringList({"0", "16384", "32768", "49152", "65536", "81920", "98304",
                                   "114688", "131072", "147456", "163840", "180224", "196608",
                                   "212992", "229376", "245760"}));
    QVERIFY(list->isEditable());

    // Enter inserts nothing.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), "1234");
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    QCOMPARE(list->count(), 16);
    QCOMPARE(m_window->text(Field::Bdireccion), QString("1234"));
}

void TestMainWindow::printedLinesStackAndSurviveRepaints()
{
    const QImage blank = m_window->grab(QRect(0, 0, 30, 10)).toImage();
    m_window->printLine("Error fin de tiempo  21 ");
    m_window->printLine("Error fin de tiempo  21 ");
    QCOMPARE(m_window->printedLines().size(), 2);
    for (int repaint = 0; repaint < 2; ++repaint) {
        const QImage drawn = m_window->grab(QRect(0, 0, 30, 10)).toImage();
        QVERIFY(drawn != blank); // the first line stands at the top-left corner
        m_window->update();
        QCoreApplication::processEvents();
    }
    const int lineSpacing = QFontMetrics(m_window->font()).lineSpacing();
    const QImage second = m_window->grab(QRect(0, lineSpacing, 30, 10)).toImage();
    const QImage below = m_window->grab(QRect(0, 2 * lineSpacing + 2, 30, 10)).toImage();
    QVERIFY(second != below); // the second line stands one line below
}

void TestMainWindow::pickingAnEntryReadsButTypingDoesNot()
{
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    auto *list = m_window->findChild<QComboBox *>("Bdireccion");

    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), "49152");
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(m_emulator.wireLog(), std::string());

    list->showPopup();
    QAbstractItemView *view = list->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex entry = view->model()->index(3, 0);
    view->scrollTo(entry);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry).center());
    QVERIFY(waitFor([&] { return m_window->link().contadorB == 16384; }));
    QCOMPARE(m_emulator.wireLog(), std::string("DI 49152\nL \n"));
    QCOMPARE(m_window->text(Field::Bconsola), QString("DK 49152<"));
}

void TestMainWindow::theMinusButtonReads()
{
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    m_window->setText(Field::Bdireccion, "16384");
    QTest::mouseClick(m_window->findChild<QPushButton *>("BverifyROM"), Qt::LeftButton);
    QCOMPARE(m_emulator.wireLog(), std::string("DI 16384\nL \n"));
    QCOMPARE(m_window->text(Field::ProgressBar1), QString("16384"));
}

void TestMainWindow::operationControlsAreLockedWhileWaiting()
{
    REQUIRE_PTY(connectEmulator());
    m_emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
    const QStringList operationControls = {"Bdireccion", "BverifyROM",  "BwriteRom",
                                           "BsaveRom",   "BverifyFILE", "Bborrar"};
    QStringList enabledDuringWait;
    bool exitEnabled = false;
    QTimer::singleShot(300, this, [&] {
        for (const QString &name : operationControls)
            if (m_window->findChild<QWidget *>(name)->isEnabled())
                enabledDuringWait.append(name);
        exitEnabled = m_window->findChild<QWidget *>("Exit")->isEnabled();
        // A click on a locked control starts nothing.
        QTest::mouseClick(m_window->findChild<QPushButton *>("BwriteRom"), Qt::LeftButton);
    });
    auto *minus = m_window->findChild<QPushButton *>("BverifyROM");
    minus->setFocus();
    QTest::mouseClick(minus, Qt::LeftButton);
    QCOMPARE(enabledDuringWait, QStringList());
    QCOMPARE(m_window->focusWidget(), minus); // the focus comes back where it was
    QVERIFY(exitEnabled);
    QCOMPARE(m_dialogs.shown().size(), 0);
    for (const QString &name : operationControls)
        QVERIFY2(m_window->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
}

void TestMainWindow::loadShowsTheWindowThenFindsTheProgrammer()
{
    m_window->hide();
    bool visibleDuringScan = false;
    bool writeLockedDuringScan = false;
    QTimer::singleShot(500, this, [&] {
        visibleDuringScan = m_window->isVisible();
        writeLockedDuringScan = !m_window->findChild<QWidget *>("BwriteRom")->isEnabled();
    });
    m_window->Load(); // COM1 is the emulator: found there, after that port's full wait
    QVERIFY(visibleDuringScan);
    QVERIFY(writeLockedDuringScan);
    QCOMPARE(m_window->link().portok, quint8(1));
    QCOMPARE(m_window->text(Field::Info), QString("Conectado a COM1"));
    QCOMPARE(m_window->text(Field::Bconsola), QString("OK 1"));
    QCOMPARE(m_window->text(Field::Bconsola2), QString("Text1"));
    QVERIFY(m_window->findChild<QWidget *>("BwriteRom")->isEnabled());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
