#include "qt_dialogs.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Tells the entries apart by what the folder listing says, never by their contents: guessing
// a type from the first bytes opens the file, and /proc/kmsg, a named pipe or a device then
// blocks the program for good, or has a device act on being opened.
class ListingOnlyIconProvider : public QFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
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

} // namespace

bool QtDialogs::askYesNo(const QString &text, const QString &title)
{
    return QMessageBox::question(m_parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtDialogs::showOk(const QString &text, const QString &title)
{
    QMessageBox::information(m_parent, title, text, QMessageBox::Ok);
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
