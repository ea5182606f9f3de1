// doctor's checks: what stands between this user and the programmer, one finding each with
// its fix. They look and listen, and select bank 0 a few times to time the round trip; they
// write nothing to the chip and change nothing on the system.
#include "doctor_checks.h"

#include "english_texts.h"
#include "espera.h"
#include "port_inspection.h"
#include "serial_devices.h"
#include "session.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <vector>

namespace pi = portinspection;

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

// An odd number, so the sorted times have one middle element for the median: index 2 of 5.
constexpr int roundTrips = 5;
// What the programmer sends back: a block's acknowledgement, and the echo of bank 0's
// selection.
constexpr int blockAckBytes = 3;       // "x\r\n"
constexpr int echoOfBankZeroBytes = 6; // "DK 0\r\n"
// Beyond the line's own time, a block wait longer than this is an adapter holding bytes back
// (an FTDI latency timer left at its 16 ms, for example), not the host.
constexpr Milliseconds slowTurnaround{5.0};
// Serves both as the highest latency that counts as low and as the value the suggested fixes set.
constexpr int lowLatencyMs = 1;
// The order matters: checkClaimers takes the first name for ModemManager and gives the brltty
// advice for anything else.
const QStringList adapterClaimers{QStringLiteral("ModemManager"), QStringLiteral("brltty")};

// What the checks learn of one device, passed along from step to step. collectDevices sets path
// and port, checkAccess grants usable, checkDevice takes it back when another process holds the
// device, and checkAdapter fills usb, which recheckLatency later compares with a new reading.
struct CheckedDevice
{
    // Kept as it was given, not resolved: searchProgrammer compares it with --port, and examine
    // matches findings by it.
    QString path;
    qint16 port = 0; // COMn it stands for in the search; 0 for none
    bool usable = false;
    std::optional<pi::UsbSerialDetails> usb;
};

LineSettings programmerLine()
{
    return LineSettings::parse(QString::fromLatin1(protocol::lineSettings));
}

// The time bytes take on the programmer's line: a start bit, the data bits, any parity bit
// and the stop bits each.
Milliseconds lineTime(qsizetype bytes)
{
    // With 8 data bits, no parity and one stop bit a byte takes 1 + 8 + 0 + 1 = 10 bits, so 6
    // bytes at 9600 baud take 1000 × 60 / 9600 = 6.25 ms. Any stop setting other than OneStop
    // counts as two bits.
    const LineSettings line = programmerLine();
    const int bitsPerByte = 1 + line.dataBits + (line.parity == QSerialPort::NoParity ? 0 : 1) +
                            (line.stopBits == QSerialPort::OneStop ? 1 : 2);
    return Milliseconds(1000.0 * static_cast<double>(bytes) * bitsPerByte / line.baudRate);
}

// An acknowledged block: the command and its bytes out, the acknowledgement back.
qsizetype blockExchangeBytes()
{
    return protocol::writeBlockCommand().size() + protocol::blockSize + blockAckBytes;
}

QString millisecondsText(Milliseconds time)
{
    return QStringLiteral("%1 ms").arg(time.count(), 0, 'f', 2);
}

// One examination: each check appends to the findings, and examine() finally weighs them together.
// The order of the checks shows in the report, and some fixes rely on it by pointing to what
// stands "above". It keeps a reference to the invocation, which must outlive it.
class Doctor
{
public:
    explicit Doctor(const Invocation &invocation)
        : m_invocation(invocation), m_roots(pi::SystemRoots::fromEnvironment())
    {
    }

    // Meant for one call per object, since devices and findings pile up in the members and are not
    // cleared.
    DoctorReport examine();

private:
    // An empty device marks a finding about the system or the search as a whole; examine() leaves
    // the severity of such a finding as it is.
    void add(Severity severity, const QString &device, const QString &text, const QString &fix = {})
    {
        m_findings.push_back({severity, device, text, fix});
    }
    void collectDevices();
    bool checkIsSerialLine(const CheckedDevice &device);
    void checkDevice(CheckedDevice &device);
    void checkAccess(CheckedDevice &device, const pi::DeviceAccess &access);
    void checkAdapter(CheckedDevice &device);
    void checkClaimers();
    // The device a programmer identified itself on, among the usable ones; empty for none.
    QString searchProgrammer();
    void measure(const QString &device);
    void recheckLatency(const QString &device);

