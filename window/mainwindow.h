#pragma once

#include "bank_operations.h"
#include "dialogs.h"
#include "grabador.h"
#include "operator_fields.h"
#include "second_click_guard.h"
#include "x_close_watch.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The one window: buttons that start the operations, the bank address list, and the boxes in
// which the link and the operations report. It holds no device logic of its own.
class MainWindow : public QWidget, public OperatorFields
{
    Q_OBJECT

public:
    static constexpr int twipsPerInch = 1440;
    static constexpr int clientWidthTwips = 8115;
    static constexpr int clientHeightTwips = 6930;
    // While an operation runs, counters repaint at most 20 times a second. A repaint of one
    // box costs the program more than half a millisecond of CPU with an X server: at the
    // display's 60 Hz the counters alone would use as much CPU as the transfer itself.
    static constexpr std::chrono::milliseconds frameInterval{50};

    MainWindow(Dialogs &dialogs, PortMap ports, QWidget *parent = nullptr);

    // Shows the window, then searches for the programmer.
    void Load();

    QString text(Field field) const override;
    void setText(Field field, const QString &text) override;
    void setCounter(Field field, const QString &text) override;
    void printLine(const QString &line) override;

    const QStringList &printedLines() const { return m_printed; }
    Grabador &link() { return m_link; }
    BankOperations &operations() { return m_operations; }

    // What Exit and closing during a wait do to end the process; tests replace it.
    void setProgramEnd(std::function<void()> endProgram) { m_endProgram = std::move(endProgram); }

    // Puts every text that waits for the next frame into its box now.
    void flushTexts();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows every text that waits for a frame before a modal dialog takes over the screen.
    class DialogsAfterFlush : public Dialogs
    {
    public:
        DialogsAfterFlush(Dialogs &dialogs, MainWindow &window)
            : m_dialogs(dialogs), m_window(window)
        {
        }
        bool askYesNo(const QString &text, const QString &title) override;
        void showOk(const QString &text, const QString &title) override;
        QString ShowOpen() override;

    private:
        Dialogs &m_dialogs;
        MainWindow &m_window;
    };

    void buildControls();
    void bindEvents();
    void lockOperations(bool locked);
    void endWithUnload();
    void cancelOpenDialogs();
    void showNow(Field field, const QString &text);
    bool isPickInPopup(QObject *watched, QEvent *event) const;
    // Input that could change a box's text: keys, pastes and drops.
    static bool changesText(const QEvent *event);
    int pixels(int twips) const;
    QRect twipsRect(int left, int top, int width, int height) const;
    QLineEdit *box(Field field) const;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *Bborrar = nullptr;
    QLineEdit *Info = nullptr;
    QComboBox *Bdireccion = nullptr;
    QPushButton *BverifyROM = nullptr;
    QLineEdit *BveriRom = nullptr;
    QLineEdit *ProgressBar1 = nullptr;
    QPushButton *BwriteRom = nullptr;
    QLineEdit *BveriL = nullptr;
    QPushButton *BsaveRom = nullptr;
    QLineEdit *TextBox3 = nullptr;
    QPushButton *BverifyFILE = nullptr;
    QLineEdit *BveriFichero = nullptr;
    QLineEdit *Bconsola2 = nullptr;
    QLineEdit *Bconsola = nullptr;
    QPushButton *Exit = nullptr;

    Grabador m_link;
    DialogsAfterFlush m_dialogs;
    BankOperations m_operations;
    XCloseWatch m_destroyWatch;
    SecondClickGuard m_secondClickGuard;
    QStringList m_printed;
    std::function<void()> m_endProgram;
    QPointer<QWidget> m_focusBeforeLock;
    bool m_locked = false;
    bool m_pickInPopup = false;
    std::map<Field, QString> m_pendingTexts;
    QTimer m_frameTimer;
    std::chrono::steady_clock::time_point m_lastFrame; // when waiting texts last went up
};
