// The real application in a real X session: grabador under Xvfb with a window manager, driven
// by X input events from xdotool, with the emulated programmer on a pseudo-terminal. Focus,
// completion, wheel, key routing and event order show only here. The checks are the bytes
// on the wire and in the files; the texts come from the application's opt-in trace.
#include "emulated_link.h"
#include "programmer_emulator.h"
#include "x_session.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace x_session;

namespace {

// The size of a bank in the emulated chip. Entry n of the address list stands for the address n *
// bankSize, so entry 5 is 81920.
constexpr int bankSize = ProgrammerEmulator::bankSize;
// The address list has one entry per bank; clickEntry divides the height of the open list by this
// number to find a row.
constexpr int banks = ProgrammerEmulator::chipSize / bankSize;
// X reports a notch of the wheel as a press of a button, and button 5 is the one for scrolling
// down.
constexpr int wheelDown = 5;

// Compared whole with the text of Bconsola2, so a change of wording in the application has to be
// made here too.
const QString invalidAddressText = QStringLiteral("Dirección no válida: cifras, de 0 a 262143");

// The sum of the bytes modulo 256, which the cases compare in decimal with the application's
// boxes. The bytes FF and 02 add up to 257 and give 1; an empty array gives 0.
int checksum(const QByteArray &bytes)
{
    int sum = 0;
    for (const char b : bytes)
        sum = (sum + static_cast<unsigned char>(b)) & 0xFF;
    return sum;
}

// What a write of the image puts on the wire: each block of raw bytes behind its own "X \n". The
// blocks carry no address, so a caller puts the "DI" line in front of them.
QByteArray blocksOf(const QByteArray &image)
{
    QByteArray wire;
    for (int i = 0; i < image.size(); i += ProgrammerEmulator::blockSize)
        wire += "X \n" + image.mid(i, ProgrammerEmulator::blockSize);
    return wire;
}

// The two lines that read one bank. The address goes in as the text it was typed as, not as a
// number, so a typed "4" that was completed to "49152" makes a comparison fail.
QByteArray readCommands(const QString &address)
{
    return "DI " + address.toLatin1() + "\nL \n";
}

} // namespace

// Runs all cases against one X session and, as long as nothing ends it, one application process.
// init() restores the programmer and the chip before each data row, but the application keeps the
// text of its boxes from case to case, and some cases start from the address they find there. A
// case changes things through X input or by plugging and unplugging, waits for lines of the trace,
// and then compares the wire, the chip and the files.
class TestRealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void operationButtonRunsItsOwnOperation_data();
    void operationButtonRunsItsOwnOperation();
    void onlyAPickOrMinusReads_data();
    void onlyAPickOrMinusReads();
    void pickingAnEntryReads_data();
    void pickingAnEntryReads();
    void doubleClickOnAnEntryReadsOnce_data();
    void doubleClickOnAnEntryReadsOnce();
    void keyTwiceOnSaveRomSavesOnceToItsFile_data();
    void keyTwiceOnSaveRomSavesOnceToItsFile();
    void digitTypedDuringAWriteChangesNoBox();
    void longMessagesShowFromTheirStart();
    void clearEepromAfterUnplug_data();
    void clearEepromAfterUnplug();
    void writeRomUnpluggedDuringItsFileDialog();
    void namedPipeInTheFileDialog();
    void noFolderInTheFileDialogBlocks_data();
    void noFolderInTheFileDialogBlocks();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
    void closingDuringADialogEndsTheProgram_data();
    void closingDuringADialogEndsTheProgram();

private:
    // Picks an entry of the address list with the mouse. Rows count from 0 at the top of the list,
    // and clicks = 2 makes a double-click.
    bool clickEntry(int row, int clicks = 1);

    QString m_why;
    XSession m_session;
    // Takes m_session in its constructor, so m_session has to stay declared above it: members are
    // built in the order of their declaration and destroyed in reverse.
    RealWindow m_app{m_session, QStringLiteral(GRABADOR_APP)};
};

// Sets up what the whole run shares: the display and the programmer's line. The application itself
// is started by init(), which also starts it again after a case that ended it.
void TestRealWindow::initTestCase()
{
    // The message is made by joining adjacent string literals, so GRABADOR_APP has to be defined
    // as a quoted literal.
    QVERIFY2(QFile::exists(GRABADOR_APP), "the application is not built: " GRABADOR_APP);
    QVERIFY2(m_session.start(), qPrintable(m_session.why()));
    QVERIFY2(m_app.plug(), qPrintable(m_app.why()));
}

// The application is stopped first, while the display it draws on and the programmer it talks to
// are still there.
void TestRealWindow::cleanupTestCase()
{
    m_app.stopApp();
    m_session.stop();
    m_app.emulator().stop();
}

// Runs before every data row, not just once per test function, so rows of one table cannot lean on
// what an earlier row wrote to the chip.
void TestRealWindow::init()
{
    // Some cases end with the programmer unplugged; the next one needs it back before the
    // application is started.
    if (!m_app.plugged())
        QVERIFY2(m_app.plug(), qPrintable(m_app.why()));
    // A new Faults object and not a changed copy: it drops the pacing that an earlier case may
    // have switched on.
    ProgrammerEmulator::Faults quick;
    quick.identificationDelay = 10ms;
    m_app.emulator().setFaults(quick);
    std::vector<std::uint8_t> chip;
    for (int bank = 0; bank < banks; ++bank) {
        // Bank n holds patternImage(n), so a case can work out or look up what any address must
        // give, whatever was written or erased before.
        const QByteArray image = patternImage(bank);
        chip.insert(chip.end(), image.begin(), image.end());
    }
    m_app.emulator().setChip(chip);
    // Not running on the first row, after a failed case, and after the cases that end the program
    // themselves.
    if (!m_app.appRunning())
        QVERIFY2(m_app.startApp(), qPrintable(m_app.why()));
    // Cleared last, so that nothing sent while plugging in or starting up gets into the exact
    // comparisons with wire().
    m_app.emulator().clearWireLog();
}