    const Invocation &m_invocation;
    const pi::SystemRoots m_roots;
    std::vector<CheckedDevice> m_devices;
    QList<Finding> m_findings;
    // Also Success when measure() was not reached, so on its own it does not say that a programmer
    // answered; examine() checks that one was found as well.
    ExitCode m_measurement = ExitCode::Success;
    std::optional<QString> m_device; // the programmer's, once opened
};

// Gathers the device named by --port first, then those of the port map, each once. Being first,
// the --port entry keeps its search number, and the same device met again in the map is skipped.
void Doctor::collectDevices()
{
    const PortMap ports = PortMap::fromEnvironment();
    QStringList seen;
    const auto addDevice = [&](const QString &path, qint16 port) {
        // Resolving links makes a /dev/serial/by-id name and the ttyUSB device it points to one
        // entry. The result is empty for a path that does not exist; the path itself then serves
        // as the key, so a missing device is still listed and gets its "no such device" finding.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString key = canonical.isEmpty() ? path : canonical;
        if (path.isEmpty() || seen.contains(key))
            return;
        seen.append(key);
        CheckedDevice device;
        device.path = path;
        device.port = port;
        m_devices.push_back(device);
    };
    if (m_invocation.port)
        addDevice(*m_invocation.port, Grabador::firstPort);
    for (int i = 0; i < ports.devicePaths().size(); ++i) {
        const qint16 port = static_cast<qint16>(i + 1);
        // Devices outside the search are entered with port 0: they are checked and reported but
        // not searched. That goes for the whole map when --port is given, and for entries past
        // lastPort otherwise.
        const bool searched = !m_invocation.port && port <= Grabador::lastPort;
        addDevice(ports.devicePath(port), searched ? port : 0);
    }
}

// Marks the device usable or adds one finding that says why not. The denials are told apart from
// the outside in: first whether the group has the rights at all, then whether the user is listed
// in the group but this login lacks it, and what remains is taken as not being a member.
void Doctor::checkAccess(CheckedDevice &device, const pi::DeviceAccess &access)
{
    if (!access.exists) {
        add(Severity::Problem, device.path, QStringLiteral("%1: no such device").arg(device.path),
            QStringLiteral("plug the programmer in, see which device it is with "
                           "`ls -l /dev/serial/by-id`, and name that one with --port or %1")
                .arg(QString::fromLatin1(PortMap::overrideVariable)));
        return;
    }
    if (access.readWrite) {
        device.usable = true;
        return;
    }
    // The mode is printed in octal, four digits wide: 432 becomes 0660. The four texts go in by
    // one arg() call, so percent signs in them are left alone.
    const QString denied =
        QStringLiteral("%1: permission denied for user %2 (owner %3, group %4, mode %5)")
            .arg(device.path, access.userName, access.owner, access.group)
            .arg(access.mode, 4, 8, QChar('0'));
    const auto joinGroup = [&](const QString &group) {
        return QStringLiteral("sudo usermod -aG %1 $USER, then log out and in again").arg(group);
    };
    if (!access.groupReadWrite) {
        // The group's access helps only a member of it; root's group is no group to join.
        const bool rootGroup = access.group == QLatin1String("root");
        // With root's group on the device, the chmod advice is dropped and dialout takes its place
        // as the group to join, matching the udev rule below.
        const QString group = rootGroup ? QStringLiteral("dialout") : access.group;
        QString fix = rootGroup ? QString()
                                : QStringLiteral("sudo chmod g+rw %1 (until it is plugged in "
                                                 "again), or ")
                                      .arg(device.path);
        fix += QStringLiteral("a udev rule with GROUP=\"dialout\", MODE=\"0660\" for the adapter");
        // Joining comes after opening up the group's rights, as either alone is not enough.
        // Someone whose login already has the group gets neither addition.
        if (rootGroup || (!access.inGroupNow && !access.inGroupListed))
            fix += QStringLiteral("; and join group %1: %2").arg(group, joinGroup(group));
        else if (!access.inGroupNow)
            fix += QStringLiteral("; then log out and in again (this login session is not yet "
                                  "in group %1)")
                       .arg(group);
        add(Severity::Problem, device.path,
            denied + QStringLiteral(": not even group %1 may read and write it").arg(access.group),
            fix);
    } else if (access.inGroupListed && !access.inGroupNow) {
        // A process takes its groups from the login, so a membership granted since then shows in
        // the group list but does not yet count here.
        add(Severity::Problem, device.path,
            denied + QStringLiteral(": you are in group %1, but this login session is not yet")
                         .arg(access.group),
            QStringLiteral("log out and in again (or start a shell with `newgrp %1`)")
                .arg(access.group));
    } else {
        add(Severity::Problem, device.path,
            denied + QStringLiteral(": %1 is not in group %2").arg(access.userName, access.group),
            joinGroup(access.group));
    }
}

