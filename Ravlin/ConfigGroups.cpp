/*
 * Defines the registry tables of six settings groups and ties each table to a key. A constructor
 * passes its table, subkey and base path to CConfigGroup, which writes the defaults into the
 * record and later walks the same table in Load and Save. Two groups adjust their record in
 * AfterLoad, once the values have been read. The symbol-track group starts without a base path and
 * can switch its subkey, so its owner sets both before loading or saving.
 */
#include "Ravlin/ConfigGroups.h"

#include <iterator>

namespace
{

using E = ConfigEncoding;

// Each table lists the group's values in the order they are read and written.
// Columns: value name, encoding, field, text read size, numeric default, text
// default. Unlisted bytes of a record are reserved and stay 0.

using DsClient = _EMWINDataSourceClientConfig;
// EMWIN_CONFIG_FIELD supplies two columns, offset and size, so a row has seven values in
// ConfigField order. The 256 is the read size of the host name and must not exceed the array's
// size. A Text row ignores its numeric default, and a numeric row ignores its read size and text.
constexpr ConfigField kDataSourceClientFields[] = {
    {"TCPPortNumber", E::Dword, EMWIN_CONFIG_FIELD(DsClient, TCPPortNumber), 0, 5021, nullptr},
    {"DataSourceHostName", E::Text, EMWIN_CONFIG_FIELD(DsClient, DataSourceHostName), 256, 0,
     "127.0.0.1"},
};

using Fsk = _EMWINFskDemodConfig;
// Every default in this table is 0, sample rate and decimation ratio included, so a value missing
// from the registry leaves 0 in a newly built record. Load reports the miss only through its
// status.
constexpr ConfigField kFskDemodFields[] = {
    {"CTLPFEnable", E::Dword, EMWIN_CONFIG_FIELD(Fsk, CTLPFEnable), 0, 0, nullptr},
    {"FSKEnableCT", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKEnableCT), 0, 0, nullptr},
    {"FSKLPFEnable", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKLPFEnable), 0, 0, nullptr},
    {"CTInputSelectorEnable", E::Dword, EMWIN_CONFIG_FIELD(Fsk, CTInputSelectorEnable), 0, 0,
     nullptr},
    {"CTDecimationRatio", E::Dword, EMWIN_CONFIG_FIELD(Fsk, CTDecimationRatio), 0, 0, nullptr},
    {"CTHighFilterBank", E::Dword, EMWIN_CONFIG_FIELD(Fsk, CTHighFilterBank), 0, 0, nullptr},
    {"CTLowFilterBank", E::Dword, EMWIN_CONFIG_FIELD(Fsk, CTLowFilterBank), 0, 0, nullptr},
    {"FEAGCGain", E::Real, EMWIN_CONFIG_FIELD(Fsk, FEAGCGain), 0, 0, nullptr},
    {"FEDecimationRatio", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FEDecimationRatio), 0, 0, nullptr},
    {"FEInitialTuneFreq", E::Real, EMWIN_CONFIG_FIELD(Fsk, FEInitialTuneFreq), 0, 0, nullptr},
    {"FESampleRate", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FESampleRate), 0, 0, nullptr},
    {"FESideLobeRatio", E::Real, EMWIN_CONFIG_FIELD(Fsk, FESideLobeRatio), 0, 0, nullptr},
    {"FESignalPresentThreshold", E::Real, EMWIN_CONFIG_FIELD(Fsk, FESignalPresentThreshold), 0, 0,
     nullptr},
    {"CTSignalPresentThreshold", E::Real, EMWIN_CONFIG_FIELD(Fsk, CTSignalPresentThreshold), 0, 0,
     nullptr},
    {"FSKAcqGainLag", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKAcqGainLag), 0, 0, nullptr},
    {"FSKAcqGainLead", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKAcqGainLead), 0, 0, nullptr},
    {"FSKDeltaF", E::Real, EMWIN_CONFIG_FIELD(Fsk, FSKDeltaF), 0, 0, nullptr},
    {"FSKHighFilterBank", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKHighFilterBank), 0, 0, nullptr},
    {"FSKLowFilterBank", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKLowFilterBank), 0, 0, nullptr},
    {"FSKMaxFreq", E::Real, EMWIN_CONFIG_FIELD(Fsk, FSKMaxFreq), 0, 0, nullptr},
    {"FSKMinFreq", E::Real, EMWIN_CONFIG_FIELD(Fsk, FSKMinFreq), 0, 0, nullptr},
    {"FSKSweepRate", E::Real, EMWIN_CONFIG_FIELD(Fsk, FSKSweepRate), 0, 0, nullptr},
    {"FSKTrkGainLag", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKTrkGainLag), 0, 0, nullptr},
    {"FSKTrkGainLead", E::Dword, EMWIN_CONFIG_FIELD(Fsk, FSKTrkGainLead), 0, 0, nullptr},
};

