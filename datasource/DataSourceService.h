#pragma once
// The data source service "EMWINDataSource" ("EMWIN Data Source"): the
// service skeleton named for Fennick, owning the five handles its loop
// (CDataSourceDispatcher) waits on, and the program's entry point.
#include "datasource/DataSourceDispatch.h"
#include "datasource/ServiceEvents.h"
#include "datasource/WinService.h"

#include <memory>

class CDataSourceService : public CWinService, public CDataSourceHost
{
public:
    CDataSourceService();
    ~CDataSourceService() override;

    // The stop event (the base part), two socket events, the status timer
    // and the data-ready event; false when any of them could not be made.
    bool CreateEvents() override;
    void ReleaseEvents() override;

    bool ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHintMs) override
    {
        return CWinService::ReportStatus(state, win32ExitCode, waitHintMs);
    }
    plat::Event* GetStopEvent() override { return StopEvent(); }
    CSocketEvent* GetListenEvent() override { return m_listenEvent.get(); }
    CSocketEvent* GetClientEvent() override { return m_clientEvent.get(); }
    CTimerEvent* GetStatusTimer() override { return m_statusTimer.get(); }
    plat::Event* GetDataReadyEvent() override { return m_dataReadyEvent.get(); }
    void SetExitCode(uint32_t code) override { SetLastErrorCode(code); }

private:
    std::unique_ptr<CSocketEvent> m_listenEvent;
    std::unique_ptr<CSocketEvent> m_clientEvent;
    std::unique_ptr<CTimerEvent> m_statusTimer;
    std::unique_ptr<plat::Event> m_dataReadyEvent;
};

// The process's one service object.
CDataSourceService& TheDataSourceService();

// The program: no argument runs the service under the service manager;
// -install, -remove, -debug and -? (or /install, ..., in any case) do what
// they say. Returns the process's exit status.
int FennickMain(int argc, char** argv);
