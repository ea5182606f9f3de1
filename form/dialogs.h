#pragma once

#include <QString>

// Modal questions. The window shows real dialogs; tests answer from a script.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // True when the operator chose Yes.
    virtual bool askYesNo(const QString &text, const QString &title) = 0;
    virtual void showOk(const QString &text, const QString &title) = 0;
    // The chosen path, or an empty text when the operator cancelled.
    virtual QString ShowOpen() = 0;
};
