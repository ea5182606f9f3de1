/*
 * Two sources feed one writer here: the text boxes' change signals and an event filter on the
 * whole application. Both hand their fields to record, which escapes and joins them into a single
 * line. The filter only watches, since every path through it returns false and the event goes on
 * to its receiver.
 */
#include "operator_trace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

QString escaped(QString text)
{
    // Backslashes go first: done last, the one just added for a tab would be doubled, and the tab
    // would read back as a backslash followed by a t.
    return text.replace(QChar('\\'), QStringLiteral("\\\\"))
        .replace(QChar('\t'), QStringLiteral("\\t"))
        .replace(QChar('\n'), QStringLiteral("\\n"));
}

// The combo box's own line edit has no name of its own: it stands for the list.
QString controlName(const QWidget *control)
{
    if (control->objectName().isEmpty() && control->parentWidget())
        return control->parentWidget()->objectName();
    return control->objectName();
}

} // namespace

void OperatorTrace::attachIfRequested(QWidget *window)
{
    if (!qEnvironmentVariableIsSet(pathVariable))
        return;
    // The window becomes the parent and deletes the recorder with itself.
    new OperatorTrace(qEnvironmentVariable(pathVariable), window);
}

OperatorTrace::OperatorTrace(const QString &path, QWidget *window) : QObject(window), m_file(path)
{
    // Unbuffered, so lines already written survive when the program ends through _Exit, which runs
    // no destructors.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        qWarning("%s: cannot write %s", pathVariable, qPrintable(path));
    // Finds only boxes that exist by now, so the window must have built its controls first.
    const auto boxes = window->findChildren<QLineEdit *>();
    for (QLineEdit *box : boxes) {
        record({QStringLiteral("text"), controlName(box), box->text()});
        connect(box, &QLineEdit::textChanged, this, [this, box](const QString &text) {
            record({QStringLiteral("text"), controlName(box), text});
        });
    }
    qApp->installEventFilter(this);
}

bool OperatorTrace::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: look at the two kinds that matter first.
    if (event->type() != QEvent::EnabledChange && event->type() != QEvent::Show)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    if (event->type() == QEvent::EnabledChange) {
        const bool control =
            qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget);
        // Buttons inside dialogs belong to another window and are left out.
        if (control && widget->window() == parent())
            record({QStringLiteral("enabled"), controlName(widget),
                    widget->isEnabled() ? QStringLiteral("1") : QStringLiteral("0")});
    } else if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        record({QStringLiteral("shown"), QStringLiteral("QMessageBox"),
                QString::number(box->winId()), box->windowTitle(), box->text()});
    } else if (qobject_cast<QFileDialog *>(widget)) {
        record({QStringLiteral("shown"), QStringLiteral("QFileDialog"),
                QString::number(widget->winId()), widget->windowTitle(), QString()});
    }
    return false;
}

void OperatorTrace::record(const QStringList &fields)
{
    QStringList line;
    for (const QString &field : fields)
        line.append(escaped(field));
    // Fields are escaped before joining, so a raw tab is always a separator.
    m_file.write((line.join(QChar('\t')) + QChar('\n')).toUtf8());
}
