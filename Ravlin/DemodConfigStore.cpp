/*
 * Moves the demodulator configuration between one record in memory and six group objects that read
 * and write its parts below the version key. Load and Save each build a fresh set of groups, so
 * m_Config is all that lasts between calls. The symbol-track key depends on a value of the bit
 * processor group, which fixes part of the order of steps. No lock is taken here, so threads that
 * share a store must take turns.
 */
#include "Ravlin/DemodConfigStore.h"

#include "Ravlin/ConfigGroups.h"

#include <cstring>

namespace
{

// The six groups of one record, all below the version key.
struct VersionKeyGroups
{
    // Load and Save bind these members by position, so a change of their order or number has to be
    // made in both binding lists too.
    CDataSourceClientConfig dataSource;
    CFskDemodConfig fsk;
    COqpskDemodConfig oqpsk;
    CBitProcessorConfig bitProcessor;
    CSymbolTrackConfig symbolTrack;
    CDemodServiceConfig service;

    VersionKeyGroups()
    {
        dataSource.SetBasePath(kEmwinVersionKey);
        fsk.SetBasePath(kEmwinVersionKey);
        oqpsk.SetBasePath(kEmwinVersionKey);
        bitProcessor.SetBasePath(kEmwinVersionKey);
        symbolTrack.SetBasePath(kEmwinVersionKey);
        service.SetBasePath(kEmwinVersionKey);
    }
};

} // namespace

CDemodConfigStore::CDemodConfigStore()
{
    // Zeroed rather than left indeterminate, so a copy out before the first
    // load or set hands out no stale memory.
    std::memset(&m_Config, 0, sizeof m_Config);
}

_EMWINDemodConfig DefaultDemodConfig()
{
    _EMWINDemodConfig config;
    // Bytes that no group writes, such as the reserved ones, then read 0.
    std::memset(&config, 0, sizeof config);
    const VersionKeyGroups g;
    g.dataSource.GetValues(&config.DataSourceClient);
    g.fsk.GetValues(&config.FskDemod);
    g.oqpsk.GetValues(&config.OqpskDemod);
    g.bitProcessor.GetValues(&config.BitProcessor);
    g.symbolTrack.GetValues(&config.SymbolTrack);
    g.service.GetValues(&config.DemodService);
    return config;
}

bool CDemodConfigStore::GetValues(_EMWINDemodConfig* target) const
{
    if (target == nullptr)
    {
        return false;
    }
    *target = m_Config;
    return true;
}

bool CDemodConfigStore::Load()
{
    VersionKeyGroups g;
    auto& [dataSource, fsk, oqpsk, bitProcessor, symbolTrack, service] = g;

    // Results are ORed together, so a failed group stays visible in the final status and the later
    // ones still load. GetValues runs even after a failure, to bring in the defaults.
    int32_t status = dataSource.Load();
    dataSource.GetValues(&m_Config.DataSourceClient);
    status |= fsk.Load();
    fsk.GetValues(&m_Config.FskDemod);
    status |= oqpsk.Load();
    oqpsk.GetValues(&m_Config.OqpskDemod);
    status |= bitProcessor.Load();
    bitProcessor.GetValues(&m_Config.BitProcessor);

    // Has to follow the bit processor's GetValues: the Format just read, not the one held before
    // this call, chooses the key.
    symbolTrack.SetSelector(m_Config.BitProcessor.Format != FSK ? 1 : 0);
    status |= symbolTrack.Load();
    symbolTrack.GetValues(&m_Config.SymbolTrack);

    status |= service.Load();
    service.GetValues(&m_Config.DemodService);
    return status == 0;
}

bool CDemodConfigStore::Save(bool create)
{
    VersionKeyGroups g;
    auto& [dataSource, fsk, oqpsk, bitProcessor, symbolTrack, service] = g;
    dataSource.SetValues(m_Config.DataSourceClient);
    fsk.SetValues(m_Config.FskDemod);
    oqpsk.SetValues(m_Config.OqpskDemod);
    bitProcessor.SetValues(m_Config.BitProcessor);
    symbolTrack.SetValues(m_Config.SymbolTrack);
    service.SetValues(m_Config.DemodService);

    // Every group is saved even after one failed, so one bad key does not
    // cost the others their values.
    int32_t status = dataSource.Save(create);
    status |= fsk.Save(create);
    status |= oqpsk.Save(create);
    status |= bitProcessor.Save(create);
    status |= service.Save(create);
    // Chosen from the same Format that is saved with the bit processor, so the next Load looks for
    // these values under the key they went to.
    symbolTrack.SetSelector(m_Config.BitProcessor.Format != FSK ? 1 : 0);
    status |= symbolTrack.Save(create);
    return status == 0;
}
