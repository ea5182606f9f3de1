#pragma once

#include "chip_operations.h"
#include "dialogs.h"
#include "grabador.h"
#include "link_texts.h"
#include "operator_fields.h"

#include <QObject>
#include <QString>

// The operator's commands on the selected bank: each takes its inputs from the boxes, runs
// the value operations of ChipOperations and shows their results in the boxes. Only one runs
// at a time; busyChanged lets the window lock its controls meanwhile.
class BankOperations : public QObject
{
    Q_OBJECT

public:
    // Bytes written between two updates of the write's counter in ProgressBar1.
    static constexpr int blockCounterStep = 512;

    BankOperations(Grabador &link, OperatorFields &fields, Dialogs &dialogs,
                   QObject *parent = nullptr);

    // How the selection or the read ended: a refusal's reason stands in Bconsola2, a time-out
    // in Bconsola, and an unplug is reported once by the link.
    ChipError enviarDI();
    ChipError leerROM();
    void verifyFile();  // "VERIFY_FILE"
    void saveRom();     // "SAVE_ROM"
    void writeRom();    // "WRITE_ROM"
    void clearEeprom(); // "Clear EEPROM"

    bool isBusy() const { return m_depth > 0; }
    ChipOperations &chip() { return m_chip; }

signals:
    void busyChanged(bool busy);

private:
    class BusyScope;

    // Asks for an image file and puts its bank into the shared buffer. Returns its path, or
    // an empty text when none was chosen or it could not be read (the reason stands in
    // Bconsola2, and the buffer is untouched).
    QString loadChosenImage();
    // leerROM for a command that goes on to a file; when the read failed on the wire,
    // fileStepSkipped says the file was left alone. True when the bank came whole.
    bool readForFile(const QString &fileStepSkipped);
    // Shows why a selection or read did not go ahead, and how it ended.
    ChipError shownRefusal(const ChipResult &result);
    // A read that went wrong after something was sent leaves nothing to conclude from.
    static bool failedOnTheWire(ChipError error)
    {
        return error == ChipError::TimedOut || error == ChipError::LinkLost;
    }
    void showSelectionSent();
    // A write's blocks show here; a read's counter is the link's report (LinkTexts), so a
    // bank that completes after its read gave up still counts up.
    void showProgress(qint64 done, qint64 total, ChipResult::Step step);
    void showBlockSent(int bytesSent);
    void show(Field field, const QString &text) { m_fields.setText(field, text); }
    void showCounter(Field field, const QString &text) { m_fields.setCounter(field, text); }
    QString shown(Field field) const { return m_fields.text(field); }

    Grabador &m_link;
    OperatorFields &m_fields;
    Dialogs &m_dialogs;
    LinkTexts m_linkTexts;
    ChipOperations m_chip;
    int m_depth = 0;
};
