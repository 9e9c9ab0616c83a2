#pragma once
// The whole configuration of a demodulator, as it crosses the exported
// interface of libravlin.so and as the configuration groups store it in the
// registry. The layout is a binary interface: little-endian, doubles on 8-byte
// boundaries, every padding byte written out as a Reserved member so that a
// zeroed record is zero everywhere.
//
// Field names follow the registry value names (spaces dropped). Flag fields
// that the registry keeps as a DWORD are one byte followed by three reserved
// bytes, never C++ bool: the registry can hold any value there and only the
// first byte counts.
#include <cstddef>
#include <cstdint>

// Signal format, stored as the "Format" value of the bit-processor group. Any
// other number is kept as it is but starts no demodulator, so the field that
// holds it is a plain uint32_t.
enum EMWINFormat : uint32_t
{
    FSK = 0,
    OQPSK = 1,
};

// Key "\Data Source Client".
struct _EMWINDataSourceClientConfig
{
    char DataSourceHostName[256]; // host name or dotted address, NUL-terminated
    uint32_t TCPPortNumber;
};

// Key "\FSK Demod". Frequencies are in cycles per sample unless named otherwise.
struct _EMWINFskDemodConfig
{
    uint32_t CTLPFEnable;
    uint32_t FSKEnableCT;
    uint32_t FSKLPFEnable;
    uint32_t CTInputSelectorEnable;
    uint32_t CTDecimationRatio;
    uint32_t CTHighFilterBank;
    uint32_t CTLowFilterBank;
    uint8_t Reserved28[4];
    double FEAGCGain;
    uint32_t FEDecimationRatio;
    uint8_t Reserved44[4];
    double FEInitialTuneFreq;
    uint32_t FESampleRate; // Hz, requested from the data source
    uint8_t Reserved60[4];
    double FESideLobeRatio;
    double FESignalPresentThreshold;
    double CTSignalPresentThreshold;
    uint32_t FSKAcqGainLag;
    uint32_t FSKAcqGainLead;
    double FSKDeltaF;
    uint32_t FSKHighFilterBank;
    uint32_t FSKLowFilterBank;
    double FSKMaxFreq;
    double FSKMinFreq;
    double FSKSweepRate;
    uint32_t FSKTrkGainLag;
    uint32_t FSKTrkGainLead;
};

// Key "\OQPSK Demod".
struct _EMWINOqpskDemodConfig
{
    uint32_t OQPSKEnableCT;
    uint32_t CTLPFEnable;
    uint32_t CTLPFSelection;
    uint32_t FESampleRate; // Hz, requested from the data source
    uint32_t FEDecimationRatio;
    uint32_t CTDecimationRatio;
    double FESideLobeRatio;
    double FESignalPresentThreshold;
    double FEAGCGain;
    double OQPSKMaxFreq;
    double OQPSKMinFreq;
    double OQPSKSweepRate;
    double FETunerFrequency;
    uint32_t OQPSKAcqGainLag;
    uint32_t OQPSKAcqGainLead;
    uint32_t OQPSKTrkGainLag;
    uint32_t OQPSKTrkGainLead;
    uint32_t CTErrorIntegrationLimit;
    uint32_t CTErrorAccumulatorLimit;
    uint32_t FalseLockWindow;
    uint32_t MaxFalseCounts;
    uint32_t SearchHoldOff;
    uint32_t VerifyInterval;
    uint32_t NoiseBandwidth;
    uint32_t EnableAutoThreshold;
};

// Key "\FSK Symbol Track" or "\OQPSK Symbol Track", whichever matches the
// Format loaded with it. The four SymbolRate values are raw phase increments of
// the symbol loop (2^32 per cycle), used as they stand.
struct _EMWINSymbolTrackConfig
{
    uint32_t AcqGainLag;
    uint32_t AcqGainLead;
    uint32_t TrkGainLag;
    uint32_t TrkGainLead;
    uint32_t SymbolRateNominal;
    uint32_t SymbolRateMin;
    uint32_t SymbolRateMax;
    uint32_t SymbolRateSweep;
    uint32_t EnableST;
    uint32_t LPFEnable;
    uint32_t STFilterBank;
    uint32_t ErrorThreshold;
    uint32_t ErrorIntegrationTime;
    uint8_t Reserved52[4];
    double ResamplerCutoff;
    double ResamplerTransitionWidth;
};

