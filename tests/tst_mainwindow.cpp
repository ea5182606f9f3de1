// The window: every control where the layout puts it, with its text, face and colours, and
// the bindings that start operations.
#include "emulated_link.h"
#include "mainwindow.h"
#include "qt_dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <map>

namespace {

// Checks a live MainWindow against a table of expected controls, then drives it with synthetic
// keys, clicks and wheel turns, and compares what reaches the emulated programmer's wire log with
// what the boxes show. init() builds a fresh window, scripted dialogs and emulator for each test
// row, and cleanup() takes the window and emulator down again. Tests that need the programmer
// connect first, clear the wire log, act, then compare the log exactly. Operations run inside the
// click or key that starts them, so timers armed beforehand look at the window while it is busy.
constexpr int noColour = -1;

// One row of the layout table. The name doubles as the object name for findChild() and as the test
// row's label, so it must be unique and match the window's object names.
struct Expected
{
    const char *name;
    // Compared with metaObject()->className(), so it is the exact class: a subclass with its own
    // Q_OBJECT would not match its base's name here.
    const char *kind;
    int left, top, width, height; // twips
    const char *text;
    const char *face; // "sans", "mono" or "default"
    // Size and weight are compared only when the face is not "default"; the 0 and false in
    // "default" rows are placeholders that no check reads.
    double points;
    bool bold;
    // Either 0xRRGGBB or noColour. Since noColour is negative, black (0x000000) remains a colour
    // that a row can demand.
    int textColour;
    int background;
    // Read only for QLineEdit rows; for labels, buttons and the list the value has no effect.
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
    // The cast yields null for any other class, so the chain ends at the first kind that fits. A
    // kind of control added to the table needs its own branch, or its text reads as empty.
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

// Qt paints captions from a different palette role for each kind of widget, so a colour must be
// looked up under the role its control really uses. Line edits and the combo box share Text.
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
    // Labels would also get Base, which is not what they are painted on. No label row in the table
    // asks for a background, so that case does not arise.
    return qobject_cast<QPushButton *>(control) ? QPalette::Button : QPalette::Base;
}

} // namespace

// Qt Test runs the private slots in order, with init() before and cleanup() after each data row. A
// slot whose name ends in _data fills the table for the slot of the same name without the suffix,
// so the two must be renamed together.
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
    void pickingAnEntryReads_data();
    void pickingAnEntryReads();
    void nothingButAPickReads_data();
    void nothingButAPickReads();
    void anOperationRightAfterTypingRunsOnTheTypedAddress_data();
    void anOperationRightAfterTypingRunsOnTheTypedAddress();
    void theMinusButtonReads();
    void enterOnAFocusedButtonPressesIt();
    void operationControlsAreLockedWhileWaiting();
    void keysDoNothingWhileLocked();
    void everyTextIsReadable_data();
    void everyTextIsReadable();
    void messageBoxShowsItsWholeTitle();
    void messagesShowTheirStart_data();
    void messagesShowTheirStart();
    void coloursFacesAreFlat_data();
    void coloursFacesAreFlat();
    void countersRepaintAtMostOncePerFrame();
    void countersLookAsDrawnByTheStyle_data();
    void countersLookAsDrawnByTheStyle();
    void loadShowsTheWindowThenFindsTheProgrammer();

private:
    // There are 1440 twips to an inch. At 96 dpi one pixel is 15 twips, so 480 becomes 32 px and
    // 4455 becomes 297 px. The horizontal dpi serves for heights too.
    int px(int twips) const { return qRound(twips * m_window->logicalDpiX() / 1440.0); }
    bool connectEmulator();
    QComboBox *addressBox() const { return m_window->findChild<QComboBox *>("Bdireccion"); }
    QPushButton *button(const char *name) const { return m_window->findChild<QPushButton *>(name); }
    // Focuses the address list and types text over what it held, as the operator would.
    void typeAddress(const QString &text);
    QByteArray chipBank(int base) const;

    // Declared before the window, so on destruction the window goes first and the dialogs and
    // emulator it was built with outlive it.
    ScriptedDialogs m_dialogs;
    ProgrammerEmulator m_emulator;
    std::unique_ptr<MainWindow> m_window;
};

