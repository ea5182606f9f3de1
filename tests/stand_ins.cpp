/*
 * Yes/no and open dialogs take answers from separate queues, oldest first, while one shared list
 * records the calls in order, before any answer is looked up.
 */
#include "stand_ins.h"

bool ScriptedDialogs::askYesNo(const QString &text, const QString &title)
{
    m_shown.append({QStringLiteral("yesno"), text, title});
    if (m_yesNoAnswers.isEmpty()) {
        ++m_unscripted;
        return false;
    }
    return m_yesNoAnswers.takeFirst();
}

void ScriptedDialogs::showOk(const QString &text, const QString &title)
{
    m_shown.append({QStringLiteral("ok"), text, title});
}

QString ScriptedDialogs::ShowOpen()
{
    m_shown.append({QStringLiteral("open"), QString(), QString()});
    if (m_openAnswers.isEmpty()) {
        ++m_unscripted;
        return QString();
    }
    return m_openAnswers.takeFirst();
}

// Unused answers go too, so none can reach a later question.
void ScriptedDialogs::clear()
{
    m_yesNoAnswers.clear();
    m_openAnswers.clear();
    m_shown.clear();
    m_unscripted = 0;
}
