#pragma once
// One CCSDS frame as delivered by the frame synchroniser: the 4-byte
// attached sync marker, then the 1020-byte Reed-Solomon code block (four
// interleaved RS(255,223) codewords) that carries an 892-byte AOS transfer
// frame (CCSDS 732.0-B) and its check symbols.
//
// Bit numbering is big-endian as transmitted (bit 0 is the most significant
// bit of byte 0). Header fields used here:
//   bits 32-33  transfer-frame version (1 = AOS)
//   bits 34-41  spacecraft identifier
//   bits 42-47  virtual channel identifier (63 = fill)
//   bits 48-71  virtual channel frame counter (24 bits)
//   bits 82-95  bitstream data pointer (14 bits)
//   bytes 12-895 data field (884 bytes, 7072 bits)
#include "EmwinBitProcessor/BitBuffer.h"
#include "EmwinBitProcessor/ReedSolomonDecoder.h"

#include <array>
#include <cstdint>

namespace ccsds
{

constexpr uint32_t kFrameBytes = 1024;
constexpr uint32_t kMarkerBytes = 4;
constexpr uint32_t kSyncMarker = 0x1ACFFC1D;
constexpr uint32_t kDataFieldOffset = 12; // bytes
constexpr uint32_t kDataFieldBits = 7072;
constexpr uint32_t kFillVirtualChannel = 63;
// Bitstream data pointer values with a meaning of their own (CCSDS 732.0-B).
constexpr uint32_t kAllDataValid = 0x3FFF;
constexpr uint32_t kNoValidData = 0x3FFE;

// The CCSDS pseudo-random sequence (CCSDS 131.0-B, polynomial
// x^8 + x^7 + x^5 + x^3 + 1, register all ones at the start of each frame),
// one period of 255 bytes, first sequence bit in the most significant bit.
const std::array<uint8_t, 255>& PseudoRandomSequence();

// XORs bytes `from` .. length - 1 with the sequence, which restarts at
// `from`. Applying it twice restores the data.
void Derandomize(uint8_t* bytes, uint32_t length, uint32_t from = kMarkerBytes);

} // namespace ccsds

class CCcsdsFrame : public CBitBuffer, public CReedSolomonDecoder
{
public:
    // Copies the kFrameBytes bytes at `frame`. A null pointer gives a zero
    // frame with the marker, version 1 (AOS) and spacecraft identifier 0.
    explicit CCcsdsFrame(const uint8_t* frame);
    ~CCcsdsFrame() override = default;

    // Removes the pseudo-randomisation of bytes 4 to the end.
    virtual void Derandomize();
    // Decodes the code block behind the marker in place; the result and
    // counts are those of DecodeBlock.
    virtual bool CheckReedSolomon();

    virtual uint32_t GetSyncMarker() const;
    // Transfer-frame version field (bits 32-33; 1 for an AOS frame).
    virtual uint8_t GetVersion() const;
    virtual uint8_t GetSpacecraftId() const;
    virtual uint8_t GetVirtualChannelId() const;
    virtual uint32_t GetVcCounter() const;
    virtual uint32_t GetFirstHeaderPointer() const;
    // Valid data bits of the data field, from the bitstream data pointer:
    // all 7072, none, or pointer + 1 at most 7072.
    virtual uint32_t GetDataBits() const;

    virtual void SetVirtualChannelId(uint32_t value);
    virtual void SetVcCounter(uint32_t value);
    virtual void SetFirstHeaderPointer(uint32_t value);
};
