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

// What the device layer needs from a front end: box texts and printed lines.
// The main window implements it with widgets; a front end without boxes uses QuietFields.
class OperatorFields
{
public:
    virtual ~OperatorFields() = default;

    virtual QString text(Field field) const = 0;
    virtual void setText(Field field, const QString &text) = 0;
    // Draws a line on the window's background, each one below the previous.
    virtual void printLine(const QString &line) = 0;
};

// A printed number keeps a column for its sign and a space after it.
inline QString printedNumber(qint64 number)
{
    return (number < 0 ? QString() : QStringLiteral(" ")) + QString::number(number) +
           QStringLiteral(" ");
}

// Fields for a front end without boxes: every text is dropped and every box reads empty.
// Such a front end learns everything from the operations' results instead.
class QuietFields : public OperatorFields
{
public:
    QString text(Field) const override { return QString(); }
    void setText(Field, const QString &) override {}
    void printLine(const QString &) override {}
};
