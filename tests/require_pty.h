#pragma once

#include <QTest>

inline constexpr auto noPtyMessage =
    "No pseudo-terminal: mount devpts on /dev/pts (mount -t devpts devpts /dev/pts) so the "
    "emulated programmer can run; these tests fail rather than pass unrun without one. (If a "
    "warning above says the port opened, the pty was there and the programmer did not answer.)";

// Fails the running test when no pseudo-terminal could be had, saying what to mount. A skip
// would count as a pass, and a machine without ptys would go green with the suite unrun.
#define REQUIRE_PTY(available) QVERIFY2((available), noPtyMessage)
