#pragma once
// The status of a demodulator as the exported GetStatus hands it out: the bit
// processor's status block, then one block per format. A demodulator fills
// the bit-processor block and its own format's block and leaves the other
// block zero. The layout is a binary interface (little-endian, doubles on
// 8-byte boundaries, reserved bytes kept).
//
// Frequencies CF are in cycles per sample; SR is the resampler's symbol-rate
// measure; DR is seconds since the last status reset.
#include "Include/EMWINBitProcessorStatus.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct _EMWINFskStatus
{
    double CF;
    uint32_t TS; // 3 while the acquisition monitor reports acquisition, else 0
    uint8_t SignalPresent;
    uint8_t LO;   // low-tone test
    uint8_t HI;   // high-tone test
    uint8_t Lobe; // side-lobe test
    uint32_t SS;  // 3 while the symbol timing loop is locked, else 0
    uint8_t Reserved20[4];
    double SR;
    double DR;
    double SL;                // 100 x signal level
    uint32_t DataSourceState; // data-source client state after the last buffer
    uint8_t Reserved52[4];
};

struct _EMWINOqpskStatus
{
    double CF;
    uint32_t TS; // carrier loop: 0 search, 1 verify, 2 hold-off, 3 locked
    uint32_t SS; // 3 while the symbol timing loop is locked, else 0
    uint8_t SignalPresent;
    uint8_t Lobe;
    uint8_t Reserved18[6];
    double SR;
    double DR;
    double SL;   // 100 x 256 / (front-end AGC gain >> 16), 0 when that is 0
    double EBN0; // dB
    uint32_t DataSourceState;
    uint8_t Reserved60[4];
};

struct _EMWINDemodStatus
{
    _EMWINBitProcessorStatus BitProcessor;
    _EMWINFskStatus Fsk;
    _EMWINOqpskStatus Oqpsk;
};

static_assert(sizeof(_EMWINFskStatus) == 56);
static_assert(offsetof(_EMWINFskStatus, TS) == 8);
static_assert(offsetof(_EMWINFskStatus, SignalPresent) == 12);
static_assert(offsetof(_EMWINFskStatus, LO) == 13);
static_assert(offsetof(_EMWINFskStatus, HI) == 14);
static_assert(offsetof(_EMWINFskStatus, Lobe) == 15);
static_assert(offsetof(_EMWINFskStatus, SS) == 16);
static_assert(offsetof(_EMWINFskStatus, SR) == 24);
static_assert(offsetof(_EMWINFskStatus, DR) == 32);
static_assert(offsetof(_EMWINFskStatus, SL) == 40);
static_assert(offsetof(_EMWINFskStatus, DataSourceState) == 48);

static_assert(sizeof(_EMWINOqpskStatus) == 64);
static_assert(offsetof(_EMWINOqpskStatus, TS) == 8);
static_assert(offsetof(_EMWINOqpskStatus, SS) == 12);
static_assert(offsetof(_EMWINOqpskStatus, SignalPresent) == 16);
static_assert(offsetof(_EMWINOqpskStatus, Lobe) == 17);
static_assert(offsetof(_EMWINOqpskStatus, SR) == 24);
static_assert(offsetof(_EMWINOqpskStatus, DR) == 32);
static_assert(offsetof(_EMWINOqpskStatus, SL) == 40);
static_assert(offsetof(_EMWINOqpskStatus, EBN0) == 48);
static_assert(offsetof(_EMWINOqpskStatus, DataSourceState) == 56);

static_assert(sizeof(_EMWINDemodStatus) == 1288);
static_assert(alignof(_EMWINDemodStatus) == 8);
static_assert(offsetof(_EMWINDemodStatus, Fsk) == 1168);
static_assert(offsetof(_EMWINDemodStatus, Fsk.Lobe) == 1183);
static_assert(offsetof(_EMWINDemodStatus, Oqpsk) == 1224);

// The status handed out while no demodulator of the configured format runs:
// all zero, except the FSK side-lobe test, which reads 1 (byte 1183).
inline _EMWINDemodStatus DefaultDemodStatus()
{
    _EMWINDemodStatus status;
    std::memset(&status, 0, sizeof status);
    status.Fsk.Lobe = 1;
    return status;
}
