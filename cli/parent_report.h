#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <optional>

// A child working on one programmer for a run on several tells its parent everything as JSON
// lines on standard output, one object a line, each with a "kind":
//   {"kind":"out","text":...}       a line the command printed on standard output
//   {"kind":"err","text":...}       a message it printed on standard error
//   {"kind":"progress","step":"writing","done":N,"total":N}
//   {"kind":"result","exitCode":N,"report":{the object --json would print}}
namespace parentreport {

// From here on, out(), err() and the progress line report to the parent.
void start();
bool active();

// One object as one line, in one write.
void send(const QJsonObject &object);
void sendProgress(const QString &step, qint64 done, qint64 total);
// The last line a child sends: report is the object --json would print, with the exit code.
void sendResult(const QJsonObject &report);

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

// What a command found on its programmer, for the summary of a run on several: read from the
// child's JSON object (see JsonOutput).
struct CommandRecord
{
    std::optional<quint8> chipChecksum;
    std::optional<quint8> fileChecksum;
    std::optional<quint32> chipCrc32; // of the chip's bytes in the command's range

    static CommandRecord fromJson(const QJsonObject &report);
};
