// A seeded campaign below the command line: sequences of range operations and of the window's
// bank procedures against the emulated programmer, with at most one fault a step, each step
// checked against a model of the chip with flash semantics (programming only clears bits, an
// erase sets every byte to 0xFF).
//
// GRABADOR_CAMPAIGN_SEED and GRABADOR_CAMPAIGN_STEPS choose the campaign; a failing claim
// prints the seed, the step and the sequence, then the smallest sequence found that still
// fails. GRABADOR_CAMPAIGN_TRACE prints how each step ended. A long campaign needs Qt Test's
// own limit raised: QTEST_FUNCTION_TIMEOUT (milliseconds).
#include "chip_image_operations.h"
#include "emulated_link.h"
#include "image_file.h"
#include "protocol.h"

#include <QBitArray>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used when GRABADOR_CAMPAIGN_SEED is unset or does not read as an unsigned number.
constexpr quint32 defaultSeed = 20261221;
constexpr int defaultSteps = 40;
// Each campaign, shrinking rerun and regression row starts from the chip this gives, so a list of
// steps with their seeds is enough to set up a finding again.
constexpr int chipSeed = 40;
// Kept as a char so that it compares directly with bytes out of a QByteArray: where char is
// signed, such a byte is -1 and would never equal the int 0xFF.
constexpr char erased = char(0xFF);
// Time the machine may add to any documented limit: a loaded two-core CI runner.
constexpr milliseconds slack{2000};
// The longest single wait an operation has: a bank that does not come.
constexpr milliseconds longestWait =
    std::max({Grabador::readPoll * Grabador::readTurns, Grabador::echoLimit, Grabador::ackLimit,
              Grabador::identificationWait});
// A block acknowledged this much later than its limit.
constexpr milliseconds lateAck = Grabador::ackLimit + milliseconds(300);
constexpr int bank = protocol::bankSize;
constexpr int chipBytes = protocol::chipSize;

// ---------------------------------------------------------------- steps

enum class Op
{
    Read,
    Verify,
    // Goes through the same read as Read, then also holds blankCheck against a count made from the
    // model.
    Blank,
    WriteInPlace,
    RewriteWith,
    WriteChip,
    Erase,
    WindowRead,
    WindowSave,
    WindowVerify,
    WindowWrite,
    WindowErase,
};

// What is made to go wrong in a step. arm sets it up, onEvent sets off the ones that wait for a
// moment, claimError says which errors it may lead to and disarm takes it away. A new fault needs
// a place in each, and a row in the faults table to be drawn at all.
enum class Fault
{
    None,
    NoIdentification, // replugged, and the programmer never says who it is
    SilentAfterSelect,
    SilentAfterRead,
    BankCut,
    AckStops,
    SlowAcks, // late, but within the limit
    LateAck,  // past the limit
    WrongEcho,
    StrayWrite,
    ResetOnOpen,      // replugged, and the programmer boots when the port opens
    Unplug,           // at a chosen event of the step
    Stop,             // asked for at a chosen event of the step
    UnplugWithinLine, // the cable pulled halfway through a command's line
    StopsReading,     // hung: reads nothing more of the line
};

// The regression rows fill this by position, so the order of the fields matters. The seed feeds
// two generators, one for the operation and one for the fault; because they are separate, shrink
// can set the fault to None and the operation still draws the same range and bytes.
struct Step
{
    Op op = Op::Read;
    Fault fault = Fault::None;
    quint32 seed = 0; // the step's own parameters: the range, the file, the fault's moment
};

// The name is what traces and reports print; the weight is this row's share of the draw in
// weightedPick.
struct OpInfo
{
    Op op;
    const char *name;
    int weight;
};

// The weights add up to 25, so a write in place comes up in about 4 steps of 25 and an erase in 1
// of 25.
constexpr std::array ops{
    OpInfo{Op::Read, "read", 3},
    OpInfo{Op::Verify, "verify", 3},
    OpInfo{Op::Blank, "blank", 2},
    OpInfo{Op::WriteInPlace, "write-in-place", 4},
    OpInfo{Op::RewriteWith, "rewrite-with-erase", 1},
    OpInfo{Op::WriteChip, "write-chip", 1},
    OpInfo{Op::Erase, "erase", 1},
    OpInfo{Op::WindowRead, "window-read", 2},
    OpInfo{Op::WindowSave, "window-save", 2},
    OpInfo{Op::WindowVerify, "window-verify", 2},
    OpInfo{Op::WindowWrite, "window-write", 3},
    OpInfo{Op::WindowErase, "window-erase", 1},
};

struct FaultInfo
{
    Fault fault;
    const char *name;
    int weight; // the ones that wait out a limit are rarer, to keep a campaign short
};

// None has no row here: generateSteps decides first whether a step has a fault at all, and nameOf
// falls back to "none" for it.
constexpr std::array faults{
    FaultInfo{Fault::NoIdentification, "no-identification", 1},
    FaultInfo{Fault::SilentAfterSelect, "silent-after-select", 2},
    FaultInfo{Fault::SilentAfterRead, "silent-after-read", 1},
    FaultInfo{Fault::BankCut, "bank-cut", 1},
    FaultInfo{Fault::AckStops, "ack-stops", 2},
    FaultInfo{Fault::SlowAcks, "slow-acks", 2},
    FaultInfo{Fault::LateAck, "late-ack", 1},
    FaultInfo{Fault::WrongEcho, "wrong-echo", 2},
    FaultInfo{Fault::StrayWrite, "stray-write", 2},
    FaultInfo{Fault::ResetOnOpen, "reset-on-open", 2},
    FaultInfo{Fault::Unplug, "unplug", 3},
    FaultInfo{Fault::Stop, "stop", 3},
    FaultInfo{Fault::UnplugWithinLine, "unplug-within-a-line", 2},
    FaultInfo{Fault::StopsReading, "stops-reading", 1},
};

const char *nameOf(Op op)
{
    for (const OpInfo &info : ops)
        if (info.op == op)
            return info.name;
    return "?";
}

const char *nameOf(Fault fault)
{
    for (const FaultInfo &info : faults)
        if (info.fault == fault)
            return info.name;
    return "none";
}

const char *nameOf(ChipError error)
{
    switch (error) {
    case ChipError::None:
        return "None";
    case ChipError::TimedOut:
        return "TimedOut";
    case ChipError::LinkLost:
        return "LinkLost";
    case ChipError::NotFound:
        return "NotFound";
    case ChipError::Unplugged:
        return "Unplugged";
    case ChipError::Unanswered:
        return "Unanswered";
    case ChipError::Closed:
        return "Closed";
    case ChipError::BadAddress:
        return "BadAddress";
    case ChipError::BadImage:
        return "BadImage";
    case ChipError::Interrupted:
        return "Interrupted";
    case ChipError::WrongEcho:
        return "WrongEcho";
    case ChipError::BankTooLong:
        return "BankTooLong";
    }
    return "?";
}

// Picks a row with a chance proportional to its weight by walking down the table and taking each
// weight off the number drawn. With ops and a draw of 7: read leaves 4, verify leaves 1, and 1 is
// below blank's 2, so blank is picked.
template <typename Table> auto weightedPick(const Table &table, QRandomGenerator &random)
{
    int total = 0;
    for (const auto &row : table)
        total += row.weight;
    int pick = random.bounded(total);
    for (const auto &row : table) {
        if (pick < row.weight)
            return row;
        pick -= row.weight;
    }
    // The draw is below the sum of the weights, so the loop returns before this; it is here
    // because each path must return a row.
    return table.back();
}

// All draws come from one generator in step order, so the same seed with a larger count begins
// with the same steps. Reordering the draws, or changing a table, gives each seed another
// campaign.
QList<Step> generateSteps(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    QList<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step step;
        step.op = weightedPick(ops, random).op;
        // Half the steps run without a fault. The second draw happens only for the other half, so
        // the number of draws a step uses varies.
        step.fault = random.bounded(2) == 0 ? Fault::None : weightedPick(faults, random).fault;
        step.seed = random.generate();
        steps.append(step);
    }
    return steps;
}

// Prints what is needed to write the sequence down as a regression row: operation, fault and step
// seed. The numbers are positions in the list given, so a shrunk sequence is numbered from 0
// again.
QString describe(const QList<Step> &steps)
{
    QString text;
    for (qsizetype i = 0; i < steps.size(); ++i)
        text += QStringLiteral("  step %1: %2, fault %3, step seed %4\n")
                    .arg(i)
                    .arg(nameOf(steps[i].op), nameOf(steps[i].fault))
                    .arg(steps[i].seed);
    return text;
}

// ---------------------------------------------------------------- what a step sent

// The host's bytes as the programmer reads them: lines, and 32 bytes after each "X ".
struct WireCount
{
    int selections = 0;
    int reads = 0;
    int blocks = 0;
    int erases = 0;
    int longestRun = 0; // blocks after one selection: the programmer counts them from there
};

// Splits the bytes as the programmer would, so that a block's data is not mistaken for commands. A
// last line without its line feed is not counted, since the command was not completed.
WireCount countWire(const QByteArray &wire)
{
    WireCount count;
    QByteArray line;
    int run = 0;
    for (qsizetype i = 0; i < wire.size(); ++i) {
        if (wire[i] != '\n') {
            line.append(wire[i]);
            continue;
        }
        // The carriage return before the line feed is no part of the command, and the exact
        // comparisons below would fail with it.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("DI ")) {
            // A selection starts the count of blocks over, which is what makes longestRun
            // comparable with the emulator's ackStopsAfterBlocks.
            ++count.selections;
            run = 0;
        } else if (line == "L ")
            ++count.reads;
        else if (line == "ERASECHIP")
            ++count.erases;
        else if (line == "X ") {
            ++count.blocks;
            count.longestRun = std::max(count.longestRun, ++run);
            // Jumps over the block's data, which may hold line feeds of its own. With the line
            // feed at index 2 and 32 bytes of data at 3 to 34, i becomes 34 and the loop's own
            // step moves it to 35, the start of the next line. A block cut short takes i past the
            // end and finishes the loop.
            i += protocol::blockSize;
        }
        line.clear();
    }
    return count;
}