void Doctor::checkAdapter(CheckedDevice &device)
{
    // Stored before the adapter's kind is looked at, and before any port is opened: recheckLatency
    // needs this earlier value to tell whether opening the port changed it. Adapters other than
    // FTDI get no finding.
    device.usb = pi::inspectUsbSerial(device.path, m_roots);
    if (!device.usb || !device.usb->isFtdi())
        return;
    const pi::UsbSerialDetails &usb = *device.usb;
    if (!usb.latencyMs) {
        add(Severity::Warning, device.path,
            QStringLiteral("%1: FTDI adapter, but its latency timer cannot be read from %2")
                .arg(device.path, usb.latencyTimerPath),
            QStringLiteral("check that the ftdi_sio driver is loaded (`lsmod | grep ftdi_sio`)"));
        return;
    }
    if (*usb.latencyMs <= lowLatencyMs) {
        add(Severity::Ok, device.path,
            QStringLiteral("%1: FTDI adapter, latency timer %2 ms")
                .arg(device.path)
                .arg(*usb.latencyMs));
        return;
    }
    // A warning and not a problem, because the programmer works with a high latency, only slower.
    // Whether the request for low latency took effect is known only after the port was opened;
    // recheckLatency reports that. The fix uses sudo only where the user may not write the timer's
    // file.
    add(Severity::Warning, device.path,
        QStringLiteral("%1: FTDI adapter with its latency timer at %2 ms: every block of a write "
                       "can wait that long for its acknowledgement; grabador asks the driver for "
                       "low-latency mode (%3 ms) when it opens the port%4")
            .arg(device.path)
            .arg(*usb.latencyMs)
            .arg(lowLatencyMs)
            .arg(usb.latencyWritable ? QStringLiteral(", and you may also set it yourself")
                                     : QString()),
        usb.latencyWritable
            ? QStringLiteral("echo %1 > %2").arg(lowLatencyMs).arg(usb.latencyTimerPath)
            : QStringLiteral("echo %1 | sudo tee %2").arg(lowLatencyMs).arg(usb.latencyTimerPath));
}

// What stands at the path when it is no serial line; empty for a line (or what may be one).
QString notASerialLine(pi::NodeKind kind)
{
    // A missing node is left to checkAccess, which has its own finding and fix for it. An unknown
    // kind passes too, so a device is not turned down merely because it could not be classified.
    switch (kind) {
    case pi::NodeKind::Missing:
    case pi::NodeKind::SerialLine:
    case pi::NodeKind::Unknown:
        return {};
    case pi::NodeKind::Terminal:
        return QStringLiteral("a terminal or console, not a serial port");
    case pi::NodeKind::OtherDevice:
        return QStringLiteral("a device that is no terminal at all");
    case pi::NodeKind::RegularFile:
        return QStringLiteral("a regular file");
    case pi::NodeKind::Folder:
        return QStringLiteral("a folder");
    case pi::NodeKind::Pipe:
        return QStringLiteral("a named pipe or socket");
    }
    return {};
}

bool Doctor::checkIsSerialLine(const CheckedDevice &device)
{
    const QString what = notASerialLine(pi::inspectNode(device.path));
    if (what.isEmpty())
        return true;
    // Whoever else has such a thing open (every shell has /dev/null and /dev/tty) is beside
    // the point, and so are its access rights.
    add(Severity::Problem, device.path,
        QStringLiteral("%1: not a serial device (%2)").arg(device.path, what),
        QStringLiteral("name the programmer's serial device with --port or %1; `ls -l "
                       "/dev/serial/by-id` shows the USB serial adapters plugged in")
            .arg(QString::fromLatin1(PortMap::overrideVariable)));
    return false;
}