void TestRealWindow::cleanup()
{
    // A failed case can leave a dialog open or the program stuck: the next one starts afresh.
    if (QTest::currentTestFailed()) {
        // Printed before the stop, so the output ends with what the application was doing when the
        // case failed.
        m_app.showTraceEnd();
        m_app.stopApp();
    }
}

// ---- the cases ----

void TestRealWindow::operationButtonRunsItsOwnOperation_data()
{
    // Each row types an entry other than the one picked last: only then does the list's own
    // idea of its entry differ from its text.
    QTest::addColumn<QString>("button");
    // Kept as text because it is typed into the box. The rows use the banks 1 to 5, from 16384 to
    // 81920, each its own, so an operation that went to another row's address would show on the
    // wire.
    QTest::addColumn<QString>("address");
    // clang-format off
    QTest::newRow("-") << "BverifyROM" << "16384";
    QTest::newRow("SAVE_ROM") << "BsaveRom" << "32768";
    QTest::newRow("VERIFY_FILE") << "BverifyFILE" << "49152";
    QTest::newRow("WRITE_ROM") << "BwriteRom" << "65536";
    QTest::newRow("Clear EEPROM") << "Bborrar" << "81920";
    // clang-format on
}

// An address typed, then a click on an operation: that operation runs once, on that address.
void TestRealWindow::operationButtonRunsItsOwnOperation()
{
    QFETCH(QString, button);
    QFETCH(QString, address);
    const int base = address.toInt();
    const QByteArray bank = m_app.chipAt(base);
    const QByteArray image = patternImage(77);
    QVERIFY(writeFile(m_app.appFile("image.rom"), image));
    // A file.rom left by an earlier case could pass the comparison below without any save having
    // taken place.
    QFile::remove(m_app.appFile("file.rom"));
    if (button == "BwriteRom")
        m_app.emulator().fillBank(base, 0xFF); // flash is erased before it is written

    QVERIFY2(m_app.typeAddress(address), qPrintable(m_app.why()));
    // mark() notes a place in the trace. Taken before the click, it lets the waits below find the
    // lines of this operation even if they come at once, and keeps them from matching older ones.
    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click(button), qPrintable(m_app.why()));

    // The click only starts the operation. Each branch goes through the dialogs that its button
    // opens, in order, and then waits for the end before it compares the results.
    if (button == "BverifyROM") {
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
        QCOMPARE(m_app.wire(), readCommands(address));
        QCOMPARE(m_app.lastText("BveriRom"), QString::number(checksum(bank)));
    } else if (button == "BsaveRom") {
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
        QCOMPARE(m_app.wire(), readCommands(address));
        QCOMPARE(readFile(m_app.appFile("file.rom")), bank);
        QCOMPARE(m_app.dialogsSince(from).size(), 0);
    } else if (button == "BverifyFILE") {
        const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
        QVERIFY2(dialog, qPrintable(m_app.why()));
        // The bank's read commands are already out when the dialog opens. The same comparison
        // after the pick shows that choosing the file sends nothing more.
        QCOMPARE(m_app.wire(), readCommands(address));
        QVERIFY2(m_app.pickFile(*dialog, m_app.appFile("image.rom")), qPrintable(m_app.why()));
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
        QCOMPARE(m_app.lastText("BveriFichero"), QString::number(checksum(image)));
        QCOMPARE(m_app.lastText("BveriRom"), QString::number(checksum(bank)));
        QCOMPARE(m_app.wire(), readCommands(address));
    } else if (button == "BwriteRom") {
        const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
        QVERIFY2(dialog, qPrintable(m_app.why()));
        // While the file is being chosen only the address line has gone out; no block may leave
        // before the question is answered with Yes.
        QCOMPARE(m_app.wire(), "DI " + address.toLatin1() + "\n");
        QVERIFY2(m_app.pickFile(*dialog, m_app.appFile("image.rom")), qPrintable(m_app.why()));
        const auto question = m_app.waitForDialog("QMessageBox", "Question", from);
        QVERIFY2(question, qPrintable(m_app.why()));
        // The question names the file, its checksum and the address, and is compared whole: it is
        // the last thing a user sees before the bank is written.
        QCOMPARE(question->field(3), "¿WRITE ROM with" + m_app.appFile("image.rom") + " VERI=" +
                                         QString::number(checksum(image)) + " to " + address);
        QVERIFY2(m_app.answer(*question, "alt+y"), qPrintable(m_app.why()));
        QVERIFY2(m_app.waitForOperationEnd(from, writeLimit), qPrintable(m_app.why()));
        // The order on the wire is the address, all the blocks, then a read of the same bank. That
        // read-back is what BveriRom shows, so its checksum has to be the image's and not the old
        // bank's.
        QCOMPARE(m_app.wire(),
                 "DI " + address.toLatin1() + "\n" + blocksOf(image) + readCommands(address));
        QCOMPARE(m_app.chipAt(base), image);
        QCOMPARE(m_app.lastText("BveriL"), QString::number(checksum(image)));
        QCOMPARE(m_app.lastText("BveriRom"), QString::number(checksum(image)));
    } else {
        // This title ends in spaces, which tell it from the plain "Question" that WRITE_ROM shows.
        const auto question = m_app.waitForDialog("QMessageBox", "Question      ", from);
        QVERIFY2(question, qPrintable(m_app.why()));
        QCOMPARE(question->field(3), QString("¿CLEAR ROM "));
        QVERIFY2(m_app.answer(*question, "Escape"), qPrintable(m_app.why())); // No
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
        // After No, not even an address line goes out. The operation still has to end, which
        // unlocks the controls for the next case.
        QCOMPARE(m_app.wire(), QByteArray());
        QCOMPARE(m_app.chipAt(base), bank);
        QCOMPARE(m_app.dialogsSince(from).size(), 1);
    }
}

