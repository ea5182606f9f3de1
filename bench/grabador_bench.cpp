// Timing of the real operations against the emulated programmer on a pseudo-terminal.
// One line per figure, each with its target. Run: ./setup.sh bench
#include "bench_support.h"
#include "chip_image_operations.h"
#include "emulated_link.h"
#include "espera.h"
#include "image_file.h"
#include "load_file.h"
#include "protocol.h"
#include "raw_pty.h"
#include "received_bytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using bench::Clock;

using bench::cpuSecondsOf;
using bench::median;
using bench::readLimitMs;
using bench::writeLimitMs;

// Runs per figure in the unpaced part only; the paced part makes three, since at line speed each
// read and write pair takes over 3 s (1422 ms + 1689 ms).
constexpr int repeats = 5;

// One emulated programmer with its operator fields and scripted dialogs, made afresh for each
// group of figures, so faults and timings of one group do not reach the next.
struct Rig
{
    bench::TimedFields fields;
    bench::TimedDialogs dialogs;
    // Built from the two members above, so it has to stay declared after them: members are
    // constructed in declaration order and destroyed in reverse.
    EmulatedLink emulated{fields, dialogs};

    // Has to succeed before any operation is timed; callers give up on false. The faults are set
    // before connecting, so that they already hold for the connection itself.
    bool connect(const ProgrammerEmulator::Faults &faults)
    {
        emulated.emulator.setFaults(faults);
        if (!emulated.connect())
            return false;
        // 16384 is the start of the second 16 KiB bank, the one the single-bank reads and writes
        // work on.
        emulated.setAddress("16384");
        // The watch comes after connect() because it needs the link, and before the first write so
        // that no acknowledgement goes unnoticed.
        fields.timing.watch(*emulated.link);
        return true;
    }
};

// Starts from quickFaults() and overrides only the pacing and the acknowledgement delay; left out,
// the delay is zero.
ProgrammerEmulator::Faults faultsFor(bool paced, std::chrono::milliseconds ackDelay = {})
{
    ProgrammerEmulator::Faults faults = quickFaults();
    faults.paced = paced;
    faults.ackDelay = ackDelay;
    return faults;
}

// Wall time of one leerROM() call in ms. The call returns once the read has ended, so no waiting
// is needed here. A failure goes to stderr and the elapsed time is still returned.
double readMs(Rig &rig)
{
    QElapsedTimer clock;
    clock.start();
    if (rig.emulated.operations->leerROM() != ChipError::None)
        std::fprintf(stderr, "read failed\n");
    return clock.nsecsElapsed() / 1e6;
}

// Time in ms from the operator's Yes to the last block, taken from the marks that the dialogs and
// the fields leave during writeRom(), not from the length of the call, which also covers choosing
// the file and the read-back.
double writeBlocksMs(Rig &rig, const QString &imagePath)
{
    // Both answers are queued beforehand because writeRom() asks for them while it runs and does
    // not return in between.
    rig.dialogs.answerOpen(imagePath);
    rig.dialogs.answerYesNo(true);
    rig.emulated.operations->writeRom();
    return std::chrono::duration<double, std::milli>(rig.fields.timing.blocksDone.when -
                                                     rig.dialogs.answered.when)
        .count();
}

// Average cost in ns of taking one received byte through readBank(), with no line or emulator in
// the way. Returns 0 when the port cannot be opened or a read fails, so a printed 0 means no
// measurement.
double dispatcherNsPerByte()
{
    // A port nobody answers on, so the read's command can go out; the bank is put straight
    // into the receive queue.
    SilentPorts ports;
    const QString path = ports.open();
    if (path.isEmpty())
        return 0;
    Grabador link{PortMap({path})};
    link.puerto = 1;
    link.serial();
    const QByteArray bank = patternImage(3);
    // Many banks in one timed stretch, so that the clock's own cost is spread thin; the result is
    // divided by the bytes of all 64.
    constexpr int banks = 64;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < banks; ++i) {
        // The whole reply is queued before the read asks for it: on this port nothing else would
        // ever supply the bytes, and the read would end in an error.
        ReceivedBytes::deliver(link.MSComm1, bank);
        if (link.readBank().error != ChipError::None)
            return 0;
    }
    return double(clock.nsecsElapsed()) / (double(banks) * bank.size());
}