// ---------------------------------------------------------------- the oracle

// What the chip should hold after a step: after, except where either is set, where the byte
// may also still be what it was before.
struct Expectation
{
    // One byte for each address of the chip, like either; claimChip indexes them with chip
    // addresses.
    QByteArray after;
    QBitArray either;
    QByteArray alternative; // where either is set, a third value it may hold; empty when none
};

// The first claim that failed. Step -1 means the set-up before the first step, which leaves no
// sequence to print or shrink.
struct Finding
{
    int step = -1;
    QString kind;
    QString detail;
};

// Copies the bytes, so the result is a snapshot that later work of the emulator does not change.
QByteArray bytesOf(const std::vector<std::uint8_t> &chip)
{
    return QByteArray(reinterpret_cast<const char *>(chip.data()),
                      static_cast<qsizetype>(chip.size()));
}

// Programs block over chip at address: flash only clears bits.
void program(QByteArray &chip, qint32 address, const QByteArray &block)
{
    // A programmed byte is the old one ANDed with the new: 0x3C written over 0xF0 leaves 0x30, and
    // anything written over 0xFF arrives whole.
    for (qsizetype k = 0; k < block.size(); ++k)
        chip[address + k] = char(chip[address + k] & block[k]);
}

// The count covers all differences, while the list stops at VerifyReport::shownDifferences, so
// that both can be compared directly with a report.
struct TrueDifferences
{
    qint64 count = 0;
    QList<qint32> first;
};

// Works out the comparison again, byte by byte, to check the one the code under test reports. base
// is the chip address of the file's byte 0, and the addresses listed are the chip's.
TrueDifferences differencesOf(qint32 base, const QByteArray &chip, const SparseImage &file)
{
    TrueDifferences found;
    for (qint64 a = 0; a < file.size(); ++a) {
        // A hole in the file makes no demand on the chip, so it is not a difference whatever the
        // chip holds there.
        if (!file.has(a) || file.at(a) == chip[base + a])
            continue;
        ++found.count;
        // Only the list is capped; the count above goes on.
        if (found.first.size() < VerifyReport::shownDifferences)
            found.first.append(qint32(base + a));
    }
    return found;
}

// ---------------------------------------------------------------- the campaign

struct Tally
{
    // Figures for the report of one campaign. They show whether it exercised much, and decide
    // nothing about whether it passed.
    int steps = 0;
    int faultsInjected = 0;
    // At most one a step: the fault reached its event, or the step ended with an error. A fault
    // that the operation gave no occasion for stays out of it.
    int faultsTriggered = 0;
    qint64 claims = 0;
    std::map<QString, int> opsRun;
    std::map<QString, int> errors;
};

class Campaign
{
public:
    // Nothing is opened here. run builds its own emulated link, so each Campaign object starts
    // from a fresh chip and link.
    Campaign(quint32 seed, const QList<Step> &steps) : m_seed(seed), m_steps(steps) {}

    // Runs every step; the first claim that failed, or none.
    std::optional<Finding> run(Tally &tally);

private:
    // The fault of the step in progress and what has come of it. arm replaces the whole of it, so
    // nothing carries over from the step before; disarm and drainLateReplies still read it once
    // the operation has ended.
    struct Armed
    {
        Fault fault = Fault::None;
        // Events are counted from 1, so -1 matches none and leaves the fault to the emulator's own
        // settings.
        int atEvent = -1; // the event that sets an event fault off
        int stopEvent = -1;
        bool triggered = false;
        bool unplugged = false;
        int eventsAfterStop = 0;
        milliseconds slowAck{0};
        // -1 when the step has no stray write, which is how strayAllowed tells.
        qint32 strayAddress = -1;
        qint32 echoedAddress = -1;
    };

    // Records a failure without leaving the step: the code after a failed claim still runs, so it
    // must not rely on what was claimed. The loop in run ends after the step.
    void claim(bool holds, const QString &kind, const QString &detail)
    {
        ++m_tally->claims;
        // The first failure is kept, because later ones in the same step are often only its
        // consequences.
        if (!holds && !m_finding)
            m_finding = Finding{m_stepIndex, kind, detail};
    }

    void arm(const Step &step);
    // Something happened on the link; sent says the host sent it (a selection or a block).
    void onEvent(bool sent);
    void disarm();
    // The error a step ended with, against its fault.
    void claimError(ChipError error, WireCount wire, bool windowProcedure);
    // Work given up (stopped, timed out) leaves replies coming: the rest of a bank, the echo
    // of a selection. Waits until they are in.
    void drainLateReplies();
    void claimChip(const Expectation &expected);
    // How a window procedure ended, as its boxes say: done, or why not. A loss the link
    // reported may be an earlier one, noticed and mended on the way, so it is what is left.
    ChipError windowOutcome(bool done) const;
    bool waitForChip(const QByteArray &wanted, milliseconds limit);
    QByteArray emulatedChip() const { return bytesOf(m_rig->emulator.chip()); }
    ChipRange chooseRange(QRandomGenerator &random) const;
    qint32 chooseBank(QRandomGenerator &random) const
    {
        return random.bounded(protocol::bankCount) * bank;
    }
    // For operations that must leave the chip alone: after is the model and no byte is in doubt.
    Expectation unchanged() const { return {m_model, QBitArray(chipBytes), {}}; }
    // The model with blocks programmed: the first acknowledged of them for certain, the next
    // one perhaps (sent, its acknowledgement never seen).
    Expectation afterBlocks(QByteArray base, const QList<BlockWrite> &blocks, qint64 acknowledged,
                            bool allSent) const;
    void strayAllowed(Expectation &expected) const;

    // The operations; each checks its result and returns what the chip should now hold.
    Expectation runStep(const Step &step, QRandomGenerator &random);
    Expectation read(QRandomGenerator &random, Op op);
    Expectation verify(QRandomGenerator &random);
    Expectation writeInPlace(QRandomGenerator &random);
    Expectation rewriteWith(QRandomGenerator &random);
    Expectation writeChip(QRandomGenerator &random);
    // After an erase that was handed over (ordered) or not, and what came of the work after it.
    Expectation afterErase(bool ordered, ChipError error);
    Expectation erase();
    Expectation windowRead(QRandomGenerator &random);
    Expectation windowSave(QRandomGenerator &random);
    Expectation windowVerify(QRandomGenerator &random);
    Expectation windowWrite(QRandomGenerator &random);
    Expectation windowErase();
    // A failed or finished write through the image operations: the blocks planned, and the
    // chip they went over (erased first, or not).
    Expectation afterImageWrite(const ChipResult &result, const QByteArray &before,
                                const QList<BlockWrite> &blocks, bool erasesFirst);
    void claimComparison(const ChipResult &result, qint32 base, const SparseImage &expected);

    // Only named in a finding's detail. The steps carry the seeds that drive the campaign.
    quint32 m_seed;
    QList<Step> m_steps;
    // Owns the link, the emulator and the window's fields and dialogs. m_images is built on this
    // rig's chip operations, so it has to be released first.
    std::unique_ptr<EmulatedLink> m_rig;
    std::unique_ptr<ChipImageOperations> m_images;
    // The chip as it was before the current step. Operations compute their expectations from it,
    // and it must stay as it is until claimChip has judged the step and takes the chip over as the
    // next model.
    QByteArray m_model;
    Tally *m_tally = nullptr;
    int m_stepIndex = -1;
    Armed m_armed;
    int m_events = 0;
    // Read through the stop request given to the chip operations, so setting it asks the work in
    // progress to end.
    bool m_stop = false;
    int m_selectionsSent = 0; // by the host this step: the programmer may not have read them yet
    int m_echoesReceived = 0; // this step, and late ones of it
    int m_banksCaptured = 0;  // this step
    Clock::time_point m_lastEvent;
    milliseconds m_longestGap{0};
    std::optional<Finding> m_finding;
    // Seeded anew by arm for each step, apart from the generator that chooses the operation's
    // parameters.
    QRandomGenerator m_faultRandom;
};

// Mixes the whole chip, one bank exactly, and a free range, which may begin and end inside a bank
// or cross bank borders.
ChipRange Campaign::chooseRange(QRandomGenerator &random) const
{
    switch (random.bounded(3)) {
    case 0:
        return {0, chipBytes};
    case 1:
        return {chooseBank(random), bank};
    default: {
        // From one byte to three whole banks, since bounded leaves out its upper end. The base is
        // then drawn so that the range ends within the chip: a range of 100 bytes may start at
        // chipBytes - 100 at the latest.
        const qint32 length = 1 + random.bounded(3 * bank);
        return {random.bounded(chipBytes - length + 1), length};
    }
    }
}

