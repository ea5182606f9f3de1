#pragma once

#include "exit_code.h"
#include "invocation.h"

// One function per command, each in a file of its own.
ExitCode detectCommand(const Invocation &invocation);
ExitCode readCommand(const Invocation &invocation);
ExitCode verifyCommand(const Invocation &invocation);
ExitCode writeCommand(const Invocation &invocation);
ExitCode eraseCommand(const Invocation &invocation);
ExitCode blankCommand(const Invocation &invocation);
ExitCode doctorCommand(const Invocation &invocation);