// Gives each row a clean start: nothing recorded in the dialogs, the emulator restarted with quick
// faults, and a new window that is shown and active.
void TestMainWindow::init()
{
    m_dialogs.clear();
    m_emulator.stop();
    m_emulator.setFaults(quickFaults());
    // A failed start does not fail the test here, because the layout and drawing tests run without
    // a programmer. Tests that talk to it go through REQUIRE_PTY(connectEmulator()) instead.
    const bool haveEmulator = m_emulator.start();
    m_window = std::make_unique<MainWindow>(
        m_dialogs, PortMap({haveEmulator ? QString::fromStdString(m_emulator.devicePath()) : ""}));
    // Any path that ends the program during a test is reported as a failure. QFAIL returns only
    // from this lambda, so the code that called it carries on.
    m_window->setProgramEnd([] { QFAIL("the program must not end here"); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // Being exposed is not enough: QApplication::focusWidget() and the focus tests need the window
    // to be the active one.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestMainWindow::cleanup()
{
    // The window goes first, so the emulator is still running while the window is torn down.
    m_window.reset();
    m_emulator.stop();
}

bool TestMainWindow::connectEmulator()
{
    // Opens the window's own link directly, without Load() and its scan of the ports, so a test
    // can begin at once and the boxes are not filled by a search.
    return openAndIdentify(m_window->link());
}

void TestMainWindow::typeAddress(const QString &text)
{
    QComboBox *list = addressBox();
    list->setFocus();
    // Ctrl+A selects the old text so that the first typed character replaces it. Without it,
    // typing 16384 over "0" would add to the old text instead.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(list, text);
}

// Copies one 16384-byte bank out of the emulated chip. base is a byte offset, not a bank number,
// and must leave 16384 bytes before the chip's end.
QByteArray TestMainWindow::chipBank(int base) const
{
    const std::vector<std::uint8_t> chip = m_emulator.chip();
    // QByteArray copies the bytes, so the result stays valid after the local vector is gone.
    return QByteArray(reinterpret_cast<const char *>(chip.data()) + base, 16384);
}

void TestMainWindow::windowSize()
{
    QCOMPARE(m_window->windowTitle(), QString("Form1"));
    // At 96 dpi this is 541 by 462 pixels. It is the client size, without the window manager's
    // frame.
    QCOMPARE(m_window->size(), QSize(px(8115), px(6930)));
    // Equal limits are what make the window's size fixed.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<int>("row");
    // Only the row's index travels through the data table, so Expected need not be registered as a
    // metatype.
    for (int i = 0; i < int(std::size(layout)); ++i)
        QTest::newRow(layout[i].name) << i;
}

void TestMainWindow::controls()
{
    QFETCH(int, row);
    const Expected &e = layout[row];
    auto *control = m_window->findChild<QWidget *>(e.name);
    // Stops here when the name is not found; everything after it dereferences the pointer.
    QVERIFY2(control, e.name);
    QCOMPARE(control->metaObject()->className(), e.kind);
    // Position and size are each rounded from twips on their own, so the window must round them
    // the same way to match at a dpi where they do not divide evenly.
    QCOMPARE(control->geometry(), QRect(px(e.left), px(e.top), px(e.width), px(e.height)));
    QCOMPARE(textOf(control), QString::fromUtf8(e.text));

    const QFont font = control->font();
    // For the default face only the family is compared, and with the application's font rather
    // than a fixed name, so the check follows the desktop's setting.
    if (QByteArray(e.face) == "default") {
        QCOMPARE(font.family(), QApplication::font().family());
    } else {
        const QString family = QByteArray(e.face) == "mono" ? "DejaVu Sans Mono" : "DejaVu Sans";
        QCOMPARE(font.family(), family);
        QCOMPARE(QFontInfo(font).family(), family); // the face is really installed
        QCOMPARE(font.pointSizeF(), e.points);
        QCOMPARE(font.bold(), e.bold);
    }
    // rgb() carries the alpha in its top byte: an opaque 0xFFC00000 has to be masked to 0xC00000
    // before it can equal the table's value.
    if (e.textColour != noColour)
        QCOMPARE(control->palette().color(textRole(control)).rgb() & 0xFFFFFF, QRgb(e.textColour));
    if (e.background != noColour)
        QCOMPARE(control->palette().color(backgroundRole(control)).rgb() & 0xFFFFFF,
                 QRgb(e.background));
    if (auto *box = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(bool(box->alignment() & Qt::AlignRight), e.rightAligned);
        // Info is the one box the operator may not type into; a second read-only box would fail
        // here.
        QCOMPARE(box->isReadOnly(), QByteArray(e.name) == "Info");
    }
    // Nothing is clipped: the caption or initial text fits its control.
    const int needed = QFontMetrics(font).horizontalAdvance(textOf(control));
    // Compares with the full width of the control, frame included. everyTextIsReadable() makes the
    // stricter check for boxes, with the frame and margins taken off.
    QVERIFY2(
        needed <= control->width(),
        qPrintable(QString("%1 needs %2 px of %3").arg(e.name).arg(needed).arg(control->width())));
    // Measures the ink of this very text, not the font's line height, so a font whose line is
    // taller than the control still passes if its letters fit.
    QVERIFY(QFontMetrics(font).tightBoundingRect(textOf(control)).height() <= control->height());
}

void TestMainWindow::controlsDoNotOverlap()
{
    for (std::size_t i = 0; i < std::size(layout); ++i) {
        // Starting at i + 1 visits each pair once and never compares a control with itself: 19
        // rows make 171 pairs.
        for (std::size_t j = i + 1; j < std::size(layout); ++j) {
            const QRect a = m_window->findChild<QWidget *>(layout[i].name)->geometry();
            const QRect b = m_window->findChild<QWidget *>(layout[j].name)->geometry();
            // intersects() needs at least one shared pixel, so controls that merely touch are
            // allowed.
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
    // The first addresses of sixteen banks of 16384 bytes: the last is 15 * 16384 = 245760. The
    // order matters, since other tests pick entries by their position.
    QCOMPARE(entries, QStringList({"0", "16384", "32768", "49152", "65536", "81920", "98304",
                                   "114688", "131072", "147456", "163840", "180224", "196608",
                                   "212992", "229376", "245760"}));
    QVERIFY(list->isEditable());

    // Enter inserts nothing.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), "1234");
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    // An editable combo box by default appends the text on Enter, which would make "1234" a
    // seventeenth entry. The count shows that this is switched off, while the typed text itself
    // stays.
    QCOMPARE(list->count(), 16);
    QCOMPARE(m_window->text(Field::Bdireccion), QString("1234"));
}

void TestMainWindow::printedLinesStackAndSurviveRepaints()
{
    // The empty corner, taken before anything is printed, is the reference. At 96 dpi the nearest
    // control starts 32 px from the left, so this 30 px strip holds only printed text.
    const QImage blank = m_window->grab(QRect(0, 0, 30, 10)).toImage();
    m_window->printLine("Error fin de tiempo  21 ");
    // The same text twice on purpose: equal lines must be stacked, not merged into one.
    m_window->printLine("Error fin de tiempo  21 ");
    QCOMPARE(m_window->printedLines().size(), 2);
    // The first pass sees the text as printed; the second sees it after a full update, which would
    // wipe anything that was drawn once and not remembered.
    for (int repaint = 0; repaint < 2; ++repaint) {
        const QImage drawn = m_window->grab(QRect(0, 0, 30, 10)).toImage();
        QVERIFY(drawn != blank); // the first line stands at the top-left corner
        m_window->update();
        QCoreApplication::processEvents();
    }
    const int lineSpacing = QFontMetrics(m_window->font()).lineSpacing();
    const QImage second = m_window->grab(QRect(0, lineSpacing, 30, 10)).toImage();
    // Just under the two printed lines, so it is the background that the second line's strip must
    // differ from. The 2 extra pixels keep it clear of that line's descenders.
    const QImage below = m_window->grab(QRect(0, 2 * lineSpacing + 2, 30, 10)).toImage();
    QVERIFY(second != below); // the second line stands one line below
}

void TestMainWindow::pickingAnEntryReads_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("click on an entry") << true;
    QTest::newRow("Down and Enter in the open list") << false;
}

void TestMainWindow::pickingAnEntryReads()
{
    QFETCH(bool, byMouse);
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    QComboBox *list = addressBox();
    // Puts the list at entry 1, which gives both gestures the same start. Both then end at entry
    // 3, 49152.
    typeAddress("16384");
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier); // opens at the typed entry
    QAbstractItemView *view = list->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    if (byMouse) {
        const QModelIndex entry = view->model()->index(3, 0);
        // visualRect() gives a point that can be clicked only if the entry is scrolled into view.
        view->scrollTo(entry);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry).center());
    } else {
        // Two steps down from 16384: first 32768, then 49152. Moving the highlight must not read;
        // only Return may.
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
    }
    // A full bank captured marks the end of the read; comparing the log or the boxes sooner could
    // catch it half done.
    QVERIFY(waitFor([&] { return m_window->link().bytesCaptured() == 16384; }));
    // The exact log also proves that the pick reads once: a second read from another signal of the
    // list would append another pair of commands.
    QCOMPARE(m_emulator.wireLog(), std::string("DI 49152\nL \n"));
    QCOMPARE(m_window->text(Field::Bconsola), QString("DK 49152<"));
    QCOMPARE(m_window->text(Field::Bdireccion), QString("49152"));
}

// Any read would start inside the gesture's own event handling and show in Bconsola2 at
// once, so an untouched Bconsola2 and a silent wire right after the gesture mean no read.
// The "-" button then shows what the list's text had become.
void TestMainWindow::nothingButAPickReads_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("textAfter");
    // "4" begins only 49152 and "2" begins three entries. In both cases the text must stay as
    // typed, so inline completion would show up as a wrong textAfter.
    QTest::newRow("typing a prefix of an entry") << "4"
                                                 << ""
                                                 << "4";
    QTest::newRow("typing a prefix of another") << "2"
                                                << ""
                                                << "2";
    QTest::newRow("Enter on typed text") << "32768"
                                         << "Return"
                                         << "32768";
    QTest::newRow("keypad Enter on typed text") << "32768"
                                                << "Enter"
                                                << "32768";
    QTest::newRow("Tab out of the list") << "65536"
                                         << "Tab"
                                         << "65536";
    // A plain combo box moves to the next entry on the wheel, here from 32768 to 49152. The
    // expected text is unchanged, so the wheel must neither read nor change the address.
    QTest::newRow("wheel over the focused list") << "32768"
                                                 << "wheel"
                                                 << "32768";
    QTest::newRow("wheel over the list without focus") << "32768"
                                                       << "wheel elsewhere"
                                                       << "32768";
    // The arrows do change the address in the closed list, one entry at a time, but still without
    // a read. That is why textAfter differs from typed here.
    QTest::newRow("Down in the closed list") << "32768"
                                             << "Down"
                                             << "49152";
    QTest::newRow("Up in the closed list") << "32768"
                                           << "Up"
                                           << "16384";
    QTest::newRow("Escape from the open list") << "32768"
                                               << "Escape"
                                               << "32768";
}