// Puts the step's fault in place before the operation starts. Some faults are settings of the
// emulator that take effect by themselves; SlowAcks, Unplug and Stop only choose an event here and
// are set off by onEvent.
void Campaign::arm(const Step &step)
{
    m_armed = Armed{};
    m_armed.fault = step.fault;
    m_events = 0;
    m_stop = false;
    QRandomGenerator &random = m_faultRandom;
    // Changes the seed so that the fault's draws are not the same numbers as the operation's,
    // which start from step.seed itself.
    random.seed(step.seed ^ 0x9E3779B9u);
    // For faults that show when the port opens: the cable goes out, the faults are set, and the
    // cable goes in again. Set on a link already open, they would miss the moment they are about.
    const auto replugWith = [&](const std::function<void(ProgrammerEmulator::Faults &)> &change) {
        m_rig->unplug();
        ProgrammerEmulator::Faults f = quickFaults();
        change(f);
        m_rig->emulator.setFaults(f);
        claim(m_rig->replug(), QStringLiteral("set-up"), QStringLiteral("no replug"));
    };
    // For faults that act during the work: only the field in question changes and the link stays
    // as it is.
    const auto change = [&](const std::function<void(ProgrammerEmulator::Faults &)> &f) {
        m_rig->emulator.changeFaults(f);
    };
    switch (step.fault) {
    case Fault::None:
        break;
    case Fault::NoIdentification:
        replugWith([](auto &f) { f.noIdentification = true; });
        break;
    case Fault::SilentAfterSelect:
        change([](auto &f) { f.silentAfterSelect = true; });
        break;
    case Fault::SilentAfterRead:
        change([](auto &f) { f.silentAfterRead = true; });
        break;
    case Fault::BankCut: {
        // From 0 to bank - 1 bytes, so a cut bank is never a complete one.
        const int cut = random.bounded(bank);
        change([cut](auto &f) { f.bankCutAfter = cut; });
        break;
    }
    case Fault::AckStops: {
        // Two times in three the acknowledgements stop within the first eight blocks, otherwise
        // anywhere up to 599. A bank is 512 blocks, so some draws lie beyond what one selection
        // needs and the step should then succeed.
        const int after = random.bounded(3) == 0 ? random.bounded(600) : random.bounded(8);
        change([after](auto &f) { f.ackStopsAfterBlocks = after; });
        break;
    }
    case Fault::SlowAcks:
        // One of the first 40 events. A step with fewer events never gets there and runs at full
        // speed.
        m_armed.atEvent = 1 + random.bounded(40);
        m_armed.slowAck = milliseconds(1 + random.bounded(20));
        break;
    case Fault::LateAck:
        change([](auto &f) { f.ackDelay = lateAck; });
        break;
    case Fault::WrongEcho:
        // Odd: never an address anything selects, a block's or a bank's.
        m_armed.echoedAddress = 2 * random.bounded(chipBytes / 2) + 1;
        change([&](auto &f) { f.echoedAddress = m_armed.echoedAddress; });
        break;
    case Fault::StrayWrite:
        m_armed.strayAddress = random.bounded(chipBytes);
        change([&](auto &f) { f.strayWriteAddress = m_armed.strayAddress; });
        break;
    case Fault::ResetOnOpen:
        replugWith([](auto &f) { f.bootsOnOpen = true; });
        break;
    case Fault::UnplugWithinLine: {
        static const std::array<std::string, 4> starts{"DI ", "L", "X ", "ERASE"};
        // The start is drawn without regard to the operation. A read sends no "X " line, for
        // instance, and then nothing is unplugged.
        const std::string start = starts[random.bounded(int(starts.size()))];
        change([start](auto &f) { f.unplugWithinLine = start; });
        break;
    }
    case Fault::StopsReading:
        change([](auto &f) { f.stopsReading = true; });
        break;
    case Fault::Unplug:
    case Fault::Stop:
        // Mostly within the first 40 events, where short operations can reach it, and one time in
        // three up to event 2000, for the long writes. A step that ends sooner leaves triggered
        // false, and claimError then expects it to succeed.
        m_armed.atEvent = 1 + (random.bounded(3) == 0 ? random.bounded(2000) : random.bounded(40));
        break;
    }
}

// The campaign's clock: progress and selections both come through here, so a fault's moment is
// counted in events and not in time, and the same steps go wrong at about the same point on a fast
// or a slow machine.
void Campaign::onEvent(bool sent)
{
    const auto now = Clock::now();
    // The gap is measured before m_lastEvent moves on. The longest one of the step is what run
    // holds against the documented limits.
    m_longestGap =
        std::max(m_longestGap, std::chrono::duration_cast<milliseconds>(now - m_lastEvent));
    m_lastEvent = now;
    ++m_events;
    // Comes before the stop is set below, so the event that asks for the stop is not counted as
    // one sent after it.
    if (m_stop && sent)
        ++m_armed.eventsAfterStop;
    if (m_events == m_armed.atEvent) {
        m_armed.triggered = true;
        switch (m_armed.fault) {
        case Fault::SlowAcks: {
            const milliseconds delay = m_armed.slowAck;
            m_rig->emulator.changeFaults([delay](auto &f) { f.ackDelay = delay; });
            break;
        }
        case Fault::Unplug:
            m_rig->unplug();
            // Remembered for disarm, which has to plug the cable in again.
            m_armed.unplugged = true;
            break;
        case Fault::Stop:
            m_stop = true;
            m_armed.stopEvent = m_events;
            break;
        // The other faults have no event of their own, as arm leaves atEvent at -1 for them.
        default:
            break;
        }
    }
    // Slow acknowledgements for a stretch of 64 blocks, then back to speed.
    if (m_armed.fault == Fault::SlowAcks && m_events == m_armed.atEvent + 64)
        m_rig->emulator.changeFaults([](auto &f) { f.ackDelay = milliseconds(0); });
}

// Brings the link back to a working programmer before the chip is judged and the next step begins.
// It reads m_armed, so it has to run before the next arm.
void Campaign::disarm()
{
    m_stop = false;
    // Replaces all fault settings at once, with the same set that replugWith starts from.
    m_rig->emulator.setFaults(quickFaults());
    // A hung programmer is powered off and on, so what piled up on its line is gone.
    if (m_armed.fault == Fault::NoIdentification || m_armed.unplugged ||
        m_armed.fault == Fault::ResetOnOpen || m_armed.fault == Fault::UnplugWithinLine ||
        m_armed.fault == Fault::StopsReading) {
        // Of the faults in this group, only a programmer that booted on opening and still has its
        // host connected is left as it is. The rest are plugged in again, whether the cable was
        // pulled or the programmer hung.
        if (m_armed.unplugged || !m_rig->emulator.hostConnected() ||
            m_armed.fault != Fault::ResetOnOpen)
            claim(m_rig->replug(), QStringLiteral("set-up"), QStringLiteral("no replug"));
    }
}

// Decides from the fault and from what went over the line which errors are right. Most faults
// matter only if the operation got to the part they spoil: a lost acknowledgement, for example,
// must not trouble a step that sent no block.
void Campaign::claimError(ChipError error, WireCount wire, bool windowProcedure)
{
    // The count off the wire is replaced by the host's own, because a selection may have been sent
    // and not yet read by the programmer.
    wire.selections = m_selectionsSent;
    ++m_tally->errors[QString::fromLatin1(nameOf(error))];
    const QString said = QStringLiteral("%1 with fault %2 (selections %3, reads %4, blocks %5)")
                             .arg(nameOf(error), nameOf(m_armed.fault))
                             .arg(wire.selections)
                             .arg(wire.reads)
                             .arg(wire.blocks);
    // Stays false for a fault without a case below, so a new fault fails until its rule is
    // written.
    bool consistent = false;
    switch (m_armed.fault) {
    case Fault::None:
    case Fault::SlowAcks:
    case Fault::StrayWrite:
    case Fault::ResetOnOpen:
        // These must not surface as errors: slow replies stay within the limit, a boot on opening
        // has to be waited out, and a stray write shows in the comparison and not in the link.
        consistent = error == ChipError::None;
        break;
    case Fault::NoIdentification:
        consistent = error == ChipError::Unanswered;
        break;
    case Fault::SilentAfterSelect:
        consistent = wire.selections > 0 ? error == ChipError::TimedOut : error == ChipError::None;
        break;
    case Fault::SilentAfterRead:
    case Fault::BankCut:
        consistent = wire.reads > 0 ? error == ChipError::TimedOut : error == ChipError::None;
        break;
    case Fault::AckStops: {
        const int after = m_rig->emulator.faults().ackStopsAfterBlocks.value_or(0);
        // Compares the longest run after one selection, not the total. If acknowledgements stop
        // after 5 blocks, a run of 5 succeeds and a run of 6 times out, while two runs of 5 are
        // fine.
        consistent =
            wire.longestRun > after ? error == ChipError::TimedOut : error == ChipError::None;
        break;
    }
    case Fault::LateAck:
        consistent = wire.blocks > 0 ? error == ChipError::TimedOut : error == ChipError::None;
        break;
    case Fault::WrongEcho:
        // The window shows another echo and goes on; work on a range refuses it.
        consistent = wire.selections > 0 && !windowProcedure ? error == ChipError::WrongEcho
                                                             : error == ChipError::None;
        break;
    case Fault::Unplug:
        // Bytes already on their way when the cable goes may still complete the work; what
        // they brought is checked like any other.
        consistent = !m_armed.triggered
                         ? error == ChipError::None
                         : error == ChipError::LinkLost || error == ChipError::Unplugged ||
                               error == ChipError::None;
        break;
    case Fault::UnplugWithinLine:
        // Whatever the line was, the programmer is gone from then on, or was never reached.
        consistent = error == ChipError::None || error == ChipError::LinkLost ||
                     error == ChipError::Unplugged || error == ChipError::TimedOut;
        break;
    case Fault::StopsReading:
        // A hung programmer on a port opened again never says who it is.
        consistent = error == ChipError::None || error == ChipError::TimedOut ||
                     error == ChipError::LinkLost || error == ChipError::Unanswered;
        break;
    case Fault::Stop:
        // A stop that was set off must end the work as Interrupted. Success is accepted only when
        // the stop fell on the last event, with nothing left to give up. m_events still counts
        // only the operation's own events here, as run adds the step's end later.
        consistent = !m_armed.triggered
                         ? error == ChipError::None
                         : error == ChipError::Interrupted ||
                               (error == ChipError::None && m_events == m_armed.atEvent);
        break;
    }
    if (qEnvironmentVariableIsSet("GRABADOR_CAMPAIGN_TRACE"))
        qInfo().noquote() << QStringLiteral("step %1: %2").arg(m_stepIndex).arg(said);
    claim(consistent, QStringLiteral("error kind"), said);
    if (error != ChipError::None)
        m_armed.triggered = true; // for the tally: this fault made a difference
}

