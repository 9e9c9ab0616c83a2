#pragma once
// Writes the service's error texts to the event log under the source "EMWIN",
// event id 1072, as two strings: "\n ERROR ID = <error number>" and the text.
#include <cstdint>
#include <string>

class CEventLogReporter
{
public:
    static constexpr uint32_t kEventId = 1072;

    CEventLogReporter() = default;
    virtual ~CEventLogReporter() = default;
    CEventLogReporter(const CEventLogReporter&) = delete;
    CEventLogReporter& operator=(const CEventLogReporter&) = delete;

    // Keeps both (the text whole) and writes them.
    virtual void Report(int32_t errorNumber, const char* text);
    // One error event; nothing when the source cannot be registered.
    virtual void Write();

    const std::string& Message() const { return m_message; }
    int32_t ErrorNumber() const { return m_errorNumber; }

private:
    std::string m_message = "NONE\n";
    std::string m_sourceName = "EMWIN";
    int32_t m_errorNumber = 1;
    uint32_t m_eventId = kEventId;
    uint16_t m_category = 0;
};
