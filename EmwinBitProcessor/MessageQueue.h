#pragma once
// First-in first-out hand-over of byte buffers between threads: any thread
// pushes, one owner thread pops, blocking until a record is there.
//
// Ownership: a buffer given to Push must come from new uint8_t[] and belongs
// to the queue from then on; Pop hands it to the caller, who frees it with
// delete[]. A null buffer is the wake-up marker (it carries no data); a
// non-null buffer of length 0 is data and comes out as such.
#include "platform/sync.h"

#include <cstdint>

class CMessageQueue
{
public:
    CMessageQueue(); // throws std::system_error when no semaphore can be made
    virtual ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Appends (buffer, lengthBytes) and counts one unit. If no record can be
    // allocated the buffer is freed and the unit is still counted, so one
    // Pop returns false.
    void Push(uint8_t* buffer, uint32_t lengthBytes);
    // Pushes a copy of lengthBytes bytes at data (the caller keeps its
    // buffer); a length of 0 is empty data, never the wake-up marker. False,
    // with nothing queued, for a null pointer or when no copy can be made.
    bool PushCopy(const uint8_t* data, uint32_t lengthBytes);

    // Waits up to timeoutMs (plat::kInfinite for ever) for a unit, then
    // takes the oldest record. False, with the outputs untouched, on a
    // time-out or on a unit without a record (left by Clear or a failed
    // allocation); owners treat that like the wake-up marker.
    bool Pop(uint8_t** buffer, uint32_t* lengthBytes, uint32_t timeoutMs);

    // Frees every queued buffer. The units stay counted: as many following
    // Pop calls return false at once.
    void Clear();

    uint32_t Count() const;     // records waiting
    uint32_t ByteTotal() const; // bytes in the waiting records (wraps at 2^32)

private:
    struct Record
    {
        uint8_t* buffer;
        uint32_t length;
        Record* next;
    };

    Record* m_head = nullptr;
    Record* m_tail = nullptr;
    uint32_t m_count = 0;
    uint32_t m_byteTotal = 0;
    // One unit per push. The maximum is the largest the semaphore takes,
    // not a limit on waiting records: with a lower one a burst would make
    // releases fail and strand records.
    plat::Semaphore m_semaphore;
    mutable plat::CriticalSection m_lock; // guards the list, count and byte total
};
