#pragma once

#include <QString>

// The boxes through which the link and the operations talk to the operator.
enum class Field
{
    Info,
    Bconsola,
    Bconsola2,
    ProgressBar1,
    BveriRom,
    BveriFichero,
    BveriL,
    TextBox3,
    Bdireccion,
};

// What the device layer needs from the window: box texts and printed lines.
// The main window implements it with widgets; tests and tools use MemoryFields.
class OperatorFields
{
public:
    virtual ~OperatorFields() = default;

    virtual QString text(Field field) const = 0;
    virtual void setText(Field field, const QString &text) = 0;
    // Draws a line on the window's background, each one below the previous.
    virtual void printLine(const QString &line) = 0;
};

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

// A printed number keeps a column for its sign and a space after it.
inline QString printedNumber(qint64 number)
{
    return (number < 0 ? QString() : QStringLiteral(" ")) + QString::number(number) +
           QStringLiteral(" ");
}
