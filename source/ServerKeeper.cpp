#include "source/ServerKeeper.h"

#include "source/LogFacility.h"
#include "source/ServerSocket.h"

CServerKeeper::CServerKeeper(std::string source, uint32_t retryMs)
    : m_source(std::move(source)), m_retry(retryMs)
{
}

void CServerKeeper::Started()
{
    m_lastStart = Clock::now();
    m_down = false;
}

void CServerKeeper::Check(CServerSocket& server)
{
    const Clock::time_point now = Clock::now();
    if (now - m_lastLook < std::chrono::milliseconds(kLookMs))
        return;
    m_lastLook = now;

    if (!m_down)
    {
        if (!server.LoopEnded())
        {
            // A loop that fails ends within moments of its start; one that
            // has run a whole interval is listening.
            if (m_logged && now - m_lastStart >= m_retry)
                m_logged = false;
            return;
        }
        // Joins the ended thread, after which its error record may be read.
        server.StopThread();
        if (!m_logged)
        {
            tarvel_log.Log(0, "%s : Server socket on port %u ended %s; retrying\n",
                           m_source.c_str(), static_cast<unsigned>(server.GetPort()),
                           server.GetErrorText().c_str());
            m_logged = true;
        }
        m_down = true;
    }
    if (now - m_lastStart >= m_retry)
    {
        server.Start();
        Started();
    }
}
