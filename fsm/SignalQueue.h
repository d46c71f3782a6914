// A double-ended queue of signals on a ring of pointers. It owns the signals in it: whatever is
// still queued at destruction is discarded with its data. Once the ring has grown to the peak
// load, putting and taking allocate nothing, which keeps the datagram path free of allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

template <class S> class CSignalQueue {
  public:
    CSignalQueue() = default;
    ~CSignalQueue() { Clear(); }
    CSignalQueue(const CSignalQueue&) = delete;
    CSignalQueue& operator=(const CSignalQueue&) = delete;

    // Frees a signal that will not be handled: its data, then the object.
    static void Discard(S* signal) {
        if (!signal)
            return;
        signal->FreeData();
        delete signal;
    }

    // Both return false, leaving the signal with the caller, only when no memory is left.
    bool PushBack(S* signal) {
        if (m_size == m_capacity && !Grow())
            return false;
        m_slots[(m_head + m_size) & (m_capacity - 1)] = signal;
        ++m_size;
        return true;
    }
    bool PushFront(S* signal) {
        if (m_size == m_capacity && !Grow())
            return false;
        m_head = (m_head + m_capacity - 1) & (m_capacity - 1);
        m_slots[m_head] = signal;
        ++m_size;
        return true;
    }

    // Ownership passes to the caller; null when empty.
    S* PopFront() {
        if (m_size == 0)
            return nullptr;
        S* signal = m_slots[m_head];
        m_head = (m_head + 1) & (m_capacity - 1);
        --m_size;
        return signal;
    }
    S* PopBack() {
        if (m_size == 0)
            return nullptr;
        --m_size;
        return m_slots[(m_head + m_size) & (m_capacity - 1)];
    }

    // Discards every signal with the id, keeping the order of the rest; returns how many.
    std::size_t DiscardId(int32_t id) {
        std::size_t kept = 0;
        const std::size_t size = m_size;
        for (std::size_t i = 0; i < size; ++i) {
            S* signal = m_slots[(m_head + i) & (m_capacity - 1)];
            if (signal->GetSignalId() == id)
                Discard(signal);
            else
                m_slots[(m_head + kept++) & (m_capacity - 1)] = signal;
        }
        m_size = kept;
        return size - kept;
    }

    // Calls visit with each signal, front to back.
    template <class F> void ForEach(F visit) const {
        for (std::size_t i = 0; i < m_size; ++i)
            visit(*m_slots[(m_head + i) & (m_capacity - 1)]);
    }

    // Exchanges the contents of two queues; allocates nothing.
    void Swap(CSignalQueue& other) {
        m_slots.swap(other.m_slots);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_head, other.m_head);
        std::swap(m_size, other.m_size);
    }

    // Discards every signal.
    void Clear() {
        while (S* signal = PopFront())
            Discard(signal);
    }

    // The back signal, still owned by the queue; null when empty.
    S* Back() const {
        return m_size == 0 ? nullptr : m_slots[(m_head + m_size - 1) & (m_capacity - 1)];
    }

    // An empty queue whose ring grew past kKeptCapacity gives the ring back: a backlog's ring
    // must not stay for the rest of the run.
    void ReleaseIfLarge() {
        if (m_size == 0 && m_capacity > kKeptCapacity) {
            m_slots.reset();
            m_capacity = 0;
            m_head = 0;
        }
    }

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

  private:
    // Doubles the ring (a power of two), keeping the order; false when out of memory.
    bool Grow() {
        const std::size_t capacity = m_capacity ? m_capacity * 2 : kInitialCapacity;
        std::unique_ptr<S*[]> slots(new (std::nothrow) S*[capacity]);
        if (!slots)
            return false;
        for (std::size_t i = 0; i < m_size; ++i)
            slots[i] = m_slots[(m_head + i) & (m_capacity - 1)];
        m_slots = std::move(slots);
        m_capacity = capacity;
        m_head = 0;
        return true;
    }

    static constexpr std::size_t kInitialCapacity = 64;
    static constexpr std::size_t kKeptCapacity = 4096; // 32 KiB

    std::unique_ptr<S*[]> m_slots; // ring storage, m_capacity entries
    std::size_t m_capacity = 0;    // a power of two, or 0 before the first put
    std::size_t m_head = 0;        // index of the front signal
    std::size_t m_size = 0;        // signals queued
};