void TestRealWindow::onlyAPickOrMinusReads_data()
{
    // The first two rows type the beginning of list entries: "4" starts 49152, and "2" starts
    // 212992, 229376 and 245760. A box that completes its text would change them to one of those.
    QTest::addColumn<QString>("typed");
    // What happens after typing: nothing when empty, a key by its xdotool name, or one of the two
    // wheel cases. Both of these begin with "wheel", which the test relies on when it uses
    // startsWith.
    QTest::addColumn<QString>("then");
    // clang-format off
    QTest::newRow("4, no completion") << "4" << "";
    QTest::newRow("2, no completion") << "2" << "";
    QTest::newRow("Tab out of the list") << "98304" << "Tab";
    QTest::newRow("Enter in the list") << "114688" << "Return";
    QTest::newRow("wheel over the focused list") << "131072" << "wheel";
    QTest::newRow("wheel over the list, focus elsewhere") << "147456" << "wheel elsewhere";
    // clang-format on
}

// Typing, keys and the wheel leave the text as typed and read nothing; "-" then reads the
// text exactly as typed, once.
void TestRealWindow::onlyAPickOrMinusReads()
{
    QFETCH(QString, typed);
    QFETCH(QString, then);
    QVERIFY2(m_app.typeAddress(typed), qPrintable(m_app.why()));
    // Clicking "-" takes the focus off the list, but it also reads the bank. That read is waited
    // for and wiped from the log, so the comparison at the end counts only what comes later.
    if (then == "wheel elsewhere") {
        const qsizetype moved = m_app.mark();
        QVERIFY2(m_app.click("BverifyROM"), qPrintable(m_app.why())); // the focus leaves the list
        QVERIFY2(m_app.waitForOperationEnd(moved), qPrintable(m_app.why()));
        m_app.emulator().clearWireLog();
    }
    // Marked after the extra read above, whose "enabled" lines would otherwise look like an
    // operation started by the wheel.
    const qsizetype from = m_app.mark();
    if (then.startsWith("wheel"))
        QVERIFY2(m_app.clickAt(addressTextSpot(), wheelDown), qPrintable(m_app.why()));
    else if (!then.isEmpty())
        QVERIFY2(m_app.key(then), qPrintable(m_app.why()));

    // X events are handled in order, and an operation locks the controls as it starts: an
    // operation started above locks them before a marker typed into Bconsola shows.
    qsizetype before = from;
    // Rows without a key or wheel have done nothing that could start an operation, so they need no
    // marker and go straight to "-".
    if (!then.isEmpty()) {
        QVERIFY2(m_app.click("Bconsola") && m_app.key("ctrl+a") && m_app.type("marker"),
                 qPrintable(m_app.why()));
        const auto marker = m_app.waitForIndex(
            [](const TraceLine &line) {
                return line.kind == "text" && line.field(0) == "Bconsola" &&
                       line.field(1) == "marker";
            },
            from, stepLimit, "the marker typed into Bconsola");
        // If the marker never came, the whole rest of the trace is searched, and only then is the
        // marker itself checked. An operation that locked Bconsola is thus reported as such and
        // not as a missing marker.
        const QList<TraceLine> lines = m_app.trace();
        for (qsizetype i = from; i < marker.value_or(lines.size()); ++i)
            QVERIFY2(lines[i].kind != "enabled", "an operation started without a pick or \"-\"");
        QVERIFY2(marker, qPrintable(m_app.why()));
        // The wait for the end starts at the marker, so only the operation started by "-" can
        // satisfy it.
        before = *marker;
    }
    QVERIFY2(m_app.click("BverifyROM"), qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForOperationEnd(before), qPrintable(m_app.why()));
    // The log has not been cleared since the key or the wheel, so this also fails if one of them
    // caused a read of its own.
    QCOMPARE(m_app.wire(), readCommands(typed));
    QCOMPARE(m_app.lastText("Bdireccion"), typed);
    // The last text alone would miss a wheel step that moved to another entry and back; here no
    // change of the text at all is allowed.
    if (then.startsWith("wheel"))
        QCOMPARE(m_app.textsSince("Bdireccion", from), QStringList());
}

void TestRealWindow::pickingAnEntryReads_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("click on an entry") << true;
    QTest::newRow("arrow keys and Enter in the open list") << false;
}

