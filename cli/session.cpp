/*
 * Finds the programmer among the mapped serial ports, opens it through one link object and sets up
 * the chip operations on that link. open() is the way in: a single candidate device is opened
 * directly, while several go through find() first, followed by a short pause before the port is
 * opened again. chip(), images() and readRange() need a successful open(), since the objects
 * behind them are created at its end. The waits poll stopSignal(), so a signal can cut them short.
 * Failures are reported here, and callers of open() get only an exit code.
 */
#include "session.h"

#include "english_texts.h"
#include "espera.h"
#include "json_output.h"
#include "output_streams.h"
#include "port_map_notes.h"
#include "stop_signals.h"

#include <algorithm>

// A port given by the user becomes the only entry of the map, at the first port number, so the
// search runs from firstPort to firstPort. Otherwise the map comes from the environment and all
// ports up to lastPort count. The invocation is held by reference and must outlive the session.
Session::Session(const Invocation &invocation)
    : m_invocation(invocation),
      m_ports(invocation.port ? PortMap({*invocation.port}) : PortMap::fromEnvironment()),
      m_lastPort(invocation.port ? Grabador::firstPort : Grabador::lastPort),
      m_progress(invocation.quiet)
{
}

bool Session::find()
{
    if (!m_invocation.port)
        notePortMap(m_ports);
    m_found = findProgrammer(m_ports, Grabador::firstPort, m_lastPort, Grabador::CLAVE,
                             Grabador::identificationWait, [] { return stopSignal() != 0; });
    if (m_found.found()) {
        m_device = m_found.devicePath;
        return true;
    }
    // An interrupted search also ends with nothing found, so the signal is tested before any
    // message that blames a missing programmer.
    if (stopSignal() != 0) {
        failure(QStringLiteral("interrupted"),
                QStringLiteral("interrupted by %1 while searching for the programmer; nothing "
                               "was sent")
                    .arg(QString::fromLatin1(stopSignalName(stopSignal()))));
        return false;
    }
    // With one port named, its failure to open is the whole answer, and the general search
    // messages below would only hide it.
    if (m_invocation.port && !m_found.unopened.isEmpty()) {
        const FoundProgrammer::Unopened &first = m_found.unopened.first();
        failure(errorKind::notFound, portFailureText(first.devicePath, first.failure));
        return false;
    }
    QStringList listened;
    // Only devices that did open were listened to, so only they may be named as silent for the
    // whole wait. The others are listed afterwards, each with its own reason.
    for (const QString &path : candidates()) {
        const bool unopened = std::any_of(
            m_found.unopened.begin(), m_found.unopened.end(),
            [&](const FoundProgrammer::Unopened &entry) { return entry.devicePath == path; });
        if (!unopened)
            listened.append(path);
    }
    // Both lists empty means that no port had a device mapped to it, which is different from ports
    // that exist but would not open.
    if (listened.isEmpty() && m_found.unopened.isEmpty()) {
        failure(errorKind::notFound,
                QStringLiteral("no serial ports to search: plug the programmer in, or name its "
                               "device with --port or %1")
                    .arg(QString::fromLatin1(PortMap::overrideVariable)));
        return false;
    }
    if (listened.isEmpty())
        failure(errorKind::notFound,
                QStringLiteral("no programmer found: no port could be opened"));
    else
        failure(errorKind::notFound,
                QStringLiteral("no programmer found: none of %1 identified itself within %2 ms")
                    .arg(listened.join(QStringLiteral(", ")))
                    .arg(Grabador::identificationWait.count()));
    for (const FoundProgrammer::Unopened &unopened : m_found.unopened)
        message(QStringLiteral("  ") + portFailureText(unopened.devicePath, unopened.failure));
    for (const QString &path : listened)
        if (const QString elsewhere = openElsewhereText(path); !elsewhere.isEmpty())
            message(QStringLiteral("  ") + elsewhere);
    return false;
}

QStringList Session::candidates() const
{
    QStringList paths;
    // A device mapped to several ports is listed only under the one firstPortOf() gives, so two
    // port numbers for one device still count as a single candidate in open().
    for (qint16 port = Grabador::firstPort; port <= m_lastPort; ++port)
        if (!m_ports.devicePath(port).isEmpty() && m_ports.firstPortOf(port) == port)
            paths.append(m_ports.devicePath(port));
    return paths;
}