// Judges the whole chip, not only the range worked on, so a write at a wrong address is found too.
// It compares with m_model as the old contents, which is why nothing may update the model earlier
// in the step.
void Campaign::claimChip(const Expectation &expected)
{
    const QByteArray chip = emulatedChip();
    qint64 wrong = 0;
    qint32 first = -1;
    for (qint32 a = 0; a < chipBytes; ++a) {
        // A byte passes if it is as expected or, where either is set, if it is still the old one
        // or the alternative. Elsewhere the old value is wrong unless it equals the expected one.
        if (chip[a] == expected.after[a] ||
            (expected.either.testBit(a) &&
             (chip[a] == m_model[a] ||
              (!expected.alternative.isEmpty() && chip[a] == expected.alternative[a]))))
            continue;
        if (first < 0)
            first = a;
        ++wrong;
    }
    claim(wrong == 0, QStringLiteral("chip contents"),
          wrong == 0 ? QString()
                     : QStringLiteral("%1 bytes not as they should be, the first at %2: chip 0x%3, "
                                      "should be 0x%4 (was 0x%5)")
                           .arg(wrong)
                           .arg(addressText(first))
                           .arg(quint8(chip[first]), 2, 16, QChar('0'))
                           .arg(quint8(expected.after[first]), 2, 16, QChar('0'))
                           .arg(quint8(m_model[first]), 2, 16, QChar('0')));
    // The next step starts from what the chip really holds. This settles the bytes that were
    // allowed more than one value.
    m_model = chip;
}

void Campaign::drainLateReplies()
{
    // Left coming, the next selection takes them for its own replies: its echo lost in the
    // rest of a bank (a time-out), or an echo read out of the bank's bytes or the echo of the
    // selection given up (another address). GRABADOR_CAMPAIGN_LATE_REPLIES leaves them, to
    // show that.
    Grabador &link = *m_rig->link;
    // Each turn waits up to 300 ms for more of the bank. As long as bytes keep coming the wait
    // goes on, and a silence of that length means the rest will not come.
    while (link.capturing() && link.MSComm1.PortOpen()) {
        const qint32 before = link.bytesCaptured();
        if (!waitFor([&] { return !link.capturing() || link.bytesCaptured() != before; },
                     milliseconds(300)))
            break;
    }
    // A programmer that answers selections, on the line the step used.
    const bool echoes = m_armed.fault == Fault::None || m_armed.fault == Fault::Stop ||
                        m_armed.fault == Fault::SlowAcks || m_armed.fault == Fault::LateAck ||
                        m_armed.fault == Fault::WrongEcho || m_armed.fault == Fault::StrayWrite ||
                        m_armed.fault == Fault::AckStops ||
                        m_armed.fault == Fault::SilentAfterRead || m_armed.fault == Fault::BankCut;
    // Waits for as many echoes as selections were sent. Running out of time is no finding here;
    // the faults left out of the list may have lost the echo for good.
    if (echoes && link.MSComm1.PortOpen())
        waitFor([&] { return m_echoesReceived >= m_selectionsSent; }, Grabador::echoLimit + slack);
}

// The window's procedures return no error to most of these callers, so the outcome is read from
// every text the fields were given during the step. That relies on run clearing the history first.
ChipError Campaign::windowOutcome(bool done) const
{
    const auto shown = [&](Field field, const QString &text) {
        const QStringList texts = m_rig->fields.history(field);
        return std::any_of(texts.cbegin(), texts.cend(),
                           [&](const QString &t) { return t.startsWith(text); });
    };
    if (done)
        return ChipError::None;
    // The order is a ranking: a time-out shown at any moment of the step comes before an
    // interruption, and that before the messages about the connection.
    if (shown(Field::Bconsola, QStringLiteral("Error fin de tiempo")))
        return ChipError::TimedOut;
    if (shown(Field::Bconsola2, QStringLiteral("Interrumpido")))
        return ChipError::Interrupted;
    if (shown(Field::Bconsola2, QStringLiteral("Grabador sin respuesta al reconectar")))
        return ChipError::Unanswered;
    if (shown(Field::Bconsola2, QStringLiteral("Grabador desconectado")))
        return ChipError::Unplugged;
    // No known message was shown, so the work is taken to have ended with the link.
    return ChipError::LinkLost;
}

// Takes a new snapshot at each check, because the emulator may still be working through what it
// was sent.
bool Campaign::waitForChip(const QByteArray &wanted, milliseconds limit)
{
    return waitFor([&] { return emulatedChip() == wanted; }, limit);
}

// base is the chip the blocks went over: the model, or an erased chip. With 10 blocks and 3
// acknowledged, blocks 0 to 2 must be there, block 3 may or may not be, and blocks 4 to 9 must not
// be.
Expectation Campaign::afterBlocks(QByteArray base, const QList<BlockWrite> &blocks,
                                  qint64 acknowledged, bool allSent) const
{
    Expectation expected{std::move(base), QBitArray(chipBytes), {}};
    for (qsizetype i = 0; i < blocks.size() && i < acknowledged; ++i)
        program(expected.after, blocks[i].address, blocks[i].bytes);
    // If all blocks were acknowledged there is no next one, and nothing is in doubt even when
    // allSent is false.
    if (!allSent && acknowledged < blocks.size()) {
        const BlockWrite &next = blocks[acknowledged];
        program(expected.after, next.address, next.bytes);
        // The whole block is open, but each byte must still be either the programmed value or one
        // of the others claimChip allows.
        expected.either.fill(true, next.address, next.address + protocol::blockSize);
    }
    return expected;
}

// To be called once after holds the blocks, or a block over the same address would be worked out
// over this zero.
void Campaign::strayAllowed(Expectation &expected) const
{
    if (m_armed.strayAddress < 0)
        return;
    // Every block the programmer takes clears this byte too.
    expected.after[m_armed.strayAddress] = 0;
    // The old value is allowed as well, for a step in which the programmer took no block.
    expected.either.setBit(m_armed.strayAddress);
}

// Checks the report against the emulator's chip and not against the model, which still holds the
// contents from before the step. A comparison that finds differences is no failure here; one that
// reports them wrongly is.
void Campaign::claimComparison(const ChipResult &result, qint32 base, const SparseImage &expected)
{
    claim(result.comparison.has_value(), QStringLiteral("comparison"),
          QStringLiteral("a finished comparison without its report"));
    if (!result.comparison)
        return;
    const TrueDifferences truth = differencesOf(base, emulatedChip(), expected);
    QList<qint32> reported;
    for (const ByteDifference &d : result.comparison->firstDifferences)
        reported.append(d.address);
    // All three have to agree: the number of differences, their first addresses in order, and the
    // number of bytes given in the file, holes left out.
    claim(result.comparison->differingBytes == truth.count && reported == truth.first &&
              result.comparison->bytesCompared == expected.givenCount(),
          QStringLiteral("differences"),
          QStringLiteral("reported %1 differing of %2 compared, first at %3; true %4 of %5, "
                         "first at %6")
              .arg(result.comparison->differingBytes)
              .arg(result.comparison->bytesCompared)
              .arg(reported.isEmpty() ? -1 : reported.first())
              .arg(truth.count)
              .arg(expected.givenCount())
              .arg(truth.first.isEmpty() ? -1 : truth.first.first()));
}

// ---------------------------------------------------------------- the operations

Expectation Campaign::read(QRandomGenerator &random, Op op)
{
    const ChipRange range = chooseRange(random);
    const ChipResult result = m_images->read(range);
    // Taking the wire empties it for the next count, so the count covers what went out since run
    // last emptied it.
    claimError(result.error, countWire(m_rig->takeWire()), false);
    if (result.ok()) {
        // A read that says it succeeded must hold the right bytes whatever the fault was,
        // including a cable pulled near the end.
        claim(result.image == m_model.mid(range.base, range.length), QStringLiteral("read bytes"),
              QStringLiteral("the bytes read of %1+%2 are not the chip's")
                  .arg(addressText(range.base))
                  .arg(range.length));
        claim(result.chipChecksum == imageChecksum(result.image), QStringLiteral("checksum"),
              QStringLiteral("the read's checksum is not its bytes'"));
        if (op == Op::Blank) {
            const BlankReport blank = blankCheck(range.base, result.image);
            qint64 nonBlank = 0;
            qint32 first = -1;
            // The comma expression counts each byte that is not blank, but lets only the first one
            // set the address. On a blank range the count stays 0 and the address -1.
            for (qint32 a = range.base; a < range.end(); ++a)
                if (m_model[a] != erased && (++nonBlank, first < 0))
                    first = a;
            claim(blank.nonBlankBytes == nonBlank && blank.firstNonBlank == first &&
                      blank.bytesChecked == range.length,
                  QStringLiteral("blank check"),
                  QStringLiteral("%1 not blank, the first at %2; truly %3 and %4")
                      .arg(blank.nonBlankBytes)
                      .arg(blank.firstNonBlank)
                      .arg(nonBlank)
                      .arg(first));
        }
    }
    // Holds for a failed read too: no block goes out, so even an armed stray write has no
    // occasion.
    return unchanged();
}

