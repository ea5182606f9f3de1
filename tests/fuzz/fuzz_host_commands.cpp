// The emulator's command reader: the host's bytes, however they are cut, give the same
// commands; a block is 32 bytes; the commands written out again read as the same commands;
// and what the host's side sends to select an address reads as that address.
#include "fuzz_check.h"
#include "host_commands.h"
#include "protocol.h"

#include <string>
#include <vector>

namespace {

struct Taken
{
    std::vector<HostCommand> commands;
    std::size_t bytes = 0; // of the commands complete: lines with their line end, blocks
};

bool sameCommands(const std::vector<HostCommand> &a, const std::vector<HostCommand> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].block != b[i].block ||
            a[i].requestedAddress != b[i].requestedAddress)
            return false;
    return true;
}

std::vector<HostCommand> read(const std::string &bytes, std::size_t piece)
{
    HostCommandReader reader;
    std::vector<HostCommand> commands;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        reader.take(reinterpret_cast<const std::uint8_t *>(bytes.data() + at), count,
                    [&](const HostCommand &command) { commands.push_back(command); });
    }
    return commands;
}

// The commands as a host would send them: each line with CR LF, each block as it is.
std::string written(const std::vector<HostCommand> &commands)
{
    std::string bytes;
    for (const HostCommand &command : commands) {
        if (command.kind == HostCommand::Kind::Block)
            bytes.append(command.block.begin(), command.block.end());
        else
            bytes += command.line + "\r\n";
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::size_t piece = 1 + input.byte() % 40;
    const std::size_t cutLength = input.byte() % 4;
    const std::int32_t address =
        static_cast<std::int32_t>(input.byte() << 16 | input.byte() << 8 | input.byte()) %
        protocol::chipSize;
    const std::string bytes(input.rest(), input.restSize());

    const std::vector<HostCommand> whole = read(bytes, bytes.size() + 1);
    fuzz::require(sameCommands(read(bytes, piece), whole),
                  "the commands do not depend on how the bytes are cut");
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const HostCommand &command = whole[i];
        if (command.kind == HostCommand::Kind::Block) {
            fuzz::require(command.block.size() == HostCommandReader::blockSize,
                          "a block is 32 bytes");
            fuzz::require(i > 0 && whole[i - 1].kind == HostCommand::Kind::BlockFollows,
                          "a block comes right after X");
        } else {
            ++lineEnds;
            fuzz::require(command.line.find('\n') == std::string::npos,
                          "a line holds no line feed");
        }
    }
    fuzz::require(lineEnds <=
                      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')),
                  "no more lines than line feeds");
    fuzz::require(sameCommands(read(written(whole), piece), whole),
                  "the commands written out again read as the same commands");

    // A cable pulled once a line begins with the input's first bytes: what was handled before
    // is what the whole input gives first.
    const std::string cutAt = bytes.substr(0, cutLength);
    HostCommandReader cutReader;
    std::vector<HostCommand> beforeCut;
    const bool wholeTaken = cutReader.take(
        reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
        [&](const HostCommand &command) { beforeCut.push_back(command); }, cutAt);
    fuzz::require(beforeCut.size() <= whole.size() &&
                      sameCommands(beforeCut, std::vector<HostCommand>(
                                                  whole.begin(), whole.begin() + beforeCut.size())),
                  "what comes before a pulled cable is handled as without it");
    if (cutAt.empty())
        fuzz::require(wholeTaken && beforeCut.size() == whole.size(), "no cut without its text");

    // The host's selection, after whatever came before it, once a block is not awaited.
    if (whole.empty() || whole.back().kind != HostCommand::Kind::BlockFollows) {
        const std::string select =
            protocol::selectAddressCommand(QString::number(address)).toStdString();
        std::vector<HostCommand> after = read(written(whole) + select, piece);
        fuzz::require(!after.empty() && after.back().kind == HostCommand::Kind::SelectAddress &&
                          after.back().requestedAddress == address,
                      "the host's address selection reads as that address");
    }
    return 0;
}
