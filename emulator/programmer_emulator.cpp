/*
 * Plays a flash programmer on the master side of a pseudo-terminal. One thread waits for the host
 * to open the port, reads its bytes, passes them through the command reader, and lets each
 * complete command change the chip or send an answer. Every byte sent goes through one function,
 * which can also hold the pace of a serial line. The mutex guards what other threads also touch,
 * such as the chip, the switches, the wire log and the queued raw bytes, and it is released before
 * anything sleeps or writes to the host. stop() joins the thread before it closes the descriptors
 * that thread polls.
 */
#include "programmer_emulator.h"

#include "raw_pty.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often a closed pty is looked at to notice the host opening it.
constexpr std::chrono::milliseconds hangUpPollInterval{2};
// The longest wait of an open, quiet connection, and also the wait between tries when the pty
// takes no more bytes.
constexpr std::chrono::milliseconds idlePollInterval{50};
// 16 bytes last about 1.4 ms at 11520 bytes a second, so a bank goes out in 1024 timed steps.
constexpr int pacedChunkBytes = 16;
// Must end in a line feed: sendIdentification holds back the last byte as the one that completes
// the line.
constexpr auto identificationLine = "PROM1 programmer emulator\r\n";

// The time a run of bytes fills the line: a block of 32 takes 32 / 11520 s, about 2.8 ms. Callers
// pass the total since a fixed start and do not add up small steps, so rounding does not build up.
Clock::duration lineTime(std::size_t bytes)
{
    const std::chrono::duration<double> seconds(static_cast<double>(bytes) /
                                                ProgrammerEmulator::lineBytesPerSecond);
    return std::chrono::duration_cast<Clock::duration>(seconds);
}

// Sleeps to an absolute moment on the clock steady_clock reads (CLOCK_MONOTONIC on Linux):
// a wake-up that comes late delays only its own bytes, never the ones after, so the line keeps
// its rate over a bank without spinning for it.
void sleepUntil(Clock::time_point until)
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    constexpr long long nsPerSecond = 1'000'000'000;
    const timespec at{static_cast<time_t>(ns / nsPerSecond), static_cast<long>(ns % nsPerSecond)};
    // clock_nanosleep returns its error instead of setting errno. The time is absolute, so
    // sleeping again after a signal does not lengthen the wait.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Rounds up, because 0.3 ms cut to 0 would make the loop spin until the moment came. The lower
// bound matters too: poll takes a negative timeout as "wait forever".
int pollMillis(Clock::duration d)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

} // namespace

// 0xFF is the erased state. Programming can only clear bits, so a new chip can be written without
// an erase.
ProgrammerEmulator::ProgrammerEmulator() : m_chip(chipSize, 0xFF) {}

ProgrammerEmulator::~ProgrammerEmulator()
{
    stop();
}

// Returns true and changes nothing while a thread is still to be joined. That includes one that
// ended by itself after a cable pull, so call stop() before starting again.
bool ProgrammerEmulator::start()
{
    if (m_thread.joinable())
        return true;
    const std::optional<RawPty> pty = openRawPty();
    if (!pty)
        return false;
    m_master = pty->master;
    m_devicePath = pty->slavePath;
    // With no slave descriptor open, the master reports a hang-up until the host opens it.
    ::close(pty->slave);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Lets other threads cut a poll short by writing one byte. Non-blocking, so the loops that
    // drain it end when it is empty and a writer never waits on a full one.
    if (::pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(m_master);
        m_master = -1;
        return false;
    }
    m_stopping = false;
    m_cablePulled = false;
    // A new pty is a programmer just plugged in: its first open finds it powering up.
    m_hungUpAt.reset();
    // Started last, since the thread reads the descriptors and flags set above without further
    // checks.
    m_thread = std::thread(&ProgrammerEmulator::run, this);
    return true;
}