Expectation Campaign::verify(QRandomGenerator &random)
{
    const ChipRange range = chooseRange(random);
    // The chip's own bytes with a few changed and a few holes.
    SparseImage file = SparseImage::whole(m_model.mid(range.base, range.length));
    // One time in four the file matches the chip, so the answer "no differences" is tested as
    // well; otherwise 1 to 29 bytes are changed.
    const int changed = random.bounded(4) == 0 ? 0 : random.bounded(1, 30);
    for (int i = 0; i < changed; ++i) {
        const qint64 at = random.bounded(range.length);
        // XOR with 1 to 255 always gives another value, so one change is a real difference. Two
        // changes at the same place may cancel out, which does no harm as the truth is counted
        // afterwards.
        file.set(at, char(file.at(at) ^ (1 + random.bounded(255))));
    }
    SparseImage holed(range.length);
    const qint64 holeStart = random.bounded(range.length);
    // The hole is at most one byte shorter than the range, so at least one byte is left to
    // compare. It may also be empty.
    const qint64 holeEnd = std::min<qint64>(range.length, holeStart + random.bounded(range.length));
    for (qint64 a = 0; a < range.length; ++a)
        if (a < holeStart || a >= holeEnd)
            holed.set(a, file.at(a));
    const ChipResult result = m_images->verify(range, holed);
    claimError(result.error, countWire(m_rig->takeWire()), false);
    if (result.ok())
        claimComparison(result, range.base, holed);
    return unchanged();
}

// Works out the chip after a write from how far the result says it came. The cases are: no erase
// happened, the erase went out and nothing answered since, or blocks were written over a known
// chip. before is used only when no erase came first.
Expectation Campaign::afterImageWrite(const ChipResult &result, const QByteArray &before,
                                      const QList<BlockWrite> &blocks, bool erasesFirst)
{
    Expectation expected;
    const bool erasedFirst = erasesFirst && result.chipErased;
    // The rewrite and the chip write both erase, so a result without the erase must have ended at
    // the read or at the erase, and the chip must be as it was.
    if (erasesFirst && !result.chipErased) {
        claim(result.step == ChipResult::Step::Read || result.step == ChipResult::Step::Erase,
              QStringLiteral("erase state"),
              QStringLiteral("a result past the erase that says the chip was not erased"));
        expected = unchanged();
    } else if (erasedFirst && !result.eraseAnswered) {
        // Nothing answered after the erase: it may or may not have arrived, and no block can
        // have been acknowledged.
        claim(result.blocksWritten == 0 && !result.ok(), QStringLiteral("erase state"),
              QStringLiteral("%1 blocks acknowledged (%2) after an erase said unanswered")
                  .arg(result.blocksWritten)
                  .arg(nameOf(result.error)));
        // Gives an erase that is still on its way time to arrive. The result is not claimed, since
        // it may never have arrived.
        waitForChip(QByteArray(chipBytes, erased), milliseconds(500));
        // Every byte may be blank or old, and those of the first block may also be programmed, as
        // that block can have gone out without its acknowledgement being seen.
        expected = {QByteArray(chipBytes, erased), QBitArray(chipBytes, true),
                    afterBlocks(QByteArray(chipBytes, erased), blocks, 0, false).after};
    } else {
        // The read back begins when the writing is over, so a failure there still means that all
        // blocks are on the chip.
        const bool allSent = result.ok() || result.step == ChipResult::Step::ReadBack;
        const qint64 acknowledged = allSent ? blocks.size() : result.blocksWritten;
        expected = afterBlocks(erasedFirst ? QByteArray(chipBytes, erased) : before, blocks,
                               acknowledged, allSent);
        // A block that may not have gone out leaves the erased chip there.
        if (erasedFirst)
            expected.alternative = QByteArray(chipBytes, erased);
    }
    strayAllowed(expected);
    return expected;
}

// Reads the range first, then builds a file that fits over it, and writes that with the banks just
// read as the known contents.
Expectation Campaign::writeInPlace(QRandomGenerator &random)
{
    const ChipRange range = chooseRange(random);
    const ChipResult current = m_images->read(range);
    // The fault may already strike in this first read. Nothing has been written then, so the step
    // ends here with the chip unchanged.
    if (!current.ok()) {
        claimError(current.error, countWire(m_rig->takeWire()), false);
        return unchanged();
    }
    // Bytes that only clear bits, with holes: what fits without an erase.
    SparseImage file(range.length);
    const int runs = random.bounded(1, 6);
    for (int r = 0; r < runs; ++r) {
        const qint64 start = random.bounded(range.length);
        const qint64 length = std::min<qint64>(range.length - start, random.bounded(1, 2048));
        // ANDing a random byte with the chip's own can only clear bits, so the file never asks for
        // a bit to be set, which would need an erase.
        for (qint64 a = start; a < start + length; ++a)
            file.set(a, char(current.image[a] & char(random.bounded(256))));
    }
    // Planned here a second time, from the same input, to know the blocks and their order for
    // afterImageWrite.
    const WritePlan plan = planRangeWrite(range.base, current.image, file);
    claim(plan.fitsWithoutErase(), QStringLiteral("plan"),
          QStringLiteral("bytes that only clear bits need an erase"));
    const ChipResult result = m_images->writeInPlace(range, current.bankBytes, file);
    // Nothing has taken the wire since the step began, so the count includes the first read, just
    // as m_selectionsSent does.
    claimError(result.error, countWire(m_rig->takeWire()), false);
    const QByteArray intended = file.overlaidOn(current.image);
    if (result.ok()) {
        SparseImage whole = SparseImage::whole(intended);
        claimComparison(result, range.base, whole);
        // Only a comparison that says "identical" promises the bytes. With a stray write in the
        // range the write can end without an error and report a difference.
        if (result.comparison && result.comparison->identical())
            claim(emulatedChip().mid(range.base, range.length) == intended,
                  QStringLiteral("written bytes"),
                  QStringLiteral("a write in place that compares equal is not on the chip"));
        // The rest of the banks read back: each byte changed there is reported.
        const QByteArray chip = emulatedChip();
        // Rounds down to the start of the bank: a range at 20000 with banks of 16384 bytes begins
        // its check at 16384.
        const qint32 first = range.base / protocol::bankSize * protocol::bankSize;
        qint64 changed = 0;
        // Counts the bytes of the touched banks that lie outside the range and no longer match the
        // model. A stray write next to the range shows up here.
        for (qint32 a = first; a < first + bankBytesUnder(range); ++a)
            changed += (a < range.base || a >= range.end()) && chip[a] != m_model[a];
        claim(result.outsideRange && result.outsideRange->differingBytes == changed,
              QStringLiteral("outside the range"),
              QStringLiteral("%1 bytes changed outside the range in its banks, %2 reported")
                  .arg(changed)
                  .arg(result.outsideRange ? result.outsideRange->differingBytes : -1));
    }
    return afterImageWrite(result, m_model, plan.blocks, false);
}

// Unlike a write in place, the file's bytes are arbitrary, so bits may have to be set again. The
// rest of the chip must survive the erase, which is why the whole chip is compared.
Expectation Campaign::rewriteWith(QRandomGenerator &random)
{
    const ChipRange range = chooseRange(random);
    SparseImage file(range.length);
    const qint64 start = random.bounded(range.length);
    const qint64 length = std::min<qint64>(range.length - start, random.bounded(1, 4096));
    for (qint64 a = start; a < start + length; ++a)
        file.set(a, char(random.bounded(256)));
    // The chip as it should end up: the old contents with the file laid over them and the old
    // bytes kept in the file's holes.
    QByteArray intended = m_model;
    intended.replace(range.base, range.length,
                     file.overlaidOn(m_model.mid(range.base, range.length)));
    const ChipResult result = m_images->rewriteChipWith(range, file);
    claimError(result.error, countWire(m_rig->takeWire()), false);
    // Checked even when the write failed after the erase: the old contents are then gone from the
    // chip, and intendedChip is the copy from which it could be restored.
    if (result.chipErased || result.ok())
        claim(result.intendedChip == intended, QStringLiteral("intended chip"),
              QStringLiteral("the rewrite set out to write another chip than the one read with the "
                             "file over it"));
    if (result.ok()) {
        claimComparison(result, 0, SparseImage::whole(intended));
        if (result.comparison && result.comparison->identical())
            claim(emulatedChip() == intended, QStringLiteral("written bytes"),
                  QStringLiteral("a rewrite that compares equal is not on the chip"));
    }
    return afterImageWrite(result, m_model, planErasedWrite(0, intended).blocks, true);
}

