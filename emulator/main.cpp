// Runs the programmer emulator on a pseudo-terminal until interrupted.
#include "programmer_emulator.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

namespace {

// The text goes to standard output for --help and for an unknown option alike; the exit code is
// left to main(). The reset time is read from resetHangUp, so the help follows that constant.
void printUsage()
{
    std::cout << "Usage: grabador-emulator [options]\n"
                 "Plays the flash-chip programmer on a pseudo-terminal, for the host programs\n"
                 "and their tests, and prints the device's path. Runs until interrupted.\n"
                 "Numbers are decimal or 0x-hex.\n"
                 "\n"
                 "Options:\n"
                 "  --link PATH         also make PATH a symlink to the device\n"
                 "  --image FILE        load the chip from FILE (missing bytes read as 0xFF)\n"
                 "  --sample            fill every bank with a pattern of its own\n"
                 "  --save FILE         save the chip to FILE when stopped\n"
                 "  --id-delay MS       identification delay after the host opens (100)\n"
                 "  --no-id             never identify\n"
                 "  --boots-on-open     reset when the host opens the port: forget the selected\n"
                 "                      bank and ignore what arrives until the identification\n"
                 "                      has gone out (see --id-delay); a port closed for less\n"
                 "                      than "
              << ProgrammerEmulator::resetHangUp.count()
              << " ms does not reset it\n"
                 "  --paced             send and receive at 115200 baud\n"
                 "  --silent-after-select\n"
                 "                      answer no echo after \"DI \"\n"
                 "  --silent-after-read\n"
                 "                      answer no bank after \"L \"\n"
                 "  --cut-bank N        send only N bytes of a bank\n"
                 "  --ack-stop N        acknowledge only the first N blocks\n"
                 "  --ack-delay MS      wait before each block acknowledgement\n"
                 "  --echo ADDRESS      echo ADDRESS whatever address was selected\n"
                 "  --stray-write ADDRESS\n"
                 "                      every block written also programs 0 into the byte\n"
                 "                      at chip address ADDRESS\n"
                 "  --insert-into-bank TEXT\n"
                 "                      send TEXT within every bank (see --insert-at)\n"
                 "  --insert-at N       send it after N of the bank's bytes (8192)\n"
                 "  --unplug-after N    pull the cable once the host has sent N bytes\n"
                 "  --report-received   print a line for every run of bytes from the host:\n"
                 "                      received ms=T bytes=N (T on the monotonic clock)\n"
                 "  --unplug-within TEXT\n"
                 "                      close the pty as soon as a line received begins with\n"
                 "                      TEXT, as if the cable were pulled in the middle of a\n"
                 "                      command: the line is never handled\n"
                 "  --report-writes     print a line for every bank written after a selection:\n"
                 "                      bank_written first_block_ms=T last_ack_ms=T\n"
                 "                      block_phase_ms=D (T on the monotonic clock)\n"
                 "  -h, --help          show this help and exit\n"
                 "  -V, --version       show the version and exit\n";
}

// Upper bound for every delay option, passed to numberArgument as its highest value.
constexpr long long longestDelayMs = 3'600'000; // an hour
// 16384 / 32 = 512, the largest count --ack-stop takes: with it, a whole bank written after a
// selection is still acknowledged to its last block.
constexpr int blocksPerBank = ProgrammerEmulator::bankSize / ProgrammerEmulator::blockSize;

// The whole text as a number from lowest to highest, decimal or 0x-hex as grabador-cli takes
// them; anything else (no digits, a space around them, a fraction, too big) is a usage error,
// exit 2.
long long numberArgument(std::string_view option, const std::string &text, long long lowest,
                         long long highest)
{
    constexpr int hexBase = 16;
    constexpr int decimalBase = 10;
    // from_chars takes a minus sign in base 16 too, so "0x-5" would pass as -5. With a sign after
    // the prefix the text counts as decimal instead, the parse stops at the "x", and the check
    // below refuses it. A bare "0x" ends the same way.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                     text[2] != '-' && text[2] != '+';
    const char *begin = text.data() + (hex ? 2 : 0);
    const char *end = text.data() + text.size();
    long long value = 0;
    // from_chars skips no spaces, takes no plus sign and ignores the locale, so " 5" and "+5" fail
    // with no digits read.
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? hexBase : decimalBase);
    // Comparing stop with end is what refuses "12ms" and "1.5", where a valid number is followed
    // by something else. A number too big for long long comes back as an error and not as a
    // wrapped value.
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest) {
        std::cerr << "grabador-emulator: " << option << " needs a whole number, decimal or 0x-hex";
        // An option that takes the whole range of long long has no bounds worth printing.
        if (lowest != std::numeric_limits<long long>::min())
            std::cerr << " from " << lowest << " to " << highest;
        std::cerr << ", not \"" << text << "\" (see --help)\n";
        // Exiting here skips the destructors of main's locals. That costs nothing, as options are
        // read before the emulator is started.
        std::exit(2);
    }
    return value;
}

