#pragma once

#include <QTest>

// Ends the running test when no pseudo-terminal could be had, saying what to install.
#define REQUIRE_PTY(available)                                                                     \
    do {                                                                                           \
        if (!(available))                                                                          \
            QSKIP(noPtyMessage);                                                                   \
    } while (false)
inline constexpr auto noPtyMessage =
    "No pseudo-terminal available: mount devpts (/dev/pts) to run this test.";
