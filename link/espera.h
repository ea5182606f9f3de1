#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

// Waits at least Tiempo milliseconds on a monotonic clock while every event of the program
// keeps being handled (serial notifications, repaints, clicks). It sleeps in the event loop
// between events instead of spinning, so a waiting program costs next to no CPU.
//
// With awaitedChange, the wait may end early, as soon as the condition holds after an event.
// Waits that must last their full time pass none.
void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange = {});

// The same wait for bulk transfers: after each turn of events it sleeps for batch, so the
// bytes that came meanwhile are handled together. A driver hands over a bank in small chunks,
// and waking for every one of them would cost more than handling the bytes.
void EsperaMiliseg(double Tiempo, const std::function<bool()> &awaitedChange,
                   std::chrono::milliseconds batch);

// EsperaMiliseg for a caller that waits over and over, once for every block of a transfer:
// its wake-up timer outlives each wait. Setting a timer up and tearing it down costs more
// than the rest of a short wait; this one is left armed while it is due no later than the
// wait's end, so waits with the same limit, one after the other, arm it about once per limit.
// A timer due early only wakes the wait, which looks and sleeps again.
class Espera
{
public:
    Espera();

    void miliseg(double Tiempo, const std::function<bool()> &awaitedChange = {},
                 std::chrono::milliseconds batch = std::chrono::milliseconds::zero());

private:
    // Makes sure the event loop wakes by deadline.
    void wakeBy(std::chrono::steady_clock::time_point deadline);

    // It only has to wake the blocked event loop; it needs no slot.
    QTimer m_wakeUp;
    std::chrono::steady_clock::time_point m_due;
};
