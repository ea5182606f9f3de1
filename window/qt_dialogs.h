#pragma once

#include "dialogs.h"

class QWidget;

// Modal message boxes and the open-file dialog, shown over the main window.
class QtDialogs : public Dialogs
{
public:
    void setParent(QWidget *parent) { m_parent = parent; }

    bool askYesNo(const QString &text, const QString &title) override;
    void showOk(const QString &text, const QString &title) override;
    QString ShowOpen() override;

private:
    QWidget *m_parent = nullptr;
};
