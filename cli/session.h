#pragma once

#include "chip_image_operations.h"
#include "chip_operations.h"
#include "exit_code.h"
#include "grabador.h"
#include "invocation.h"
#include "programmer_finder.h"
#include "progress_line.h"
#include "serial_devices.h"

#include <chrono>
#include <memory>
#include <optional>

// The programmer as one command sees it: found, opened by the one link object, with the
// operations on it and the progress line fed from them.
class Session
{
public:
    // Time for a programmer that resets when its port opens to see the line drop between the
    // search closing the port and the link opening it again.
    static constexpr std::chrono::milliseconds hangUpTime{100};

    explicit Session(const Invocation &invocation);

    // Finds the programmer (on --port only, or on COM1 to COM7) without opening it for good.
    // Reports on standard error when none answers.
    bool find();
    // Opens the programmer's port with the link and waits for it to identify itself: the one
    // mapped port, or the one find chose among several. Success, or why not.
    ExitCode open();

    // The range read through images(), with the progress line cleared after it; a failure is
    // reported on standard error.
    ChipResult readRange(const ChipRange &range);

    const FoundProgrammer &found() const { return m_found; }
    // The programmer's device once it is known: found by the search, or opened; for the
    // command's result.
    const std::optional<QString> &device() const { return m_device; }
    ChipOperations &chip() { return *m_chip; }
    ChipImageOperations &images() { return *m_images; }
    ProgressLine &progress() { return m_progress; }

private:
    // The devices mapped to the ports searched.
    QStringList candidates() const;
    void showStep(ChipResult::Step step);

    const Invocation &m_invocation;
    PortMap m_ports;
    qint16 m_lastPort;
    FoundProgrammer m_found;
    std::optional<QString> m_device;
    std::unique_ptr<Grabador> m_link;
    std::unique_ptr<ChipOperations> m_chip;
    std::unique_ptr<ChipImageOperations> m_images;
    ProgressLine m_progress;
};

// Every device listened to at once for a programmer's identification, each for the same
// identification wait, until all have answered or a stop signal has come: the programmers'
// time once, not once a device.
QList<ProgrammerAnswer> listenOnDevices(const QList<SerialDevice> &devices);