// Having no candidates also takes the search branch, because find() is where that message is
// worded. The order of the tests after the link's open matters: a port that never opened, an
// interruption and a lost link each get their own message before the general one about silence.
ExitCode Session::open()
{
    const QStringList paths = candidates();
    const bool onePort = paths.size() == 1;
    if (onePort) {
        // find() would have noted the port map, but this branch skips it.
        if (!m_invocation.port)
            notePortMap(m_ports);
        // Nothing to choose between: opened once, as the window does, so a programmer that
        // resets on an open resets only once.
        for (qint16 port = Grabador::firstPort; port <= m_lastPort; ++port)
            if (m_ports.devicePath(port) == paths.first())
                m_found.port = port;
        m_found.devicePath = paths.first();
    } else {
        if (!find())
            return ExitCode::NoProgrammer;
        EsperaMiliseg(static_cast<double>(hangUpTime.count()), [] { return stopSignal() != 0; });
    }

    // The link knows only the programmer's own device, by its path: it can never reach
    // another port.
    m_link = std::make_unique<Grabador>(PortMap());
    const ChipError state = m_link->open(m_found.devicePath, Grabador::identificationWait,
                                         [] { return stopSignal() != 0; });
    // The link counts the opens of its port: none, and the port never opened.
    if (m_link->linkSession() == 0) {
        failure(errorKind::notFound,
                portFailureText(m_found.devicePath,
                                portOpenFailure(m_found.devicePath, m_link->MSComm1.openError(),
                                                m_link->MSComm1.openErrorText())));
        return ExitCode::NoProgrammer;
    }
    // Nothing but the identification wait has happened by now, so the message can say that the
    // chip is unchanged.
    if (state == ChipError::Interrupted) {
        failure(QStringLiteral("interrupted"),
                QStringLiteral("interrupted by %1 before anything was sent: the chip is unchanged")
                    .arg(QString::fromLatin1(stopSignalName(stopSignal()))));
        return ExitCode::Interrupted;
    }
    if (state == ChipError::Unplugged) {
        failure(errorKind::linkLost,
                QStringLiteral("the link to %1 was lost before the programmer identified itself")
                    .arg(m_found.devicePath));
        return ExitCode::NoProgrammer;
    }
    if (state != ChipError::None) {
        // After a search the programmer has already answered once, so the second wording says
        // "again"; with a single device nothing is known to have answered.
        QString silent = onePort ? QStringLiteral("no programmer found: %1 did not identify "
                                                  "itself within %2 ms")
                                       .arg(m_found.devicePath)
                                       .arg(Grabador::identificationWait.count())
                                 : QStringLiteral("the programmer on %1 did not identify itself "
                                                  "again within %2 ms of its port opening")
                                       .arg(m_found.devicePath)
                                       .arg(Grabador::identificationWait.count());
        if (const QString elsewhere = openElsewhereText(m_found.devicePath); !elsewhere.isEmpty())
            silent += QStringLiteral(": ") + elsewhere;
        failure(errorKind::notFound, silent);
        return ExitCode::NoProgrammer;
    }

    // find() has set this already after a search; for a single device this is the first point
    // where a programmer is known to be there.
    m_device = m_found.devicePath;
    // Each object is built on the one before. The header declares them in the same order, so they
    // are destroyed in reverse and the link goes last.
    m_chip = std::make_unique<ChipOperations>(*m_link);
    m_chip->setStopRequest([] { return stopSignal() != 0; });
    m_images = std::make_unique<ChipImageOperations>(*m_chip);
    // Connected before any operation can start, so the first step and its first byte counts reach
    // the progress line. With m_images as the context, the lambda's use of this ends when m_images
    // is destroyed.
    QObject::connect(m_images.get(), &ChipImageOperations::stepStarted, m_images.get(),
                     [this](ChipResult::Step step) { showStep(step); });
    QObject::connect(m_images.get(), &ChipImageOperations::progress, &m_progress,
                     &ProgressLine::update);
    return ExitCode::Success;
}

ChipResult Session::readRange(const ChipRange &range)
{
    const ChipResult result = m_images->read(range);
    // Cleared before the failure is reported, so that its message doesn't start on top of the
    // progress line.
    m_progress.clear();
    reportFailure(result);
    return result;
}

void Session::showStep(ChipResult::Step step)
{
    m_progress.setStep(stepText(step));
}

// Works on device paths alone, without a Session or its port map, but with the same CLAVE and wait
// as find().
QList<ProgrammerAnswer> listenOnDevices(const QList<SerialDevice> &devices)
{
    QStringList paths;
    for (const SerialDevice &device : devices)
        paths.append(device.path);
    return listenForProgrammers(paths, Grabador::CLAVE, Grabador::identificationWait,
                                [] { return stopSignal() != 0; });
}