void Doctor::checkDevice(CheckedDevice &device)
{
    // Leaving here keeps usable at false, so the search passes over it.
    if (!checkIsSerialLine(device))
        return;
    checkAccess(device, pi::inspectAccess(device.path));
    const QList<pi::ProcessInfo> holders = pi::processesHolding(device.path);
    if (!holders.isEmpty()) {
        // Must follow checkAccess, which may just have set this to true: having the rights to a
        // device does not help while another program holds it.
        device.usable = false;
        add(Severity::Problem, device.path,
            QStringLiteral("%1: held open by %2").arg(device.path, pi::describe(holders)),
            QStringLiteral("close that program (or end it: kill %1)").arg(holders.first().pid));
    }
    // Runs for devices that cannot be used as well, so the latency advice comes in the same report
    // as the access problem.
    checkAdapter(device);
    if (device.usable) {
        QString text = device.path;
        if (device.port > 0)
            text += QStringLiteral(" (COM%1)").arg(device.port);
        text += QStringLiteral(": opens for reading and writing, held by no other process");
        const QStringList names = describeDevice(device.path, PortMap(), m_roots).byId;
        if (!names.isEmpty())
            text += QStringLiteral(", also %1").arg(names.join(QStringLiteral(", ")));
        add(Severity::Ok, device.path, text);
    }
}

