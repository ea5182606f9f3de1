#pragma once

// Whether fd is a terminal a person watches: the progress line and colours are drawn only
// there.
bool isTerminal(int fd);

// Whether what goes to fd may be coloured: a terminal, no --quiet, NO_COLOR unset or empty,
// and a TERM that is set and not "dumb".
bool coloursOn(int fd, bool quiet);
