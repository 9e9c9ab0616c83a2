/*
 * Runs the data-source client on a configuration built in memory and stores what it receives for a
 * test to inspect. ProcessBuffer appends under a mutex and wakes WaitForBuffers, after which
 * Buffers hands out a copy. Log text is awaited by polling instead, and Pattern makes repeatable
 * test bytes.
 */
#pragma once
// A data-source client with a fixed configuration and a ProcessBuffer that
// keeps every body it is handed, for the client's fast and slow tests.
#include "Include/DataSourceClient.h"
#include "platform/debug_output.h"
#include "platform/thread.h"
#include "source/LogFacility.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogToCapture.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace dsctest
{

struct Processed
{
    std::vector<uint8_t> body;
    uint32_t rate = 0; // FESampleRate of the working configuration at the time
};

class TestClient : public CDataSourceClient
{
public:
    // Short pauses unless realPauses, so that reconnects take milliseconds.
    TestClient(const std::string& host, uint32_t port, bool iq, uint32_t rate = 48000,
               bool realPauses = false)
    {
        if (!realPauses)
        {
            SetPauses(10, 40);
        }
        SetConfig(MakeConfig(host, port, iq, rate));
    }
    // Stops here, while the mutex and the list still exist, since ProcessBuffer uses both.
    ~TestClient() override { Stop(); }

    static CConfigHolder MakeConfig(const std::string& host, uint32_t port, bool iq, uint32_t rate)
    {
        CConfigHolder c;
        std::strncpy(c.Get().DataSourceClient.DataSourceHostName, host.c_str(),
                     sizeof c.Get().DataSourceClient.DataSourceHostName - 1);
        c.Get().DataSourceClient.TCPPortNumber = port;
        c.Get().FskDemod.FESampleRate = rate;
        c.Get().DemodService.IQInput = iq ? 1 : 0;
        return c;
    }

    std::string GetDataSourceHostName() override { return ConfiguredHostName(); }
    uint32_t GetTCPPortNumber() override { return ConfiguredPort(); }
    uint32_t GetDAQRate() override { return m_config.Get().FskDemod.FESampleRate; }
    uint32_t GetChannelCnt() override { return ConfiguredChannelCount(); }

    void ProcessBuffer() override
    {
        // The copy is made before the lock is taken, so a waiting test is held up only for the
        // append.
        Processed p;
        p.body.assign(m_inputMessage.GetBody(),
                      m_inputMessage.GetBody() + m_inputMessage.GetBodyLength());
        p.rate = m_config.Get().FskDemod.FESampleRate;
        std::lock_guard<std::mutex> guard(m_lock);
        m_processed.push_back(std::move(p));
        m_changed.notify_all();
    }

    // The count is the total since construction, as nothing empties the list, so buffers that came
    // before the call count too. Returns false on timeout.
    bool WaitForBuffers(size_t count, uint32_t timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_processed.size() >= count; });
    }
    // Returns a copy, because a later append may reallocate the list while the test reads it.
    std::vector<Processed> Buffers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_processed;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Processed> m_processed;
};

using testsupport::LogToCapture;

// Polls the captured text; the client logs from its own thread.
inline bool WaitForLog(const plat::DebugOutputCapture& capture, const std::string& line,
                       uint32_t timeoutMs = 5000, size_t count = 1)
{
    // The count is a minimum: more occurrences also pass.
    return testsupport::Eventually([&] { return capture.Count(line) >= count; }, timeoutMs);
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Multiples of 7 alone would repeat every 256 bytes. The i >> 8 term shifts each block by
        // one, so byte 0 is seed and byte 256 is seed + 1, and data displaced by 256 bytes is
        // noticed.
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return v;
}

} // namespace dsctest