// The image decides the whole chip and nothing of the old contents is kept.
Expectation Campaign::writeChip(QRandomGenerator &random)
{
    // Banks of data, banks left as holes, banks of 0xFF given.
    SparseImage image(chipBytes);
    for (int b = 0; b < protocol::bankCount; ++b) {
        // 0 leaves the bank a hole, 1 gives it as 0xFF throughout, 2 fills it with data, and 3
        // gives only the first 5 of every 97 bytes, so that data and holes meet inside blocks.
        const int kind = random.bounded(4);
        if (kind == 0)
            continue;
        const QByteArray data = patternImage(int(random.bounded(1000)));
        for (int i = 0; i < bank; ++i)
            if (kind != 3 || i % 97 < 5)
                image.set(qint64(b) * bank + i, kind == 1 ? erased : data[i]);
    }
    // Whatever the image does not give ends up as the erase leaves it, 0xFF.
    const QByteArray intended = image.filled(erased);
    const ChipResult result = m_images->writeChip(image);
    claimError(result.error, countWire(m_rig->takeWire()), false);
    if (result.ok()) {
        claimComparison(result, 0, SparseImage::whole(intended));
        if (result.comparison && result.comparison->identical())
            claim(emulatedChip() == intended, QStringLiteral("written bytes"),
                  QStringLiteral("a chip write that compares equal is not on the chip"));
    }
    return afterImageWrite(result, m_model, planErasedWrite(0, intended).blocks, true);
}

Expectation Campaign::afterErase(bool ordered, ChipError error)
{
    const QByteArray blank(chipBytes, erased);
    // Not handed over means that the chip must not have changed at all, and claimChip checks that.
    if (!ordered)
        return unchanged();
    if (error == ChipError::None) {
        // An erase sends no reply of its own, so the chip is watched until it is blank, for 3
        // seconds at most.
        claim(waitForChip(blank, milliseconds(3000)), QStringLiteral("erase"),
              QStringLiteral("an erase that the programmer answered after did not blank the chip"));
        return {blank, QBitArray(chipBytes), {}};
    }
    // Unanswered: cut off while or after it went out, the erase may or may not have arrived.
    // A programmer that still reads its line takes it soon.
    waitForChip(blank, milliseconds(500));
    // With either set throughout and no alternative, each byte must be 0xFF or what it was before.
    return {blank, QBitArray(chipBytes, true), {}};
}

// Calls the chip operations directly, without the window. The erase is followed by a selection,
// whose echo shows that the programmer got past the erase on its line.
Expectation Campaign::erase()
{
    const ChipResult erased = m_rig->operations->chip().eraseChip();
    // The programmer says nothing to an erase: one that answers a selection has taken it.
    const ChipResult answered =
        erased.ok() ? m_rig->operations->chip().selectBank(0) : ChipResult{};
    // If the erase could not be sent, its own error counts; otherwise the selection's does.
    const ChipError error = erased.ok() ? answered.error : erased.error;
    const WireCount wire = countWire(m_rig->takeWire());
    // Passed as a window procedure because selecting a bank on its own lets another echo pass, as
    // the window does.
    claimError(error, wire, true);
    // A hung programmer reads nothing off the line.
    const bool reads = m_armed.fault != Fault::StopsReading;
    claim(reads ? wire.erases == (erased.ok() ? 1 : 0) : wire.erases == 0,
          QStringLiteral("erase sent"),
          QStringLiteral("%1 erases on the wire for an erase that ended %2")
              .arg(wire.erases)
              .arg(nameOf(erased.error)));
    // A link lost during the sending leaves open whether the line got through. Any other error
    // means that no erase was handed over.
    if (!erased.ok())
        return afterErase(erased.error == ChipError::LinkLost, erased.error);
    return afterErase(true, answered.error);
}

Expectation Campaign::windowRead(QRandomGenerator &random)
{
    const qint32 base = chooseBank(random);
    m_rig->setAddress(QString::number(base));
    const ChipError error = m_rig->operations->leerROM();
    claimError(error, countWire(m_rig->takeWire()), true);
    if (error == ChipError::None) {
        const QByteArray chipBank = m_model.mid(base, bank);
        claim(m_rig->hostImage() == chipBank, QStringLiteral("window read bytes"),
              QStringLiteral("the bank held after a read of %1 is not the chip's").arg(base));
        // The last text is what the operator is left looking at, so that is the one compared with
        // the chip's checksum.
        const QStringList shown = m_rig->fields.history(Field::BveriRom);
        claim(!shown.isEmpty() && shown.constLast() == QString::number(imageChecksum(chipBank)),
              QStringLiteral("BveriRom"),
              QStringLiteral("BveriRom shows %1, the bank's checksum is %2")
                  .arg(shown.isEmpty() ? QStringLiteral("nothing") : shown.constLast())
                  .arg(imageChecksum(chipBank)));
    }
    return unchanged();
}

Expectation Campaign::windowSave(QRandomGenerator &random)
{
    const qint32 base = chooseBank(random);
    m_rig->setAddress(QString::number(base));
    // The folder is made anew for each save, so that the check for files left beside the saved one
    // sees only what this save produced.
    QDir folder(m_rig->files.path() + QStringLiteral("/save"));
    folder.removeRecursively();
    claim(QDir().mkpath(folder.path()), QStringLiteral("set-up"), folder.path());
    const QString path = folder.filePath(QStringLiteral("bank.rom"));
    // Put there first so that a failed save can be told from a finished one: the file must be this
    // text or the whole bank, and nothing in between.
    const QByteArray older = QByteArray("an older file, to be replaced whole or kept");
    claim(writeFile(path, older), QStringLiteral("set-up"), path);
    m_rig->fields.setText(Field::TextBox3, path);
    m_rig->operations->saveRom();
    const WireCount wire = countWire(m_rig->takeWire());
    const QByteArray saved = readFile(path);
    const bool replaced = saved != older;
    // The message is a promise that the file was not touched, and the claim below holds it to
    // that.
    const bool readFailed =
        m_rig->fields.history(Field::Bconsola2)
            .contains(QStringLiteral("Lectura incompleta: archivo no guardado"));
    claimError(windowOutcome(replaced), wire, true);
    claim(!replaced || saved == m_model.mid(base, bank), QStringLiteral("saved file"),
          QStringLiteral("the saved file (%1 bytes) is not bank %2 of the chip")
              .arg(saved.size())
              .arg(base));
    claim(!(readFailed && replaced), QStringLiteral("saved file"),
          QStringLiteral("an incomplete read replaced the file"));
    // Hidden files are included, so a temporary file left by a save that was given up is found
    // too.
    claim(folder.entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral("bank.rom")},
          QStringLiteral("saved file"),
          QStringLiteral("other files left beside the saved one: %1")
              .arg(folder.entryList(QDir::Files | QDir::Hidden).join(' ')));
    return unchanged();
}

Expectation Campaign::windowVerify(QRandomGenerator &random)
{
    const qint32 base = chooseBank(random);
    m_rig->setAddress(QString::number(base));
    QByteArray bytes = m_model.mid(base, bank);
    // Up to four random bytes are put in, so the file is sometimes the bank itself and sometimes
    // differs.
    for (int i = random.bounded(5); i > 0; --i)
        bytes[random.bounded(bank)] = char(random.bounded(256));
    bytes.resize(bank - 200 + random.bounded(400)); // cut or padded with zeros
    const QString path = m_rig->files.filePath(QStringLiteral("verify.rom"));
    claim(writeFile(path, bytes), QStringLiteral("set-up"), path);
    m_rig->dialogs.answerOpen(path);
    // A mark that no checksum can equal. If it is still in the field afterwards, the verify ended
    // before it showed the file's checksum, and that is taken as not done.
    const QString untouched = QStringLiteral("untouched");
    m_rig->fields.setText(Field::BveriFichero, untouched);
    m_rig->operations->verifyFile();
    const WireCount wire = countWire(m_rig->takeWire());
    const QString fileSum = m_rig->field(Field::BveriFichero);
    // The file as the window should hold it, exactly one bank long: a file of 16484 bytes loses
    // its last 100, and one of 16284 gets 100 zeros.
    QByteArray loaded = bytes.left(bank);
    loaded.append(QByteArray(bank - loaded.size(), '\0'));
    claim(fileSum == untouched || fileSum == QString::number(imageChecksum(loaded)),
          QStringLiteral("BveriFichero"),
          QStringLiteral("BveriFichero shows %1, the file's checksum is %2")
              .arg(fileSum)
              .arg(imageChecksum(loaded)));
    if (fileSum != untouched) {
        const QStringList shown = m_rig->fields.history(Field::BveriRom);
        const quint8 chipSum = imageChecksum(m_model.mid(base, bank));
        claim(!shown.isEmpty() && shown.constLast() == QString::number(chipSum),
              QStringLiteral("BveriRom"),
              QStringLiteral("BveriRom shows %1 beside the file's, the bank's checksum is %2")
                  .arg(shown.isEmpty() ? QStringLiteral("nothing") : shown.constLast())
                  .arg(chipSum));
        // After a verify the bank held is the file's and no longer the one read from the chip.
        claim(m_rig->hostImage() == loaded, QStringLiteral("verify buffer"),
              QStringLiteral("the bank held after a verify is not the file's"));
    }
    const bool readFailed =
        m_rig->fields.history(Field::Bconsola2)
            .contains(QStringLiteral("Lectura incompleta: archivo sin verificar"));
    claim(!(readFailed && fileSum != untouched), QStringLiteral("BveriFichero"),
          QStringLiteral("an incomplete read still showed the file's checksum"));
    claimError(windowOutcome(fileSum != untouched), wire, true);
    return unchanged();
}

