// Compiled into libkobrel.so itself, so that what Kobrel.h marks is
// exported; everything it builds on comes from archives that the link
// keeps hidden.
#include "decodelib/Kobrel.h"

#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "decodelib/DemodClient.h"

#include <new>

namespace
{

// The library's bit processor names its log lines after its own copy of
// the source, from the moment the library is loaded.
[[maybe_unused]] const bool g_sourcePathSet =
    (EmwinBitProcessor::SetSourcePath(EmwinBitProcessor::kDecodeLibrarySourcePath), true);

} // namespace

CKobrel::CKobrel(_EMWINBitProcessorStruct* record) : m_pSettings(record) {}

CKobrel::~CKobrel()
{
    Stop();
}

void CKobrel::Start()
{
    if (m_pClient != nullptr)
    {
        return;
    }
    try
    {
        m_pClient = new (std::nothrow) CDemodClient(m_pSettings);
    }
    catch (const std::bad_alloc&)
    {
        m_pClient = nullptr; // its events or thread could not be had
    }
    if (m_pClient == nullptr)
    {
        return;
    }
    try
    {
        m_pClient->Start();
    }
    catch (const std::bad_alloc&)
    {
        // A thread that could not be had: the client stays, not connected,
        // until Stop. The refusal of a null record is the caller's to see.
    }
}

void CKobrel::Stop()
{
    if (m_pClient == nullptr)
    {
        return;
    }
    m_pClient->Stop();
    delete m_pClient;
    m_pClient = nullptr;
}

bool CKobrel::isDemodConnected()
{
    return m_pClient != nullptr && m_pClient->IsConnected();
}

uint32_t CKobrel::getNumReceivedSoftSyms()
{
    return m_pClient != nullptr ? m_pClient->GetSoftSymbolCount() : 0;
}

CKobrel* CreateDecodeLib(_EMWINBitProcessorStruct* record)
{
    return new (std::nothrow) CKobrel(record);
}

void DestroyDecodeLib(CKobrel* object)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete object;
#pragma GCC diagnostic pop
}