// Opens the list with a click on its arrow and clicks on an entry of the open list, which is
// a window of its own, below the box.
bool TestRealWindow::clickEntry(int row, int clicks)
{
    // The windows visible before the click. The open list is recognised as the one that is not
    // among them.
    const QStringList before = m_app.xdo({"search", "--onlyvisible", "--class", "grabador"})
                                   .value_or(QString())
                                   .split(QChar('\n'), Qt::SkipEmptyParts);
    const QRect box = pixelRect("Bdireccion");
    // Six pixels in from the right edge lies on the arrow; a click further left would land in the
    // text and only place the cursor.
    if (!m_app.clickAt(QPoint(box.right() - 6, box.center().y())))
        return false;
    QString popup;
    // The result is not needed, since an empty popup says the same. The condition is tried again
    // until a new window appears or the limit passes.
    [[maybe_unused]] const bool opened = QTest::qWaitFor(
        [&] {
            const auto shown = m_app.xdo({"search", "--onlyvisible", "--class", "grabador"});
            for (const QString &w : shown.value_or(QString()).split(QChar('\n')))
                if (!w.trimmed().isEmpty() && !before.contains(w.trimmed()))
                    popup = w.trimmed();
            return !popup.isEmpty();
        },
        int(stepLimit.count()));
    if (popup.isEmpty()) {
        m_why = "the list did not open";
        return false;
    }
    const auto geometry = m_app.xdo({"getwindowgeometry", "--shell", popup});
    // With --shell, xdotool prints the geometry as NAME=value lines, and HEIGHT follows WIDTH.
    const QRegularExpression size("WIDTH=(\\d+)\\s+HEIGHT=(\\d+)");
    const auto found = size.match(geometry.value_or(QString()));
    if (!found.hasMatch()) {
        m_why = "no size for the open list: " + m_app.why();
        return false;
    }
    const int width = found.captured(1).toInt();
    // Assumes that the open list shows all its entries without scrolling. With 16 banks and a
    // height of 328 pixels a row is 20.5 high, and row 3 is clicked at 20.5 * 3.5, cut to 71.
    // Whole-number division would drift further off with each row.
    const double rowHeight = found.captured(2).toInt() / double(banks);
    // The position is relative to the list's window. Move and clicks go in one xdotool call, so
    // both clicks of a double-click land on the same spot in quick succession.
    if (!m_app.xdo({"mousemove", "--window", popup, QString::number(width / 2),
                    QString::number(int(rowHeight * (row + 0.5))), "click", "--repeat",
                    QString::number(clicks), "1"})) {
        m_why = m_app.why();
        return false;
    }
    return true;
}

void TestRealWindow::pickingAnEntryReads()
{
    QFETCH(bool, byMouse);
    const QString entry = "49152";
    // Row 3 is the fourth entry, 3 * 16384 = 49152; it has to agree with the entry above.
    constexpr int entryRow = 3;
    const qsizetype from = m_app.mark();
    if (byMouse) {
        QVERIFY2(clickEntry(entryRow), qPrintable(m_why));
    } else {
        QVERIFY2(m_app.clickAt(addressTextSpot()), qPrintable(m_app.why()));
        // Becomes "alt+Down Home Down Down Down Return": open the list, go to its first entry,
        // then three down. Home makes the count independent of the entry picked before.
        QVERIFY2(m_app.key("alt+Down Home" + QString(" Down").repeated(entryRow) + " Return"),
                 qPrintable(m_app.why()));
    }
    QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    // One pair of commands and no more: moving through the open list with the arrow keys must not
    // read the entries passed on the way.
    QCOMPARE(m_app.wire(), readCommands(entry));
    QCOMPARE(m_app.lastText("Bdireccion"), entry);
    QCOMPARE(m_app.lastText("BveriRom"), QString::number(checksum(m_app.chipAt(entry.toInt()))));
}

void TestRealWindow::doubleClickOnAnEntryReadsOnce_data()
{
    // The entries whose place in the open list lies over SAVE_ROM.
    QTest::addColumn<int>("row");
    QTest::newRow("81920") << 5;
    QTest::newRow("98304") << 6;
    QTest::newRow("114688") << 7;
}

// The list closes at the first click of a double-click and, with an unpaced programmer, the
// bank is read before the second comes: that one reaches no button under the list.
void TestRealWindow::doubleClickOnAnEntryReadsOnce()
{
    QFETCH(int, row);
    // The address follows from the row: row 6 is 6 * 16384 = 98304, the name of its data row.
    const QString entry = QString::number(row * bankSize);
    const QByteArray saved = patternImage(60);
    // Puts known contents into file.rom, so that a save started by the second click would be seen
    // as a change to it.
    QVERIFY(writeFile(m_app.appFile("file.rom"), saved));
    const qsizetype from = m_app.mark();
    QVERIFY2(clickEntry(row, 2), qPrintable(m_why));
    QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    QCOMPARE(m_app.lastText("Bdireccion"), entry);
    // The second click, had it reached a button, started its operation before this marker.
    QVERIFY2(m_app.click("Bconsola") && m_app.key("ctrl+a") && m_app.type("marker"),
             qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForTrace(
                 [](const TraceLine &line) {
                     return line.kind == "text" && line.field(0) == "Bconsola" &&
                            line.field(1) == "marker";
                 },
                 from, stepLimit, "the marker typed into Bconsola"),
             qPrintable(m_app.why()));
    // Three traces a stray second click could leave: another read on the wire, a changed file.rom,
    // or a dialog from one of the buttons that ask something.
    QCOMPARE(m_app.wire(), readCommands(entry));
    QCOMPARE(readFile(m_app.appFile("file.rom")), saved);
    QCOMPARE(m_app.dialogsSince(from).size(), 0);
}

void TestRealWindow::keyTwiceOnSaveRomSavesOnceToItsFile_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::newRow("Space") << "space";
    QTest::newRow("Enter") << "Return";
}

