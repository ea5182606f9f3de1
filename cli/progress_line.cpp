/*
 * Shows how far a transfer has got, either as a line redrawn in place on standard error or as
 * figures sent to a parent process that draws them itself. update() takes byte counts, drops those
 * that come too soon after the last one shown, and passes the rest on; draw() works out the rate
 * and progressText() puts it into words. setStep() names the step that later updates belong to.
 * clear() has to run before other output, which would otherwise land on the drawn line.
 */
#include "progress_line.h"

#include "output_streams.h"
#include "parent_report.h"
#include "terminal.h"

#include <unistd.h>

ProgressLine::ProgressLine(bool quiet, QObject *parent)
    : QObject(parent), m_enabled(!quiet && (parentreport::active() || isTerminal(STDERR_FILENO)))
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::setStep(const QString &step)
{
    m_step = step;
    // With this timer invalid the next update is shown at once, so a new step's name doesn't wait
    // out the redraw interval.
    m_lastDrawn.invalidate();
}

void ProgressLine::update(qint64 done, qint64 total)
{
    if (!m_enabled)
        return;
    // The rate is measured from the first count seen, so bytes already done by then don't inflate
    // it. A count below that one restarts the clock.
    if (!m_started.isValid() || done < m_startDone) {
        m_started.start();
        m_startDone = done;
    }
    if (m_lastDrawn.isValid() && m_lastDrawn.elapsed() < redrawInterval.count())
        return;
    m_lastDrawn.start();
    // The parent draws the line, beside the other programmers' lines.
    if (parentreport::active())
        parentreport::sendProgress(m_step, done, total);
    else
        draw(done, total);
}

QString progressText(const QString &step, qint64 done, qint64 total, double bytesPerSecond)
{
    constexpr double bytesPerKiB = 1024.0;
    constexpr int secondsPerMinute = 60;
    QString left = QStringLiteral("--:--");
    if (bytesPerSecond > 0) {
        // The added half rounds to the nearest second: 28672 bytes left at 10240 bytes a second is
        // 2.8 s, which becomes 3 and shows as 0:03.
        const auto remaining =
            static_cast<qint64>(static_cast<double>(total - done) / bytesPerSecond + 0.5);
        left = QStringLiteral("%1:%2")
                   .arg(remaining / secondsPerMinute)
                   .arg(remaining % secondsPerMinute, 2, 10, QChar('0'));
    }
    return QStringLiteral("%1 %2 / %3 bytes  %4 KiB/s  %5 left")
        .arg(step)
        .arg(done)
        .arg(total)
        .arg(bytesPerSecond / bytesPerKiB, 0, 'f', 1)
        .arg(left);
}

void ProgressLine::draw(qint64 done, qint64 total)
{
    constexpr double msPerSecond = 1000.0;
    const double seconds = static_cast<double>(m_started.elapsed()) / msPerSecond;
    const double rate = seconds > 0 ? static_cast<double>(done - m_startDone) / seconds : 0;
    const QString line = progressText(m_step, done, total, rate);
    // Spaces over whatever a longer line left behind.
    const QString padding(std::max<qsizetype>(0, m_drawnWidth - line.size()), QChar(' '));
    err() << '\r' << line << padding << Qt::flush;
    m_drawnWidth = line.size();
}

void ProgressLine::clear()
{
    if (!m_enabled || m_drawnWidth == 0 || parentreport::active())
        return;
    err() << '\r' << QString(m_drawnWidth, QChar(' ')) << '\r' << Qt::flush;
    m_drawnWidth = 0;
}