Expectation Campaign::windowWrite(QRandomGenerator &random)
{
    const qint32 base = chooseBank(random);
    m_rig->setAddress(QString::number(base));
    const QByteArray old = m_model.mid(base, bank);
    QByteArray image(bank, '\0');
    // Half the files only clear bits and can be written as they are. The others ask for bits the
    // chip cannot set without an erase, so the chip ends as old AND file, and the checksums shown
    // have to tell the truth about that.
    const bool clearsOnly = random.bounded(2) == 0;
    for (int i = 0; i < bank; ++i) {
        const char value = char(random.bounded(256));
        image[i] = clearsOnly ? char(old[i] & value) : value;
    }
    const QString path = m_rig->files.filePath(QStringLiteral("write.rom"));
    claim(writeFile(path, image), QStringLiteral("set-up"), path);
    m_rig->dialogs.answerOpen(path);
    m_rig->dialogs.answerYesNo(true);
    m_rig->operations->writeRom();
    const WireCount wire = countWire(m_rig->takeWire());

    // The window writes the bank from its start, one block after another, so the number of
    // acknowledged bytes is enough to say which blocks are in.
    QList<BlockWrite> blocks;
    for (int at = 0; at < bank; at += protocol::blockSize)
        blocks.append({base + at, image.mid(at, protocol::blockSize)});
    const QString done = QStringLiteral("Write 16384 bytes VERI=");
    const bool finished = std::any_of(m_rig->fields.history(Field::Bconsola2).cbegin(),
                                      m_rig->fields.history(Field::Bconsola2).cend(),
                                      [&](const QString &t) { return t.startsWith(done); });
    // A time-out says how far the acknowledgements came.
    qint64 acknowledged = 0;
    bool timedOut = false;
    for (const QString &t : m_rig->fields.history(Field::Bconsola)) {
        if (!t.startsWith(QStringLiteral("Error fin de tiempo")))
            continue;
        timedOut = true;
        // The message is 19 characters long and a separator follows, so the byte count starts at
        // 20: a count of 320 means 10 blocks. After a finished write a time-out belongs to the
        // read back and says nothing about blocks.
        if (!finished && t.size() > 20)
            acknowledged = t.mid(20).toLongLong() / protocol::blockSize;
    }
    Expectation expected =
        afterBlocks(m_model, blocks, finished ? blocks.size() : acknowledged, finished);
    if (!finished && !timedOut) {
        // Ended by something else: how many blocks were taken is not said, only that each
        // byte of the bank is either as it was or written.
        QByteArray written = old;
        // The whole bank is programmed over the old contents, and the next lines let each byte be
        // either that or the old one.
        program(written, 0, image);
        expected.after.replace(base, bank, written);
        expected.either.fill(true, base, base + bank);
    }
    strayAllowed(expected);
    // Once the blocks are in, the window reads the bank back: a fault may end that read.
    const ChipError said = windowOutcome(finished && m_banksCaptured > 0);
    claimError(said, wire, true);
    // The blocks are in but the bank was not read back, so no claim can be made about the checksum
    // shown for the chip.
    const bool readBackFailed = finished && said != ChipError::None;
    const QString fileSum = QString::number(imageChecksum(image));
    if (finished) {
        claim(m_rig->field(Field::BveriFichero) == fileSum &&
                  m_rig->field(Field::BveriL) == fileSum,
              QStringLiteral("BveriFichero"),
              QStringLiteral("the file's checksum shows as %1 and %2, it is %3")
                  .arg(m_rig->field(Field::BveriFichero), m_rig->field(Field::BveriL), fileSum));
        const QStringList shown = m_rig->fields.history(Field::BveriRom);
        // Taken from the emulator, because the model is still the chip before the write, and a
        // stray write may have changed this bank as well.
        const QByteArray now = emulatedChip().mid(base, bank);
        if (!readBackFailed)
            claim(!shown.isEmpty() && shown.constLast() == QString::number(imageChecksum(now)),
                  QStringLiteral("BveriRom"),
                  QStringLiteral("BveriRom after the write shows %1, the bank's checksum is %2")
                      .arg(shown.isEmpty() ? QStringLiteral("nothing") : shown.constLast())
                      .arg(imageChecksum(now)));
    }
    return expected;
}

Expectation Campaign::windowErase()
{
    m_rig->dialogs.answerYesNo(true);
    m_rig->operations->clearEeprom();
    // The box with OK is how the window says that the erase was handed over.
    const bool shownDone =
        std::any_of(m_rig->dialogs.shown().cbegin(), m_rig->dialogs.shown().cend(),
                    [](const ScriptedDialogs::Shown &s) { return s.kind == QStringLiteral("ok"); });
    const QString said = m_rig->field(Field::Bconsola2);
    // The box says ordered, not done: the programmer answers nothing to it. "chip sin borrar"
    // is a promise that it was not.
    const bool alive =
        m_armed.fault != Fault::StopsReading && m_armed.fault != Fault::UnplugWithinLine;
    // For a programmer that hung or lost its cable within a line, the error passed makes
    // afterErase accept a blank or an unchanged chip. Otherwise the chip has to become blank once
    // the box was shown.
    const Expectation expected =
        afterErase(shownDone, alive ? ChipError::None : ChipError::LinkLost);
    // Handed to the driver is not yet read by the programmer.
    QByteArray sent;
    // Each call takes new bytes off the wire, so they are collected in sent and counted from the
    // start again. An erase line that arrives in two pieces is then still recognised.
    if (shownDone && alive)
        waitFor([&] { return countWire(sent += m_rig->takeWire()).erases > 0; },
                milliseconds(3000));
    const WireCount wire = countWire(sent + m_rig->takeWire());
    const ChipError error = shownDone                                ? ChipError::None
                            : said == QStringLiteral("Interrumpido") ? ChipError::Interrupted
                            : said == QStringLiteral("Grabador sin respuesta al reconectar")
                                ? ChipError::Unanswered
                                : ChipError::LinkLost;
    // Runs after the wait above, so that the counts it is given include the erase.
    claimError(error, wire, true);
    // An erase sends no selection: faults of the selection, the read or the blocks never come.
    claim(wire.selections == 0 && wire.reads == 0 && wire.blocks == 0 &&
              (alive ? wire.erases == (shownDone ? 1 : 0) : wire.erases <= (shownDone ? 1 : 0)),
          QStringLiteral("erase sent"),
          QStringLiteral("the window's erase sent %1 selections, %2 reads, %3 blocks, %4 erases")
              .arg(wire.selections)
              .arg(wire.reads)
              .arg(wire.blocks)
              .arg(wire.erases));
    return expected;
}

Expectation Campaign::runStep(const Step &step, QRandomGenerator &random)
{
    switch (step.op) {
    case Op::Read:
    case Op::Blank:
        return read(random, step.op);
    case Op::Verify:
        return verify(random);
    case Op::WriteInPlace:
        return writeInPlace(random);
    case Op::RewriteWith:
        return rewriteWith(random);
    case Op::WriteChip:
        return writeChip(random);
    case Op::Erase:
        return erase();
    case Op::WindowRead:
        return windowRead(random);
    case Op::WindowSave:
        return windowSave(random);
    case Op::WindowVerify:
        return windowVerify(random);
    case Op::WindowWrite:
        return windowWrite(random);
    case Op::WindowErase:
        return windowErase();
    }
    return unchanged();
}

// Each step goes the same way: arm the fault, empty the counters, run the operation, look at the
// waits and at the stop, disarm, let late replies in, and judge the chip last. claimChip replaces
// the model, so nothing that needs the old contents may come after it.
std::optional<Finding> Campaign::run(Tally &tally)
{
    m_tally = &tally;
    m_rig = std::make_unique<EmulatedLink>();
    if (!m_rig->connectWithChip(chipSeed))
        return Finding{-1, QStringLiteral("set-up"), QStringLiteral("no emulated programmer")};
    ChipOperations &chip = m_rig->operations->chip();
    m_images = std::make_unique<ChipImageOperations>(chip);
    // The model starts as a copy of the emulator's chip and not as a second calculation of it.
    m_model = emulatedChip();
    chip.setStopRequest([this] { return m_stop; });
    // Progress during the writing stands for a block and counts as something sent; progress of any
    // other kind only marks time.
    QObject::connect(&chip, &ChipOperations::progress,
                     [this](qint64, qint64, ChipResult::Step step) {
                         onEvent(step == ChipResult::Step::Write);
                     });
    QObject::connect(m_rig->link.get(), &Grabador::echoReceived, [this] { ++m_echoesReceived; });
    QObject::connect(m_rig->link.get(), &Grabador::bankCaptured, [this] { ++m_banksCaptured; });
    QObject::connect(&chip, &ChipOperations::selectionSent, [this] {
        ++m_selectionsSent;
        onEvent(true);
    });

    for (m_stepIndex = 0; m_stepIndex < m_steps.size() && !m_finding; ++m_stepIndex) {
        const Step &step = m_steps[m_stepIndex];
        ++tally.steps;
        ++tally.opsRun[QString::fromLatin1(nameOf(step.op))];
        if (step.fault != Fault::None)
            ++tally.faultsInjected;
        m_rig->dialogs.clear();
        // windowOutcome searches all texts of a field, so an error message of the step before
        // would be taken for one of this step.
        m_rig->fields.clearHistory();
        arm(step);
        // Drops what arming put on the line, for instance while plugging in again, so that only
        // the operation's own traffic is counted. The counters below are set to 0 after arming for
        // the same reason.
        m_rig->takeWire();
        m_selectionsSent = 0;
        m_echoesReceived = 0;
        m_banksCaptured = 0;
        QRandomGenerator random(step.seed);
        m_longestGap = milliseconds(0);
        const auto started = Clock::now();
        m_lastEvent = started;
        const Expectation expected = runStep(step, random);
        // Closes the last gap, from the last event to the return of the operation, which would
        // otherwise escape the check of the waits.
        onEvent(false);
        --m_events; // the step's end is no event of its own
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        // Looked at only now, because claimError may have set it during the step.
        if (m_armed.triggered)
            ++tally.faultsTriggered;
        claim(m_longestGap <= longestWait + slack, QStringLiteral("wait"),
              QStringLiteral("%1 ms without an event (step took %2 ms), limit %3 ms + %4 ms")
                  .arg(m_longestGap.count())
                  .arg(took.count())
                  .arg(longestWait.count())
                  .arg(slack.count()));
        // After a stop was asked for, not one more block or selection may go out.
        if (m_armed.stopEvent > 0)
            claim(m_armed.eventsAfterStop == 0, QStringLiteral("stop"),
                  QStringLiteral("%1 blocks or selections went out after the stop")
                      .arg(m_armed.eventsAfterStop));
        disarm();
        if (!qEnvironmentVariableIsSet("GRABADOR_CAMPAIGN_LATE_REPLIES"))
            drainLateReplies();
        claimChip(expected);
    }
    if (m_finding && m_finding->step >= 0)
        m_finding->detail += QStringLiteral(" (campaign seed %1)").arg(m_seed);
    // The image operations were built on the rig's chip operations and go first.
    m_images.reset();
    m_rig.reset();
    return m_finding;
}