// These findings are warnings without a device: a running claimer is pointed out but does not by
// itself change the exit code.
void Doctor::checkClaimers()
{
    for (const pi::ProcessInfo &process : pi::processesNamed(adapterClaimers)) {
        const bool modemManager = process.command == adapterClaimers.first();
        add(Severity::Warning, QString(),
            QStringLiteral("%1 is running (process %2) and may claim a USB serial adapter when it "
                           "is plugged in%3")
                .arg(process.command)
                .arg(process.pid)
                .arg(modemManager ? QStringLiteral(", sending it AT commands") : QString()),
            modemManager
                ? QStringLiteral("sudo systemctl stop ModemManager, or keep it off the adapter "
                                 "with a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"")
                : QStringLiteral("sudo systemctl mask --now brltty-udev.service brltty.service, "
                                 "or sudo apt remove brltty when no braille display is used"));
    }
}

// Picks the device to measure. A single candidate is returned without being tried, and measure()
// finds out whether a programmer is there; with several, each must be searched for an
// identification. Relies on the usable flags, so the device checks come first.
QString Doctor::searchProgrammer()
{
    QStringList candidates;
    // --port names the one device to look on; otherwise the search's COM1 to COM7.
    for (const CheckedDevice &device : m_devices)
        if (device.usable &&
            (m_invocation.port ? device.path == *m_invocation.port : device.port > 0))
            candidates.append(device.path);
    // Either there was nothing to check, which gets its own advice, or there were devices but none
    // is both usable and within the search, and the earlier findings say what is wrong.
    if (candidates.isEmpty()) {
        if (m_devices.empty())
            add(Severity::Problem, QString(), QStringLiteral("no serial devices present"),
                QStringLiteral("plug the programmer in, or name its device with --port or %1")
                    .arg(QString::fromLatin1(PortMap::overrideVariable)));
        else
            add(Severity::Problem, QString(),
                QStringLiteral("no device to look for the programmer on"),
                QStringLiteral("deal with the problems above first"));
        return QString();
    }
    if (candidates.size() == 1)
        return candidates.first(); // opened once by the measurement, as the commands do

    // The candidates form a port map of their own, numbered afresh: if only COM3 and COM5 are
    // usable, they are searched as ports 1 and 2, and the size of the list is the last port. The
    // device path, not the number, carries the answer back.
    const FoundProgrammer found = findProgrammer(PortMap(candidates), Grabador::firstPort,
                                                 static_cast<qint16>(candidates.size()),
                                                 Grabador::CLAVE, Grabador::identificationWait);
    // A device may pass the access check and still fail to open. Naming the device in the finding
    // lets examine() lower it to a warning when the programmer answers elsewhere.
    for (const FoundProgrammer::Unopened &unopened : found.unopened)
        add(Severity::Problem, unopened.devicePath,
            portFailureText(unopened.devicePath, unopened.failure),
            QStringLiteral("check that it is a serial port and that no other program uses it"));
    if (!found.found()) {
        add(Severity::Problem, QString(),
            QStringLiteral("no programmer identified itself on %1 within %2 ms")
                .arg(candidates.join(QStringLiteral(", ")))
                .arg(Grabador::identificationWait.count()),
            QStringLiteral("check the cable and the programmer's power; it must send its "
                           "identification within %1 ms of its port opening")
                .arg(Grabador::identificationWait.count()));
        return QString();
    }
    // A programmer that resets on an open needs to see the line drop before the next one.
    EsperaMiliseg(static_cast<double>(Session::hangUpTime.count()));
    return found.devicePath;
}

// Opens a session on the device, times some bank selections and works out from them how long a
// write of one bank would take. A failure on the way sets m_measurement, which becomes doctor's
// exit code.
void Doctor::measure(const QString &device)
{
    // A copy, so pinning the port and silencing the session leave the caller's invocation as it
    // was.
    Invocation probe = m_invocation;
    probe.port = device;
    probe.quiet = true;
    Session session(probe);
    const ExitCode opened = session.open();
    // Taken before the early return below, so the report's device is set from the session whether
    // or not opening succeeded.
    m_device = session.device();
    if (opened != ExitCode::Success) {
        add(Severity::Problem, device,
            QStringLiteral("no programmer identified itself on %1 within %2 ms of its port "
                           "opening")
                .arg(device)
                .arg(Grabador::identificationWait.count()),
            QStringLiteral("check the cable and the programmer's power, and that %1 is the "
                           "programmer's device")
                .arg(device));
        m_measurement = opened;
        return;
    }
    add(Severity::Ok, device, QStringLiteral("programmer answers on %1").arg(device));

    std::vector<Milliseconds> times;
    for (int i = 0; i < roundTrips; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ChipResult echo = session.chip().selectBank(0);
        if (!echo.ok()) {
            // The loop index equals the number of completed trips: a failure on the third gives "2
            // of 5".
            add(Severity::Problem, device,
                QStringLiteral("the programmer on %1 did not echo the selection of bank 0 (%2 of "
                               "%3 round trips done)")
                    .arg(device)
                    .arg(i)
                    .arg(roundTrips),
                QStringLiteral("unplug the programmer, plug it in again and run doctor again"));
            m_measurement = exitCodeFor(echo.error);
            return;
        }
        times.push_back(Milliseconds(std::chrono::nanoseconds(timer.nsecsElapsed())));
    }
    // The median keeps one slow trip from distorting the result: of 2, 2, 3, 3 and 19 ms it is 3
    // ms, where the mean would be 5.8 ms.
    std::sort(times.begin(), times.end());
    const Milliseconds median = times[times.size() / 2];
    const QString selection = protocol::selectAddressCommand(QStringLiteral("0"));
    // What is left of the round trip once the bytes of the selection and its echo have had their
    // time on the line: 9 ms measured with 6 ms of line time leaves 3 ms. A trip shorter than the
    // computed line time would give a negative wait, so it stops at zero.
    const Milliseconds turnaround =
        std::max(Milliseconds(0), median - lineTime(selection.size() + echoOfBankZeroBytes));
    const Milliseconds blockLine = lineTime(blockExchangeBytes());
    const Milliseconds bankLine = blockLine * protocol::blocksPerBank;
    // Assumes that each block of a bank waits as long for its acknowledgement as a bank selection
    // waits for its echo. The estimate is computed; no block is written to obtain it.
    const Milliseconds bankWrite = bankLine + turnaround * protocol::blocksPerBank;
    const QString roundTrip =
        QStringLiteral("address selection round trip %1 (median of %2, %3 "
                       "to %4)")
            .arg(millisecondsText(median))
            .arg(roundTrips)
            .arg(millisecondsText(times.front()), millisecondsText(times.back()));
    // One arg() call fills both places marked %1. The factor does not depend on the number of
    // blocks: with 10 ms on the line and 2 ms of waiting per block it is 12 / 10 = 1.20.
    const QString bankTime = QStringLiteral("beyond the line's time a block waits %1, so a bank "
                                            "write takes about %2 × (%3 + %1) = %4 s, %5 × its "
                                            "line time at %6 baud")
                                 .arg(millisecondsText(turnaround))
                                 .arg(protocol::blocksPerBank)
                                 .arg(millisecondsText(blockLine))
                                 .arg(bankWrite.count() / 1000.0, 0, 'f', 2)
                                 .arg(bankWrite / bankLine, 0, 'f', 2)
                                 .arg(programmerLine().baudRate);
    const QString text = roundTrip + QStringLiteral("; ") + bankTime;
    // Judged by the wait alone and not the whole round trip, so a slow baud rate does not count
    // against the adapter. Exactly 5 ms still passes.
    if (turnaround > slowTurnaround)
        add(Severity::Warning, device, text,
            QStringLiteral("an adapter holds replies back: on FTDI set its latency timer to %1 "
                           "ms (see above); on others try another adapter or USB port")
                .arg(lowLatencyMs));
    else
        add(Severity::Ok, device, text);
    // The session is still in scope here, so the timer is read again before its destructor runs.
    recheckLatency(device);
}

// grabador asked the driver for low-latency mode when it opened the port; see whether the
// driver took it.
void Doctor::recheckLatency(const QString &device)
{
    const auto checked = std::find_if(m_devices.begin(), m_devices.end(),
                                      [&](const CheckedDevice &d) { return d.path == device; });
    // Only an FTDI timer that was readable and too high before the port was opened can show a
    // change; in the other cases checkAdapter has said what there is to say.
    if (checked == m_devices.end() || !checked->usb || !checked->usb->isFtdi() ||
        !checked->usb->latencyMs || *checked->usb->latencyMs <= lowLatencyMs)
        return;
    const std::optional<pi::UsbSerialDetails> now = pi::inspectUsbSerial(device, m_roots);
    if (now && now->latencyMs && *now->latencyMs <= lowLatencyMs) {
        add(Severity::Ok, device,
            QStringLiteral("%1: the driver took low-latency mode: latency timer now %2 ms")
                .arg(device)
                .arg(*now->latencyMs));
        return;
    }
    // Also reached when the second reading fails; the value is then shown as "?".
    add(Severity::Warning, device,
        QStringLiteral("%1: the driver kept the latency timer at %2 ms when grabador asked for "
                       "low-latency mode")
            .arg(device)
            .arg(now && now->latencyMs ? QString::number(*now->latencyMs) : QStringLiteral("?")),
        QStringLiteral("echo %1 | sudo tee %2, or a udev rule setting ATTR{latency_timer}=\"%1\"")
            .arg(lowLatencyMs)
            .arg(checked->usb->latencyTimerPath));
}

// Runs the checks in the order they depend on each other: devices are collected, checked one by
// one, searched for the programmer, and the one found is measured. Only then are the findings
// weighed, since how much a problem matters depends on whether the programmer answered.
DoctorReport Doctor::examine()
{
    collectDevices();
    for (CheckedDevice &device : m_devices)
        checkDevice(device);
    checkClaimers();
    const QString programmer = searchProgrammer();
    if (!programmer.isEmpty())
        measure(programmer);

    // Once the programmer answers, or when --port names it, what is wrong with other devices
    // is in nobody's way.
    const bool answered = !programmer.isEmpty() && m_measurement == ExitCode::Success;
    // Empty when no --port was given and the search found nothing; no finding is lowered in that
    // case.
    const QString relevant = m_invocation.port ? *m_invocation.port : programmer;
    bool blocked = false;
    for (Finding &finding : m_findings) {
        if (finding.severity != Severity::Problem)
            continue;
        // With --port /dev/ttyUSB1, a "permission denied" on /dev/ttyUSB0 drops to a warning,
        // while one on /dev/ttyUSB1 still blocks. Problems without a device are kept in either
        // case.
        if ((answered || m_invocation.port) && !finding.device.isEmpty() &&
            finding.device != relevant)
            finding.severity = Severity::Warning;
        else
            blocked = true;
    }
    DoctorReport report;
    report.findings = m_findings;
    report.device = m_device;
    // A failed measurement gives the most exact code and goes first. A remaining problem counts as
    // no programmer, and warnings alone still end in success.
    report.exitCode = m_measurement != ExitCode::Success ? m_measurement
                      : blocked                          ? ExitCode::NoProgrammer
                                                         : ExitCode::Success;
    return report;
}

} // namespace

DoctorReport examineTheWayToTheProgrammer(const Invocation &invocation)
{
    return Doctor(invocation).examine();
}
