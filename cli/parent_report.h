#pragma once

#include "chip_image_operations.h"
#include "exit_code.h"

#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <optional>

// A child working on one programmer for a run on several tells its parent everything as JSON
// lines on standard output, one object a line, each with a "kind":
//   {"kind":"out","text":...}       a line the command printed on standard output
//   {"kind":"err","text":...}       a message it printed on standard error
//   {"kind":"progress","step":"writing","done":N,"total":N}
//   {"kind":"result","exitCode":N, ...what the command found, see CommandRecord}
namespace parentreport {

// From here on, out(), err() and the progress line report to the parent.
void start();
bool active();

// One object as one line, in one write.
void send(const QJsonObject &object);
void sendProgress(const QString &step, qint64 done, qint64 total);
// The last line a child sends.
void sendResult(int exitCode);

// Lines written to it go to the parent as {"kind":kind,"text":line}.
class LineDevice : public QIODevice
{
public:
    explicit LineDevice(QString kind);
    ~LineDevice() override;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    void sendLine(const QByteArray &line);

    QString m_kind;
    QByteArray m_partial;
};

} // namespace parentreport

// What a command found on its programmer, for the summary of a run on several.
struct CommandRecord
{
    QString device;
    QString identification;
    QString file; // the file the command read or wrote
    std::optional<quint8> chipChecksum;
    std::optional<quint8> fileChecksum;
    std::optional<quint32> chipCrc32; // of every byte read from the chip
    std::optional<qint64> differingBytes;
    qint64 firstDifference = -1;

    QJsonObject toJson() const;
    static CommandRecord fromJson(const QJsonObject &object);
};

CommandRecord &commandRecord();
// The checksums of a command's result on the chip, and with compared its comparison with file.
void recordResult(const ChipResult &result, const QString &file, bool compared);
