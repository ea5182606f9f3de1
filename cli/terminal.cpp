#include "terminal.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

bool isTerminal(int fd)
{
    return fd >= 0 && ::isatty(fd) == 1;
}

bool coloursOn(int fd, bool quiet)
{
    if (quiet || !isTerminal(fd))
        return false;
    // The common convention: any NO_COLOR that is not empty turns colours off.
    if (!qEnvironmentVariableIsEmpty("NO_COLOR"))
        return false;
    const QByteArray term = qgetenv("TERM");
    return !term.isEmpty() && term != "dumb";
}