// What one byte's round trip through a bare pseudo-terminal costs on this machine: a floor
// under every acknowledged block that no host can go below with the emulator.
double ptyRoundTripUs()
{
    const std::optional<RawPty> pty = openRawPty();
    if (!pty)
        return 0;
    // The echo thread holds the master side, where the emulator would sit, and this thread the
    // slave side, where the host would. Each trip thus includes waking both threads, not just two
    // copies.
    const int master = pty->master;
    const int slave = pty->slave;
    constexpr int trips = 2000;
    std::thread echo([master] {
        char byte[64];
        for (int i = 0; i < trips; ++i) {
            pollfd in{master, POLLIN, 0};
            ::poll(&in, 1, 1000);
            // At most one byte is under way, since the other side waits for its echo before it
            // sends the next; the larger buffer is only room to spare.
            const ssize_t n = ::read(master, byte, sizeof byte);
            if (n > 0 && ::write(master, byte, static_cast<size_t>(n)) != n)
                return;
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        char byte = 'x';
        if (::write(slave, &byte, 1) != 1)
            break;
        pollfd in{slave, POLLIN, 0};
        ::poll(&in, 1, 1000);
        if (::read(slave, &byte, 1) != 1)
            break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // Joined before the descriptors are closed, so the echo thread cannot poll or read a
    // descriptor that is already gone.
    echo.join();
    ::close(slave);
    ::close(master);
    return us / trips;
}

// The command line's whole-chip read, and its whole-chip write with the read-back, through
// the same operations grabador-cli runs, paced at 115200 baud.
bool wholeChipFigures()
{
    constexpr double chipReadLineMs = 16 * readLimitMs;                    // 22756 ms
    constexpr double chipWriteLineMs = 16 * writeLimitMs + chipReadLineMs; // 49778 ms
    // 16 banks of 512 blocks make 8192 blocks, each of which waits for its own acknowledgement.
    constexpr int blocksPerChip = 16 * 512;
    Rig rig;
    if (!rig.connect(faultsFor(true)))
        return false;
    ChipImageOperations images(rig.emulated.operations->chip());
    const std::vector<std::uint8_t> sample = sampleChip(21);
    // QByteArray's constructor copies the bytes, so the image does not depend on the vector's
    // buffer.
    const QByteArray image(reinterpret_cast<const char *>(sample.data()),
                           static_cast<qsizetype>(sample.size()));

    QElapsedTimer clock;
    clock.start();
    const ChipResult read = images.read({0, 262144});
    const double readMs = clock.nsecsElapsed() / 1e6;
    if (!read.ok())
        std::fprintf(stderr, "chip read failed\n");
    std::printf("whole-chip read at 115200 baud: %.0f ms = %.3f x the line's %.0f ms "
                "(target <= 1.03)\n",
                readMs, readMs / chipReadLineMs, chipReadLineMs);

    clock.restart();
    const ChipResult written = images.writeChip(SparseImage::whole(image));
    const double writeMs = clock.nsecsElapsed() / 1e6;
    // The comparison is optional, so it is tested before it is dereferenced; a write without a
    // read-back comparison counts as failed.
    const bool writtenWhole = written.ok() && written.comparison && written.comparison->identical();
    if (!writtenWhole)
        std::fprintf(stderr, "chip write failed\n");
    const double roundTripMs = ptyRoundTripUs() / 1000;
    // The pty's cost is added per block because the emulator cannot avoid it. With a round trip of
    // 50 us: 1.05 x 49778 + 8192 x 0.05 = about 52676 ms.
    const double targetMs = 1.05 * chipWriteLineMs + blocksPerChip * roundTripMs;
    std::printf("whole-chip write with its read-back at 115200 baud: %.0f ms = %.3f x the line's "
                "%.0f ms; target <= 1.05 x line + %d pty round trips = %.0f ms (%.3f x)\n",
                writeMs, writeMs / chipWriteLineMs, chipWriteLineMs, blocksPerChip, targetMs,
                targetMs / chipWriteLineMs);
    // Only the correctness of the transfers decides the result; a missed time target shows in the
    // printed line alone.
    return read.ok() && writtenWhole;
}

// A 64 KiB program (four banks of data, as an assembler's HEX file gives it) into an erased
// chip, paced at 115200 baud: the chip write that sends only the blocks holding data, the
// range write at offset 0 that needs no erase at all, and the whole image padded with 0xFF
// sent block by block as a tool without holes has to.
bool sparseProgramFigures()
{
    constexpr int programSize = 4 * 16384;
    // 8192 blocks in the chip, of which the program spans 65536 / 32 = 2048. If time follows the
    // number of blocks, the sparse write's block phase comes to about a quarter of the padded
    // one's.
    constexpr int blocksPerChip = 262144 / 32;
    Rig rig;
    if (!rig.connect(faultsFor(true)))
        return false;
    ChipOperations &chip = rig.emulated.operations->chip();
    ChipImageOperations images(chip);
    const std::vector<std::uint8_t> sample = sampleChip(31);
    // Addresses from 65536 up are never set and stay holes, which is what lets the chip write
    // leave their blocks out.
    SparseImage program(262144);
    for (int i = 0; i < programSize; ++i)
        program.set(i, static_cast<char>(sample[static_cast<size_t>(i)]));
    // The same content with the holes filled in: the input of the third method, the source of the
    // range write's bytes, and the reference for the final comparison.
    const QByteArray padded = program.filled(protocol::erasedByte);
    // Resets the emulated chip directly, at no line time. Called before each of the three methods
    // and outside their clocks, so that they all start from the same chip.
    const auto erased = [&] {
        rig.emulated.emulator.setChip(std::vector<std::uint8_t>(262144, 0xFF));
    };
    // When each step of a call began, to time its block phase.
    Clock::time_point writeStarted, writeEnded;
    // The block phase runs from the start of the Write step to the start of the ReadBack step. The
    // slot runs directly inside the call being timed, so the clock is read at the moment of the
    // step.
    QObject::connect(&images, &ChipImageOperations::stepStarted, [&](ChipResult::Step step) {
        if (step == ChipResult::Step::Write)
            writeStarted = Clock::now();
        if (step == ChipResult::Step::ReadBack)
            writeEnded = Clock::now();
    });
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    bool ok = true;

    erased();
    auto start = Clock::now();
    const ChipResult sparse = images.writeChip(program);
    const double sparseMs = ms(Clock::now() - start);
    // Worked out before the next call through images, whose own steps would overwrite both
    // moments.
    const double sparseBlocksMs = ms(writeEnded - writeStarted);
    ok = ok && sparse.ok() && sparse.comparison->identical();

    erased();
    start = Clock::now();
    // This read is part of the method's time: writeInPlace() takes the bank contents it returns.
    const ChipResult current = images.read({0, programSize});
    const ChipResult inPlace = images.writeInPlace({0, programSize}, current.bankBytes,
                                                   SparseImage::whole(padded.left(programSize)));
    const double inPlaceMs = ms(Clock::now() - start);
    // A range write must also leave the rest untouched, so outsideRange is checked besides the
    // comparison of the range itself.
    ok = ok && current.ok() && inPlace.ok() && inPlace.comparison->identical() &&
         inPlace.outsideRange->identical();

    // Every block of the padded image, after the same erase, and the same read-back.
    erased();
    // The list is built before the clock starts. It holds 8192 entries, the last one at address
    // 262112, including those whose bytes are all erased already.
    QList<BlockWrite> everyBlock;
    for (int at = 0; at < 262144; at += 32)
        everyBlock.append({at, padded.mid(at, 32)});
    start = Clock::now();
    const bool erasedOk = chip.eraseChip().ok();
    // A second clock inside the first: the total includes the erase and the read-back, this one
    // only the blocks.
    const auto paddedBlocksStart = Clock::now();
    const ChipResult all = chip.writeBlockList(everyBlock);
    const double paddedBlocksMs = ms(Clock::now() - paddedBlocksStart);
    const ChipResult back = images.read({0, 262144});
    const double paddedMs = ms(Clock::now() - start);
    // The read-back goes through a plain read here, with no comparison made for it, so the image
    // is compared with the padded one directly.
    ok = ok && erasedOk && all.ok() && back.ok() && back.image == padded;

    std::printf("64 KiB program into an erased chip at 115200 baud, whole-chip write: %.0f ms "
                "(blocks %.0f ms, %lld of %d blocks sent)\n",
                sparseMs, sparseBlocksMs, static_cast<long long>(sparse.blocksWritten),
                blocksPerChip);
    std::printf("the same as a range write at offset 0 (read 64 KiB, blocks, read back): %.0f ms "
                "(%lld blocks)\n",
                inPlaceMs, static_cast<long long>(inPlace.blocksWritten));
    std::printf("the padded 256 KiB image, every block sent: %.0f ms (blocks %.0f ms, %d "
                "blocks); the sparse write takes %.2f x its time, its blocks %.2f x\n",
                paddedMs, paddedBlocksMs, blocksPerChip, sparseMs / paddedMs,
                sparseBlocksMs / paddedBlocksMs);
    if (!ok)
        std::fprintf(stderr, "a 64 KiB program write failed\n");
    return ok;
}
// A verify of a boot loader's HEX file, 7454 bytes all in bank 15, with no range: only the bank
// that holds them is read.
bool sparseVerifyFigures()
{
    // 253952, that is 0x2000 into the last bank. With 7454 bytes the data end before 261406,
    // inside the chip and inside bank 15.
    constexpr int base = 15 * 16384 + 0x2000;
    constexpr int size = 7454;
    Rig rig;
    if (!rig.connect(faultsFor(true)))
        return false;
    const std::vector<std::uint8_t> sample = sampleChip(61);
    // The file below is cut from this same sample, so the verify has to find it identical.
    rig.emulated.emulator.setChip(sample);
    ChipImageOperations images(rig.emulated.operations->chip());
    SparseImage file(262144);
    for (int i = base; i < base + size; ++i)
        file.set(i, static_cast<char>(sample[static_cast<size_t>(i)]));
    QElapsedTimer clock;
    clock.start();
    // The range is the whole chip; the narrowing to one bank has to come from the holes in the
    // file.
    const ChipResult verified = images.verify({0, 262144}, file);
    const double ms = clock.nsecsElapsed() / 1e6;
    // The list of banks is part of the check: a verify that matched but read further banks would
    // fail here, not merely take longer.
    const bool ok =
        verified.ok() && verified.comparison->identical() && verified.banksRead == QList<int>{15};
    std::printf("verify of %d bytes in bank 15, no range, at 115200 baud: %.0f ms = %.3f x one "
                "bank's line time (target <= 1.03), %lld of 16 banks read\n",
                size, ms, ms / readLimitMs, static_cast<long long>(verified.banksRead.size()));
    if (!ok)
        std::fprintf(stderr, "the sparse verify failed\n");
    return ok;
}

// Wall time of one run of a program with its output thrown away; nothing when it could not run.
std::optional<double> processSeconds(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // A program that is not installed, runs over 60 s, crashes or exits with an error gives no
    // value, so the caller can leave its figure out.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return clock.nsecsElapsed() / 1e9;
}

// Median of three measurements. The first one without a value ends it, so a missing tool costs a
// single attempt instead of three.
std::optional<double> medianOf(const std::function<std::optional<double>()> &measure)
{
    std::vector<double> values;
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> value = measure();
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return median(values);
}

// Python's intelhex reading the file, timed inside the interpreter so its start is not counted.
std::optional<double> intelhexSeconds(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, time\nfrom intelhex import IntelHex\n"
                                 "t = time.perf_counter(); h = IntelHex(sys.argv[1])\n"
                                 "print(time.perf_counter() - t)"),
                  path});
    // The script exits with an error when intelhex cannot be imported or the file is rejected,
    // which ends here as no value.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
    // Output that is no number counts as no measurement, not as 0 seconds.
    return ok ? std::optional(seconds) : std::nullopt;
}

