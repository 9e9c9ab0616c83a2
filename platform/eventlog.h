#pragma once
// Stand-in for the Windows event log calls a service makes
// (RegisterEventSource, ReportEvent, DeregisterEventSource).
//
// A report goes to syslog (facility daemon) as one line tagged with the source
// name: the event type as a priority, then "event ID: " and the strings joined
// by " | ", with line ends and other control characters shown as spaces. Every
// live EventLogCapture also receives it unchanged, which is how tests see it.
// Differences from Windows: the server name must be null (the local
// computer), user identifiers and raw data are ignored, there are no message
// files; registration fails for an empty source name and while the test hook
// SetEventLogAvailable(false) holds.
#include <cstdint>
#include <string>
#include <vector>

namespace plat
{

// Event types (values as on Windows).
constexpr uint16_t kEventLogErrorType = 0x0001;       // EVENTLOG_ERROR_TYPE
constexpr uint16_t kEventLogWarningType = 0x0002;     // EVENTLOG_WARNING_TYPE
constexpr uint16_t kEventLogInformationType = 0x0004; // EVENTLOG_INFORMATION_TYPE

struct EventSource;
using HEventSource = EventSource*;

// Null on failure (errno says why).
HEventSource RegisterEventSource(const char* serverName, const char* sourceName);
bool ReportEvent(HEventSource source, uint16_t type, uint16_t category, uint32_t eventId,
                 const void* userSid, uint16_t stringCount, uint32_t dataSize,
                 const char* const* strings, const void* rawData);
bool DeregisterEventSource(HEventSource source);

// Test hook: false makes every registration fail until set back to true.
void SetEventLogAvailable(bool available);

struct EventRecord
{
    std::string source;
    uint16_t type = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::vector<std::string> strings;
};

// Collects every reported event, from any thread, while it lives.
class EventLogCapture
{
public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;

    std::vector<EventRecord> Records() const;
    void Clear();

private:
    friend bool ReportEvent(HEventSource, uint16_t, uint16_t, uint32_t, const void*, uint16_t,
                            uint32_t, const char* const*, const void*);
    void Add(const EventRecord& record);
    std::vector<EventRecord> m_records; // guarded by the log's lock
};

} // namespace plat