// Registry order differs from field order in this group.
using Oqpsk = _EMWINOqpskDemodConfig;
// FEDecimationRatio is the one nonzero default here. The row is still read on every load although
// AfterLoad replaces the result, so a missing value still makes Load return a nonzero status.
constexpr ConfigField kOqpskDemodFields[] = {
    {"OQPSKEnableCT", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKEnableCT), 0, 0, nullptr},
    {"CTLPFEnable", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, CTLPFEnable), 0, 0, nullptr},
    {"CTLPFSelection", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, CTLPFSelection), 0, 0, nullptr},
    {"CTDecimationRatio", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, CTDecimationRatio), 0, 0, nullptr},
    {"FESideLobeRatio", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, FESideLobeRatio), 0, 0, nullptr},
    {"FESignalPresentThreshold", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, FESignalPresentThreshold), 0, 0,
     nullptr},
    {"OQPSKMaxFreq", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKMaxFreq), 0, 0, nullptr},
    {"OQPSKMinFreq", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKMinFreq), 0, 0, nullptr},
    {"OQPSKSweepRate", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKSweepRate), 0, 0, nullptr},
    {"OQPSKAcqGainLag", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKAcqGainLag), 0, 0, nullptr},
    {"OQPSKAcqGainLead", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKAcqGainLead), 0, 0, nullptr},
    {"OQPSKTrkGainLag", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKTrkGainLag), 0, 0, nullptr},
    {"OQPSKTrkGainLead", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKTrkGainLead), 0, 0, nullptr},
    {"FEAGCGain", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, FEAGCGain), 0, 0, nullptr},
    {"FEDecimationRatio", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, FEDecimationRatio), 0, 1, nullptr},
    {"FETunerFrequency", E::Real, EMWIN_CONFIG_FIELD(Oqpsk, FETunerFrequency), 0, 0, nullptr},
    {"FESampleRate", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, FESampleRate), 0, 0, nullptr},
    {"CTErrorIntegrationLimit", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, CTErrorIntegrationLimit), 0, 0,
     nullptr},
    {"CTErrorAccumulatorLimit", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, CTErrorAccumulatorLimit), 0, 0,
     nullptr},
    {"FalseLockWindow", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, FalseLockWindow), 0, 0, nullptr},
    {"MaxFalseCounts", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, MaxFalseCounts), 0, 0, nullptr},
    {"SearchHoldOff", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, SearchHoldOff), 0, 0, nullptr},
    {"VerifyInterval", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, VerifyInterval), 0, 0, nullptr},
    {"NoiseBandwidth", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, NoiseBandwidth), 0, 0, nullptr},
    {"EnableAutoThreshold", E::Dword, EMWIN_CONFIG_FIELD(Oqpsk, EnableAutoThreshold), 0, 0,
     nullptr},
};

