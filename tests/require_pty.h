#pragma once

#include <QTest>

inline constexpr auto noPtyMessage =
    "No pseudo-terminal: mount devpts on /dev/pts (mount -t devpts devpts /dev/pts) so the "
    "emulated programmer can run";

// Ends the running test when no pseudo-terminal could be had, saying what to install.
#define REQUIRE_PTY(available)                                                                     \
    do {                                                                                           \
        if (!(available))                                                                          \
            QSKIP(noPtyMessage);                                                                   \
    } while (false)