// The first press on the focused button saves; the second arrives while that save reads the
// bank, and goes nowhere.
void TestRealWindow::keyTwiceOnSaveRomSavesOnceToItsFile()
{
    QFETCH(QString, pressed);
    // A first save by mouse gives the button the focus that the key presses need, and shows that
    // file.rom is the name saved to.
    const qsizetype first = m_app.mark();
    QVERIFY2(m_app.click("BsaveRom"),
             qPrintable(m_app.why())); // the focus is on SAVE_ROM from here on
    QVERIFY2(m_app.waitForOperationEnd(first), qPrintable(m_app.why()));
    // No address is typed here; the case works on whichever one the box holds and takes the
    // expected bank from it.
    const QString address = m_app.lastText("Bdireccion");
    const QByteArray bank = m_app.chipAt(address.toInt());
    QCOMPARE(readFile(m_app.appFile("file.rom")), bank);
    // With the name free again, the save by key has to create file.rom itself.
    QVERIFY(QFile::remove(m_app.appFile("file.rom")));
    const QDir folder(m_app.appFolder());
    // The folder's files are compared before and after, so a second save is noticed even if it
    // goes to a file of another name.
    const QStringList filesBefore = folder.entryList(QDir::Files);
    // Changes a copy of the current settings, so the short identification delay from init() stays
    // in force. Pacing stretches the read enough for the second press to fall inside it.
    auto faults = m_app.emulator().faults();
    faults.paced = true; // a bank takes about 1.4 s
    m_app.emulator().setFaults(faults);

    m_app.emulator().clearWireLog();
    const qsizetype from = m_app.mark();
    // Both presses go in one call, with no wait for the trace between them; otherwise the second
    // could come after the read and rightly start a second save.
    QVERIFY2(m_app.key(pressed + " " + pressed), qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    // The file is given up to another second after the controls are unlocked before it counts as
    // missing.
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(m_app.appFile("file.rom")); }, 1000),
             "the bank was not saved to file.rom");
    QCOMPARE(readFile(m_app.appFile("file.rom")), bank);
    QStringList saved = folder.entryList(QDir::Files);
    saved.removeIf([&](const QString &name) { return filesBefore.contains(name); });
    QCOMPARE(saved, QStringList({"file.rom"}));
    QCOMPARE(m_app.textsSince("TextBox3", from), QStringList());
    QCOMPARE(m_app.wire(), readCommands(address));
}

void TestRealWindow::digitTypedDuringAWriteChangesNoBox()
{
    const QString address = m_app.lastText("Bdireccion");
    const int base = address.toInt();
    const QByteArray image = patternImage(91);
    const QString veri = QString::number(checksum(image));
    QVERIFY(writeFile(m_app.appFile("image.rom"), image));
    // Programming only clears bits, so the bank has to be at 0xFF for the image to come out
    // exactly.
    m_app.emulator().fillBank(base, 0xFF);
    auto faults = m_app.emulator().faults();
    faults.paced = true; // the write takes about 1.5 s
    m_app.emulator().setFaults(faults);

    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click("BwriteRom"), qPrintable(m_app.why()));
    const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_app.why()));
    QVERIFY2(m_app.pickFile(*dialog, m_app.appFile("image.rom")), qPrintable(m_app.why()));
    const auto question = m_app.waitForDialog("QMessageBox", "Question", from);
    QVERIFY2(question, qPrintable(m_app.why()));
    // Progress shown before the answer does not count: the wait below has to see the bar move
    // because of this write.
    const qsizetype answered = m_app.mark();
    QVERIFY2(m_app.answer(*question, "alt+y"), qPrintable(m_app.why()));
    // The digit must not be typed until blocks are going out. A value above 0 shows that, and a
    // text that is no number counts as 0.
    const auto writing = m_app.waitForTrace(
        [](const TraceLine &line) {
            return line.kind == "text" && line.field(0) == "ProgressBar1" &&
                   line.field(1).toInt() > 0;
        },
        answered, stepLimit, "the write under way");
    QVERIFY2(writing, qPrintable(m_app.why()));
    QVERIFY2(m_app.type("5"), qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForOperationEnd(from, writeLimit), qPrintable(m_app.why()));

    QCOMPARE(m_app.chipAt(base), image);
    // The full exchange, blocks and read-back, must look as if no key had been pressed: the digit
    // adds no command and breaks off nothing.
    QCOMPARE(m_app.wire(),
             "DI " + address.toLatin1() + "\n" + blocksOf(image) + readCommands(address));
    QCOMPARE(m_app.lastText("BveriL"), veri);
    QCOMPARE(m_app.lastText("BveriFichero"), veri);
    QCOMPARE(m_app.lastText("BveriRom"), veri);
    // Neither box may change even for a moment; comparing only the final texts would miss a digit
    // that was typed and then overwritten.
    QCOMPARE(m_app.textsSince("Bdireccion", from), QStringList());
    QCOMPARE(m_app.textsSince("TextBox3", from), QStringList());
}