void TestMainWindow::nothingButAPickReads()
{
    QFETCH(QString, typed);
    QFETCH(QString, gesture);
    QFETCH(QString, textAfter);
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    QComboBox *list = addressBox();
    typeAddress(typed);

    const std::map<QString, Qt::Key> keys = {
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Tab", Qt::Key_Tab},
        {"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
    };
    // Gestures named in the map are single keys sent to the list. An empty gesture matches none of
    // the branches, so those rows test the typing alone.
    if (keys.count(gesture)) {
        QTest::keyClick(list, keys.at(gesture));
    } else if (gesture.startsWith("wheel")) {
        if (gesture == "wheel elsewhere")
            m_window->findChild<QLineEdit *>("TextBox3")->setFocus();
        const QPointF at = QRectF(list->rect()).center();
        // A vertical delta of -120 is one notch towards the user, the direction that would move to
        // the next entry. sendEvent() delivers it before returning, so no wait is needed.
        QWheelEvent notch(at, list->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &notch);
    } else if (gesture == "Escape") {
        list->showPopup();
        QVERIFY(QTest::qWaitForWindowExposed(list->view()->window()));
        // Moves the highlight first, so that Escape has something to discard: the text must return
        // to 32768 and not become 49152.
        QTest::keyClick(list->view(), Qt::Key_Down);
        QTest::keyClick(list->view(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !list->view()->isVisible(); }));
        button("Exit")->setFocus(); // the focus leaves the list as well
    }
    // "Text1" is the text the box starts with in the layout table, so finding it here means that
    // no operation has written to the box.
    QCOMPARE(m_window->text(Field::Bconsola2), QString("Text1"));
    QCOMPARE(m_emulator.wireLog(), std::string());
    QCOMPARE(m_window->text(Field::Bdireccion), textAfter);

    QTest::mouseClick(button("BverifyROM"), Qt::LeftButton);
    // The log was empty until this click, so these two commands come from the button alone. The
    // address is sent as it stands even when it is not an entry: "4" gives "DI 4".
    QCOMPARE(QString::fromStdString(m_emulator.wireLog()), QString("DI %1\nL \n").arg(textAfter));
}

