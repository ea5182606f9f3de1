#pragma once

#include "port_map.h"

// What a search over COM1 to COM7 makes of the port map GRABADOR_PORTS gives, said before it
// starts: entries that lead to a device an earlier one already names (listened to once, under
// the first number), and entries past the last port, which the search leaves out. Nothing
// when the map is the system's own.
void notePortMap(const PortMap &ports);
