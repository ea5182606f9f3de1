#pragma once

// Why an operation on the programmer did not succeed. The link's own refusals come first;
// each front end says them in its own words.
enum class ChipError
{
    None,
    TimedOut,    // the programmer stopped answering within its limit
    LinkLost,    // the port went away (unplugged) while the operation ran
    NotFound,    // no programmer has identified itself; nothing was sent
    Unplugged,   // the programmer's port could not be opened (again); nothing was sent
    Unanswered,  // the port opened (again), but the programmer never identified itself on it
    Closed,      // the window has closed the link for good
    BadAddress,  // an address that is no plain bank address; nothing was sent
    BadImage,    // an image that is not one bank long; nothing was sent
    Interrupted, // a stop was asked for (a signal to the command line); nothing more was sent
    WrongEcho,   // the programmer echoed another address than the one selected; nothing more
                 // was sent to that bank
    BankTooLong, // the programmer sent more bytes than a bank holds: the bank read is refused
};
