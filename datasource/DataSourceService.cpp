/*
 * Starts the program either as a service or from one console switch. FennickMain registers three
 * callbacks with the single service object, then hands the dispatch table to the service manager
 * or obeys argv[1]. The callbacks are plain functions that carry no object, so each finds its
 * target through TheDataSourceService(). ServiceStart builds the dispatcher loop over that same
 * object, whose handles exist only between CreateEvents and ReleaseEvents.
 */
#include "datasource/DataSourceService.h"

#include "platform/error_text.h"
#include "source/LogFacility.h"

#include <cctype>
#include <cstdio>
#include <cstring>

using namespace plat;

namespace
{

void ServiceStart(uint32_t, char**)
{
    CDataSourceDispatcher loop(TheDataSourceService(), tarvel_log);
    loop.ServiceStart();
}

void ServiceCtrlHandler(uint32_t control)
{
    TheDataSourceService().OnControl(control);
}

bool ConsoleCtrlHandler(uint32_t ctrlType)
{
    return TheDataSourceService().OnConsoleControl(ctrlType);
}

void DataSourceServiceMain(uint32_t argc, char** argv)
{
    TheDataSourceService().ServiceMain(argc, argv);
}

const CDataSourceDispatchDef kHandlers = {ServiceStart, ConsoleCtrlHandler, ServiceCtrlHandler};

bool SameIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
    {
        // tolower is undefined for negative values, which a plain char above 127 can be, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
        {
            return false;
        }
    }
    // At least one string has ended here, so this is true only when both have: "inst" against
    // "install" compares '\0' with 'a' and fails.
    return *a == *b;
}

} // namespace

CDataSourceService::CDataSourceService()
{
    m_displayName = "EMWIN Data Source";
    m_serviceName = "EMWINDataSource";
}

CDataSourceService::~CDataSourceService()
{
    CDataSourceService::ReleaseEvents();
}

bool CDataSourceService::CreateEvents()
{
    const bool stop = CWinService::CreateEvents();
    // The objects are made even when the stop event failed; validity is checked once, at the end.
    // A false return leaves them in place until ReleaseEvents.
    m_listenEvent = std::make_unique<CSocketEvent>();
    m_clientEvent = std::make_unique<CSocketEvent>();
    m_statusTimer = std::make_unique<CTimerEvent>();
    m_dataReadyEvent = std::make_unique<Event>(false, false);
    return stop && m_listenEvent->Valid() && m_clientEvent->Valid() && m_statusTimer->Valid() &&
           m_dataReadyEvent->Valid();
}

void CDataSourceService::ReleaseEvents()
{
    CWinService::ReleaseEvents();
    m_listenEvent.reset();
    m_clientEvent.reset();
    m_statusTimer.reset();
    m_dataReadyEvent.reset();
}

CDataSourceService& TheDataSourceService()
{
    // Built on the first call, which C++ makes safe against concurrent first callers, and
    // destroyed at process exit.
    static CDataSourceService service;
    return service;
}

int FennickMain(int argc, char** argv)
{
    // Lines reach a log collector (a pipe, the journal) as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tarvel_log.SetOutputs(CLogFacility::kConsoleOutput);
    tarvel_log.SetLevel(10);

    CDataSourceService& service = TheDataSourceService();
    char name[256];
    std::snprintf(name, sizeof name, "%s", service.ServiceName().c_str());
    // The null pair ends the table. The name array lives in this frame, so it stays valid for the
    // whole dispatcher call.
    const SERVICE_TABLE_ENTRY dispatchTable[] = {{name, DataSourceServiceMain}, {nullptr, nullptr}};
    service.SetHandlers(&kHandlers);

    // A first argument without a switch character also takes the service path.
    if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/'))
    {
        if (!StartServiceCtrlDispatcher(dispatchTable))
        {
            // Read at once, since the logging calls below may replace the last error.
            const uint32_t code = GetLastError();
            service.AddToMessageLog("StartServiceCtrlDispatcher failed.");
            std::fprintf(stderr,
                         "StartServiceCtrlDispatcher failed - %s\n"
                         "%s runs as a service; %s -? lists the switches.\n",
                         FormatSystemError(code).c_str(), argv[0], argv[0]);
            return 1;
        }
        return service.LastError() == 0 ? 0 : 1;
    }
    // Skips the one switch character, so "-debug" and "/debug" both give "debug".
    const char* command = argv[1] + 1;
    if (SameIgnoringCase(command, "install"))
    {
        return service.Install(SERVICE_AUTO_START) ? 0 : 1;
    }
    if (SameIgnoringCase(command, "remove"))
    {
        return service.Remove() ? 0 : 1;
    }
    if (SameIgnoringCase(command, "debug"))
    {
        service.SetDebug(true);
        service.DebugRun(static_cast<uint32_t>(argc), argv);
        return service.LastError() == 0 ? 0 : 1;
    }
    if (std::strcmp(command, "?") == 0)
    {
        const char* n = service.ServiceName().c_str();
        std::printf("%s -install          to install the service\n", n);
        std::printf("%s -remove           to remove the service\n", n);
        std::printf("%s -debug <params>   to run as a console app for debugging\n", n);
    }
    return 0;
}