// May be called again, or without a start. It must not be called from a report callback: that runs
// on the emulator's thread, which cannot join itself.
void ProgrammerEmulator::stop()
{
    if (m_thread.joinable()) {
        {
            // The flag is set before the wake-up byte is sent, so the woken thread finds it. The
            // lock ends before the join because run() needs it to read the flag.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        const char wake = 1;
        // A failed write is harmless: a full pipe already holds a wake-up, and the polls time out
        // on their own.
        [[maybe_unused]] auto ignored = ::write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    for (int *fd : {&m_master, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_hostOpen = false;
}

// The chip and the wire log are kept, and start() then opens a new pty.
void ProgrammerEmulator::unplug()
{
    stop();
}

bool ProgrammerEmulator::hostConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_hostOpen;
}

void ProgrammerEmulator::setFaults(const Faults &faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}

// The change runs with the mutex held, so it must not call back into methods of the emulator that
// lock it, such as faults().
void ProgrammerEmulator::changeFaults(const std::function<void(Faults &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_faults);
}

// Returns a copy, so the emulator's thread can work from it through sleeps and writes without
// holding the lock.
ProgrammerEmulator::Faults ProgrammerEmulator::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

// Only queues the bytes and wakes the thread, which sends them after the input it has at hand.
// With no host connected they stay queued until the next open.
void ProgrammerEmulator::sendRaw(const std::string &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_pendingRaw += bytes;
    }
    const char wake = 1;
    [[maybe_unused]] auto ignored = ::write(m_wakePipe[1], &wake, 1);
}

std::vector<std::uint8_t> ProgrammerEmulator::chip() const
{
    std::lock_guard lock(m_mutex);
    return m_chip;
}

// A short image leaves the rest of the chip at 0xFF, and bytes beyond the chip's size are dropped.
void ProgrammerEmulator::setChip(const std::vector<std::uint8_t> &image)
{
    std::lock_guard lock(m_mutex);
    m_chip.assign(chipSize, 0xFF);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), chipSize), m_chip.begin());
}

// The fill does not wrap: base must not be negative and, modulo the chip size, must be at most
// 245760, so that a whole bank fits.
void ProgrammerEmulator::fillBank(int base, std::uint8_t value)
{
    std::lock_guard lock(m_mutex);
    std::fill_n(m_chip.begin() + (base % chipSize), bankSize, value);
}

bool ProgrammerEmulator::loadImage(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    setChip(image);
    return true;
}

bool ProgrammerEmulator::saveImage(const std::filesystem::path &path) const
{
    // A copy is saved, so the lock is not held during the file write.
    const auto image = chip();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
}

// Includes bytes that arrived while the programmer was booting and were never handled as commands.
std::string ProgrammerEmulator::wireLog() const
{
    std::lock_guard lock(m_mutex);
    return m_wireLog;
}

void ProgrammerEmulator::clearWireLog()
{
    std::lock_guard lock(m_mutex);
    m_wireLog.clear();
}

int ProgrammerEmulator::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void ProgrammerEmulator::setBankWrittenReport(BankWrittenReport report)
{
    m_bankWrittenReport = std::move(report);
}

void ProgrammerEmulator::setReceivedReport(ReceivedReport report)
{
    m_receivedReport = std::move(report);
}

void ProgrammerEmulator::run()
{
    pthread_setname_np(pthread_self(), "emulator");
    // The kernel may otherwise add up to 50 us to every timed wake-up, which a block's
    // acknowledgement would pay each time.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        // With the port closed the master reports a hang-up at once, so waiting on it would spin.
        // It is looked at without waiting, and the 2 ms pause is spent on the wake pipe, where
        // stop() can end it early.
        if (!m_hostOpen) {
            pollfd master{m_master, POLLIN, 0};
            ::poll(&master, 1, 0);
            if (!(master.revents & POLLHUP)) {
                onHostOpened();
                continue;
            }
            pollfd wake{m_wakePipe[0], POLLIN, 0};
            ::poll(&wake, 1, static_cast<int>(hangUpPollInterval.count()));
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
            continue;
        }

        const Faults faults = this->faults();
        // While this is set the thread only waits: a hang-up goes unnoticed, and the
        // identification and queued raw bytes are held back too.
        if (faults.stopsReading) {
            pollfd wake{m_wakePipe[0], POLLIN, 0};
            ::poll(&wake, 1, static_cast<int>(idlePollInterval.count()));
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        auto timeout = Clock::duration(idlePollInterval);
        // Wakes in time for the identification: with a delay of 100 ms and 30 ms gone, the poll
        // waits at most 70. An overdue one gives 0.
        if (!m_identificationSent && !faults.noIdentification)
            timeout = std::max(Clock::duration::zero(),
                               m_openedAt + faults.identificationDelay - Clock::now());
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        ::poll(fds, 2, pollMillis(timeout));

        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        // Looked at again: the switch may have been thrown while the poll waited.
        if ((fds[0].revents & POLLIN) && !this->faults().stopsReading) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                handleBytes(buffer, static_cast<std::size_t>(n));
            if (m_cablePulled) {
                ::close(m_master);
                // Keeps stop() from closing the same number again, which may by then belong to
                // another file. The wake pipe is left for stop() to close.
                m_master = -1;
                std::lock_guard lock(m_mutex);
                m_hostOpen = false;
                return;
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // onHostOpened measures from here how long the line stayed down.
            m_hungUpAt = Clock::now();
            std::lock_guard lock(m_mutex);
            m_hostOpen = false;
            continue;
        }
        if (!m_identificationSent && !faults.noIdentification &&
            Clock::now() >= m_openedAt + faults.identificationDelay)
            sendIdentification();
        std::string raw;
        {
            // The bytes are swapped out under the lock and sent after it is released, because
            // writing can wait a long time and takes the same mutex itself.
            std::lock_guard lock(m_mutex);
            raw.swap(m_pendingRaw);
        }
        if (!raw.empty())
            writeOut(raw);
    }
}

