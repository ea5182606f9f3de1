#include "mainwindow.h"

#include "cached_frame_style.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr auto sansFace = "DejaVu Sans";      // stands in for MS Sans Serif
constexpr auto monoFace = "DejaVu Sans Mono"; // stands in for Courier New

constexpr QRgb blue = 0x0000C0;
constexpr QRgb red = 0xC00000;
constexpr QRgb darkRed = 0x400000;
constexpr QRgb darkGreen = 0x004000;
constexpr QRgb lightYellow = 0xFFFFC0;
constexpr QRgb white = 0xFFFFFF;

const QStringList bankAddresses = {
    "0",      "16384",  "32768",  "49152",  "65536",  "81920",  "98304",  "114688",
    "131072", "147456", "163840", "180224", "196608", "212992", "229376", "245760",
};

QFont face(const char *family, double points, bool bold)
{
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(family == monoFace ? QFont::TypeWriter : QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont sans(double points, bool bold = false)
{
    return face(sansFace, points, bold);
}

QFont mono(double points, bool bold = false)
{
    return face(monoFace, points, bold);
}

// Only for the enabled look: a locked control keeps the style's greyed-out colours, so the
// operator can tell it takes no clicks.
void setColour(QWidget *widget, QPalette::ColorRole role, QRgb rgb)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, role, QColor::fromRgb(rgb));
    widget->setPalette(palette);
}

constexpr QRgb focusFrame = 0xFFD700; // bright on the dark faces and on the window's grey
constexpr QRgb faceFrame = 0x000000;
constexpr int lockedShade = 45;   // per cent of the face left in a locked button
constexpr int lockedLetters = 50; // and of its white lettering

// Flat faces in exactly their colour: the style's palette shading would lighten them into a
// gradient. A dark face needs light lettering to stay readable, and a focus frame that
// stands out from it; a locked button fades towards the window's grey.
void setButtonFace(QPushButton *button, QRgb rgb)
{
    setColour(button, QPalette::Button, rgb);
    setColour(button, QPalette::ButtonText, white);
    const QColor face = QColor::fromRgb(rgb);
    const QColor grey = button->palette().color(QPalette::Disabled, QPalette::Button);
    const auto blend = [](const QColor &a, const QColor &b, int percentOfA) {
        const auto mix = [percentOfA](int x, int y) {
            return (x * percentOfA + y * (100 - percentOfA)) / 100;
        };
        return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
    };
    const QColor locked = blend(face, grey, lockedShade);
    const QColor lockedText = blend(QColor::fromRgb(white), grey, lockedLetters);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2;"
                       " border: 2px solid %3; border-radius: 2px; outline: none; }"
                       "QPushButton:focus { border-color: %4; }"
                       "QPushButton:pressed { background-color: %5; }"
                       "QPushButton:disabled { background-color: %6;"
                       " color: %7; border-color: %6; }")
            .arg(face.name(), QColor::fromRgb(white).name(), QColor::fromRgb(faceFrame).name(),
                 QColor::fromRgb(focusFrame).name(), face.darker().name(), locked.name(),
                 lockedText.name()));
}

// The stand-in faces run wider than the ones the layout was drawn for. Where a caption would
// be clipped, narrow the letters rather than shrink them, so the point size stays as given.
void narrowToFit(QWidget *control, const QString &caption)
{
    QFont font = control->font();
    const int natural = QFontMetrics(font).horizontalAdvance(caption);
    const int available = control->width() - 2;
    if (natural <= available)
        return;
    int stretch = QFont::Unstretched * available / natural;
    for (; stretch > QFont::UltraCondensed; --stretch) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(caption) <= available)
            break;
    }
    control->setFont(font);
}

void endAtOnce()
{
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

} // namespace

MainWindow::MainWindow(Dialogs &dialogs, PortMap ports, QWidget *parent)
    : QWidget(parent), m_link(std::move(ports)), m_dialogs(dialogs, *this),
      m_operations(m_link, *this, m_dialogs), m_destroyWatch(*this, [this] { endWithUnload(); }),
      m_endProgram(endAtOnce)
{
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(pixels(clientWidthTwips), pixels(clientHeightTwips));
    buildControls();
    bindEvents();
    m_frameTimer.setSingleShot(true);
    // Not coarse: a coarse timer may fire a few milliseconds early, before the next block's
    // counter would show the texts, and the repaint then lands inside the wait for that
    // block's acknowledgement instead of riding on the block's own wake-up.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(frameInterval);
    connect(&m_frameTimer, &QTimer::timeout, this, &MainWindow::flushTexts);
    m_destroyWatch.learnCloseRequest();
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(&m_destroyWatch);
}

