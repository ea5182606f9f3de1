#pragma once

#include <optional>
#include <string>

// A pseudo-terminal set raw: no echo, no line editing, no translation of bytes.
struct RawPty
{
    int master = -1;
    int slave = -1;
    std::string slavePath; // what a serial port program opens
};

// A new raw pair; nothing when no pseudo-terminal can be had.
std::optional<RawPty> openRawPty();
// Makes an open terminal raw.
void makeRaw(int fd);
