#pragma once
// The bit processor's record: its status block, written by the bit processor
// thread only (without a lock; readers copy it whole and may see a block
// half-updated), followed by its settings, written by the owner before the bit
// processor is created. The status block is also the first 1168 bytes of the
// exported demodulator status. The layout is a binary interface shared by
// libravlin.so, libkobrel.so and their callers: little-endian, doubles and
// 64-bit counters on 8-byte boundaries, reserved bytes kept.
//
// Every counter is unsigned and wraps silently.
#include "Include/EMWINDemodConfig.h"

#include <cstddef>
#include <cstdint>

// The frame synchroniser's report. SyncState is also its state: it decides
// what the synchroniser does with the next decoded block, so zeroing the block
// restarts the search.
struct _EMWINFrameSyncStatus
{
    uint32_t SyncWord;   // 32 bits at the last accepted sync, complemented if inverted
    uint32_t SyncState;  // 0 not started, 1 search, 2 verify, 3 flywheel, 4 locked
    uint16_t ByteOffset; // last search candidate, modulo the 1024-byte frame
    uint8_t BitErrors;   // bits of the last accepted sync that differ from the marker
    uint8_t BitShift;    // 0..7, bit position at which the sync alignment begins
    uint8_t Inverted;    // 1 when the last accepted sync was the complemented marker
    uint8_t VerifyCount;
    uint8_t FlywheelCount;
    uint8_t Reserved15[17];
    uint64_t LostSyncCount;
    uint64_t FlywheelTotal;
    uint64_t ErroredSyncs;
    uint8_t Reserved56[16];
    uint64_t InvertedSyncs;
};

// Counters of one virtual channel.
struct _EMWINVirtualChannelStatus
{
    uint32_t GapEvents;
    uint32_t MissingFrames;
    uint32_t LastCounter; // 24-bit frame counter of the last good frame
    uint32_t Seen;        // 0 until the first good frame since the last reset, then 1
};

struct _EMWINBitProcessorStatus
{
    uint32_t SyncedFrames;
    uint32_t FillFrames; // virtual channel 63, not output
    uint32_t NBytesFsk;  // serial byte count, format 0 only
    uint32_t NBytes;     // serial byte count, format 1 only
    uint32_t UE;         // uncorrectable Reed-Solomon codewords
    uint32_t UncorrectableFrames;
    uint32_t CE; // corrected Reed-Solomon symbols
    uint32_t CorrectedFrames;
    uint32_t GapEvents;
    uint32_t MissingFrames;
    uint32_t VSYBE;       // Viterbi channel symbol errors since the last reset
    uint32_t VSYNCE;      // Viterbi re-synchronisations since the last reset
    uint32_t DecodedBits; // Viterbi output bits since the last reset
    uint8_t Reserved52[4];
    double AvgEsN0; // dB
    _EMWINFrameSyncStatus FrameSync;
    _EMWINVirtualChannelStatus VirtualChannels[64]; // by virtual channel id
};

struct _EMWINBitProcessorStruct
{
    _EMWINBitProcessorStatus Status;
    _EMWINBitProcessorConfig Settings;
};

static_assert(sizeof(_EMWINFrameSyncStatus) == 80);
static_assert(alignof(_EMWINFrameSyncStatus) == 8);
static_assert(offsetof(_EMWINFrameSyncStatus, SyncState) == 4);
static_assert(offsetof(_EMWINFrameSyncStatus, ByteOffset) == 8);
static_assert(offsetof(_EMWINFrameSyncStatus, BitErrors) == 10);
static_assert(offsetof(_EMWINFrameSyncStatus, BitShift) == 11);
static_assert(offsetof(_EMWINFrameSyncStatus, Inverted) == 12);
static_assert(offsetof(_EMWINFrameSyncStatus, VerifyCount) == 13);
static_assert(offsetof(_EMWINFrameSyncStatus, FlywheelCount) == 14);
static_assert(offsetof(_EMWINFrameSyncStatus, LostSyncCount) == 32);
static_assert(offsetof(_EMWINFrameSyncStatus, FlywheelTotal) == 40);
static_assert(offsetof(_EMWINFrameSyncStatus, ErroredSyncs) == 48);
static_assert(offsetof(_EMWINFrameSyncStatus, InvertedSyncs) == 72);

static_assert(sizeof(_EMWINVirtualChannelStatus) == 16);
static_assert(offsetof(_EMWINVirtualChannelStatus, MissingFrames) == 4);
static_assert(offsetof(_EMWINVirtualChannelStatus, LastCounter) == 8);
static_assert(offsetof(_EMWINVirtualChannelStatus, Seen) == 12);

static_assert(sizeof(_EMWINBitProcessorStatus) == 1168);
static_assert(offsetof(_EMWINBitProcessorStatus, FillFrames) == 4);
static_assert(offsetof(_EMWINBitProcessorStatus, NBytesFsk) == 8);
static_assert(offsetof(_EMWINBitProcessorStatus, NBytes) == 12);
static_assert(offsetof(_EMWINBitProcessorStatus, UE) == 16);
static_assert(offsetof(_EMWINBitProcessorStatus, UncorrectableFrames) == 20);
static_assert(offsetof(_EMWINBitProcessorStatus, CE) == 24);
static_assert(offsetof(_EMWINBitProcessorStatus, CorrectedFrames) == 28);
static_assert(offsetof(_EMWINBitProcessorStatus, GapEvents) == 32);
static_assert(offsetof(_EMWINBitProcessorStatus, MissingFrames) == 36);
static_assert(offsetof(_EMWINBitProcessorStatus, VSYBE) == 40);
static_assert(offsetof(_EMWINBitProcessorStatus, VSYNCE) == 44);
static_assert(offsetof(_EMWINBitProcessorStatus, DecodedBits) == 48);
static_assert(offsetof(_EMWINBitProcessorStatus, AvgEsN0) == 56);
static_assert(offsetof(_EMWINBitProcessorStatus, FrameSync) == 64);
static_assert(offsetof(_EMWINBitProcessorStatus, VirtualChannels) == 144);

static_assert(sizeof(_EMWINBitProcessorStruct) == 1696);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings) == 1168);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.Format) == 1168);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.SerialPort) == 1172);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.ServerHostIP) == 1174);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.TCPPort) == 1430);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.DemodHostIP) == 1432);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.DemodTCPPort) == 1688);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.SearchThreshold) == 1690);
static_assert(offsetof(_EMWINBitProcessorStruct, Settings.FlyWheelFrames) == 1693);