int MainWindow::pixels(int twips) const
{
    return qRound(twips * logicalDpiX() / double(twipsPerInch));
}

QRect MainWindow::twipsRect(int left, int top, int width, int height) const
{
    return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
}

void MainWindow::buildControls()
{
    const auto label = [this](QLabel *&control, const char *name, QRect where, const QString &text,
                              const QFont &font) {
        control = new QLabel(text, this);
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(where);
        control->setFont(font);
        narrowToFit(control, text);
    };
    const auto button = [this](QPushButton *&control, const char *name, QRect where,
                               const QString &caption) {
        control = new QPushButton(caption, this);
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(where);
    };
    const auto textBox = [this](QLineEdit *&control, const char *name, QRect where,
                                const QString &text) {
        control = new QLineEdit(text, this);
        control->setToolTip(text);
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(where);
    };

    label(Label1, "Label1", twipsRect(480, 360, 4455, 375), "SST39SF020A  /  49F002",
          sans(18, true));
    setColour(Label1, QPalette::WindowText, blue);
    label(Label2, "Label2", twipsRect(5400, 240, 1935, 375), "16384 Bytes", sans(13.5, true));
    label(Label3, "Label3", twipsRect(3600, 960, 1335, 375), "V5 Morvik", sans(13.5));
    setColour(Label3, QPalette::WindowText, red);

    button(Bborrar, "Bborrar", twipsRect(5280, 840, 1935, 495), "Clear EEPROM");
    Bborrar->setFont(sans(9.75, true));
    setButtonFace(Bborrar, red);

    textBox(Info, "Info", twipsRect(480, 1080, 2415, 285), "Grabador no encontrado");
    Info->setFont(sans(8.25, true));
    Info->setReadOnly(true);
    setColour(Info, QPalette::Text, darkGreen);

    label(Label4, "Label4", twipsRect(480, 1560, 1935, 375), "Dirección", sans(13.5, true));

    Bdireccion = new QComboBox(this);
    Bdireccion->setObjectName(QStringLiteral("Bdireccion"));
    Bdireccion->setGeometry(twipsRect(480, 2040, 1935, 360));
    Bdireccion->setEditable(true);
    Bdireccion->setInsertPolicy(QComboBox::NoInsert);
    Bdireccion->addItems(bankAddresses);
    Bdireccion->setEditText(QStringLiteral("0"));
    Bdireccion->setFont(sans(9.75, true));
    Bdireccion->setMaxVisibleItems(bankAddresses.size());
    setColour(Bdireccion, QPalette::Base, lightYellow);
    setColour(Bdireccion->lineEdit(), QPalette::Base, lightYellow);

    button(BverifyROM, "BverifyROM", twipsRect(2520, 1920, 375, 615), "-");
    textBox(BveriRom, "BveriRom", twipsRect(3000, 1920, 855, 615), QString());
    BveriRom->setFont(sans(13.5, true));
    setColour(BveriRom, QPalette::Text, red);
    BveriRom->setAlignment(Qt::AlignRight);
    textBox(ProgressBar1, "ProgressBar1", twipsRect(4560, 1920, 3375, 615), QString());
    ProgressBar1->setFont(sans(13.5));

    button(BwriteRom, "BwriteRom", twipsRect(480, 2760, 1815, 615), "WRITE_ROM");
    BwriteRom->setFont(sans(12, true));
    setButtonFace(BwriteRom, darkRed);
    textBox(BveriL, "BveriL", twipsRect(2640, 2760, 855, 615), QString());
    BveriL->setFont(sans(13.5, true));
    setColour(BveriL, QPalette::Text, red);
    BveriL->setAlignment(Qt::AlignRight);

    button(BsaveRom, "BsaveRom", twipsRect(480, 3600, 1815, 615), "SAVE_ROM");
    BsaveRom->setFont(sans(12, true));
    textBox(TextBox3, "TextBox3", twipsRect(2640, 3720, 2415, 375), "file.rom");
    TextBox3->setFont(mono(14.25, true));

    button(BverifyFILE, "BverifyFILE", twipsRect(480, 4440, 1815, 615), "VERIFY_FILE");
    BverifyFILE->setFont(sans(9.75, true));
    textBox(BveriFichero, "BveriFichero", twipsRect(2640, 4440, 855, 615), QString());
    BveriFichero->setFont(sans(13.5, true));
    setColour(BveriFichero, QPalette::Text, red);
    BveriFichero->setAlignment(Qt::AlignRight);

    textBox(Bconsola2, "Bconsola2", twipsRect(480, 5280, 5055, 375), "Text1");
    Bconsola2->setFont(mono(9.75));
    textBox(Bconsola, "Bconsola", twipsRect(480, 5880, 3375, 375), "Text2");
    button(Exit, "Exit", twipsRect(5640, 5880, 1335, 375), "Exit");

    // The counters repaint many times during a transfer. Made after them, the style goes after
    // them when the window does.
    auto *counterStyle = new CachedFrameStyle;
    counterStyle->setParent(this);
    for (QLineEdit *counter : {ProgressBar1, Bconsola})
        counter->setStyle(counterStyle);
}

