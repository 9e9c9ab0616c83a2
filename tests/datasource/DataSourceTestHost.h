#pragma once
// The service around the data source loop when a test or a fuzz target runs
// the loop in-process: always in debug mode, it makes the five handles and
// records the status reports. No test framework here, so the fuzz targets
// can use it too.
#include "datasource/DataSourceDispatch.h"
#include "datasource/ServiceEvents.h"
#include "platform/wait.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace dstest
{

// A service that is always in debug mode: it records what it reports.
class TestHost : public CDataSourceHost
{
public:
    struct StatusReport
    {
        uint32_t state;
        uint32_t exitCode;
        uint32_t waitHint;
    };

    bool ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHintMs) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back({state, win32ExitCode, waitHintMs});
        return true;
    }
    bool CreateEvents() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = std::make_unique<plat::Event>(false, false);
        m_listen = std::make_unique<CSocketEvent>();
        m_client = std::make_unique<CSocketEvent>();
        m_timer = std::make_unique<CTimerEvent>();
        m_dataReady = std::make_unique<plat::Event>(false, false);
        return true;
    }
    void ReleaseEvents() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop.reset();
        m_listen.reset();
        m_client.reset();
        m_timer.reset();
        m_dataReady.reset();
    }
    plat::Event* GetStopEvent() override { return m_stop.get(); }
    CSocketEvent* GetListenEvent() override { return m_listen.get(); }
    CSocketEvent* GetClientEvent() override { return m_client.get(); }
    CTimerEvent* GetStatusTimer() override { return m_timer.get(); }
    plat::Event* GetDataReadyEvent() override { return m_dataReady.get(); }
    void SetExitCode(uint32_t code) override { m_exitCode = code; }

    void SignalStop()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop)
        {
            m_stop->Set();
        }
    }
    std::vector<StatusReport> Reports()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }
    uint32_t ExitCode() const { return m_exitCode; }

private:
    std::mutex m_lock;
    std::vector<StatusReport> m_reports;
    std::unique_ptr<plat::Event> m_stop;
    std::unique_ptr<CSocketEvent> m_listen;
    std::unique_ptr<CSocketEvent> m_client;
    std::unique_ptr<CTimerEvent> m_timer;
    std::unique_ptr<plat::Event> m_dataReady;
    std::atomic<uint32_t> m_exitCode{0};
};

} // namespace dstest
