#include "confirmation.h"

#include "console.h"

#include <cstdio>

#include <unistd.h>

bool canAsk()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool askToConfirm(const QString &question)
{
    out().flush();
    err() << question << QStringLiteral(" [y/N] ") << Qt::flush;
    char answer[64] = {};
    // End of input (Ctrl-D) or a stop signal: no answer came, and the prompt's line was never
    // ended by one; what is said next starts on a line of its own.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        err() << Qt::endl;
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

bool canConfirm(bool confirmedAlready, const QString &consequence)
{
    if (confirmedAlready || canAsk())
        return true;
    message(QStringLiteral("%1 and there is no terminal to ask on: give --yes to go ahead")
                .arg(consequence));
    return false;
}