void TestMainWindow::anOperationRightAfterTypingRunsOnTheTypedAddress_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::newRow("SAVE_ROM") << "BsaveRom";
    QTest::newRow("VERIFY_FILE") << "BverifyFILE";
    QTest::newRow("WRITE_ROM") << "BwriteRom";
}

// The click's press moves the focus out of the list; that must not read the bank first and
// lock the button under the mouse.
void TestMainWindow::anOperationRightAfterTypingRunsOnTheTypedAddress()
{
    // One preparation serves all three buttons: a target name for saving, an image to open and a
    // yes to confirm. The branches below check which of these were really used.
    QFETCH(QString, buttonName);
    REQUIRE_PTY(connectEmulator());
    QTemporaryDir folder;
    const QString target = folder.filePath("saved.rom");
    const QString image = folder.filePath("image.rom");
    const QByteArray pattern = patternImage(5);
    QVERIFY(writeFile(image, pattern));
    m_window->setText(Field::TextBox3, target);
    m_dialogs.answerOpen(image);
    m_dialogs.answerYesNo(true);
    // Gives the bank known contents that differ from the image, so an unwritten bank cannot pass
    // for a written one.
    m_emulator.fillBank(32768, 0xFF);
    const QByteArray bankBefore = chipBank(32768);
    m_emulator.clearWireLog();

    typeAddress("32768");
    // Returns only when the operation is over, so the log can be read on the next line without
    // waiting.
    QTest::mouseClick(button(qPrintable(buttonName)), Qt::LeftButton);
    const std::string wire = m_emulator.wireLog();
    const std::string select = "DI 32768\n";
    QCOMPARE(QString::fromStdString(wire.substr(0, select.size())), QString::fromStdString(select));
    // Searching from position 1 skips the first selection. Saving and verifying must have no
    // other. For a write the second selection must also be the last, which means exactly two: one
    // to write and one to read back.
    QCOMPARE(wire.find(select, 1),
             buttonName == "BwriteRom" ? wire.rfind(select) : std::string::npos);
    if (buttonName == "BsaveRom") {
        QCOMPARE(wire, "DI 32768\nL \n");
        QCOMPARE(readFile(target), bankBefore);
        // Saving must not ask anything: the prepared answers stay unused and no dialog is
        // recorded.
        QCOMPARE(m_dialogs.shown().size(), 0);
    } else if (buttonName == "BverifyFILE") {
        QCOMPARE(wire, "DI 32768\nL \n");
        QVERIFY(!QFile::exists(target));
        QCOMPARE(m_window->text(Field::Bconsola2), image);
        // The box shows the byte sum modulo 256. Here 255 * 16384 = 4177920, a multiple of 256, so
        // the expected text is "0".
        QCOMPARE(m_window->text(Field::BveriRom), QString::number(0xFF * 16384 % 256));
        int sum = 0;
        // char may be signed; without the cast, bytes above 127 would count as negative and the
        // remainder could come out below zero.
        for (char byte : pattern)
            sum += static_cast<unsigned char>(byte);
        QCOMPARE(m_window->text(Field::BveriFichero), QString::number(sum % 256));
    } else {
        QCOMPARE(chipBank(32768), pattern);
        QVERIFY(!QFile::exists(target));
        // 512 * 35 = 17920 bytes, more than the bank's 16384. A read alone logs just 12 bytes here
        // ("DI 32768\nL \n"), so this shows that data was sent.
        QVERIFY(wire.size() > 512 * 35);
    }
}

