/*
 * Keeps a linked list of buffers under a lock and, beside it, a semaphore that counts pushes. Push
 * links a record and then releases one unit; Pop takes a unit first and only then looks at the
 * list. The two counts may differ, since Clear and a failed record allocation leave units with no
 * record behind them.
 */
#include "EmwinBitProcessor/MessageQueue.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

CMessageQueue::CMessageQueue() : m_semaphore(0, INT32_MAX)
{
    if (!m_semaphore.Valid())
        throw std::system_error(errno, std::generic_category(), "CMessageQueue: no semaphore");
}

// Clear wakes nobody, so no thread may still be waiting in Pop here.
CMessageQueue::~CMessageQueue()
{
    Clear();
}

void CMessageQueue::Push(uint8_t* buffer, uint32_t lengthBytes)
{
    Record* record = new (std::nothrow) Record{buffer, lengthBytes, nullptr};
    {
        plat::CriticalSectionLock guard(m_lock);
        if (record != nullptr)
        {
            if (m_tail != nullptr)
                m_tail->next = record;
            else
                m_head = record;
            m_tail = record;
            ++m_count;
            // Wrapping is harmless to later totals: 0xFFFFFFFF + 2 gives 1, and popping the first
            // record gives 1 - 0xFFFFFFFF = 2 again.
            m_byteTotal += lengthBytes;
        }
    }
    if (record == nullptr)
        delete[] buffer;
    // Released only after the record is linked, or a woken Pop could find the list empty and use
    // up the unit.
    m_semaphore.Release(1);
}

bool CMessageQueue::PushCopy(const uint8_t* data, uint32_t lengthBytes)
{
    if (data == nullptr)
        return false;
    // One byte at least: a null buffer would be the wake-up marker.
    auto* copy = new (std::nothrow) uint8_t[lengthBytes > 0 ? lengthBytes : 1];
    if (copy == nullptr)
        return false;
    std::memcpy(copy, data, lengthBytes);
    Push(copy, lengthBytes);
    return true;
}

bool CMessageQueue::Pop(uint8_t** buffer, uint32_t* lengthBytes, uint32_t timeoutMs)
{
    // Taking a waiting unit directly saves the poll of a full wait, which
    // matters when every soft byte is its own record.
    if (!m_semaphore.TryAcquire() &&
        plat::WaitForSingleObject(m_semaphore, timeoutMs) != plat::kWaitObject0)
        return false;

    Record* record = nullptr;
    {
        plat::CriticalSectionLock guard(m_lock);
        record = m_head;
        // After three pushes, Clear and one more push there are four units and one record: the
        // first Pop gets it, the next three end here.
        if (record == nullptr)
        {
            m_tail = nullptr;
            return false;
        }
        m_head = record->next;
        if (m_head == nullptr)
            m_tail = nullptr;
        --m_count;
        m_byteTotal -= record->length;
    }
    *buffer = record->buffer;
    *lengthBytes = record->length;
    delete record;
    return true;
}

void CMessageQueue::Clear()
{
    Record* list = nullptr;
    {
        plat::CriticalSectionLock guard(m_lock);
        list = m_head;
        m_head = m_tail = nullptr;
        m_count = 0;
        m_byteTotal = 0;
    }
    // The list is already detached, so the buffers are freed without holding up other threads at
    // the lock.
    while (list != nullptr)
    {
        Record* next = list->next;
        delete[] list->buffer;
        delete list;
        list = next;
    }
}

// A snapshot: other threads may change it once the lock is dropped.
uint32_t CMessageQueue::Count() const
{
    plat::CriticalSectionLock guard(m_lock);
    return m_count;
}

uint32_t CMessageQueue::ByteTotal() const
{
    plat::CriticalSectionLock guard(m_lock);
    return m_byteTotal;
}
