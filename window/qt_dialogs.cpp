#include "qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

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
    return QFileDialog::getOpenFileName(m_parent);
}
