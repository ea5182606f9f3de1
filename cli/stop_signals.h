#pragma once

#include <QObject>
#include <QSocketNotifier>

// SIGINT, SIGTERM and SIGHUP end a command the way a lost link does: the handler only notes
// the signal and writes a byte to a pipe, and the event loop, woken by that byte, lets the
// operations' waits see it and stop sending. One that the program was started ignoring
// (nohup) is left ignored. Lives for the whole run of the program; the handler outlives it,
// until the process exits.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    // From the event loop, once a stop signal has come; stopSignal() says which.
    void arrived();

private:
    QSocketNotifier *m_notifier = nullptr;
};

// The stop signal received, or 0 while none has come.
int stopSignal();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char *stopSignalName(int signal);