void TestMainWindow::theMinusButtonReads()
{
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    // Setting the text from the program must not read either; the exact log below would show a
    // second pair of commands.
    m_window->setText(Field::Bdireccion, "16384");
    QTest::mouseClick(m_window->findChild<QPushButton *>("BverifyROM"), Qt::LeftButton);
    QCOMPARE(m_emulator.wireLog(), std::string("DI 16384\nL \n"));
    QCOMPARE(m_window->text(Field::ProgressBar1), QString("16384"));
}

// Space presses a focused QPushButton everywhere, but outside a dialog Enter does not do so on
// every platform, so the window has to provide it. Return and the keypad's Enter are different
// keys and are both tried.
void TestMainWindow::enterOnAFocusedButtonPressesIt()
{
    REQUIRE_PTY(connectEmulator());
    m_emulator.clearWireLog();
    QPushButton *minus = button("BverifyROM");
    minus->setFocus();
    QTest::keyClick(minus, Qt::Key_Return);
    QCOMPARE(m_emulator.wireLog(), std::string("DI 0\nL \n"));
    QTest::keyClick(minus, Qt::Key_Enter);
    // The log is not cleared between the presses, so it must hold exactly two reads of the list's
    // initial address, 0.
    QCOMPARE(m_emulator.wireLog(), std::string("DI 0\nL \nDI 0\nL \n"));
    // Qt takes the focus from a widget that is disabled, and the lock disables this button during
    // the read, so the window has to give the focus back.
    QCOMPARE(m_window->focusWidget(), minus);
}

void TestMainWindow::operationControlsAreLockedWhileWaiting()
{
    REQUIRE_PTY(connectEmulator());
    // Silence after the read command keeps the operation waiting long enough for the timer below
    // to fire in the middle of it.
    m_emulator.changeFaults([](auto &f) { f.silentAfterRead = true; });
    const QStringList operationControls = {"Bdireccion", "BverifyROM",  "BwriteRom",
                                           "BsaveRom",   "BverifyFILE", "Bborrar"};
    QStringList enabledDuringWait;
    bool exitEnabled = false;
    // Armed before the click, because the click does not return until the wait is over. The lambda
    // only records what it sees: a failed QVERIFY inside it would leave the lambda, not the test.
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
    // Starts as false, so it also proves that the timer ran; without that, the empty list of
    // enabled controls would mean nothing.
    QVERIFY(exitEnabled);
    // WRITE_ROM asks for its image and a confirmation through dialogs, so an empty record means
    // that the click on the locked button started nothing.
    QCOMPARE(m_dialogs.shown().size(), 0);
    for (const QString &name : operationControls)
        QVERIFY2(m_window->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
}

// Space on SAVE_ROM starts a save that reads the bank at the line's pace. Whatever the
// operator types meanwhile, into whatever holds the focus or into any box, changes nothing.
void TestMainWindow::keysDoNothingWhileLocked()
{
    // Paced data makes the read last long enough for the timer to type during it.
    m_emulator.changeFaults([](auto &f) { f.paced = true; });
    REQUIRE_PTY(connectEmulator());
    QTemporaryDir folder;
    const QString target = folder.filePath("file.rom");
    m_window->setText(Field::TextBox3, target);
    // A value the save must leave alone, so a stray key that reached this box would show as a
    // changed text.
    m_window->setText(Field::BveriL, "8");
    m_emulator.clearWireLog();

    QWidget *focusDuringSave = nullptr;
    bool typedDuringSave = false;
    QTimer::singleShot(300, this, [&] {
        focusDuringSave = QApplication::focusWidget();
        // With the focused button disabled there may be no focus widget at all; the keys then go
        // to the window itself, as they would from the keyboard.
        QWidget *focus = focusDuringSave ? focusDuringSave : m_window.get();
        QTest::keyClick(focus, Qt::Key_Space);
        QTest::keyClicks(focus, "85");
        QTest::keyClick(focus, Qt::Key_Return);
        // The search is recursive, so it also covers the line edit inside the address list.
        // Sending keys straight to each box tests the lock itself, not just where the focus
        // happens to be.
        for (QLineEdit *box : m_window->findChildren<QLineEdit *>()) {
            QTest::keyClick(box, Qt::Key_End);
            QTest::keyClicks(box, " 5");
        }
        // Read after the last key: if the save is still busy now, it was busy for all of them.
        typedDuringSave = m_window->operations().isBusy();
    });
    QPushButton *save = button("BsaveRom");
    save->setFocus();
    // The release of Space triggers the button, and the call returns when the save has finished.
    QTest::keyClick(save, Qt::Key_Space);

    QVERIFY(typedDuringSave); // the keys came while the save ran
    QVERIFY(!qobject_cast<QLineEdit *>(focusDuringSave));
    QVERIFY(!qobject_cast<QComboBox *>(focusDuringSave));
    QCOMPARE(m_emulator.wireLog(), std::string("DI 0\nL \n")); // one save, nothing more
    // Space and Return were typed during the save as well; a second save or another file name
    // would leave a trace in the log or in this folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList({"file.rom"}));
    QCOMPARE(readFile(target), chipBank(0));
    QCOMPARE(m_window->text(Field::TextBox3), target);
    QCOMPARE(m_window->text(Field::BveriL), QString("8"));
    QCOMPARE(m_window->text(Field::Bdireccion), QString("0"));
    QCOMPARE(m_window->focusWidget(), save); // the focus comes back where it was
}

void TestMainWindow::everyTextIsReadable_data()
{
    // Every text the window puts into a box, with its widest numbers. A text that carries a
    // file path cannot fit every path: its start shows, and the tooltip holds the rest.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    // Uses the text as the row's label, passed through "%s" so that a percent sign in a message
    // could not be taken for a format.
    const auto row = [](Field field, const char *text, bool fits = true) {
        QTest::addRow("%s", text) << int(field) << QString::fromUtf8(text) << fits;
    };
    row(Field::Info, "Grabador no encontrado");
    row(Field::Info, "Conectado a COM7");
    row(Field::Bconsola, "OK 7");
    row(Field::Bconsola, "Error COM7");
    row(Field::Bconsola, "Desconectado COM7");
    row(Field::Bconsola, "DK 245760<");
    row(Field::Bconsola, "Error fin de tiempo ");
    row(Field::Bconsola, "Error fin de tiempo 16352");
    row(Field::Bconsola, "16384  255");
    row(Field::Bconsola2, "Direccion=245760");
    row(Field::Bconsola2, "No se seleccionó ningún archivo");
    row(Field::Bconsola2, "Fast write");
    row(Field::Bconsola2, "Write 16384 bytes VERI=255  to 245760");
    row(Field::Bconsola2, "Dirección no válida: cifras, de 0 a 262143");
    row(Field::Bconsola2, "Lectura incompleta: archivo sin verificar");
    row(Field::Bconsola2, "Lectura incompleta: archivo no guardado");
    row(Field::Bconsola2, "Falta el nombre del archivo");
    row(Field::Bconsola2, "Grabador no encontrado");
    row(Field::Bconsola2, "Grabador desconectado");
    row(Field::Bconsola2, "Grabador sin respuesta al reconectar");
    row(Field::Bconsola2, "Grabador desconectado: chip sin borrar");
    row(Field::Bconsola2, "No se pudo abrir /tmp/x.rom: es una tubería con nombre, no un archivo",
        false);
    row(Field::Bconsola2, "No se pudo guardar file.rom: la carpeta es de solo lectura", false);
    row(Field::ProgressBar1, "16384");
    row(Field::BveriRom, "255");
    row(Field::BveriL, "255");
    row(Field::BveriFichero, "255");
}

void TestMainWindow::everyTextIsReadable()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(bool, fits);
    m_window->setText(Field(field), text);
    // Texts may be held back until the next frame, so the box would still show the old one without
    // this.
    m_window->flushTexts();
    QLineEdit *box = nullptr;
    // The widget is found by the text it shows, which also proves that the text arrived. If
    // several match, the last one is kept.
    for (QLineEdit *candidate : m_window->findChildren<QLineEdit *>())
        if (candidate->text() == text)
            box = candidate;
    QVERIFY(box);
    // Checked for every row, because the tooltip is the only place where a text that does not fit
    // can be read in full.
    QCOMPARE(box->toolTip(), text);
    // What the box leaves for its text inside its frame and the margins it keeps.
    constexpr int lineEditMargin = 2;
    // The frame comes from the box's own style, and 2 px on each side is what QLineEdit keeps
    // inside it. At 96 dpi Bconsola2 is 337 px wide; with a 2 px frame that leaves 329 px, less
    // any text margins.
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    const QMargins margins = box->textMargins();
    const int room =
        box->width() - 2 * frame - 2 * lineEditMargin - margins.left() - margins.right();
    const int width = QFontMetrics(box->font()).horizontalAdvance(text);
    if (fits)
        QVERIFY2(
            width <= room,
            qPrintable(
                QStringLiteral("%1 px of text in a box with room for %2").arg(width).arg(room)));
}