// Bconsola2 is too narrow for the message. Drawn from its start, it begins with the same
// letters as the address text that stood there before it ("Direcci").
void TestRealWindow::longMessagesShowFromTheirStart()
{
    const QRect box = pixelRect("Bconsola2");
    // The frame and six letters of "Direcci" in the box's fixed-pitch face, at 8 px a letter.
    constexpr int commonStartWidth = 48;

    // First an ordinary read, to get a text beginning with "Direccion=" into Bconsola2 as the
    // picture to compare with.
    qsizetype from = m_app.mark();
    QVERIFY2(m_app.click("BverifyROM"), qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    QVERIFY(m_app.lastText("Bconsola2").startsWith("Direccion="));
    // Removes that read from the log, so the refusal below can be checked against an empty wire.
    m_app.emulator().clearWireLog();
    const QImage before = m_app.grab(box);
    QVERIFY(!before.isNull());

    QVERIFY2(m_app.typeAddress("999999"), qPrintable(m_app.why()));
    from = m_app.mark();
    QVERIFY2(m_app.click("BverifyROM"), qPrintable(m_app.why()));
    // The trace tells when the text was set, not when it was drawn, so the screen is polled
    // separately below.
    const auto refused = m_app.waitForTrace(
        [](const TraceLine &line) {
            return line.kind == "text" && line.field(0) == "Bconsola2" &&
                   line.field(1) == invalidAddressText;
        },
        from, stepLimit, invalidAddressText);
    QVERIFY2(refused, qPrintable(m_app.why()));
    QCOMPARE(m_app.wire(), QByteArray());
    // Grabbed again until the picture differs from the first one. Comparing at once could set the
    // old picture against itself and pass without the message on screen.
    QImage after;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     after = m_app.grab(box);
                     return !after.isNull() && after != before;
                 },
                 int(stepLimit.count())),
             "the message was never drawn");
    // Only the left end is compared. The two texts part at the eighth letter, "o" against "ó"; a
    // box scrolled to the end of its message would show other letters here.
    const QRect commonStart(0, 0, commonStartWidth, box.height());
    QVERIFY2(after.copy(commonStart) == before.copy(commonStart),
             "Bconsola2 does not show the start of its message");
}

void TestRealWindow::clearEepromAfterUnplug_data()
{
    QTest::addColumn<bool>("replugged");
    QTest::newRow("unplugged and plugged in again") << true;
    QTest::newRow("unplugged") << false;
}

void TestRealWindow::clearEepromAfterUnplug()
{
    QFETCH(bool, replugged);
    // Matches a text in any box and in upper or lower case, since the loss may be told in more
    // than one place.
    const auto lost = [](const TraceLine &line) {
        return line.kind == "text" && line.field(1).contains("desconectado", Qt::CaseInsensitive);
    };
    qsizetype from = m_app.mark();
    m_app.unplug();
    // Waits until the application has noticed the loss; replugging sooner could leave it with
    // nothing to recover from.
    QVERIFY2(m_app.waitForTrace(lost, from, stepLimit, "the unplug reported"),
             qPrintable(m_app.why()));
    if (replugged)
        QVERIFY2(m_app.plug(), qPrintable(m_app.why()));
    m_app.emulator().clearWireLog();

    from = m_app.mark();
    QVERIFY2(m_app.click("Bborrar"), qPrintable(m_app.why()));
    const auto question = m_app.waitForDialog("QMessageBox", "Question      ", from);
    QVERIFY2(question, qPrintable(m_app.why()));
    // A new mark, so the loss reported above cannot stand in for the report that must follow the
    // answer.
    const qsizetype answered = m_app.mark();
    QVERIFY2(m_app.answer(*question, "alt+y"), qPrintable(m_app.why()));
    const auto erased = [](const TraceLine &line) {
        return line.kind == "shown" && line.field(3) == "-> CHIP ERASE <-";
    };
    if (replugged) {
        const auto box = m_app.waitForTrace(erased, answered, stepLimit, "\"-> CHIP ERASE <-\"");
        QVERIFY2(box, qPrintable(m_app.why()));
        // Checked while the box is still open, since the command has to be out before success is
        // claimed. Only the end is compared, which leaves room for what the application sends to
        // get the programmer back.
        QVERIFY2(m_app.wire().endsWith("ERASECHIP\n"), "the erase was claimed before it was sent");
        QVERIFY2(m_app.answer(*box, "Return"), qPrintable(m_app.why()));
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
        QCOMPARE(m_app.chipAt(0), QByteArray(bankSize, '\xFF'));
    } else {
        // Waits for whichever comes first, the success box or the unlocked controls. Waiting for
        // the end alone would run into the time limit if the box were wrongly shown and held the
        // operation open.
        const auto ended = m_app.waitForTrace(
            [&](const TraceLine &line) {
                return erased(line) || (line.kind == "enabled" && line.field(0) == "BwriteRom" &&
                                        line.field(1) == "1");
            },
            answered, stepLimit, "the end of the erase");
        QVERIFY2(ended, qPrintable(m_app.why()));
        QVERIFY2(!erased(*ended), "an erase was claimed with the programmer unplugged");
        // The limit of 0 ms means that only lines already in the trace count: by the time the
        // erase ends, the loss must have been told.
        QVERIFY2(m_app.waitForTrace(lost, answered, 0ms, "the lost programmer reported"),
                 "the lost programmer was not reported when the erase was asked for");
        QCOMPARE(m_app.wire(), QByteArray());
    }
}