using Track = _EMWINSymbolTrackConfig;
// One table serves both symbol-track keys; only the subkey changes with the selector. Defaults are
// held as double and cast to the field's type, so fractions such as 0.25 and 1.75 survive only in
// Real rows; in a Dword row 1.75 would become 1.
constexpr ConfigField kSymbolTrackFields[] = {
    {"AcqGainLag", E::Dword, EMWIN_CONFIG_FIELD(Track, AcqGainLag), 0, 0, nullptr},
    {"AcqGainLead", E::Dword, EMWIN_CONFIG_FIELD(Track, AcqGainLead), 0, 0, nullptr},
    {"TrkGainLag", E::Dword, EMWIN_CONFIG_FIELD(Track, TrkGainLag), 0, 0, nullptr},
    {"TrkGainLead", E::Dword, EMWIN_CONFIG_FIELD(Track, TrkGainLead), 0, 0, nullptr},
    {"SymbolRateMin", E::Dword, EMWIN_CONFIG_FIELD(Track, SymbolRateMin), 0, 0, nullptr},
    {"SymbolRateMax", E::Dword, EMWIN_CONFIG_FIELD(Track, SymbolRateMax), 0, 0, nullptr},
    {"SymbolRateSweep", E::Dword, EMWIN_CONFIG_FIELD(Track, SymbolRateSweep), 0, 0, nullptr},
    {"EnableST", E::Dword, EMWIN_CONFIG_FIELD(Track, EnableST), 0, 1, nullptr},
    {"LPFEnable", E::Dword, EMWIN_CONFIG_FIELD(Track, LPFEnable), 0, 1, nullptr},
    {"STFilterBank", E::Dword, EMWIN_CONFIG_FIELD(Track, STFilterBank), 0, 5, nullptr},
    {"SymbolRateNominal", E::Dword, EMWIN_CONFIG_FIELD(Track, SymbolRateNominal), 0, 0, nullptr},
    {"ErrorThreshold", E::Dword, EMWIN_CONFIG_FIELD(Track, ErrorThreshold), 0, 0, nullptr},
    {"ErrorIntegrationTime", E::Dword, EMWIN_CONFIG_FIELD(Track, ErrorIntegrationTime), 0, 0,
     nullptr},
    {"ResamplerCutoff", E::Real, EMWIN_CONFIG_FIELD(Track, ResamplerCutoff), 0, 0.25, nullptr},
    {"ResamplerTransitionWidth", E::Real, EMWIN_CONFIG_FIELD(Track, ResamplerTransitionWidth), 0,
     1.75, nullptr},
};

// The two host addresses are read with 255 of their 256 bytes.
using BitProc = _EMWINBitProcessorConfig;
// The names are the literal registry names, spaces included, so changing one makes Load miss
// values already stored. Word and Byte rows keep only the low bits of the stored number: a
// CheckFrames of 262 loads as 6, and a TCP Port of 65537 loads as 1.
constexpr ConfigField kBitProcessorFields[] = {
    {"Format", E::Dword, EMWIN_CONFIG_FIELD(BitProc, Format), 0, OQPSK, nullptr},
    {"Serial Port", E::Word, EMWIN_CONFIG_FIELD(BitProc, SerialPort), 0, 1, nullptr},
    {"TCP Port", E::Word, EMWIN_CONFIG_FIELD(BitProc, TCPPort), 0, 18000, nullptr},
    {"Server Host IP", E::Text, EMWIN_CONFIG_FIELD(BitProc, ServerHostIP), 255, 0, "0.0.0.0"},
    {"Demod Host IP", E::Text, EMWIN_CONFIG_FIELD(BitProc, DemodHostIP), 255, 0, "0.0.0.0"},
    {"Demod TCP Port", E::Word, EMWIN_CONFIG_FIELD(BitProc, DemodTCPPort), 0, 0, nullptr},
    {"SearchThreshold", E::Byte, EMWIN_CONFIG_FIELD(BitProc, SearchThreshold), 0, 0, nullptr},
    {"CheckLockThreshold", E::Byte, EMWIN_CONFIG_FIELD(BitProc, CheckLockThreshold), 0, 6, nullptr},
    {"CheckFrames", E::Byte, EMWIN_CONFIG_FIELD(BitProc, CheckFrames), 0, 0, nullptr},
    {"FlyWheelFrames", E::Byte, EMWIN_CONFIG_FIELD(BitProc, FlyWheelFrames), 0, 4, nullptr},
};

using Service = _EMWINDemodServiceConfig;
// PacketSize and BitsPerSymbol default to 0 here and are raised to 1 only by AfterLoad, so a
// record that was built but never loaded still holds 0. A Flag row names a one-byte member, but
// Load writes four bytes there, so the three bytes after it must stay reserved.
constexpr ConfigField kDemodServiceFields[] = {
    {"RawTCPOutEnable", E::Flag, EMWIN_CONFIG_FIELD(Service, RawTCPOutEnable), 0, 0, nullptr},
    {"RawTCPOutPortNumber", E::Dword, EMWIN_CONFIG_FIELD(Service, RawTCPOutPortNumber), 0, 0,
     nullptr},
    {"RawTCPOutHardDecision", E::Dword, EMWIN_CONFIG_FIELD(Service, RawTCPOutHardDecision), 0, 0,
     nullptr},
    {"DebugDumpEnable", E::Flag, EMWIN_CONFIG_FIELD(Service, DebugDumpEnable), 0, 0, nullptr},
    {"PacketSize", E::Dword, EMWIN_CONFIG_FIELD(Service, PacketSize), 0, 0, nullptr},
    {"TestPoint", E::Dword, EMWIN_CONFIG_FIELD(Service, TestPoint), 0, 0, nullptr},
    {"BitsPerSymbol", E::Dword, EMWIN_CONFIG_FIELD(Service, BitsPerSymbol), 0, 0, nullptr},
    {"RawTCPHost", E::Text, EMWIN_CONFIG_FIELD(Service, RawTCPHost), 64, 0, ""},
    {"IQInput", E::Flag, EMWIN_CONFIG_FIELD(Service, IQInput), 0, 0, nullptr},
};