// The window manager cuts a title that the box is too narrow for; beside it go its buttons
// (the window's icon, iconify, maximize, close), about 20 pixels each.
void TestMainWindow::messageBoxShowsItsWholeTitle()
{
    constexpr int titleBarButtons = 4 * 20;
    QtDialogs dialogs;
    dialogs.setParent(m_window.get());
    int boxWidth = 0;
    int titleWidth = 0;
    QTimer look;
    // showOk() blocks until the box is closed, so the measuring has to be done by a timer that
    // fires inside the box's own event loop.
    connect(&look, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer may fire before the box is up; returning leaves it running, and the next tick
        // looks again.
        if (!box || !box->isVisible())
            return;
        QFont titleFont = box->font();
        // Measured in bold, the wider case, since the window manager chooses the title's font and
        // may draw it bold.
        titleFont.setBold(true);
        titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle());
        boxWidth = box->width();
        // Closes the box, which lets showOk() return; without it the test would hang.
        box->accept();
    });
    look.start(10);
    dialogs.showOk("-> CHIP ERASE <-", "    CHIP ERASE      ");
    // Zero would mean the box was never measured, and the width check below could then pass for
    // nothing.
    QVERIFY(titleWidth > 0);
    QVERIFY2(
        boxWidth >= titleWidth + titleBarButtons,
        qPrintable(
            QStringLiteral("a box %1 px wide for a title of %2 px").arg(boxWidth).arg(titleWidth)));
}

