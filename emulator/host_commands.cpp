/*
 * Splits the host's byte stream into commands, however the bytes are divided between calls. The
 * reader is in one of two states: gathering a line until its line feed, which is then classified,
 * or counting down the raw bytes of a block. Both states live in members, so a command may span
 * several calls.
 */
#include "host_commands.h"

#include <cstdlib>

HostCommand hostCommandOfLine(const std::string &line)
{
    HostCommand command;
    command.line = line;
    // As strict as a real programmer: the space after DI, L and X belongs to the command, and
    // a command without it is no command at all.
    if (line.rfind("DI ", 0) == 0) {
        command.kind = HostCommand::Kind::SelectAddress;
        // "DI 4096abc" gives 4096 and "DI abc" gives 0; a number too big is clamped to the range
        // of long long.
        command.requestedAddress = std::strtoll(line.c_str() + 3, nullptr, 10);
    } else if (line == "L ") {
        command.kind = HostCommand::Kind::ReadBank;
    } else if (line == "X ") {
        command.kind = HostCommand::Kind::BlockFollows;
    } else if (line == "ERASECHIP") {
        command.kind = HostCommand::Kind::EraseChip;
    }
    return command;
}

bool HostCommandReader::take(const std::uint8_t *bytes, std::size_t count, const Handler &handle,
                             const std::string &cutAt)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (m_blockBytesExpected > 0) {
            m_block.push_back(b);
            if (--m_blockBytesExpected > 0)
                continue;
            HostCommand command;
            command.kind = HostCommand::Kind::Block;
            command.block.swap(m_block);
            command.lastByte = i;
            handle(command);
        } else if (b == '\n') {
            std::string line;
            line.swap(m_line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            HostCommand command = hostCommandOfLine(line);
            command.lastByte = i;
            // Set before handle runs, so a handler that calls reset also cancels the coming block.
            if (command.kind == HostCommand::Kind::BlockFollows)
                m_blockBytesExpected = blockSize;
            handle(command);
        } else {
            m_line.push_back(static_cast<char>(b));
            // m_line still holds the text after this return; without a reset, the next bytes would
            // be appended to it.
            if (!cutAt.empty() && m_line == cutAt)
                return false;
        }
    }
    return true;
}

void HostCommandReader::reset()
{
    m_line.clear();
    m_blockBytesExpected = 0;
    m_block.clear();
}