// What one child process used. The defaults stand when it could not be started or waited for.
struct ChildRun
{
    double seconds = 0;
    double peakMiB = 0; // resident set
    // Also -1 for a child ended by a signal, so it cannot be taken for a real exit status.
    int exitCode = -1;
};

// grabador-cli run to its end with wait4, for its time and its peak resident set.
ChildRun cliRun(const QStringList &arguments)
{
    ChildRun run;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid =
        bench::spawnQuietly(QStringList{QStringLiteral(GRABADOR_CLI)} + arguments, false);
    int status = 0;
    rusage usage{};
    // A pid of -1 must not reach wait4, which would take it as any child. wait4 reports the usage
    // of this one child, while RUSAGE_CHILDREN would give the largest peak among all those waited
    // for so far.
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = clock.nsecsElapsed() / 1e9;
        // Linux gives ru_maxrss in KiB.
        run.peakMiB = usage.ru_maxrss / 1024.0;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// The load-file reader on 256 KiB of data as Intel HEX and as S-record, beside srec_cat and
// Python's intelhex on the same files, and grabador-cli on an input at the size limit.
bool loadFileFigures(const QTemporaryDir &dir)
{
    const std::vector<std::uint8_t> sample = sampleChip(51);
    const SparseImage chip = SparseImage::whole(
        QByteArray(reinterpret_cast<const char *>(sample.data()), qsizetype(sample.size())));
    const ChipRange wholeChip{0, 262144};
    bool ok = true;
    writeFile(dir.filePath("one.hex"), QByteArray(":0100000000FF\n:00000001FF\n"));
    // Each format comes with the option that makes srec_cat read it, so both programs work on the
    // very same file.
    for (const auto &[name, format, srecFormat] :
         {std::tuple{"Intel HEX", LoadFormat::IntelHex, "-Intel"},
          std::tuple{"S-record", LoadFormat::SRecord, "-Motorola"}}) {
        const QByteArray content =
            format == LoadFormat::IntelHex ? writeIntelHex(chip) : writeSRecord(chip);
        const QString path = dir.filePath(QStringLiteral("chip.%1").arg(int(format)));
        writeFile(path, content);
        // Covers opening the file, parsing it and comparing the result with the original image;
        // the comparison is inside the timed stretch. A mismatch gives no value, which is reported
        // below as a failure.
        const auto ours = medianOf([&]() -> std::optional<double> {
            QElapsedTimer clock;
            clock.start();
            const ImageRead read = readImageFile(path, 16 * 1024 * 1024, ImageFit::UpTo);
            const LoadResult loaded = readLoadFile(read.bytes, wholeChip);
            if (!loaded.ok() || loaded.image != chip)
                return std::nullopt;
            return clock.nsecsElapsed() / 1e9;
        });
        const auto srecCat = medianOf([&] {
            return processSeconds(QStringLiteral("srec_cat"),
                                  {path, QLatin1String(srecFormat), QStringLiteral("-o"),
                                   dir.filePath("srec_cat.bin"), QStringLiteral("-Binary")});
        });
        // Only this program's own reading can fail the figure. A missing srec_cat or intelhex
        // merely shortens the printed line.
        if (!ours) {
            std::fprintf(stderr, "the %s file was not read back as written\n", name);
            ok = false;
            continue;
        }
        std::printf("load file, 256 KiB as %s (%lld bytes): read in %.1f ms", name,
                    static_cast<long long>(content.size()), *ours * 1000);
        // srec_cat's own start, on a file of one record, to tell it from the reading.
        const auto srecStart = medianOf([&] {
            return processSeconds(QStringLiteral("srec_cat"),
                                  {dir.filePath("one.hex"), QStringLiteral("-Intel"),
                                   QStringLiteral("-o"), dir.filePath("srec_cat.bin"),
                                   QStringLiteral("-Binary")});
        });
        // For example, with srec_cat at 30 ms, 10 ms of it its start, and 5 ms here, it prints
        // 6.00 x and 4.00 x without the start.
        if (srecCat && srecStart)
            std::printf("; srec_cat %.1f ms a run, %.1f ms of it its start, %.2f x ours (%.2f x "
                        "without its start)",
                        *srecCat * 1000, *srecStart * 1000, *srecCat / *ours,
                        (*srecCat - *srecStart) / *ours);
        if (format == LoadFormat::IntelHex) {
            if (const auto intelhex = medianOf([&] { return intelhexSeconds(path); }))
                std::printf("; Python intelhex %.1f ms (inside the interpreter), %.1f x ours",
                            *intelhex * 1000, *intelhex / *ours);
        }
        std::printf("\n");
    }

    // At the limit: the same chip's records over and over, as many as 16 MiB holds, are read
    // (every address given the same value each time); past the limit an input is refused
    // before it is read.
    const QByteArray hex = writeIntelHex(chip);
    // Each pass starts from segment 0 again, where the last one ended in a higher one.
    const QByteArray records = ":020000040000FA\n" + hex.left(hex.lastIndexOf(":00000001FF"));
    constexpr qint64 limit = 16 * 1024 * 1024;
    const QByteArray endRecord(":00000001FF\n");
    // The division rounds down and the end record's 12 bytes are set aside first, so the file
    // comes as close to 16777216 bytes as whole passes allow and never exceeds it.
    const QByteArray big =
        records.repeated((limit - endRecord.size()) / records.size()) + endRecord;
    const QString bigPath = dir.filePath("big.hex");
    writeFile(bigPath, big);
    // Line feeds after the end record bring the file to exactly 16777217 bytes, whatever the
    // rounding above left over, so its size alone sets it apart from the accepted one.
    writeFile(dir.filePath("over.hex"), big + QByteArray(limit + 1 - big.size(), '\n'));
    writeFile(dir.filePath("small.hex"), hex);
    // No programmer behind the port: each run ends once its file is read or refused.
    const QStringList verify{"--port", "/dev/null", "verify"};
    const ChildRun small = cliRun(verify + QStringList{dir.filePath("small.hex")});
    const ChildRun atLimit = cliRun(verify + QStringList{bigPath});
    const ChildRun over = cliRun(verify + QStringList{dir.filePath("over.hex")});
    std::printf("grabador-cli verify of a %lld-byte HEX file (at the limit): read in %.2f s, peak "
                "resident %.1f MiB (exit %d: read, then no programmer); the 256 KiB file: "
                "%.2f s, %.1f MiB (target: at most 2 s and 200 MiB at the limit)\n",
                static_cast<long long>(big.size()), atLimit.seconds, atLimit.peakMiB,
                atLimit.exitCode, small.seconds, small.peakMiB);
    std::printf("one byte over the limit: refused (exit %d) in %.2f s, peak resident %.1f MiB\n",
                over.exitCode, over.seconds, over.peakMiB);
    // Exit 3 shows that the file at the limit was read and the run got as far as the port; exit 2
    // that the larger one was refused. Time and memory are printed against their targets without
    // deciding the result.
    return ok && atLimit.exitCode == 3 && over.exitCode == 2;
}

} // namespace