void TestMainWindow::messagesShowTheirStart_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("Bconsola2") << int(Field::Bconsola2);
    QTest::newRow("Bconsola") << int(Field::Bconsola);
    QTest::newRow("Info") << int(Field::Info);
    QTest::newRow("ProgressBar1") << int(Field::ProgressBar1);
    QTest::newRow("TextBox3") << int(Field::TextBox3);
    QTest::newRow("BveriRom") << int(Field::BveriRom);
    QTest::newRow("Bdireccion") << int(Field::Bdireccion);
}

void TestMainWindow::messagesShowTheirStart()
{
    QFETCH(int, field);
    const QString message = "No se pudo abrir /tmp/x.rom: es una tubería con nombre, no un archivo";
    m_window->setText(Field(field), message);
    // Lets a text that was held back for the next frame reach its box before the search.
    QCoreApplication::processEvents();
    QLineEdit *box = nullptr;
    for (QLineEdit *candidate : m_window->findChildren<QLineEdit *>())
        if (candidate->text() == message)
            box = candidate;
    QVERIFY(box);
    // The test has meaning only if the message is too long: setting a text normally leaves the
    // cursor at its end, and the box scrolls to show it.
    QVERIFY(box->fontMetrics().horizontalAdvance(message) > box->width()); // it must scroll
    QCOMPARE(box->cursorPosition(), 0);
    // The first letters are drawn at the box's left edge, not scrolled out of it.
    const QImage drawn = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A plain line edit with the same font, alignment, palette, frame and size, its cursor at the
    // start, shows what the box must look like. The frame flag is copied because the line edit
    // inside a combo box has none.
    QLineEdit reference(message);
    reference.setFont(box->font());
    reference.setAlignment(box->alignment());
    reference.setPalette(box->palette());
    reference.setFrame(box->hasFrame());
    reference.setFixedSize(box->size());
    reference.setCursorPosition(0);
    // Both images are brought to RGB32 so that only visible colours are compared, not differences
    // in format or alpha.
    QCOMPARE(drawn, reference.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TestMainWindow::coloursFacesAreFlat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("face");
    QTest::newRow("Bborrar") << "Bborrar" << 0xC00000;
    QTest::newRow("BwriteRom") << "BwriteRom" << 0x400000;
}

// The face is exactly its colour wherever no letter or frame is drawn, focused or not; the
// focus frame and the locked face are plainly different.
void TestMainWindow::coloursFacesAreFlat()
{
    QFETCH(QString, name);
    QFETCH(int, face);
    QPushButton *control = button(qPrintable(name));
    // Renders the button anew on each call, so a reading reflects the focus and enabled state of
    // that moment.
    const auto colourAt = [control](QPoint at) {
        return control->grab().toImage().pixel(at) & 0xFFFFFF;
    };
    // Points 6 px in from the edges, between the frame and the centred caption. For Bborrar at 96
    // dpi, 129 by 33 px, they are (6,6), (122,16) and (64,26).
    const QPoint faceSpots[] = {{6, 6},
                                {control->width() - 7, control->height() / 2},
                                {control->width() / 2, control->height() - 7}};
    const QPoint frameSpot(0, control->height() / 2);

    // Moves the focus away first, so the readings up to the next setFocus() show the unfocused
    // look.
    button("Exit")->setFocus();
    for (const QPoint &spot : faceSpots)
        QCOMPARE(colourAt(spot), QRgb(face));
    const QRgb unfocusedFrame = colourAt(frameSpot);

    control->setFocus();
    for (const QPoint &spot : faceSpots)
        QCOMPARE(colourAt(spot), QRgb(face));
    const QColor focusedFrame = QColor::fromRgb(colourAt(frameSpot));
    // Sum of the channel differences, from 0 to 765. The two faces tested, 0xC00000 and 0x400000,
    // are 128 apart on this scale.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    constexpr int standsOut = 200;
    // The focus frame must stand out from three neighbours: its own unfocused look, the face
    // inside it and the window around it. Matching any one of them would hide it.
    QVERIFY(distance(focusedFrame, QColor::fromRgb(unfocusedFrame)) > standsOut);
    QVERIFY(distance(focusedFrame, QColor::fromRgb(face)) > standsOut);
    QVERIFY(distance(focusedFrame, m_window->palette().color(QPalette::Window)) > standsOut);

    control->setEnabled(false);
    // The locked face needs only half the contrast of the frame, but must not be mistaken for the
    // live one.
    QVERIFY(distance(QColor::fromRgb(colourAt(faceSpots[0])), QColor::fromRgb(face)) > 100);
    control->setEnabled(true);
}

// A write sets Bconsola at every block, hundreds of times a second at the line's pace; the
// box repaints no faster than a screen shows frames, and ends showing the last block.
void TestMainWindow::countersRepaintAtMostOncePerFrame()
{
    m_emulator.changeFaults([](auto &f) { f.paced = true; });
    REQUIRE_PTY(connectEmulator());
    QTemporaryDir folder;
    const QString image = folder.filePath("image.rom");
    QVERIFY(writeFile(image, patternImage(7)));
    m_dialogs.answerOpen(image);
    m_dialogs.answerYesNo(true);

    // Counts paint events on their way to the box. Returning false passes each event on, so the
    // box still draws itself.
    struct PaintCount : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    auto *console = m_window->findChild<QLineEdit *>("Bconsola");
    console->installEventFilter(&counter);
    QString pendingSeen;
    QString shownAtError;
    // Fires inside the click below, while the write runs. BveriFichero is used because the write
    // leaves it alone, so the 77 can still be checked afterwards.
    QTimer::singleShot(300, this, [&] {
        // Mid-write: the newest counter is what the window reports, even before it is drawn,
        // and a message goes up at once.
        m_window->setText(Field::BveriFichero, "77");
        pendingSeen = m_window->text(Field::BveriFichero);
        m_window->setText(Field::Bconsola2, "Error de prueba");
        // Reads the widget itself, not the window's record, to show that a message is not held
        // back as a counter is.
        shownAtError = m_window->findChild<QLineEdit *>("Bconsola2")->text();
    });
    QElapsedTimer clock;
    // Times the whole click, which is the whole write, so the limit below grows with the real
    // duration.
    clock.start();
    QTest::mouseClick(button("BwriteRom"), Qt::LeftButton);
    const double seconds = clock.elapsed() / 1000.0;

    QCOMPARE(pendingSeen, QString("77"));
    QCOMPARE(shownAtError, QString("Error de prueba"));
    // By the end the held-back value must also have reached the widget.
    QCOMPARE(m_window->findChild<QLineEdit *>("BveriFichero")->text(), QString("77"));
    // Without this, an operation that never started would pass the repaint limit with hardly any
    // repaints.
    QVERIFY2(m_emulator.wireLog().size() > 512 * 35, "the write did not run");
    constexpr double framesPerSecond = 60;
    // A write of 2 seconds may repaint 60 * 2 + 5 = 125 times. The 5 allow for repaints that do
    // not belong to the steady rhythm, such as those at the start and end.
    QVERIFY2(counter.paints <= framesPerSecond * seconds + 5,
             qPrintable(QString("%1 repaints in %2 s").arg(counter.paints).arg(seconds)));
    // The read-back's echo is the last text; the last block's counter showed before it.
    QCOMPARE(console->text(), QString("DK 0<"));
    QCOMPARE(m_window->findChild<QLineEdit *>("ProgressBar1")->text(), QString("16384"));
}

// Covers what can change the picture: two boxes of different size and alignment of content, focus,
// and an empty text.
void TestMainWindow::countersLookAsDrawnByTheStyle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("focused");
    QTest::newRow("ProgressBar1") << "ProgressBar1"
                                  << "16384" << false;
    QTest::newRow("Bconsola") << "Bconsola"
                              << "512  201" << false;
    QTest::newRow("Bconsola focused") << "Bconsola"
                                      << "Text2" << true;
    QTest::newRow("Bconsola empty") << "Bconsola"
                                    << "" << false;
}

