#pragma once

#include "bank_operations.h"
#include "grabador.h"
#include "programmer_emulator.h"
#include "raw_pty.h"
#include "require_pty.h"
#include "stand_ins.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// An emulated chip's bytes, and bytes for one.
QByteArray bytesOf(const std::vector<std::uint8_t> &chip);
std::vector<std::uint8_t> vectorOf(const QByteArray &bytes);

// The host's link and operations, wired to an emulated programmer on a pseudo-terminal, with
// operator fields in memory and dialogs answered from a script.
class EmulatedLink
{
public:
    EmulatedLink();
    // With the caller's stand-ins, for example ones that note when things happen.
    EmulatedLink(MemoryFields &fields, ScriptedDialogs &dialogs);
    ~EmulatedLink();

    // Starts the emulator and opens it as COM1 without the full start-up scan, then waits for
    // its identification. False when no pty can be had or the programmer never identifies.
    // COM1 is a symlink to the emulator's pty, so a replugged emulator is found at the same path.
    bool connect();
    // The same with an emulator that identifies itself at once and holds sampleChip(chipSeed),
    // and nothing on the wire yet.
    bool connectWithChip(int chipSeed);
    // The programmer plugged in again after an unplug: a fresh pty behind the same COM1 path.
    bool replug();
    // The cable pulled: the pty closes and COM1's path goes away with it, as a USB device node
    // does. Left in place, the link would point at a freed pty that another process may get.
    void unplug();

    // Bytes the host has sent since the last call.
    QByteArray takeWire();
    QString field(Field f) const { return fields.text(f); }
    void setAddress(const QString &text) { fields.setText(Field::Bdireccion, text); }
    // The bank the host holds in datos, as bytes.
    QByteArray hostImage() const;
    // The emulated chip's bytes of the bank at base.
    QByteArray chipBank(int base) const;

private:
    std::unique_ptr<MemoryFields> m_ownFields;
    std::unique_ptr<ScriptedDialogs> m_ownDialogs;

public:
    QTemporaryDir folder; // holds the port's path
    QTemporaryDir files;  // for the test's own image files
    QString portPath = folder.filePath("programmer");
    ProgrammerEmulator emulator;
    MemoryFields &fields;
    ScriptedDialogs &dialogs;
    std::unique_ptr<Grabador> link;
    std::unique_ptr<BankOperations> operations;
};

// Pseudo-terminals that never say anything, held open until cleared: ports where no
// programmer answers.
class SilentPorts
{
public:
    SilentPorts() = default;
    SilentPorts(const SilentPorts &) = delete;
    SilentPorts &operator=(const SilentPorts &) = delete;
    ~SilentPorts() { clear(); }

    // The path of a new one; empty when no pty can be had.
    QString open();
    void clear();

private:
    std::vector<RawPty> m_ptys;
};

// Processes events until the condition holds or the time is up; true when it held.
bool waitFor(const std::function<bool()> &condition,
             std::chrono::milliseconds limit = std::chrono::seconds(5));

// Every fault switch off, and the identification sent at once.
ProgrammerEmulator::Faults quickFaults();

// Opens the link's port numbered port and waits for the programmer's identification.
bool openAndIdentify(Grabador &link, qint16 port = 1);

// A bank image whose bytes differ from block to block and from bank to bank.
QByteArray patternImage(int seed, int size = 16384);
// A whole chip of sixteen such banks, bank n made with seed firstSeed + n.
std::vector<std::uint8_t> sampleChip(int firstSeed);
// Selects the bank at address, refusing an echo of another address as WrongEcho, then writes
// image into it in acknowledged blocks; no read-back.
ChipResult writeBank(ChipOperations &chip, qint32 address, const QByteArray &image);
// What the host sends for an image written in acknowledged blocks, after the selection.
QByteArray blockCommands(const QByteArray &image);
// Writes bytes to a file; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
