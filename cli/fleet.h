#pragma once

#include "invocation.h"
#include "stop_signals.h"

// A command on several programmers at once (several --port, --all), or in rounds (--repeat,
// --log): this program runs itself once per programmer, each child on its own port with its
// own link, and tells the parent what it prints, its progress and its result as JSON lines.
// One programmer's time-out, unplug or crash stays in its own process. The parent puts each
// child's lines out after its port, draws one progress line per programmer on a terminal,
// prints the summary and writes the log. Returns the exit code: 0 when every programmer
// succeeded in every round, otherwise the highest code among them. A stop signal is passed on
// to every child, and the run ends once they all have.
int runOnSeveral(const Invocation &invocation, const StopSignals &stopSignals);
