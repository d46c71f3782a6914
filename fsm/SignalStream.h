// A source of external signals that another thread fills without the external queue's lock: the
// receiving thread's ring of datagrams and commands. The job thread takes from it before each
// external signal, what was published up to that moment, so that what the receiver handed on
// before a later external signal (sentence 24 after the receiver stopped) is handled first.
#pragma once

#include <cstdint>

template <class S> class ISignalStream {
  public:
    virtual ~ISignalStream() = default;

    // True when a signal can be taken (any thread; a sequentially consistent look, which pairs
    // with the producer's look at the job thread's sleep).
    virtual bool Ready() const = 0;
    // How far the producer has published: Take(Published()) stops there.
    virtual uint64_t Published() const = 0;
    // The next signal before the published position upTo, null when there is none; ownership
    // passes to the caller (job thread).
    virtual S* Take(uint64_t upTo) = 0;
    // The job of the stream's record [at, end) returned (job thread): a process that ends from
    // here on does not hand it on again.
    virtual void Handled(uint64_t at, uint64_t end) = 0;
    // The record [at, end) was kept for a later state, not handled (job thread).
    virtual void Held(uint64_t at, uint64_t end) = 0;
};
