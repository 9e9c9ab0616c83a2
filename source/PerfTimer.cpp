/*
 * Measures one interval by subtracting two performance counter readings and dividing by the
 * frequency; a Start after a Stop begins a new interval and does not add to the old one.
 */
#include "source/PerfTimer.h"

#include "platform/clock.h"

CPerfTimer::CPerfTimer()
{
    int64_t frequency = 0;
    if (plat::QueryPerformanceFrequency(&frequency))
    {
        m_available = true;
        m_frequency = static_cast<double>(frequency);
    }
}

void CPerfTimer::Start()
{
    if (m_stopped && m_available)
    {
        plat::QueryPerformanceCounter(&m_startCount);
    }
    m_stopped = false;
}

void CPerfTimer::Stop()
{
    if (!m_stopped && m_available)
    {
        plat::QueryPerformanceCounter(&m_stopCount);
    }
    m_stopped = true;
}

double CPerfTimer::GetElapsedSeconds()
{
    if (!m_available)
    {
        return 0.0;
    }
    // A running timer is read without stopping it. At 10,000,000 counts per second, a difference
    // of 2,500,000 gives 0.25.
    if (!m_stopped)
    {
        plat::QueryPerformanceCounter(&m_stopCount);
    }
    if (m_frequency == 0.0)
    {
        return 0.0;
    }
    return static_cast<double>(m_stopCount - m_startCount) / m_frequency;
}
