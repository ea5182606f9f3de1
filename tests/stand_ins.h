#pragma once

#include "dialogs.h"
#include "operator_fields.h"

#include <QHash>
#include <QList>
#include <QStringList>

// Operator fields held in memory that remember every text they were given.
class MemoryFields : public OperatorFields
{
public:
    QString text(Field field) const override { return m_texts.value(field); }
    void setText(Field field, const QString &text) override
    {
        m_texts.insert(field, text);
        m_history[field].append(text);
    }
    void printLine(const QString &line) override { m_printed.append(line); }

    const QStringList &printedLines() const { return m_printed; }
    // Every text a field has been given, oldest first.
    QStringList history(Field field) const { return m_history.value(field); }
    void clearHistory() { m_history.clear(); }

private:
    QHash<Field, QString> m_texts;
    QHash<Field, QStringList> m_history;
    QStringList m_printed;
};

// Answers modal dialogs from a queue filled beforehand, and records every question.
// A question with no scripted answer gets No (or a cancelled dialog) and is counted,
// so a test can tell that something asked more than it expected.
class ScriptedDialogs : public Dialogs
{
public:
    struct Shown
    {
        QString kind; // "yesno", "ok" or "open"
        QString text;
        QString title;
    };

    void answerYesNo(bool yes) { m_yesNoAnswers.append(yes); }
    void answerOpen(const QString &path) { m_openAnswers.append(path); }

    bool askYesNo(const QString &text, const QString &title) override;
    void showOk(const QString &text, const QString &title) override;
    QString ShowOpen() override;

    const QList<Shown> &shown() const { return m_shown; }
    int unscripted() const { return m_unscripted; }
    void clear();

private:
    QList<bool> m_yesNoAnswers;
    QStringList m_openAnswers;
    QList<Shown> m_shown;
    int m_unscripted = 0;
};
