#pragma once

#include <QString>

// The boxes through which the window talks to the operator.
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

// What the window's procedures need from it: box texts and printed lines. The main window
// implements it with widgets, the tests in memory.
class OperatorFields
{
public:
    virtual ~OperatorFields() = default;

    virtual QString text(Field field) const = 0;
    // A message: it shows at once.
    virtual void setText(Field field, const QString &text) = 0;
    // A counter of a transfer in progress: only the newest one has to show, and a front end
    // may hold it back for its next frame. Shown as a message where nothing is held back.
    virtual void setCounter(Field field, const QString &text) { setText(field, text); }
    // Draws a line on the window's background, each one below the previous.
    virtual void printLine(const QString &line) = 0;
};

// A printed number keeps a column for its sign and a space after it.
inline QString printedNumber(qint64 number)
{
    return (number < 0 ? QString() : QStringLiteral(" ")) + QString::number(number) +
           QStringLiteral(" ");
}
