#include "espera.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <thread>

void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange)
{
    EsperaMiliseg(Tiempo, awaitedChange, std::chrono::milliseconds::zero());
}

void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange,
                   std::chrono::milliseconds batch)
{
    Espera().miliseg(Tiempo, awaitedChange, batch);
}

Espera::Espera()
{
    m_wakeUp.setTimerType(Qt::PreciseTimer);
    m_wakeUp.setSingleShot(true);
}

void Espera::wakeBy(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    // A nested wait may have consumed the timer's expiry or armed it for later, or it fired a
    // little early: then it is armed again, so the loop never blocks past the deadline. Armed
    // in whole milliseconds, it may be due up to one after the deadline it was armed for.
    if (m_wakeUp.isActive() && m_due < deadline + milliseconds(1))
        return;
    const auto now = steady_clock::now();
    const milliseconds interval = std::max(ceil<milliseconds>(deadline - now), milliseconds(1));
    m_wakeUp.start(interval);
    m_due = now + interval;
}

void Espera::miliseg(double Tiempo, const std::function<bool()> &awaitedChange,
                     std::chrono::milliseconds batch)
{
    using namespace std::chrono;
    using Clock = steady_clock;
    const auto deadline =
        Clock::now() + ceil<Clock::duration>(duration<double, std::milli>(Tiempo > 0 ? Tiempo : 0));

    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (awaitedChange && awaitedChange())
            return;
        wakeBy(deadline);
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } catch (...) {
            // A failing handler must not end the wait early or take the caller down with it.
        }
        if (batch > milliseconds::zero() && !(awaitedChange && awaitedChange()))
            std::this_thread::sleep_for(std::min<Clock::duration>(batch, deadline - Clock::now()));
    }
}
