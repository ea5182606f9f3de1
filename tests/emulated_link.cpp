/*
 * Connects the host's link and bank operations to an emulated programmer for tests, and supplies
 * the images, files and waits those tests use. Connecting starts the emulator, points a symlink at
 * its pseudo-terminal, builds the link and then the operations on it, and finally waits for
 * identification. The link only knows the symlink's path, so the emulator behind it can be
 * exchanged. Tests then compare the recorded wire bytes and the chip content with what the image
 * helpers produce.
 */
#include "emulated_link.h"

#include "espera.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

QByteArray bytesOf(const std::vector<std::uint8_t> &chip)
{
    return QByteArray(reinterpret_cast<const char *>(chip.data()),
                      static_cast<qsizetype>(chip.size()));
}

std::vector<std::uint8_t> vectorOf(const QByteArray &bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The owned objects are declared before the references, so they exist when the references are
// bound to them. The other constructor leaves both pointers null, and the caller's objects must
// outlive this one.
EmulatedLink::EmulatedLink()
    : m_ownFields(std::make_unique<MemoryFields>()),
      m_ownDialogs(std::make_unique<ScriptedDialogs>()), fields(*m_ownFields),
      dialogs(*m_ownDialogs)
{
}

EmulatedLink::EmulatedLink(MemoryFields &fields, ScriptedDialogs &dialogs)
    : fields(fields), dialogs(dialogs)
{
}

EmulatedLink::~EmulatedLink()
{
    // Tears down in reverse of connect: the operations were built on the link, and the link goes
    // while the emulator still runs.
    operations.reset();
    link.reset();
    emulator.stop();
}

bool EmulatedLink::replug()
{
    emulator.stop();
    if (!emulator.start())
        return false;
    // QFile::link does not replace an existing name, so a leftover link has to go first. On a
    // first connect there is nothing to remove, and the result is ignored.
    QFile::remove(portPath);
    return QFile::link(QString::fromStdString(emulator.devicePath()), portPath);
}

void EmulatedLink::unplug()
{
    QFile::remove(portPath);
    emulator.unplug();
}

bool EmulatedLink::connect()
{
    if (!replug())
        return false;
    link = std::make_unique<Grabador>(PortMap({portPath}));
    operations = std::make_unique<BankOperations>(*link, fields, dialogs);
    fields.setText(Field::Bdireccion, "0");
    fields.setText(Field::TextBox3, "file.rom");
    return openAndIdentify(*link);
}

bool EmulatedLink::connectWithChip(int chipSeed)
{
    // Set before connect starts the emulator, so that the short delay applies to this
    // identification.
    emulator.setFaults(quickFaults());
    if (!connect())
        return false;
    emulator.setChip(sampleChip(chipSeed));
    // Drops the bytes logged while connecting, so the test's first takeWire starts from here.
    takeWire();
    return true;
}

QByteArray EmulatedLink::takeWire()
{
    const std::string wire = emulator.wireLog();
    emulator.clearWireLog();
    return QByteArray(wire.data(), static_cast<qsizetype>(wire.size()));
}

QByteArray EmulatedLink::hostImage() const
{
    return link->heldImage();
}

QByteArray EmulatedLink::chipBank(int base) const
{
    const auto chip = emulator.chip();
    // base is a byte offset with a full 16384 bytes after it in the chip. The constructor copies
    // them, so the local chip may go out of scope.
    return QByteArray(reinterpret_cast<const char *>(chip.data()) + base, 16384);
}

QString SilentPorts::open()
{
    const std::optional<RawPty> pty = openRawPty();
    if (!pty)
        return {};
    m_ptys.push_back(*pty);
    return QString::fromStdString(pty->slavePath);
}

void SilentPorts::clear()
{
    for (const RawPty &pty : m_ptys) {
        ::close(pty.master);
        ::close(pty.slave);
    }
    // Without this, the destructor would close the same descriptor numbers again after an explicit
    // clear, and they may belong to something else by then.
    m_ptys.clear();
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that comes true during the last wait still
    // counts.
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            return false;
        EsperaMiliseg(5, condition);
    }
    return true;
}

ProgrammerEmulator::Faults quickFaults()
{
    ProgrammerEmulator::Faults faults;
    faults.identificationDelay = std::chrono::milliseconds(10);
    return faults;
}

namespace {
constexpr std::chrono::seconds identificationSetUpLimit{10};
}

bool openAndIdentify(Grabador &link, qint16 port)
{
    // Generous: a loaded machine (parallel suites on two cores) can be slow to schedule the
    // emulator's thread, and this is a set-up step, not a check of the discovery's limit.
    if (link.open(port, identificationSetUpLimit) == ChipError::None)
        return true;
    // Said apart from a missing pty, which the callers' failure message names.
    qWarning("The emulated programmer's port opened (%s) but it did not identify itself within "
             "%lld s",
             qPrintable(link.MSComm1.devicePath()),
             static_cast<long long>(identificationSetUpLimit.count()));
    return false;
}

std::vector<std::uint8_t> sampleChip(int firstSeed)
{
    std::vector<std::uint8_t> chip;
    for (int bank = 0; bank < protocol::bankCount; ++bank) {
        // Seeds follow the bank number: with firstSeed 3, bank 2 gets seed 5.
        const QByteArray image = patternImage(firstSeed + bank);
        chip.insert(chip.end(), image.begin(), image.end());
    }
    return chip;
}

ChipResult writeBank(ChipOperations &chip, qint32 address, const QByteArray &image)
{
    // Checked before the selection, so an image of the wrong size sends nothing.
    if (image.size() != protocol::bankSize)
        return ChipResult::failed(ChipError::BadImage);
    ChipResult selected = chip.selectBank(address);
    // A wrong echo becomes an error on the same result, so the single check below stops the write
    // in both cases.
    if (selected.ok() && selected.echoedAddress != address)
        selected.error = ChipError::WrongEcho;
    if (!selected.ok())
        return selected;
    return chip.writeBlocks(image);
}

QByteArray blockCommands(const QByteArray &image)
{
    QByteArray wire;
    // With 32-byte blocks, a 16384-byte image gives 512 commands, each followed directly by its
    // data.
    for (qsizetype at = 0; at < image.size(); at += protocol::blockSize)
        wire += protocol::writeBlockCommand() + image.mid(at, protocol::blockSize);
    return wire;
}

QByteArray patternImage(int seed, int size)
{
    QByteArray image(size, '\0');
    // i * 7 alone repeats every 256 bytes, or eight blocks; the i / 32 term shifts each block by
    // 13 more. With seed 0, byte 31 is 217 and byte 32 is 224 + 13 = 237.
    for (int i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 7 + (i / 32) * 13 + seed * 31) & 0xFF);
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
