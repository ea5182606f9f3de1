#pragma once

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
