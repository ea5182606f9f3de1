#pragma once

#include "grabador.h"
#include "dialogs.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// The operator's commands on the selected bank. Each is a straight-line procedure that sends
// a command, sets a flag and waits for the receive dispatcher to clear it. Only one runs at a
// time; busyChanged lets the window lock its controls meanwhile.
class BankOperations : public QObject
{
    Q_OBJECT

public:
    // How a bank selection or read ended.
    enum class Outcome
    {
        Done,
        Refused,  // nothing sent; the reason stands in Bconsola2
        TimedOut, // the programmer did not answer in time; reported in Bconsola
        LinkLost, // the port went away (unplugged); reported once in Bconsola
    };

    static constexpr std::chrono::milliseconds echoPoll{10};
    static constexpr std::chrono::milliseconds echoLimit{2000};
    static constexpr std::chrono::milliseconds readPoll{250};
    static constexpr int readTurns = 20;
    // A bank arrives at about 11.5 bytes a millisecond: handle it in batches of ~115 bytes.
    static constexpr std::chrono::milliseconds captureBatch{10};
    static constexpr std::chrono::milliseconds ackPoll{2};
    static constexpr std::chrono::milliseconds ackLimit{2000};

    BankOperations(Grabador &link, Dialogs &dialogs, QObject *parent = nullptr);

    Outcome enviarDI();
    Outcome leerROM();
    void verifyFile();  // "VERIFY_FILE"
    void saveRom();     // "SAVE_ROM"
    void writeRom();    // "WRITE_ROM"
    void clearEeprom(); // "Clear EEPROM"

    bool isBusy() const { return m_depth > 0; }

signals:
    void busyChanged(bool busy);

private:
    class BusyScope;

    // Fills datos and veri from the file, or reports why not and leaves both untouched.
    bool loadImageFile(const QString &path);
    // Polls the flag until it no longer holds its waiting value, the limit passes or the port
    // goes away.
    Outcome awaitCleared(const qint16 &flag, qint16 waiting, std::chrono::milliseconds poll,
                         std::chrono::milliseconds limit);
    // A read that went wrong after something was sent leaves nothing to conclude from.
    static bool failedOnTheWire(Outcome outcome)
    {
        return outcome == Outcome::TimedOut || outcome == Outcome::LinkLost;
    }
    // False when the port is gone and the text could not be sent.
    [[nodiscard]] bool send(const QString &text);
    void show(Field field, const QString &text) { m_link.fields().setText(field, text); }
    QString shown(Field field) const { return m_link.fields().text(field); }

    Grabador &m_link;
    Dialogs &m_dialogs;
    int m_depth = 0;
    qint32 m_addressSent = 0; // the address text of the last selection, as a number
};