// Key "\Bit Processor"; also, byte for byte, the settings half of
// _EMWINBitProcessorStruct.
struct _EMWINBitProcessorConfig
{
    uint32_t Format;        // EMWINFormat, or any other number kept unchanged
    uint16_t SerialPort;    // n of "COM" n
    char ServerHostIP[256]; // bind address of the decoded-data TCP server
    uint16_t TCPPort;
    char DemodHostIP[256]; // raw-symbol server, read by the decode library only
    uint16_t DemodTCPPort;
    uint8_t SearchThreshold;    // sync bit errors accepted while searching
    uint8_t CheckLockThreshold; // sync bit errors accepted while checking lock
    uint8_t CheckFrames;        // syncs verified before lock
    uint8_t FlyWheelFrames;     // missed syncs bridged
    uint8_t Reserved526[2];
};

// Values directly in the version key.
struct _EMWINDemodServiceConfig
{
    char RawTCPHost[64];
    uint8_t RawTCPOutEnable; // flag: first byte of the DWORD
    uint8_t Reserved65[3];
    uint32_t RawTCPOutPortNumber;
    uint32_t RawTCPOutHardDecision;
    uint8_t DebugDumpEnable; // flag
    uint8_t Reserved77[3];
    uint32_t PacketSize; // soft-symbol bytes per packet to the bit processor
    uint32_t TestPoint;
    uint32_t BitsPerSymbol;
    uint8_t IQInput; // flag: two channels (I/Q) from the data source
    uint8_t Reserved93[3];
};

struct _EMWINDemodConfig
{
    _EMWINDataSourceClientConfig DataSourceClient;
    uint8_t Reserved260[4];
    _EMWINFskDemodConfig FskDemod;
    _EMWINOqpskDemodConfig OqpskDemod;
    _EMWINSymbolTrackConfig SymbolTrack;
    _EMWINBitProcessorConfig BitProcessor;
    _EMWINDemodServiceConfig DemodService;
};

// The layout is what other builds and the registry tools rely on; any change
// here is an interface change.
static_assert(sizeof(EMWINFormat) == 4);

static_assert(sizeof(_EMWINDataSourceClientConfig) == 260);
static_assert(offsetof(_EMWINDataSourceClientConfig, TCPPortNumber) == 256);

static_assert(sizeof(_EMWINFskDemodConfig) == 144);
static_assert(offsetof(_EMWINFskDemodConfig, CTLowFilterBank) == 24);
static_assert(offsetof(_EMWINFskDemodConfig, FEAGCGain) == 32);
static_assert(offsetof(_EMWINFskDemodConfig, FEDecimationRatio) == 40);
static_assert(offsetof(_EMWINFskDemodConfig, FEInitialTuneFreq) == 48);
static_assert(offsetof(_EMWINFskDemodConfig, FESampleRate) == 56);
static_assert(offsetof(_EMWINFskDemodConfig, FESideLobeRatio) == 64);
static_assert(offsetof(_EMWINFskDemodConfig, CTSignalPresentThreshold) == 80);
static_assert(offsetof(_EMWINFskDemodConfig, FSKAcqGainLag) == 88);
static_assert(offsetof(_EMWINFskDemodConfig, FSKDeltaF) == 96);
static_assert(offsetof(_EMWINFskDemodConfig, FSKHighFilterBank) == 104);
static_assert(offsetof(_EMWINFskDemodConfig, FSKMaxFreq) == 112);
static_assert(offsetof(_EMWINFskDemodConfig, FSKSweepRate) == 128);
static_assert(offsetof(_EMWINFskDemodConfig, FSKTrkGainLag) == 136);
static_assert(offsetof(_EMWINFskDemodConfig, FSKTrkGainLead) == 140);