void ProgrammerEmulator::onHostOpened()
{
    const auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_hostOpen = true;
        ++m_connections;
    }
    // Bytes meant for an earlier session (a bank the last host stopped reading) must not reach
    // this one.
    ::tcflush(m_master, TCOFLUSH);
    // Both directions start idle, so paced bytes of an earlier session do not delay this one.
    m_rxLineFreeAt = m_txLineFreeAt = now;
    const bool boots = faults().bootsOnOpen;
    // The line came back before the reset could take: the programmer runs on as it was, and
    // says nothing new.
    if (boots && m_hungUpAt && now - *m_hungUpAt < resetHangUp)
        return;
    // Restarts the identification delay. Without bootsOnOpen the programmer also identifies itself
    // anew on each open, but keeps the selected bank.
    m_openedAt = now;
    m_identificationSent = false;
    m_commands.reset();
    // A programmer that resets starts with no bank selected.
    if (boots) {
        m_base = 0;
        m_blocksWritten = 0;
    }
}

void ProgrammerEmulator::sendIdentification()
{
    const std::string line = identificationLine;
    // The host has not heard the line until its line feed: a programmer that boots still
    // ignores whatever came before that, even bytes that came while the line went out.
    writeOut(line.substr(0, line.size() - 1));
    if (faults().bootsOnOpen)
        dropReceived();
    writeOut(line.substr(line.size() - 1));
    m_identificationSent = true;
}

