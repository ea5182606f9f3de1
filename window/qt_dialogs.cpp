#include "qt_dialogs.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace {

// Tells the entries apart by what the folder listing says, never by their contents: guessing
// a type from the first bytes opens the file, and /proc/kmsg, a named pipe or a device then
// blocks the program for good, or has a device act on being opened.
class ListingOnlyIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        if (!info.isFile())
            return QStringLiteral("Special file");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File")
                                : suffix.toUpper() + QStringLiteral(" File");
    }
};

// The window manager draws the title beside its own buttons, in a bold face of about the
// application's size. A short message makes a narrow box, whose title it then cuts to its
// first letters ("CH…"): the box is made wide enough for the whole title.
constexpr int titleBarButtonsWidth = 120; // the window's icon, iconify, maximize, close

void makeRoomForTitle(QMessageBox &box)
{
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int needed =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + titleBarButtonsWidth;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    makeRoomForTitle(box);
    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace

bool QtDialogs::askYesNo(const QString &text, const QString &title)
{
    return ask(m_parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::showOk(const QString &text, const QString &title)
{
    ask(m_parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QString QtDialogs::ShowOpen()
{
    // The toolkit's own dialog, whose listing is known never to look inside a file.
    ListingOnlyIconProvider icons;
    QFileDialog dialog(m_parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}
