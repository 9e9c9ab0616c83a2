#include "decodelib/DemodClient.h"

#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "source/SocketConnection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

CDemodClient::CDemodClient(_EMWINBitProcessorStruct* record) : m_record(record) {}

CDemodClient::~CDemodClient()
{
    // The connection thread reads into the buffer and feeds the processor:
    // it ends before either goes.
    CThreadBase::Stop();
    delete m_pProcessor;
    m_pProcessor = nullptr;
}

void CDemodClient::Start()
{
    if (m_pProcessor == nullptr)
    {
        try
        {
            m_pProcessor = EmwinBitProcessor::Create(m_record);
        }
        catch (const std::bad_alloc&)
        {
            // As when the object itself cannot be had: connect and discard.
            m_pProcessor = nullptr;
        }
    }
    // Counted from 0 by the thread that Connect starts, never by the one it
    // ends.
    StopThread();
    m_softSymbols.store(0);
    // The caller's record: never read past the field, terminated or not.
    const char* host = m_record->Settings.DemodHostIP;
    Connect(std::string_view(host, strnlen(host, sizeof(m_record->Settings.DemodHostIP))),
            m_record->Settings.DemodTCPPort);
}

void CDemodClient::Stop()
{
    CEventClientSocket::Stop();
    if (m_pProcessor != nullptr)
    {
        m_pProcessor->Stop();
        delete m_pProcessor;
        m_pProcessor = nullptr;
    }
}

void CDemodClient::OnRead(CSocketConnection* connection)
{
    const plat::Socket s = connection->GetSocket();
    const uint32_t wanted = std::min(Available(s), kReceiveBufferSize);
    const int r = plat::recv(s, m_receiveBuffer, static_cast<int>(wanted), 0);
    if (r > 0)
    {
        HandOn(m_receiveBuffer, static_cast<uint32_t>(r));
    }
}

void CDemodClient::HandOn(const uint8_t* data, uint32_t length)
{
    if (m_pProcessor == nullptr)
    {
        return;
    }
    m_pProcessor->Send(data, length, 0);
    m_softSymbols.fetch_add(length);
}