// The counters' frames are drawn once and kept, for speed: they must look exactly as the
// style draws them, pixel for pixel, and keep doing so when drawn again.
void TestMainWindow::countersLookAsDrawnByTheStyle()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, focused);
    auto *counter = m_window->findChild<QLineEdit *>(name);
    QStyle *kept = counter->style();
    // If the box used the application's style, the comparison below would set that style against
    // itself and prove nothing.
    QVERIFY(kept != QApplication::style());
    counter->setText(text);
    if (focused)
        counter->setFocus();
    else
        button("Exit")->setFocus();
    // Drawn twice, because the first drawing may fill the store of kept frames while the second
    // must come from it.
    const QImage cached = counter->grab().toImage();
    const QImage cachedAgain = counter->grab().toImage();
    // Swaps in the plain style to draw the reference. setStyle() does not take ownership, so the
    // kept style stays alive and can be put back.
    counter->setStyle(QApplication::style());
    const QImage drawn = counter->grab().toImage();
    counter->setStyle(kept);
    QCOMPARE(cached.size(), drawn.size());
    QVERIFY(cached == drawn);
    QVERIFY(cachedAgain == drawn);
}

void TestMainWindow::loadShowsTheWindowThenFindsTheProgrammer()
{
    // init() has already shown the window; hiding it makes visibility during the scan the work of
    // Load() alone.
    m_window->hide();
    bool visibleDuringScan = false;
    bool writeLockedDuringScan = false;
    // Half a second falls within the wait on the first port, so the lambda sees the window in the
    // middle of the scan. Both flags start as false and therefore also prove that it ran.
    QTimer::singleShot(500, this, [&] {
        visibleDuringScan = m_window->isVisible();
        writeLockedDuringScan = !m_window->findChild<QWidget *>("BwriteRom")->isEnabled();
    });
    m_window->Load(); // COM1 is the emulator: found there, after that port's full wait
    QVERIFY(visibleDuringScan);
    QVERIFY(writeLockedDuringScan);
    // The cast matches portok's type, which QCOMPARE requires of both sides. The same port number
    // must then appear in the two boxes below.
    QCOMPARE(m_window->link().portok, quint8(1));
    QCOMPARE(m_window->text(Field::Info), QString("Conectado a COM1"));
    QCOMPARE(m_window->text(Field::Bconsola), QString("OK 1"));
    QCOMPARE(m_window->text(Field::Bconsola2), QString("Text1"));
    // The lock held during the scan must be released once the programmer is found.
    QVERIFY(m_window->findChild<QWidget *>("BwriteRom")->isEnabled());
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
