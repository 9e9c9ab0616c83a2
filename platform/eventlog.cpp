/*
 * Sends service events to syslog and to the live captures. A caller registers a source, reports
 * through the returned handle and then deregisters it, which frees it. One lock covers the capture
 * list, the captured records and the process-wide syslog identity; the availability flag is atomic
 * and is checked only at registration, so existing sources keep reporting.
 */
#include "platform/eventlog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <syslog.h>

namespace plat
{

// Callers hold only a pointer to this. It is allocated by RegisterEventSource and must not be used
// after DeregisterEventSource deletes it.
struct EventSource
{
    std::string name;
};

namespace
{

std::mutex g_lock; // guards the captures and the syslog identity
std::vector<EventLogCapture*> g_captures;
std::atomic<bool> g_available{true};

int Priority(uint16_t type)
{
    switch (type)
    {
    case kEventLogErrorType:
        return LOG_ERR;
    case kEventLogWarningType:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

// Works on a copy, so the record keeps the original string. The unsigned cast matters where char
// is signed: without it, UTF-8 bytes from 0x80 up would be negative and become spaces too.
std::string OneLine(std::string s)
{
    std::replace_if(
        s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return s;
}

} // namespace

HEventSource RegisterEventSource(const char* serverName, const char* sourceName)
{
    if (serverName != nullptr || sourceName == nullptr || *sourceName == '\0')
    {
        errno = EINVAL;
        return nullptr;
    }
    if (!g_available.load())
    {
        errno = EACCES;
        return nullptr;
    }
    return new EventSource{sourceName};
}

bool DeregisterEventSource(HEventSource source)
{
    if (source == nullptr)
    {
        errno = EINVAL;
        return false;
    }
    delete source;
    return true;
}

bool ReportEvent(HEventSource source, uint16_t type, uint16_t category, uint32_t eventId,
                 const void*, uint16_t stringCount, uint32_t, const char* const* strings,
                 const void*)
{
    if (source == nullptr || (stringCount > 0 && strings == nullptr))
    {
        errno = EINVAL;
        return false;
    }
    EventRecord record{source->name, type, category, eventId, {}};
    std::string line = "event " + std::to_string(eventId) + ":";
    // With id 7 and the strings "a" and "b" the line becomes "event 7: a | b". A null entry counts
    // as an empty string.
    for (uint16_t i = 0; i < stringCount; ++i)
    {
        record.strings.emplace_back(strings[i] != nullptr ? strings[i] : "");
        line += (i == 0 ? " " : " | ") + OneLine(record.strings.back());
    }
    // Held from openlog to closelog, because openlog may keep the name pointer and the identity
    // belongs to the whole process: another thread's report could otherwise go out under the wrong
    // source.
    std::lock_guard<std::mutex> g(g_lock);
    openlog(source->name.c_str(), LOG_PID, LOG_DAEMON);
    syslog(Priority(type), "%s", line.c_str());
    closelog();
    for (EventLogCapture* c : g_captures)
    {
        c->Add(record);
    }
    return true;
}

void SetEventLogAvailable(bool available)
{
    g_available.store(available);
}

EventLogCapture::EventLogCapture()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_captures.push_back(this);
}

EventLogCapture::~EventLogCapture()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_captures.erase(std::find(g_captures.begin(), g_captures.end(), this));
}

std::vector<EventRecord> EventLogCapture::Records() const
{
    std::lock_guard<std::mutex> g(g_lock);
    return m_records;
}

void EventLogCapture::Clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    m_records.clear();
}

// Called by ReportEvent with g_lock held, so it must not lock.
void EventLogCapture::Add(const EventRecord& record)
{
    m_records.push_back(record);
}

} // namespace plat
