#include "espera.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange)
{
    EsperaMiliseg(Tiempo, awaitedChange, std::chrono::milliseconds::zero());
}

void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange,
                   std::chrono::milliseconds batch)
{
    using namespace std::chrono;
    using Clock = steady_clock;
    const auto deadline =
        Clock::now() + ceil<Clock::duration>(duration<double, std::milli>(Tiempo > 0 ? Tiempo : 0));

    // The timer only has to wake the blocked event loop at the deadline; it needs no slot.
    QTimer wakeUp;
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.setSingleShot(true);

    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (awaitedChange && awaitedChange())
            return;
        // A nested wait may have consumed this timer's expiry, or it fired a little early:
        // re-arm it so the loop below never blocks past the deadline.
        if (!wakeUp.isActive())
            wakeUp.start(qMax(ceil<milliseconds>(deadline - now), milliseconds(1)));
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } catch (...) {
            // A failing handler must not end the wait early or take the caller down with it.
        }
        if (batch > milliseconds::zero() && !(awaitedChange && awaitedChange()))
            std::this_thread::sleep_for(std::min<Clock::duration>(batch, deadline - Clock::now()));
    }
}