// Banks that tell themselves apart: a bank's bytes follow a ramp that starts at its number.
std::vector<std::uint8_t> sampleChip()
{
    std::vector<std::uint8_t> chip(ProgrammerEmulator::chipSize);
    // The remainder is taken of the chip address, and 251 does not divide the bank size, so each
    // bank enters the ramp at another point: bank 0 begins with 0, bank 1 with 1 + 16384 % 251 =
    // 70. The highest sum, 15 + 250 = 265, wraps to 9 in the cast.
    for (int i = 0; i < ProgrammerEmulator::chipSize; ++i)
        chip[i] = static_cast<std::uint8_t>(i / ProgrammerEmulator::bankSize + i % 251);
    return chip;
}

} // namespace

// Options act in the order given, then the emulator runs until a stop signal arrives. The result
// is 0 after a normal stop, --help or --version, 1 when a file, the pty or the link fails, and 2
// for a usage error.
int main(int argc, char **argv)
{
    ProgrammerEmulator emulator;
    // The switches are gathered here and handed over in one go before start(), while the chip
    // image and the report callbacks go straight to the emulator as their options are met.
    ProgrammerEmulator::Faults faults;
    std::filesystem::path linkPath;
    std::filesystem::path savePath;

    for (int i = 1; i < argc; ++i) {
        // The view points into argv's own storage, so it still names the option after value() has
        // moved i on.
        const std::string_view arg = argv[i];
        // Takes the next argument by advancing the loop's own index, so the loop does not see it
        // as an option; call it once per value. Whatever follows is taken, even text that begins
        // with dashes: "--link --paced" names a link "--paced".
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "grabador-emulator: missing value after " << arg << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        const auto number = [&](long long lowest, long long highest) {
            const std::string text = value();
            return numberArgument(arg, text, lowest, highest);
        };
        const auto milliseconds = [&] {
            return std::chrono::milliseconds(number(0, longestDelayMs));
        };
        if (arg == "--link") {
            linkPath = value();
        } else if (arg == "--image") {
            const std::string image = value();
            if (!emulator.loadImage(image)) {
                std::cerr << "cannot read " << image << "\n";
                return 1;
            }
        } else if (arg == "--sample") {
            // setChip replaces the whole chip, as loading an image does, so the later of --sample
            // and --image wins.
            emulator.setChip(sampleChip());
        } else if (arg == "--save") {
            savePath = value();
        } else if (arg == "--id-delay") {
            faults.identificationDelay = milliseconds();
        } else if (arg == "--no-id") {
            faults.noIdentification = true;
        } else if (arg == "--boots-on-open") {
            faults.bootsOnOpen = true;
        } else if (arg == "--paced") {
            faults.paced = true;
        } else if (arg == "--silent-after-select") {
            faults.silentAfterSelect = true;
        } else if (arg == "--silent-after-read") {
            faults.silentAfterRead = true;
        } else if (arg == "--cut-bank") {
            // 0 sends nothing of a bank, and 16384 sends all of it.
            faults.bankCutAfter = static_cast<int>(number(0, ProgrammerEmulator::bankSize));
        } else if (arg == "--ack-stop") {
            faults.ackStopsAfterBlocks = static_cast<int>(number(0, blocksPerBank));
        } else if (arg == "--ack-delay") {
            faults.ackDelay = milliseconds();
        } else if (arg == "--echo") {
            // Negative addresses are allowed, since the number is only printed back to the host
            // and never used to reach into the chip.
            faults.echoedAddress = number(std::numeric_limits<long long>::min(),
                                          std::numeric_limits<long long>::max());
        } else if (arg == "--stray-write") {
            faults.strayWriteAddress =
                static_cast<int>(number(0, ProgrammerEmulator::chipSize - 1));
        } else if (arg == "--insert-into-bank") {
            faults.insertIntoBank = value();
        } else if (arg == "--insert-at") {
            // 16384 puts the text after the bank's last byte. When --cut-bank leaves fewer bytes
            // than this, the text goes after the last one left.
            faults.insertIntoBankAt = static_cast<int>(number(0, ProgrammerEmulator::bankSize));
        } else if (arg == "--unplug-after") {
            // With 0 the cable goes at the first bytes that arrive, before any of them is handled.
            faults.unplugAfterBytes = number(0, std::numeric_limits<long long>::max());
        } else if (arg == "--report-received") {
            // The callback runs on the emulator's thread, and it is set here because the emulator
            // reads it without a lock once that thread is going.
            emulator.setReceivedReport([](std::size_t count) {
                using Ms = std::chrono::duration<double, std::milli>;
                std::printf("received ms=%.3f bytes=%zu\n",
                            Ms(std::chrono::steady_clock::now().time_since_epoch()).count(), count);
                // Output to a pipe is buffered in full, so without the flush a waiting program
                // would see the line only much later.
                std::fflush(stdout);
            });
        } else if (arg == "--unplug-within") {
            faults.unplugWithinLine = value();
            // An empty text means "no cut" to the command reader, so it is refused here instead of
            // leaving the option without effect.
            if (faults.unplugWithinLine.empty()) {
                std::cerr << "grabador-emulator: --unplug-within needs some text (see --help)\n";
                return 2;
            }
        } else if (arg == "--report-writes") {
            emulator.setBankWrittenReport([](auto firstBlock, auto lastAck) {
                using Ms = std::chrono::duration<double, std::milli>;
                // Both moments are on the steady clock, so their difference is a true duration:
                // 1000.000 and 2500.000 give a phase of 1500.0.
                std::printf("bank_written first_block_ms=%.3f last_ack_ms=%.3f "
                            "block_phase_ms=%.1f\n",
                            Ms(firstBlock.time_since_epoch()).count(),
                            Ms(lastAck.time_since_epoch()).count(),
                            Ms(lastAck - firstBlock).count());
                std::fflush(stdout);
            });
        } else if (arg == "--help" || arg == "-h") {
            printUsage();
            return 0;
        } else if (arg == "--version" || arg == "-V") {
            std::cout << "grabador-emulator " << GRABADOR_VERSION << "\n";
            return 0;
        } else {
            // The message goes to standard error and the help to standard output.
            std::cerr << "unknown option " << arg << "\n";
            printUsage();
            return 2;
        }
    }

    // Block the stop signals before the emulator's thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The new thread inherits this mask. A stop signal that comes between here and sigwait stays
    // pending and is picked up there; unblocked, it would end the process with the link left
    // behind and the chip not saved.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // This comes before start(), so the first host to open the port already meets the chosen
    // switches.
    emulator.setFaults(faults);
    if (!emulator.start()) {
        std::cerr << "cannot open a pseudo-terminal\n";
        return 1;
    }
    // The link can be made only now, because start() is what finds the device path.
    if (!linkPath.empty()) {
        std::error_code ec;
        // Only a symlink, such as one left by an earlier run, is replaced. A regular file at that
        // path is kept, and create_symlink then fails and reports it. That call sets ec anew, so
        // its result alone is judged.
        if (std::filesystem::is_symlink(linkPath, ec))
            std::filesystem::remove(linkPath, ec);
        std::filesystem::create_symlink(emulator.devicePath(), linkPath, ec);
        if (ec) {
            std::cerr << "cannot link " << linkPath << ": " << ec.message() << "\n";
            return 1;
        }
    }
    // Printed once the link exists, so a program that waits for this line can use either path.
    // std::endl flushes it through a pipe.
    std::cout << emulator.devicePath() << std::endl;

    int received = 0;
    // The main thread sleeps here while the emulator's thread serves the host; any of the three
    // signals ends the wait in the same way.
    sigwait(&stopSignals, &received);
    // Stopping first joins the thread, so no block can still be programmed while the chip is being
    // saved.
    emulator.stop();
    if (!linkPath.empty()) {
        std::error_code ec;
        // The error is ignored: a link already gone does not change the exit code.
        std::filesystem::remove(linkPath, ec);
    }
    if (!savePath.empty() && !emulator.saveImage(savePath)) {
        std::cerr << "cannot save " << savePath << "\n";
        return 1;
    }
    return 0;
}