void ProgrammerEmulator::dropReceived()
{
    std::uint8_t buffer[4096];
    ssize_t n = 0;
    // The master is non-blocking, so the loop ends as soon as nothing is waiting. The bytes are
    // logged but do not reach the command reader.
    while ((n = ::read(m_master, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(m_mutex);
        m_wireLog.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
    }
}

void ProgrammerEmulator::handleBytes(const std::uint8_t *bytes, std::size_t count)
{
    const Faults faults = this->faults();
    if (faults.unplugAfterBytes) {
        // With a limit of 100 and 90 received, a run of 20 is cut to 10. Those 10 are still
        // handled, and run() closes the pty afterwards.
        const long long room = std::max(0LL, *faults.unplugAfterBytes - m_bytesReceived);
        if (static_cast<long long>(count) >= room) {
            count = static_cast<std::size_t>(room);
            m_cablePulled = true;
        }
    }
    m_bytesReceived += static_cast<long long>(count);
    if (m_receivedReport && count > 0)
        m_receivedReport(count);
    {
        std::lock_guard lock(m_mutex);
        m_wireLog.append(reinterpret_cast<const char *>(bytes), count);
    }
    m_bytesArrivedAt = Clock::now();
    // On a paced line the bytes are still arriving one after another: each is heard when its
    // last bit is in, and an answer to it starts no sooner.
    const auto lineStart = std::max(m_bytesArrivedAt, m_rxLineFreeAt);
    if (faults.paced)
        m_rxLineFreeAt = lineStart + lineTime(count);
    // The index counts from 0, hence the + 1: the byte at index 31 is heard 32 byte times after
    // the line start.
    const auto heardAt = [&](std::size_t byte) {
        return faults.paced ? lineStart + lineTime(byte + 1) : m_bytesArrivedAt;
    };
    // Still booting: the bytes are on the wire, but nobody listens yet.
    if (faults.bootsOnOpen && !m_identificationSent)
        return;
    const auto handle = [&](const HostCommand &command) {
        m_heardAt = heardAt(command.lastByte);
        switch (command.kind) {
        case HostCommand::Kind::SelectAddress: {
            const long long requested = command.requestedAddress;
            // In C++ the remainder keeps the sign, so the chip size is added before a second one:
            // -1 selects 262143, and 262144 selects 0. The address is not rounded down to the
            // start of a bank.
            m_base = static_cast<int>(((requested % chipSize) + chipSize) % chipSize);
            m_blocksWritten = 0;
            const Faults now = this->faults();
            if (now.silentAfterSelect)
                return;
            // The address is echoed as the host sent it, not as reduced above.
            const long long echoed = now.echoedAddress.value_or(requested);
            reply("DK " + std::to_string(echoed) + "\r\n");
            return;
        }
        case HostCommand::Kind::ReadBank:
            if (!this->faults().silentAfterRead)
                sendBank();
            return;
        case HostCommand::Kind::BlockFollows:
            // The write report counts from the arrival of the first block's "X ", before its 32
            // bytes need to be in.
            if (m_blocksWritten == 0)
                m_firstBlockAt = m_bytesArrivedAt;
            return;
        case HostCommand::Kind::Block:
            writeBlock(command.block, faults);
            return;
        case HostCommand::Kind::EraseChip: {
            // An erase sends no answer and leaves the selected address and the block count alone.
            std::lock_guard lock(m_mutex);
            std::fill(m_chip.begin(), m_chip.end(), 0xFF);
            return;
        }
        case HostCommand::Kind::Unknown:
            return;
        }
    };
    if (!m_commands.take(bytes, count, handle, faults.unplugWithinLine))
        m_cablePulled = true;
}

void ProgrammerEmulator::writeBlock(const std::vector<std::uint8_t> &block, const Faults &faults)
{
    {
        // Programming only clears bits, as on the real part.
        std::lock_guard lock(m_mutex);
        // Blocks follow one another from the selected address: base 16384 with 3 blocks written
        // gives 16480. Only a selection or a reset sets the count back to 0.
        const int at = (m_base + m_blocksWritten * blockSize) % chipSize;
        for (int k = 0; k < blockSize; ++k)
            m_chip[(at + k) % chipSize] &= block[k];
        if (faults.strayWriteAddress)
            m_chip[*faults.strayWriteAddress % chipSize] = 0;
    }
    ++m_blocksWritten;
    // The block is already programmed and counted here; only its answer is withheld. With a limit
    // of 3, the fourth block and later ones get none.
    if (faults.ackStopsAfterBlocks && m_blocksWritten > *faults.ackStopsAfterBlocks)
        return;
    // A slow adapter holds the acknowledgement back from when the block was in.
    m_heardAt += faults.ackDelay;
    // The sleep is needed because reply() waits for its starting moment only on a paced line.
    if (faults.ackDelay.count() > 0)
        sleepUntil(m_heardAt);
    reply("x\r\n");
    // The test for equality makes this fire once per selection, at block 512. A bank whose last
    // acknowledgement was withheld has returned above and is not reported.
    if (m_bankWrittenReport && m_blocksWritten == bankSize / blockSize)
        m_bankWrittenReport(m_firstBlockAt, Clock::now());
}

void ProgrammerEmulator::sendBank()
{
    const Faults faults = this->faults();
    std::string bank(bankSize, '\0');
    {
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < bankSize; ++i)
            bank[i] = static_cast<char>(m_chip[(m_base + i) % chipSize]);
    }
    // The cut comes before the insertion, so a bank cut to 100 bytes gets its inserted text after
    // byte 100 at the latest, and the text adds to the length sent.
    if (faults.bankCutAfter)
        bank.resize(std::clamp(*faults.bankCutAfter, 0, bankSize));
    if (!faults.insertIntoBank.empty())
        bank.insert(std::min<std::size_t>(std::max(faults.insertIntoBankAt, 0), bank.size()),
                    faults.insertIntoBank);
    reply(bank);
}

void ProgrammerEmulator::reply(const std::string &bytes)
{
    writeOutFrom(m_heardAt, bytes);
}

void ProgrammerEmulator::writeOut(const std::string &bytes)
{
    writeOutFrom(Clock::now(), bytes);
}

void ProgrammerEmulator::writeOutFrom(std::chrono::steady_clock::time_point from,
                                      const std::string &bytes)
{
    const bool paced = faults().paced;
    // An answer never starts before earlier paced bytes have left the line.
    const auto start = std::max(from, m_txLineFreeAt);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t chunk = bytes.size() - sent;
        if (paced) {
            chunk = std::min<std::size_t>(chunk, pacedChunkBytes);
            // A byte reaches the host once its last bit has been sent.
            sleepUntil(start + lineTime(sent + chunk));
        }
        // The pty may take only part of a chunk; the loop then goes on from what was really sent.
        const ssize_t n = ::write(m_master, bytes.data() + sent, chunk);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return; // the host has gone
        // The pty is full because the host is not reading. The wait is short and the stop flag is
        // checked after it, so such a host cannot hold up stop().
        pollfd out{m_master, POLLOUT, 0};
        ::poll(&out, 1, static_cast<int>(idlePollInterval.count()));
        if (out.revents & (POLLHUP | POLLERR))
            return;
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
    // Reached only when all bytes went out; the next answer queues behind them.
    if (paced)
        m_txLineFreeAt = start + lineTime(bytes.size());
}