// These checks stop the build when a row's encoding does not fit its member. If a Dword member
// shrank to 16 bits, its size of 2 would differ from the required 4; unchecked, Load would write
// over the next field. They cover size and bounds only, so a row naming the wrong member of the
// same size still passes.
static_assert(config_fields::Valid(kDataSourceClientFields, sizeof(DsClient)));
static_assert(config_fields::Valid(kFskDemodFields, sizeof(Fsk)));
static_assert(config_fields::Valid(kOqpskDemodFields, sizeof(Oqpsk)));
static_assert(config_fields::Valid(kSymbolTrackFields, sizeof(Track)));
static_assert(config_fields::Valid(kBitProcessorFields, sizeof(BitProc)));
static_assert(config_fields::Valid(kDemodServiceFields, sizeof(Service)));
// A value per field: the reserved bytes are the only ones left out.
static_assert(std::size(kFskDemodFields) == 24);
// The expected count is written by hand: adding or removing a row breaks the build until the
// number is changed with it.
static_assert(std::size(kOqpskDemodFields) == 25);
static_assert(std::size(kSymbolTrackFields) == 15);

} // namespace

// The base class keeps only a span over the table and the subkey pointer, which is valid because
// both have static storage. The subkey brings its own leading backslash, since KeyPath simply
// joins the two parts: base path "A" gives "A\Data Source Client".
CDataSourceClientConfig::CDataSourceClientConfig()
    : CConfigGroup(kDataSourceClientFields, "\\Data Source Client", kEmwinDefaultBasePath)
{
}

CFskDemodConfig::CFskDemodConfig()
    : CConfigGroup(kFskDemodFields, "\\FSK Demod", kEmwinDefaultBasePath)
{
}

COqpskDemodConfig::COqpskDemodConfig()
    : CConfigGroup(kOqpskDemodFields, "\\OQPSK Demod", kEmwinDefaultBasePath)
{
}

// Load calls this even when the key could not be opened, and the status it returns is not affected
// by it. Saving after a load therefore writes 1 over whatever ratio the registry held.
void COqpskDemodConfig::AfterLoad()
{
    m_Values.FEDecimationRatio = 1;
}

// With the empty base path the key would be "\FSK Symbol Track" alone, so SetBasePath has to come
// before Load or Save. The starting subkey matches selector 0; keep the two in step.
CSymbolTrackConfig::CSymbolTrackConfig()
    : CConfigGroup(kSymbolTrackFields, "\\FSK Symbol Track", ""), m_Selector(0)
{
}

// Changes only which key the next Load, Save or BuildKeyPath uses; the values already in the
// record stay. With base path "A", selector 1 gives "A\OQPSK Symbol Track" and selector 2 gives
// "A".
void CSymbolTrackConfig::SetSelector(uint32_t selector)
{
    m_Selector = selector;
    m_Subkey = selector == 0 ? "\\FSK Symbol Track" : selector == 1 ? "\\OQPSK Symbol Track" : "";
}

CBitProcessorConfig::CBitProcessorConfig()
    : CConfigGroup(kBitProcessorFields, "\\Bit Processor", kEmwinDefaultBasePath)
{
}

// The empty subkey puts these values in the base path itself, the key under which the other groups
// have their subkeys.
CDemodServiceConfig::CDemodServiceConfig()
    : CConfigGroup(kDemodServiceFields, "", kEmwinDefaultBasePath)
{
}

// A value missing from the registry keeps its default of 0, so it ends as 1 just like a stored 0;
// any other value is left alone.
void CDemodServiceConfig::AfterLoad()
{
    if (m_Values.PacketSize == 0)
    {
        m_Values.PacketSize = 1;
    }
    if (m_Values.BitsPerSymbol == 0)
    {
        m_Values.BitsPerSymbol = 1;
    }
}
