/*
 * Keeps the latest error number and text, and opens and closes the event source around each entry
 * written.
 */
#include "datasource/EventLogReporter.h"

#include "platform/eventlog.h"

#include <cstdio>

void CEventLogReporter::Report(int32_t errorNumber, const char* text)
{
    m_errorNumber = errorNumber;
    // A std::string must not be assigned from a null pointer.
    m_message = text != nullptr ? text : "";
    Write();
}

void CEventLogReporter::Write()
{
    plat::HEventSource source = plat::RegisterEventSource(nullptr, m_sourceName.c_str());
    if (source == nullptr)
    {
        return;
    }
    char line[64];
    // The longest number, -2147483648, needs 25 bytes with the terminator.
    std::snprintf(line, sizeof line, "\n ERROR ID = %d", m_errorNumber);
    const char* strings[2] = {line, m_message.c_str()};
    plat::ReportEvent(source, plat::kEventLogErrorType, m_category, m_eventId, nullptr, 2, 0,
                      strings, nullptr);
    plat::DeregisterEventSource(source);
}