void TestRealWindow::writeRomUnpluggedDuringItsFileDialog()
{
    QVERIFY(writeFile(m_app.appFile("image.rom"), patternImage(5)));
    const QString address = "16384";
    QVERIFY2(m_app.typeAddress(address), qPrintable(m_app.why()));
    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click("BwriteRom"), qPrintable(m_app.why()));
    const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_app.why()));
    const auto lost = [](const TraceLine &line) {
        return line.kind == "text" && line.field(1).contains("desconectado", Qt::CaseInsensitive);
    };
    // The line goes while the dialog is open, after the address was sent and before any block
    // could be.
    m_app.unplug();
    QVERIFY2(m_app.waitForTrace(lost, from, stepLimit, "the unplug reported"),
             qPrintable(m_app.why()));

    // Marked after the first report of the loss, so the check further down needs another one,
    // caused by going on with the write.
    qsizetype answered = m_app.mark();
    QVERIFY2(m_app.pickFile(*dialog, m_app.appFile("image.rom")), qPrintable(m_app.why()));
    // The loss may be told before the question or after it: either way, Yes claims nothing.
    const auto next = m_app.waitForTrace(
        [](const TraceLine &line) {
            return (line.kind == "shown" && line.field(2) == "Question") ||
                   (line.kind == "enabled" && line.field(0) == "BwriteRom" && line.field(1) == "1");
        },
        answered, stepLimit, "the question or the end of the write");
    QVERIFY2(next, qPrintable(m_app.why()));
    if (next->kind == "shown") {
        // If the question does appear, the mark moves up to it, and the loss has to be reported
        // after the Yes.
        answered = m_app.mark();
        QVERIFY2(m_app.answer(*next, "alt+y"), qPrintable(m_app.why()));
        QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    }
    QVERIFY2(m_app.waitForTrace(lost, answered, 0ms, "the lost programmer reported"),
             "the lost programmer was not reported when the write was asked for");
    // Every text since the click is looked at, not just the last, as a claim of success might be
    // replaced by the message about the loss.
    for (const QString &text : m_app.textsSince("Bconsola2", from))
        QVERIFY2(!text.startsWith("Write 16384 bytes"), qPrintable(text));
    for (const QString &text : m_app.textsSince("ProgressBar1", from))
        QCOMPARE(text, QString("0"));
    // Just the address line from before the unplug: no block and no read-back.
    QCOMPARE(m_app.wire(), "DI " + address.toLatin1() + "\n");
}

// Picked in the file dialog, a pipe that no one writes to gets a message, and Exit still
// ends the program.
void TestRealWindow::namedPipeInTheFileDialog()
{
    const QString pipe = m_app.appFile("pipe.rom");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and here no
    // one does. An application that simply opened it would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click("BverifyFILE"), qPrintable(m_app.why()));
    const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_app.why()));
    const qsizetype picked = m_app.mark();
    QVERIFY2(m_app.pickFile(*dialog, pipe), qPrintable(m_app.why()));
    const auto message = m_app.waitForTrace(
        [&](const TraceLine &line) {
            // The path alone does not count as a message, as it may be shown merely because the
            // file was picked; the text has to say something besides.
            return line.kind == "text" && line.field(0) == "Bconsola2" &&
                   line.field(1).contains("pipe.rom") && line.field(1) != pipe;
        },
        picked, stepLimit, "a message about the pipe in Bconsola2");
    QVERIFY2(message, qPrintable(m_app.why()));
    // No checksum may appear for a file that could not be read.
    QCOMPARE(m_app.textsSince("BveriFichero", from), QStringList());

    QVERIFY2(m_app.click("Exit"), qPrintable(m_app.why()));
    QVERIFY2(m_app.appEndsWithin(closeLimit), qPrintable(m_app.why()));
}

void TestRealWindow::noFolderInTheFileDialogBlocks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("/proc, whose kmsg blocks a reader") << "/proc";
    QTest::newRow("/sys") << "/sys";
    QTest::newRow("/dev") << "/dev";
    // An empty name tells the test to make a folder of its own with a pipe in it.
    QTest::newRow("a folder with a named pipe") << "";
}

// The dialog browses into the folder typed in its name box and lists it; a file is then
// picked by its path, and Exit still ends the program.
void TestRealWindow::noFolderInTheFileDialogBlocks()
{
    QFETCH(QString, folder);
    if (folder.isEmpty()) {
        folder = m_app.appFile("with-pipe");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe.rom").constData(), 0600), 0);
        // An ordinary file next to the pipe, so the dialog has something regular to list in that
        // folder as well.
        QVERIFY(writeFile(folder + "/beside-the-pipe.rom", patternImage(3)));
    }
    const QByteArray image = patternImage(41);
    QVERIFY(writeFile(m_app.appFile("image.rom"), image));
    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click("BverifyFILE"), qPrintable(m_app.why()));
    const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
    QVERIFY2(dialog, qPrintable(m_app.why()));
    // The slash at the end makes this a folder: the dialog goes into it and stays open, and the
    // next lines type into the same name box.
    QVERIFY2(m_app.pickFile(*dialog, folder + "/"), qPrintable(m_app.why()));
    // Selects whatever the name box still holds, so the path typed next replaces it and is not
    // added to it.
    QVERIFY2(m_app.key("ctrl+a"), qPrintable(m_app.why()));
    QVERIFY2(m_app.type(m_app.appFile("image.rom")) && m_app.key("Return"),
             qPrintable(m_app.why()));
    QVERIFY2(m_app.waitForOperationEnd(from), qPrintable(m_app.why()));
    QCOMPARE(m_app.lastText("BveriFichero"), QString::number(checksum(image)));

    QVERIFY2(m_app.click("Exit"), qPrintable(m_app.why()));
    QVERIFY2(m_app.appEndsWithin(closeLimit), qPrintable(m_app.why()));
}

void TestRealWindow::closingEndsTheProgram_data()
{
    QTest::addColumn<bool>("byWindowManager");
    QTest::addColumn<bool>("duringRead");
    QTest::newRow("closed by the window manager (alt+F4)") << true << false;
    QTest::newRow("window destroyed (xdotool windowclose)") << false << false;
    QTest::newRow("closed by the window manager during a read") << true << true;
}

