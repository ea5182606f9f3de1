#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the host asks of the programmer, taken from the bytes it sends: lines ended by a line
// feed (one carriage return before it dropped), and after "X " the 32 bytes of a block, taken
// as they come, line feeds included.
struct HostCommand
{
    enum class Kind
    {
        SelectAddress, // "DI <address>"
        ReadBank,      // "L "
        BlockFollows,  // "X ": the next 32 bytes are a block
        Block,         // those 32 bytes
        EraseChip,     // "ERASECHIP"
        Unknown,       // any other line: ignored, as a real programmer ignores it
    };
    Kind kind = Kind::Unknown;
    std::string line;                // the line as received, for every kind but Block
    long long requestedAddress = 0;  // SelectAddress: the number after "DI ", as strtoll reads it
    std::vector<std::uint8_t> block; // Block: its 32 bytes
    std::size_t lastByte = 0;        // where its last byte was in the bytes given to take
};

// The command a whole line (without its line end) is.
HostCommand hostCommandOfLine(const std::string &line);

// Turns the bytes the host sends into commands, one call to handle as each is complete; the
// bytes of a command not yet complete are kept for the next call.
class HostCommandReader
{
public:
    static constexpr std::size_t blockSize = 32;
    using Handler = std::function<void(const HostCommand &)>;

    // False, with nothing more taken, once the line being received reads cutAt (when that is
    // not empty): a cable pulled in the middle of a command, the line never handled.
    bool take(const std::uint8_t *bytes, std::size_t count, const Handler &handle,
              const std::string &cutAt = {});
    // Forgets a command half received: the line starts anew.
    void reset();

private:
    std::string m_line;
    std::size_t m_blockBytesExpected = 0;
    std::vector<std::uint8_t> m_block;
};
