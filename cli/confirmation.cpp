#include "confirmation.h"

#include "console.h"
#include "json_output.h"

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

bool canConfirm(bool confirmedAlready, const QString &consequence)
{
    if (confirmedAlready || canAsk())
        return true;
    failure(QLatin1String(errorKind::refused),
            QStringLiteral("%1 and there is no terminal to ask on: give --yes to go ahead")
                .arg(consequence));
    return false;
}
