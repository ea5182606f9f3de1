// Timing of a bank write through the real main window, paced and unpaced, with the window
// thread's CPU share and the host's own turnaround per block, beside the same write with the
// fields in memory and by the bare host (grabador-bare-host, a plain C loop in a process of its
// own, between the window's writes). The window is drawn by whatever platform
// QT_QPA_PLATFORM names: run it under an X server for the figures that count.
//   xvfb-run -a build/bench/grabador-window-bench
#include "bench_support.h"
#include "emulated_link.h"
#include "mainwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using bench::Clock;

using bench::BlockTiming;
using bench::median;
using bench::TimedDialogs;
using bench::writeLimitMs;

constexpr int repeats = 5;
constexpr int bankAddress = 16384;
constexpr std::chrono::seconds bareHostLimit{30};

using TimedWindow = bench::Timed<MainWindow>;
// The same operations with the operator fields in memory: no window at all.
using bench::TimedFields;

struct Figures
{
    double writeMs = 0;
    double cpuShare = 0;
    double turnaroundUs = 0;
};

ProgrammerEmulator::Faults faultsFor(bool paced)
{
    ProgrammerEmulator::Faults faults;
    faults.identificationDelay = std::chrono::milliseconds(10);
    faults.paced = paced;
    return faults;
}

// Block phases and CPU shares of single writes, summed up as medians.
struct Samples
{
    std::vector<double> ms, cpu;
    Figures medians(double turnaroundUs = 0) const
    {
        return Figures{median(ms), median(cpu), turnaroundUs};
    }
};

// The bare host's writes, each a process of its own against an emulator of the same kind as
// the window's, so the window's figures have a floor measured on the same machine at the same
// time.
class BareHost
{
public:
    explicit BareHost(bool paced) { m_emulator.setFaults(faultsFor(paced)); }
    bool start() { return m_emulator.start(); }

    bool write(const QString &imagePath)
    {
        QProcess host;
        host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/grabador-bare-host"),
                   {QString::fromStdString(m_emulator.devicePath()), QString::number(bankAddress),
                    imagePath});
        const int limitMs = std::chrono::milliseconds(bareHostLimit).count();
        if (!host.waitForFinished(limitMs) || host.exitStatus() != QProcess::NormalExit ||
            host.exitCode() != 0) {
            std::fprintf(stderr, "grabador-bare-host failed: %s\n",
                         qPrintable(QString::fromLocal8Bit(host.readAllStandardError())));
            return false;
        }
        // "bare_host blocks=512 block_phase_ms=… cpu_ms=… cpu_share=…"
        std::optional<double> ms, share;
        for (const QString &field : QString::fromLatin1(host.readAllStandardOutput()).split(' ')) {
            const QStringList pair = field.trimmed().split('=');
            if (pair.size() == 2 && pair[0] == QStringLiteral("block_phase_ms"))
                ms = pair[1].toDouble();
            if (pair.size() == 2 && pair[0] == QStringLiteral("cpu_share"))
                share = pair[1].toDouble();
        }
        if (!ms || !share)
            return false;
        m_samples.ms.push_back(*ms);
        m_samples.cpu.push_back(*share);
        return true;
    }

    const Samples &samples() const { return m_samples; }

private:
    ProgrammerEmulator m_emulator;
    Samples m_samples;
};

// Runs the writes that start, and sums up their block phases. After each write, the bare host
// writes its bank, when there is one.
std::optional<Figures> timeWrites(const std::function<void()> &startWrite, TimedDialogs &dialogs,
                                  const QString &imagePath, const BlockTiming &timing,
                                  BareHost *bareHost = nullptr)
{
    Samples samples;
    for (int i = 0; i < repeats; ++i) {
        dialogs.answerOpen(imagePath);
        dialogs.answerYesNo(true);
        startWrite();
        const double seconds =
            std::chrono::duration<double>(timing.blocksDone.when - dialogs.answered.when).count();
        samples.ms.push_back(seconds * 1000);
        samples.cpu.push_back((timing.blocksDone.cpu - dialogs.answered.cpu) / seconds);
        if (bareHost && !bareHost->write(imagePath))
            return std::nullopt;
    }
    return samples.medians(timing.turnaroundUs());
}

std::optional<Figures> windowWrites(bool paced, const QString &imagePath, BareHost &bareHost)
{
    ProgrammerEmulator emulator;
    emulator.setFaults(faultsFor(paced));
    if (!emulator.start())
        return std::nullopt;
    TimedDialogs dialogs;
    TimedWindow window(dialogs, PortMap({QString::fromStdString(emulator.devicePath())}));
    window.setProgramEnd([] {});
    window.show();
    if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }))
        return std::nullopt;
    window.setText(Field::Bdireccion, "16384");
    window.timing.watch(window.link());
    if (window.link().open(1) != ChipError::None)
        return std::nullopt;
    // Through the button, so the window locks and unlocks its controls as for the operator.
    auto *writeButton = window.findChild<QPushButton *>("BwriteRom");
    return timeWrites([writeButton] { writeButton->click(); }, dialogs, imagePath, window.timing,
                      &bareHost);
}

std::optional<Figures> headlessWrites(bool paced, const QString &imagePath)
{
    ProgrammerEmulator emulator;
    emulator.setFaults(faultsFor(paced));
    if (!emulator.start())
        return std::nullopt;
    TimedFields fields;
    TimedDialogs dialogs;
    Grabador link(PortMap({QString::fromStdString(emulator.devicePath())}));
    BankOperations operations(link, fields, dialogs);
    fields.setText(Field::Bdireccion, "16384");
    fields.timing.watch(link);
    if (link.open(1) != ChipError::None)
        return std::nullopt;
    return timeWrites([&operations] { operations.writeRom(); }, dialogs, imagePath, fields.timing);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QTemporaryDir dir;
    const QString imagePath = bench::writeImageFile(dir);
    std::printf("window drawn by the %s platform; block phase of a bank write, median of %d\n",
                qPrintable(QGuiApplication::platformName()), repeats);

    for (const bool paced : {false, true}) {
        BareHost bareHost(paced);
        const auto headless = headlessWrites(paced, imagePath);
        const auto window =
            bareHost.start() ? windowWrites(paced, imagePath, bareHost) : std::nullopt;
        if (!headless || !window) {
            std::fprintf(stderr, "no emulated programmer: a pseudo-terminal is needed\n");
            return 1;
        }
        const char *pace = paced ? "115200 baud" : "unpaced    ";
        for (const auto &[name, figures] :
             {std::pair{"headless", *headless}, std::pair{"window  ", *window}}) {
            std::printf("%s %s: %7.1f ms = %.3f x the line's %.0f ms, thread CPU %5.2f %% of "
                        "wall time, host turnaround per block %5.1f us\n",
                        pace, name, figures.writeMs, figures.writeMs / writeLimitMs, writeLimitMs,
                        figures.cpuShare * 100, figures.turnaroundUs);
        }
        const Figures bare = bareHost.samples().medians();
        std::printf("%s bare host: %7.1f ms = %.3f x the line's %.0f ms, process CPU %5.2f %% of "
                    "wall time; window / bare host: CPU %.2f x, block phase %.3f x\n",
                    pace, bare.writeMs, bare.writeMs / writeLimitMs, writeLimitMs,
                    bare.cpuShare * 100, window->cpuShare / bare.cpuShare,
                    window->writeMs / bare.writeMs);
    }
    std::printf("targets at 115200 baud: window CPU < 5 %% and at most 3.5 x the bare host's, "
                "block phase at most 1.02 x the bare host's, window turnaround within 100 us of "
                "headless\n");
    return 0;
}