// Drops steps, then faults, while the sequence still fails; the smallest found.
QList<Step> shrink(quint32 seed, QList<Step> steps, const Finding &finding, int &reruns)
{
    // What comes after the failing step had no part in the failure.
    steps = steps.mid(0, finding.step + 1);
    // Runs the candidate from the same fresh chip and accepts any failure of the same kind,
    // whatever its step or detail. The numbers in the detail change when steps are dropped, so
    // comparing them would reject good candidates.
    const auto stillFails = [&](const QList<Step> &candidate) {
        ++reruns;
        Tally ignored;
        const std::optional<Finding> again = Campaign(seed, candidate).run(ignored);
        return again && again->kind == finding.kind;
    };
    // Bounds the two loops below, since a rerun may have to wait out limits of the link. The tails
    // tried first count towards it but are few, as their length doubles: for 10 steps they are 1,
    // 2, 4 and 8.
    constexpr int rerunLimit = 30;
    // The shortest tail that fails first: cheap to try, and most findings need little before.
    for (qsizetype tail = 1; tail < steps.size(); tail *= 2) {
        if (stillFails(steps.mid(steps.size() - tail))) {
            steps = steps.mid(steps.size() - tail);
            break;
        }
    }
    // Starts before the last step, which is the one that failed. Going backwards keeps the
    // remaining indices right, as a removal only moves the steps behind it.
    for (qsizetype i = steps.size() - 2; i >= 0 && reruns < rerunLimit; --i) {
        QList<Step> candidate = steps;
        candidate.removeAt(i);
        if (stillFails(candidate))
            steps = candidate;
    }
    for (qsizetype i = 0; i < steps.size() && reruns < rerunLimit; ++i) {
        if (steps[i].fault == Fault::None)
            continue;
        QList<Step> candidate = steps;
        // The step keeps its seed, so the operation does the same work without the fault. If it
        // still fails, the fault was not needed.
        candidate[i].fault = Fault::None;
        if (stillFails(candidate))
            steps = candidate;
    }
    return steps;
}

// An unset variable, a negative number, text or a number too large for 32 bits all give the
// fallback without a word.
quint32 environmentNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

} // namespace

// Lets Qt's meta-type system, and with it the QList<Step> column of the test data, carry a Step.
Q_DECLARE_METATYPE(Step)

class TestCampaign : public QObject
{
    Q_OBJECT

private slots:
    void seededCampaign();
    void regressions_data();
    void regressions();
    void lateBankOfAStoppedRead();

private:
    void runAndReport(quint32 seed, const QList<Step> &steps, bool shrinkIt);
};

void TestCampaign::runAndReport(quint32 seed, const QList<Step> &steps, bool shrinkIt)
{
    Tally tally;
    QElapsedTimer clock;
    clock.start();
    const std::optional<Finding> finding = Campaign(seed, steps).run(tally);
    // Printed for a campaign that passes too, so one in which hardly any fault was set off can be
    // noticed.
    QString figures = QStringLiteral("seed %1: %2 steps, %3 faults injected (%4 set off), %5 "
                                     "claims checked, %6 ms\n  operations:")
                          .arg(seed)
                          .arg(tally.steps)
                          .arg(tally.faultsInjected)
                          .arg(tally.faultsTriggered)
                          .arg(tally.claims)
                          .arg(clock.elapsed());
    for (const auto &[name, count] : tally.opsRun)
        figures += QStringLiteral(" %1 %2").arg(name).arg(count);
    figures += QStringLiteral("\n  errors:");
    for (const auto &[name, count] : tally.errors)
        figures += QStringLiteral(" %1 %2").arg(name).arg(count);
    qInfo().noquote() << figures;
    if (!finding)
        return;
    QString report =
        QStringLiteral("campaign seed %1, step %2: %3: %4\nsequence:\n%5")
            .arg(seed)
            .arg(finding->step)
            .arg(finding->kind, finding->detail, describe(steps.mid(0, finding->step + 1)));
    // A finding from the set-up has step -1, and there is no sequence to make smaller.
    if (shrinkIt && finding->step >= 0) {
        int reruns = 0;
        const QList<Step> smallest = shrink(seed, steps, *finding, reruns);
        report += QStringLiteral("smallest sequence found (%1 reruns):\n%2")
                      .arg(reruns)
                      .arg(describe(smallest));
    }
    // Fails the running test and returns, so the report has to be complete by here.
    QFAIL(qPrintable(report));
}

void TestCampaign::seededCampaign()
{
    const quint32 seed = environmentNumber("GRABADOR_CAMPAIGN_SEED", defaultSeed);
    const int count = int(environmentNumber("GRABADOR_CAMPAIGN_STEPS", defaultSteps));
    // A link of its own, only to tell a machine without a pseudo-terminal from a real finding. The
    // campaign opens another one.
    EmulatedLink probe;
    REQUIRE_PTY(probe.connectWithChip(chipSeed));
    runAndReport(seed, generateSteps(seed, count), true);
}

void TestCampaign::regressions_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("every operation once, no fault") << [] {
        QList<Step> steps;
        quint32 seed = 1;
        // One step for each row of the table, with seeds 1, 2, 3 and so on, so an operation added
        // to ops is covered here without further work.
        for (const OpInfo &info : ops)
            steps.append({info.op, Fault::None, seed++});
        return steps;
    }();
    // Sequences the campaign found, each the smallest it shrank to.
    QTest::newRow("window erase, the cable pulled within a line")
        << QList<Step>{{Op::WindowErase, Fault::UnplugWithinLine, 404251929u}};
    QTest::newRow("window write, the cable pulled within a line")
        << QList<Step>{{Op::WindowWrite, Fault::UnplugWithinLine, 3781832705u}};
    QTest::newRow("chip write stopped") << QList<Step>{{Op::WriteChip, Fault::Stop, 3462866068u}};
}

void TestCampaign::regressions()
{
    QFETCH(QList<Step>, steps);
    EmulatedLink probe;
    REQUIRE_PTY(probe.connectWithChip(chipSeed));
    // The 0 only appears in the report, as each step brings its own seed. The rows are short
    // already, so a failure is not shrunk further.
    runAndReport(0, steps, false);
}

// A read stopped halfway leaves the rest of its bank coming, with bytes in it that look like
// the next selection's echo: the window's save after it must hold the bank it names, or
// nothing, never the old bank's tail taken for the new one.
void TestCampaign::lateBankOfAStoppedRead()
{
    EmulatedLink rig;
    REQUIRE_PTY(rig.connectWithChip(chipSeed));
    constexpr int stoppedBank = bank;
    constexpr int savedBank = 2 * bank;
    std::vector<std::uint8_t> content = sampleChip(chipSeed);
    const std::string lookalike = "\nDK " + std::to_string(savedBank) + "\r\n";
    // Lands 384 bytes before the end of the stopped bank, in the part that is still on its way
    // when the read is given up. The text is the echo that the save's own selection of savedBank
    // waits for.
    std::copy(lookalike.begin(), lookalike.end(), content.begin() + stoppedBank + bank - 384);
    rig.emulator.setChip(content);
    // At the line's own speed, most of the bank is still to come when the read stops.
    rig.emulator.changeFaults([](auto &f) { f.paced = true; });
    ChipOperations &chip = rig.operations->chip();
    bool stop = false;
    chip.setStopRequest([&] { return stop; });
    // The first progress of the read asks for the stop, so the read ends early with most of its
    // bank outstanding.
    const QMetaObject::Connection stopAtFirst =
        QObject::connect(&chip, &ChipOperations::progress, [&] { stop = true; });
    QCOMPARE(chip.readBank(stoppedBank).error, ChipError::Interrupted);
    // Otherwise the save's own progress would ask for a stop again, and the test would see an
    // interrupted save instead of the mix-up it is about.
    QObject::disconnect(stopAtFirst);
    stop = false;

    const QString path = rig.files.filePath(QStringLiteral("saved.rom"));
    rig.fields.setText(Field::TextBox3, path);
    rig.setAddress(QString::number(savedBank));
    rig.operations->saveRom();

    const QByteArray saved = readFile(path);
    // Saving nothing is acceptable, as the late bytes may make the read fail. A file with any
    // other contents than the bank asked for is not.
    QVERIFY2(saved.isEmpty() || saved == rig.chipBank(savedBank),
             "a saved file that is not the bank, and nothing said");
}

// Runs the tests with a core application, which has the event loop the link needs but no need of a
// display.
QTEST_GUILESS_MAIN(TestCampaign)
#include "tst_campaign.moc"
