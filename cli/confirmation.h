#pragma once

#include <QString>

// Whether a question can be asked: only a person at a terminal can answer one.
bool canAsk();
// Asks on the terminal, "[y/N]"; true only for an answer starting with y or Y.
bool askToConfirm(const QString &question);
// False, with a word on standard error, when a change needs confirming (no --yes) and there is
// no terminal to ask on. consequence says what the command does, e.g. "erase wipes the chip".
bool canConfirm(bool confirmedAlready, const QString &consequence);
