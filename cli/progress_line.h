#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

// "writing 4096 / 32768 bytes  11.2 KiB/s  0:03 left".
QString progressText(const QString &step, qint64 done, qint64 total, double bytesPerSecond);

// One line on standard error, redrawn in place: what is being done, bytes done, the rate and
// the time left. Shown only on a terminal, and never with --quiet: a log or a pipe gets none.
class ProgressLine : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds redrawInterval{100};

    explicit ProgressLine(bool quiet, QObject *parent = nullptr);
    ~ProgressLine() override;

    bool shown() const { return m_enabled; }
    void setStep(const QString &step);
    void update(qint64 done, qint64 total);
    // Clears the line, so whatever is printed next starts on a clean one.
    void clear();

private:
    void draw(qint64 done, qint64 total);

    bool m_enabled = false;
    QString m_step;
    QElapsedTimer m_started;
    QElapsedTimer m_lastDrawn;
    qint64 m_startDone = 0; // bytes done when the rate started counting
    qsizetype m_drawnWidth = 0;
};