void MainWindow::bindEvents()
{
    // Only picking an entry from the open list reads. The combo box also reports an
    // activation when the focus leaves it or Enter is pressed on text that matches an entry,
    // and when the arrow keys step through the entries; none of those read.
    // What is typed is sent as typed: no completion.
    Bdireccion->setCompleter(nullptr);
    Bdireccion->installEventFilter(this);
    Bdireccion->view()->installEventFilter(this);
    Bdireccion->view()->viewport()->installEventFilter(this);
    connect(Bdireccion, &QComboBox::activated, this, [this] {
        if (std::exchange(m_pickInPopup, false))
            m_operations.leerROM();
    });
    // Enter on a focused button presses it, as Space does.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->installEventFilter(this);
    connect(BverifyROM, &QPushButton::clicked, this, [this] { m_operations.leerROM(); });
    connect(BwriteRom, &QPushButton::clicked, &m_operations, &BankOperations::writeRom);
    connect(BsaveRom, &QPushButton::clicked, &m_operations, &BankOperations::saveRom);
    connect(BverifyFILE, &QPushButton::clicked, &m_operations, &BankOperations::verifyFile);
    connect(Bborrar, &QPushButton::clicked, &m_operations, &BankOperations::clearEeprom);
    connect(Exit, &QPushButton::clicked, this, [this] { m_endProgram(); });
    connect(&m_operations, &BankOperations::busyChanged, this, &MainWindow::lockOperations);
}

void MainWindow::lockOperations(bool locked)
{
    const std::initializer_list<QWidget *> operationControls = {Bdireccion, BverifyROM,  BwriteRom,
                                                                BsaveRom,   BverifyFILE, Bborrar};
    m_locked = locked;
    if (locked) {
        // Disabling the focused control would pass the focus on to the next box in the tab
        // order, with its text selected. The window itself holds it meanwhile, and keys
        // typed during the operation go nowhere.
        m_focusBeforeLock = focusWidget();
        QWidget *focus = m_focusBeforeLock;
        if (focus && std::any_of(operationControls.begin(), operationControls.end(),
                                 [focus](QWidget *control) {
                                     return control == focus || control->isAncestorOf(focus);
                                 }))
            setFocus(Qt::OtherFocusReason);
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        flushTexts();
    }
    for (QWidget *control : operationControls)
        control->setEnabled(!locked);
    if (!locked && m_focusBeforeLock && m_focusBeforeLock->isEnabled())
        m_focusBeforeLock->setFocus();
}

void MainWindow::Load()
{
    show();
    // The scan is the link's own operation: nothing else may start until it is over.
    lockOperations(true);
    m_link.startUp();
    lockOperations(false);
}

QLineEdit *MainWindow::box(Field field) const
{
    switch (field) {
    case Field::Info:
        return Info;
    case Field::Bconsola:
        return Bconsola;
    case Field::Bconsola2:
        return Bconsola2;
    case Field::ProgressBar1:
        return ProgressBar1;
    case Field::BveriRom:
        return BveriRom;
    case Field::BveriFichero:
        return BveriFichero;
    case Field::BveriL:
        return BveriL;
    case Field::TextBox3:
        return TextBox3;
    case Field::Bdireccion:
        return Bdireccion->lineEdit();
    }
    return nullptr;
}

QString MainWindow::text(Field field) const
{
    const auto pending = m_pendingTexts.find(field);
    return pending != m_pendingTexts.end() ? pending->second : box(field)->text();
}

