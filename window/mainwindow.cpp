#include "mainwindow.h"

#include "espera.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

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

// A dark button face needs light lettering to stay readable.
void setButtonFace(QPushButton *button, QRgb rgb)
{
    setColour(button, QPalette::Button, rgb);
    setColour(button, QPalette::ButtonText, white);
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
    : QWidget(parent), m_link(*this, std::move(ports)), m_operations(m_link, dialogs),
      m_endProgram(endAtOnce)
{
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(pixels(clientWidthTwips), pixels(clientHeightTwips));
    buildControls();
    bindEvents();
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
}

void MainWindow::bindEvents()
{
    // Only picking an entry reads; Enter in the list's text must neither read nor insert.
    Bdireccion->lineEdit()->installEventFilter(this);
    connect(Bdireccion, &QComboBox::activated, this, [this] { m_operations.leerROM(); });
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
    // Disabling the control that has the focus would pass it on to some box; give it back.
    if (locked)
        m_focusBeforeLock = focusWidget();
    for (QWidget *control : {static_cast<QWidget *>(Bdireccion), static_cast<QWidget *>(BverifyROM),
                             static_cast<QWidget *>(BwriteRom), static_cast<QWidget *>(BsaveRom),
                             static_cast<QWidget *>(BverifyFILE), static_cast<QWidget *>(Bborrar)})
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
    return box(field)->text();
}

void MainWindow::setText(Field field, const QString &text)
{
    if (field == Field::Bdireccion)
        Bdireccion->setEditText(text);
    else
        box(field)->setText(text);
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
    m_link.Unload();
    event->accept();
    // Inside a wait, returning would only carry on with the operation that was waiting.
    if (esperaDepth() > 0)
        m_endProgram();
    else
        QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Bdireccion->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