// Runs the groups of figures one after another, each Rig in a scope of its own so that its
// emulator is gone before the next starts. With --load-files only the file reader is measured,
// which needs no programmer.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to outlive every use of imagePath and the load files: the directory and its contents are
    // removed when it is destroyed.
    const QTemporaryDir dir;
    const QString imagePath = bench::writeImageFile(dir);
    if (argc > 1 && QByteArray(argv[1]) == "--load-files")
        return loadFileFigures(dir) ? 0 : 1;

    {
        // RUSAGE_SELF counts the whole process, which is right here because no emulator thread
        // exists yet. 0.03 s of CPU over 3.0 s of waiting prints as 1.00 %.
        const double start = cpuSecondsOf(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        EsperaMiliseg(3000);
        const double cpu = (cpuSecondsOf(RUSAGE_SELF) - start) / (clock.elapsed() / 1000.0);
        std::printf("CPU during a 3000 ms EsperaMiliseg: %.2f %% of wall time (target < 5 %%)\n",
                    cpu * 100);
    }

    std::printf("dispatcher, per received byte: %.0f ns\n", dispatcherNsPerByte());

    {
        Rig rig;
        if (!rig.connect(faultsFor(false)))
            return 1;
        std::vector<double> reads, writes;
        for (int i = 0; i < repeats; ++i) {
            reads.push_back(readMs(rig));
            writes.push_back(writeBlocksMs(rig, imagePath));
        }
        std::printf("read of a bank, unpaced: %.1f ms (target < 100 ms)\n", median(reads));
        std::printf("write of a bank (512 blocks), unpaced: %.1f ms\n", median(writes));
    }

    {
        Rig rig;
        if (!rig.connect(faultsFor(true)))
            return 1;
        std::vector<double> reads, cpu, writes;
        for (int i = 0; i < 3; ++i) {
            // Only the window's thread counts: the emulator runs on a thread of its own.
            const double start = cpuSecondsOf(RUSAGE_THREAD);
            const double ms = readMs(rig);
            // Both sides are in seconds, so the quotient is the share of wall time; the write that
            // follows stays outside it.
            cpu.push_back((cpuSecondsOf(RUSAGE_THREAD) - start) / (ms / 1000.0));
            reads.push_back(ms);
            writes.push_back(writeBlocksMs(rig, imagePath));
        }
        std::printf("read at 115200 baud: %.0f ms = %.3f x the line's %.0f ms (target <= 1.03)\n",
                    median(reads), median(reads) / readLimitMs, readLimitMs);
        std::printf("write at 115200 baud: %.0f ms = %.3f x the line's %.0f ms (target <= 1.08)\n",
                    median(writes), median(writes) / writeLimitMs, writeLimitMs);
        std::printf("host CPU during the paced read: %.2f %% of wall time (target <= 3 %%)\n",
                    median(cpu) * 100);
        std::printf("host turnaround per block (acknowledgement handled to next block queued): "
                    "%.1f us\n",
                    rig.fields.timing.turnaroundUs());
        // Measured right after the paced writes, under the same load on the machine. At 50 us a
        // trip, 512 trips add 25.6 ms to the line's 1689 ms, a floor of 1.015 x.
        const double roundTrip = ptyRoundTripUs();
        std::printf("bare pseudo-terminal round trip: %.0f us, so no host writes a bank through "
                    "it in under %.3f x the line's time\n",
                    roundTrip, (writeLimitMs + 512 * roundTrip / 1000) / writeLimitMs);
    }

    {
        // A latency of 16 ms hits each block, not the bank once: if no delay overlaps with
        // sending, 512 x 16 = 8192 ms come on top of 1689 ms, about 5.85 x the line's time.
        Rig rig;
        if (!rig.connect(faultsFor(true, std::chrono::milliseconds(16))))
            return 1;
        const double ms = writeBlocksMs(rig, imagePath);
        std::printf("write at 115200 baud with 16 ms acknowledgement latency: %.0f ms = %.2f x "
                    "the line's %.0f ms\n",
                    ms, ms / writeLimitMs, writeLimitMs);
    }

    // From here on the first group whose check fails ends the run with status 1, and the later
    // ones are not measured.
    if (!wholeChipFigures())
        return 1;
    if (!sparseProgramFigures())
        return 1;
    if (!sparseVerifyFigures())
        return 1;
    if (!loadFileFigures(dir))
        return 1;
    // Reached when the checks in the groups above held; it does not say that the time targets were
    // met, which has to be read from the printed lines.
    return 0;
}