void MainWindow::setCounter(Field field, const QString &text)
{
    // A transfer may update its counters far faster than a screen shows them, and each
    // repaint would hold up the next block; so while an operation runs, counters wait for
    // the next frame and only the newest one shows.
    if (m_locked) {
        m_pendingTexts[field] = text;
        // Once a frame has passed, the texts show now, while the program is awake for the
        // transfer anyway. The timer only shows the newest text when no other comes: it
        // runs a frame from the first text that waits, so with texts coming steadily the
        // next one is due first, and the timer costs no wake-up of its own.
        if (std::chrono::steady_clock::now() - m_lastFrame >= frameInterval)
            flushTexts();
        else if (!m_frameTimer.isActive())
            m_frameTimer.start();
        return;
    }
    setText(field, text);
}

void MainWindow::setText(Field field, const QString &text)
{
    // A message, above all an error, shows at once, and over any counter that waits.
    m_pendingTexts.erase(field);
    showNow(field, text);
}

void MainWindow::showNow(Field field, const QString &text)
{
    // Long messages are read from their start, and whole in the tooltip.
    if (field == Field::Bdireccion)
        Bdireccion->setEditText(text);
    else
        box(field)->setText(text);
    box(field)->setCursorPosition(0);
    box(field)->setToolTip(text);
}

void MainWindow::flushTexts()
{
    m_frameTimer.stop();
    m_lastFrame = std::chrono::steady_clock::now();
    for (const auto &[field, text] : std::exchange(m_pendingTexts, {}))
        showNow(field, text);
}

void MainWindow::printLine(const QString &line)
{
    m_printed.append(line);
    update();
}

void MainWindow::paintEvent(QPaintEvent *)
{
    if (m_printed.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    int baseline = metrics.ascent();
    for (const QString &line : std::as_const(m_printed)) {
        painter.drawText(0, baseline, line);
        baseline += metrics.lineSpacing();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    endWithUnload();
}

void MainWindow::endWithUnload()
{
    // The program ends right after the port is closed: returning would let an operation that
    // waits, or the focus leaving the boxes, send more to a port that is gone.
    m_link.Unload();
    cancelOpenDialogs();
    m_endProgram();
}

// A dialog open when the window closes is answered as if cancelled, so the operation that
// opened it sends nothing more.
void MainWindow::cancelOpenDialogs()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            dialog->reject();
}

bool MainWindow::changesText(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu: // its Paste
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: // the middle button pastes the X selection
        return static_cast<const QMouseEvent *>(event)->button() == Qt::MiddleButton;
    default:
        return false;
    }
}

bool MainWindow::isPickInPopup(QObject *watched, QEvent *event) const
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        return watched == Bdireccion->view()->viewport() &&
               static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        return watched == Bdireccion->view() && (key == Qt::Key_Return || key == Qt::Key_Enter);
    }
    default:
        return false;
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_locked && changesText(event)) {
        // Dialogs an operation opens are windows of their own and keep their input.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == this)
            return true;
    }
    if (watched == Bdireccion && type == QEvent::Wheel)
        return true; // a wheel notch neither changes the entry nor reads it
    if (watched == Bdireccion && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress)) {
        // Up and Down in the closed list step to the neighbouring entry without reading, and
        // the list opens at the highlighted entry; from a typed entry, both start at that one.
        const int key = type == QEvent::KeyPress ? static_cast<QKeyEvent *>(event)->key() : 0;
        const int typed = Bdireccion->findText(Bdireccion->currentText());
        if (typed >= 0 && (type == QEvent::MouseButtonPress || key == Qt::Key_Up ||
                           key == Qt::Key_Down || key == Qt::Key_F4))
            Bdireccion->setCurrentIndex(typed);
    }
    if (isPickInPopup(watched, event)) {
        // The list handles the gesture right after this filter and reports the pick as an
        // activation; a gesture that picks nothing must not leave the mark behind.
        m_pickInPopup = true;
        if (type == QEvent::MouseButtonRelease)
            m_secondClickGuard.arm(*static_cast<QMouseEvent *>(event));
        QMetaObject::invokeMethod(
            this, [this] { m_pickInPopup = false; }, Qt::QueuedConnection);
    }
    if (type == QEvent::KeyPress && qobject_cast<QPushButton *>(watched)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            static_cast<QPushButton *>(watched)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::DialogsAfterFlush::askYesNo(const QString &text, const QString &title)
{
    m_window.flushTexts();
    return m_dialogs.askYesNo(text, title);
}

void MainWindow::DialogsAfterFlush::showOk(const QString &text, const QString &title)
{
    m_window.flushTexts();
    m_dialogs.showOk(text, title);
}

QString MainWindow::DialogsAfterFlush::ShowOpen()
{
    m_window.flushTexts();
    return m_dialogs.ShowOpen();
}