static_assert(sizeof(_EMWINOqpskDemodConfig) == 128);
static_assert(offsetof(_EMWINOqpskDemodConfig, FESampleRate) == 12);
static_assert(offsetof(_EMWINOqpskDemodConfig, FEDecimationRatio) == 16);
static_assert(offsetof(_EMWINOqpskDemodConfig, FESideLobeRatio) == 24);
static_assert(offsetof(_EMWINOqpskDemodConfig, FETunerFrequency) == 72);
static_assert(offsetof(_EMWINOqpskDemodConfig, OQPSKAcqGainLag) == 80);
static_assert(offsetof(_EMWINOqpskDemodConfig, CTErrorIntegrationLimit) == 96);
static_assert(offsetof(_EMWINOqpskDemodConfig, EnableAutoThreshold) == 124);

static_assert(sizeof(_EMWINSymbolTrackConfig) == 72);
static_assert(offsetof(_EMWINSymbolTrackConfig, SymbolRateNominal) == 16);
static_assert(offsetof(_EMWINSymbolTrackConfig, EnableST) == 32);
static_assert(offsetof(_EMWINSymbolTrackConfig, ErrorIntegrationTime) == 48);
static_assert(offsetof(_EMWINSymbolTrackConfig, ResamplerCutoff) == 56);
static_assert(offsetof(_EMWINSymbolTrackConfig, ResamplerTransitionWidth) == 64);

static_assert(sizeof(_EMWINBitProcessorConfig) == 528);
static_assert(offsetof(_EMWINBitProcessorConfig, SerialPort) == 4);
static_assert(offsetof(_EMWINBitProcessorConfig, ServerHostIP) == 6);
static_assert(offsetof(_EMWINBitProcessorConfig, TCPPort) == 262);
static_assert(offsetof(_EMWINBitProcessorConfig, DemodHostIP) == 264);
static_assert(offsetof(_EMWINBitProcessorConfig, DemodTCPPort) == 520);
static_assert(offsetof(_EMWINBitProcessorConfig, SearchThreshold) == 522);
static_assert(offsetof(_EMWINBitProcessorConfig, CheckLockThreshold) == 523);
static_assert(offsetof(_EMWINBitProcessorConfig, CheckFrames) == 524);
static_assert(offsetof(_EMWINBitProcessorConfig, FlyWheelFrames) == 525);

static_assert(sizeof(_EMWINDemodServiceConfig) == 96);
static_assert(offsetof(_EMWINDemodServiceConfig, RawTCPOutEnable) == 64);
static_assert(offsetof(_EMWINDemodServiceConfig, RawTCPOutPortNumber) == 68);
static_assert(offsetof(_EMWINDemodServiceConfig, RawTCPOutHardDecision) == 72);
static_assert(offsetof(_EMWINDemodServiceConfig, DebugDumpEnable) == 76);
static_assert(offsetof(_EMWINDemodServiceConfig, PacketSize) == 80);
static_assert(offsetof(_EMWINDemodServiceConfig, TestPoint) == 84);
static_assert(offsetof(_EMWINDemodServiceConfig, BitsPerSymbol) == 88);
static_assert(offsetof(_EMWINDemodServiceConfig, IQInput) == 92);

static_assert(sizeof(_EMWINDemodConfig) == 1232);
static_assert(alignof(_EMWINDemodConfig) == 8);
static_assert(offsetof(_EMWINDemodConfig, DataSourceClient) == 0);
static_assert(offsetof(_EMWINDemodConfig, FskDemod) == 264);
static_assert(offsetof(_EMWINDemodConfig, OqpskDemod) == 408);
static_assert(offsetof(_EMWINDemodConfig, SymbolTrack) == 536);
static_assert(offsetof(_EMWINDemodConfig, BitProcessor) == 608);
static_assert(offsetof(_EMWINDemodConfig, DemodService) == 1136);
