/*
 * Tells the user, before a search, how entries of an overriding port map will be treated. One pass
 * gathers repeats within the searched ports, a second the entries beyond them, and each repeated
 * device or overrun gets a single message.
 */
#include "port_map_notes.h"

#include "grabador.h"
#include "output_streams.h"

#include <QMap>

void notePortMap(const PortMap &ports)
{
    if (!qEnvironmentVariableIsSet(PortMap::overrideVariable))
        return;
    const QString variable = QString::fromLatin1(PortMap::overrideVariable);
    const auto com = [](int port) { return QStringLiteral("COM%1").arg(port); };
    QMap<int, QStringList> repeats; // the first number, and every later one of its device
    // If COM2 and COM5 lead to one device, COM5 is filed under 2 and COM2, its own first, is not.
    for (int port = Grabador::firstPort; port <= Grabador::lastPort; ++port)
        if (const int first = ports.firstPortOf(port); first != port)
            repeats[first].append(com(port));
    for (auto it = repeats.cbegin(); it != repeats.cend(); ++it)
        message(QStringLiteral("%1 names %2 (%3) again as %4: it is searched once, as %3")
                    .arg(variable, ports.devicePath(it.key()), com(it.key()),
                         it.value().join(QStringLiteral(", "))));
    QStringList beyond;
    // Entries count from 1, so size() is itself the last number; empty ones are skipped.
    for (int port = Grabador::lastPort + 1; port <= ports.devicePaths().size(); ++port)
        if (!ports.devicePath(port).isEmpty())
            beyond.append(QStringLiteral("%1 (entry %2)").arg(ports.devicePath(port)).arg(port));
    // The paths go in with the last arg call, so a % in one is not taken for a place marker.
    if (!beyond.isEmpty())
        message(QStringLiteral("%1 lists %2 past %3, and the search stops at %3: %4 left out; "
                               "name a port with --port, or take every one with --all")
                    .arg(variable)
                    .arg(beyond.size() == 1 ? QStringLiteral("an entry")
                                            : QStringLiteral("%1 entries").arg(beyond.size()))
                    .arg(com(Grabador::lastPort), beyond.join(QStringLiteral(", "))));
}
