#pragma once
// Elapsed time on the high-resolution performance counter. Used by one thread
// at a time. Without a counter every elapsed time is 0.

#include <cstdint>

class CPerfTimer
{
public:
    CPerfTimer();
    virtual ~CPerfTimer() = default;

    // Takes the start count unless already running.
    void Start();
    // Takes the stop count when running.
    void Stop();
    // Seconds from Start to Stop, or to now while running.
    double GetElapsedSeconds();

    bool IsAvailable() const { return m_available; }
    bool IsStopped() const { return m_stopped; }

private:
    bool m_available = false;
    bool m_stopped = true;
    int64_t m_startCount = 0;
    int64_t m_stopCount = 0;
    double m_frequency = 0.0; // counts per second
};
