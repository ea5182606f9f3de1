// Timing of a bank write through the real main window, paced and unpaced, with the window
// thread's CPU share and the host's own turnaround per block. The window is drawn by whatever
// platform QT_QPA_PLATFORM names: run it under an X server for the figures that count.
//   xvfb-run -a build/bench/grabador-window-bench
#include "bench_support.h"
#include "emulated_link.h"
#include "mainwindow.h"

#include <QApplication>
#include <QGuiApplication>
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

// Runs the writes that start, and sums up their block phases.
Figures timeWrites(const std::function<void()> &startWrite, TimedDialogs &dialogs,
                   const QString &imagePath, const BlockTiming &timing)
{
    std::vector<double> ms, cpu;
    for (int i = 0; i < repeats; ++i) {
        dialogs.answerOpen(imagePath);
        dialogs.answerYesNo(true);
        startWrite();
        const double seconds =
            std::chrono::duration<double>(timing.blocksDone.when - dialogs.answered.when).count();
        ms.push_back(seconds * 1000);
        cpu.push_back((timing.blocksDone.cpu - dialogs.answered.cpu) / seconds);
    }
    return Figures{median(ms), median(cpu), timing.turnaroundUs()};
}

std::optional<Figures> windowWrites(bool paced, const QString &imagePath)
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
    return timeWrites([writeButton] { writeButton->click(); }, dialogs, imagePath, window.timing);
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
        const auto headless = headlessWrites(paced, imagePath);
        const auto window = windowWrites(paced, imagePath);
        if (!headless || !window) {
            std::fprintf(stderr, "no emulated programmer: a pseudo-terminal is needed\n");
            return 1;
        }
        for (const auto &[name, figures] :
             {std::pair{"headless", *headless}, std::pair{"window  ", *window}}) {
            std::printf("%s %s: %7.1f ms = %.3f x the line's %.0f ms, thread CPU %5.2f %% of "
                        "wall time, host turnaround per block %5.1f us\n",
                        paced ? "115200 baud" : "unpaced    ", name, figures.writeMs,
                        figures.writeMs / writeLimitMs, writeLimitMs, figures.cpuShare * 100,
                        figures.turnaroundUs);
        }
    }
    std::printf("targets at 115200 baud: window CPU < 5 %%, window turnaround within 100 us of "
                "headless\n");
    return 0;
}
