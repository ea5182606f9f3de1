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
    if (std::fgets(answer, sizeof answer, stdin) == nullptr)
        return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}
