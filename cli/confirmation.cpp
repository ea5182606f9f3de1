#include "confirmation.h"

#include "json_output.h"
#include "output_streams.h"
#include "stop_signals.h"

#include <chrono>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

bool canAsk()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool askToConfirm(const QString &question)
{
    out().flush();
    err() << question << QStringLiteral(" [y/N] ") << Qt::flush;
    // A stop signal that comes just before the read would not interrupt it: the read starts
    // only once something waits, and the flag is looked at in between.
    constexpr std::chrono::milliseconds stopPoll{100};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (stopSignal() == 0 && ::poll(&input, 1, static_cast<int>(stopPoll.count())) == 0) {
    }
    char answer[64] = {};
    if (stopSignal() != 0) {
        err() << Qt::endl;
        return false;
    }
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
    failure(QLatin1String(errorKind::refused),
            QStringLiteral("%1 and there is no terminal to ask on: give --yes to go ahead")
                .arg(consequence));
    return false;
}
