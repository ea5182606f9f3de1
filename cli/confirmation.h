#pragma once

#include <QString>

// Whether a question can be asked: only a person at a terminal can answer one.
bool canAsk();
// Asks on the terminal, "[y/N]"; true only for an answer starting with y or Y.
bool askToConfirm(const QString &question);
