#pragma once

#include "host_commands.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A stand-in for the flash programmer on the far side of a pseudo-terminal. The host opens
// devicePath() like a serial port. The emulator runs on a thread of its own, so it answers
// while the host blocks in its event loop, in-process or not.
class ProgrammerEmulator
{
public:
    static constexpr int chipSize = 262144;
    static constexpr int bankSize = 16384;
    static constexpr int blockSize = 32;
    static constexpr double lineBytesPerSecond = 115200.0 / 10.0;

    // Switches that make the emulator misbehave the way a real link can.
    struct Faults
    {
        bool noIdentification = false;
        std::chrono::milliseconds identificationDelay{100};
        bool silentAfterSelect = false;            // no echo after "DI "
        bool silentAfterRead = false;              // no bank after "L "
        std::optional<int> bankCutAfter;           // send only this many bank bytes
        std::optional<int> ackStopsAfterBlocks;    // acknowledge only this many blocks
        std::optional<std::int64_t> echoedAddress; // echo this instead of the address sent
        std::chrono::milliseconds ackDelay{0};     // before each block acknowledgement
        bool paced = false;                        // both directions at 115200 baud
        std::string insertIntoBank;                // bytes sent within every bank
        int insertIntoBankAt = bankSize / 2;       // after this many of the bank's bytes
        // A stray write: every block written also programs 0 into the byte at this chip
        // address, wherever the block itself goes.
        std::optional<int> strayWriteAddress;
        // Resets when the host opens the port: it forgets the selected bank, and everything
        // received is dropped until the identification has gone out, identificationDelay
        // after the open. Only a line that stayed down for resetHangUp resets it: a port
        // closed and opened again at once leaves it running as it was, already identified.
        bool bootsOnOpen = false;
        // The cable pulled once the host has sent this many bytes: the bytes past it never
        // arrive, and the device goes away.
        std::optional<long long> unplugAfterBytes;
        // The cable pulled halfway through a command: once a line received begins with these
        // bytes, the rest of it never arrives, none of it is handled, and the pty closes as
        // on unplug().
        std::string unplugWithinLine;
        // Hung: reads nothing more from the line, so what the host sends piles up in the
        // driver until it takes no more.
        bool stopsReading = false;
    };

    // How long the host's side of the line must stay closed for a programmer that boots on
    // open to reset: its reset line needs that long to fall.
    static constexpr std::chrono::milliseconds resetHangUp{40};

    ProgrammerEmulator();
    ~ProgrammerEmulator();
    ProgrammerEmulator(const ProgrammerEmulator &) = delete;
    ProgrammerEmulator &operator=(const ProgrammerEmulator &) = delete;

    // Opens the pseudo-terminal and starts answering. False when no pty can be had.
    bool start();
    void stop();
    // Closes the pty as if the programmer's cable were pulled.
    void unplug();

    std::string devicePath() const { return m_devicePath; }
    bool hostConnected() const;

    void setFaults(const Faults &faults);
    // Changes some of the switches, leaving the others as they are.
    void changeFaults(const std::function<void(Faults &)> &change);
    Faults faults() const;

    // Bytes sent to the host as they are, between commands.
    void sendRaw(const std::string &bytes);

    std::vector<std::uint8_t> chip() const;
    void setChip(const std::vector<std::uint8_t> &image);
    void fillBank(int base, std::uint8_t value);
    bool loadImage(const std::filesystem::path &path);
    bool saveImage(const std::filesystem::path &path) const;

    // Every byte the host has sent, in order.
    std::string wireLog() const;
    void clearWireLog();
    // Host opens seen so far.
    int connections() const;

    // Called on the emulator's thread each time a whole bank has been written after an
    // address selection, with the moments the first block arrived and the last block's
    // acknowledgement went out: the same span for any host. Set it before start().
    using BankWrittenReport = std::function<void(std::chrono::steady_clock::time_point firstBlock,
                                                 std::chrono::steady_clock::time_point lastAck)>;
    void setBankWrittenReport(BankWrittenReport report);
    // Called on the emulator's thread with each run of bytes as it arrives from the host.
    // Set it before start().
    using ReceivedReport = std::function<void(std::size_t count)>;
    void setReceivedReport(ReceivedReport report);

private:
    void run();
    void onHostOpened();
    void sendIdentification();
    // Reads and drops everything the host has sent so far.
    void dropReceived();
    void handleBytes(const std::uint8_t *bytes, std::size_t count);
    // A block of 32 bytes programmed where the selected bank's next block goes, acknowledged.
    void writeBlock(const std::vector<std::uint8_t> &block, const Faults &faults);
    void sendBank();
    // Bytes out, on a paced line each at the moment its last bit is sent: an answer from when
    // what it answers was heard, anything else from now.
    void reply(const std::string &bytes);
    void writeOut(const std::string &bytes);
    void writeOutFrom(std::chrono::steady_clock::time_point from, const std::string &bytes);

    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_chip;
    Faults m_faults;
    std::string m_wireLog;
    std::string m_pendingRaw;
    int m_connections = 0;

    // Owned by the emulator thread once it runs.
    int m_master = -1;
    std::string m_devicePath;
    std::thread m_thread;
    int m_wakePipe[2] = {-1, -1};
    bool m_stopping = false;
    bool m_hostOpen = false;
    std::chrono::steady_clock::time_point m_openedAt;
    // When the host's close was seen; empty until the first close after start().
    std::optional<std::chrono::steady_clock::time_point> m_hungUpAt;
    bool m_identificationSent = false;
    bool m_cablePulled = false;
    HostCommandReader m_commands;
    int m_base = 0;
    int m_blocksWritten = 0;
    BankWrittenReport m_bankWrittenReport;
    ReceivedReport m_receivedReport;
    long long m_bytesReceived = 0;
    std::chrono::steady_clock::time_point m_bytesArrivedAt;
    // When the last byte of the command being answered was in.
    std::chrono::steady_clock::time_point m_heardAt;
    std::chrono::steady_clock::time_point m_firstBlockAt;
    std::chrono::steady_clock::time_point m_rxLineFreeAt;
    std::chrono::steady_clock::time_point m_txLineFreeAt;
};