// With an address typed in the list, or while a bank comes in, the window closes: nothing
// more goes out, and the process ends within a second.
void TestRealWindow::closingEndsTheProgram()
{
    QFETCH(bool, byWindowManager);
    QFETCH(bool, duringRead);
    QVERIFY2(m_app.typeAddress("65536"), qPrintable(m_app.why()));
    // A typed address alone sends nothing, so whatever is on the wire later comes from the read or
    // from the closing.
    QCOMPARE(m_app.wire(), QByteArray());
    if (duringRead) {
        auto faults = m_app.emulator().faults();
        faults.paced = true; // a bank takes about 1.4 s
        m_app.emulator().setFaults(faults);
        const qsizetype from = m_app.mark();
        QVERIFY2(m_app.click("BverifyROM"), qPrintable(m_app.why()));
        // Waits until data is arriving, so the window closes in the middle of the read and the
        // read commands are already in the log copied below.
        const auto reading = m_app.waitForTrace(
            [](const TraceLine &line) {
                return line.kind == "text" && line.field(0) == "ProgressBar1" &&
                       line.field(1).toInt() > 0;
            },
            from, stepLimit, "the bank coming in");
        QVERIFY2(reading, qPrintable(m_app.why()));
    }
    const QByteArray sentBeforeClosing = m_app.wire();
    // Two different ways out: alt+F4 has the window manager ask the application to close, whereas
    // windowclose destroys the window without asking it.
    if (byWindowManager)
        QVERIFY2(m_app.xdo({"windowactivate", "--sync", m_app.window(), "key", "alt+F4"}),
                 qPrintable(m_app.why()));
    else
        QVERIFY2(m_app.xdo({"windowclose", m_app.window()}), qPrintable(m_app.why()));
    QVERIFY2(m_app.appEndsWithin(closeLimit), qPrintable(m_app.why()));
    // Everything the program sent has arrived once its end of the line has been hung up.
    QVERIFY(
        QTest::qWaitFor([&] { return !m_app.emulator().hostConnected(); }, int(stepLimit.count())));
    QCOMPARE(m_app.wire(), sentBeforeClosing);
}

void TestRealWindow::closingDuringADialogEndsTheProgram_data()
{
    QTest::addColumn<QString>("button");
    // Tells how far to go before closing: false stops at the file dialog, true goes on to the
    // confirmation. Clear EEPROM has no file dialog, so it only appears with true.
    QTest::addColumn<bool>("question");
    QTest::newRow("WRITE_ROM's file dialog") << "BwriteRom" << false;
    QTest::newRow("WRITE_ROM's confirmation") << "BwriteRom" << true;
    QTest::newRow("VERIFY_FILE's file dialog") << "BverifyFILE" << false;
    QTest::newRow("Clear EEPROM's confirmation") << "Bborrar" << true;
}

// The main window's close button, pressed while a dialog is open: the dialog goes, the
// program ends, and nothing more goes out.
void TestRealWindow::closingDuringADialogEndsTheProgram()
{
    QFETCH(QString, button);
    QFETCH(bool, question);
    const QString address = "32768";
    const QByteArray bank = m_app.chipAt(address.toInt());
    QVERIFY(writeFile(m_app.appFile("image.rom"), patternImage(8)));
    QVERIFY2(m_app.typeAddress(address), qPrintable(m_app.why()));
    const qsizetype from = m_app.mark();
    QVERIFY2(m_app.click(button), qPrintable(m_app.why()));
    if (button != "Bborrar") {
        const auto dialog = m_app.waitForDialog("QFileDialog", "Open", from);
        QVERIFY2(dialog, qPrintable(m_app.why()));
        if (question)
            QVERIFY2(m_app.pickFile(*dialog, m_app.appFile("image.rom")), qPrintable(m_app.why()));
        else // the dialog is larger than the window and hides its title bar
            QVERIFY2(m_app.xdo({"windowmove", "--sync", dialog->field(1), "0",
                                QString::number(screenSize.height() / 2)}),
                     qPrintable(m_app.why()));
    }
    if (question) {
        const QString title = button == "Bborrar" ? "Question      " : "Question";
        QVERIFY2(m_app.waitForDialog("QMessageBox", title, from), qPrintable(m_app.why()));
    }
    // WRITE_ROM and VERIFY_FILE have already sent commands by now, so the wire is compared with
    // this copy and not with an empty log.
    const QByteArray sentBeforeClosing = m_app.wire();
    QVERIFY2(m_app.clickCloseButton(), qPrintable(m_app.why()));
    QVERIFY2(m_app.appEndsWithin(closeLimit), qPrintable(m_app.why()));
    // The comparison waits for the hang-up, as bytes still under way when the process ends would
    // otherwise be missed.
    QVERIFY(
        QTest::qWaitFor([&] { return !m_app.emulator().hostConnected(); }, int(stepLimit.count())));
    QCOMPARE(m_app.wire(), sentBeforeClosing);
    // Closing must not count as Yes: the bank is neither written nor erased.
    QCOMPARE(m_app.chipAt(address.toInt()), bank);
}

// Written out instead of using a QTEST macro, because this program can also be started as a helper
// of the session.
int main(int argc, char **argv)
{
    // Has to come before anything else: when the arguments ask for the child mode, the process
    // does that job and returns its exit code without running a test. An empty result means an
    // ordinary run.
    if (const auto childExit = XSession::runChildMode(argc, argv))
        return *childExit;
    // No QGuiApplication is needed: the test opens no window of its own and handles the screen
    // only as QImage, so it starts without a display.
    QCoreApplication app(argc, argv);
    // Created after app, so that its members are destroyed while the application object still
    // exists.
    TestRealWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realwindow.moc"
