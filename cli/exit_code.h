#pragma once

#include "chip_operations.h"

// What grabador-cli tells the shell; listed in --help and in the README.
enum class ExitCode
{
    Success = 0,
    Differences = 1,   // a verify or a read-back found bytes that differ
    Refused = 2,       // bad usage, a bad file, or a write refused
    NoProgrammer = 3,  // no programmer found, the port can't be opened, or the link was lost
    TimedOut = 4,      // the programmer stopped answering, selected another address, or sent
                       // more bytes than a bank holds
    Interrupted = 128, // a stop signal: the program exits with 128 + its number
};

inline ExitCode exitCodeFor(ChipError error)
{
    switch (error) {
    case ChipError::None:
        return ExitCode::Success;
    case ChipError::TimedOut:
    case ChipError::WrongEcho:
    case ChipError::BankTooLong:
        return ExitCode::TimedOut;
    case ChipError::LinkLost:
    case ChipError::NotFound:
    case ChipError::Unplugged:
    case ChipError::Unanswered:
    case ChipError::Closed:
        return ExitCode::NoProgrammer;
    case ChipError::Interrupted:
        return ExitCode::Interrupted;
    case ChipError::BadAddress:
    case ChipError::BadImage:
        break;
    }
    return ExitCode::Refused;
}
