#pragma once

#include <atomic>

// The operator's request to stop a long operation on an instrument: Ctrl-C
// in orvabsl (raised from its signal handler), the window's quit guard in an
// update run. Whoever runs the operation hands it down; every step that would
// change the instrument looks at it first and does not begin once a stop was
// asked for. A stop never cuts a frame in half: the frame under way ends,
// the next one is not sent.
//
// Raising and reading it is safe from a signal handler: the flag is a
// lock-free atomic.
class StopRequest {
public:
    // Asks the operation to stop before its next step.
    void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    // Forgets an earlier request, for the next operation.
    void Clear() noexcept { requested_.store(false, std::memory_order_relaxed); }
    bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler raises the request");
    std::atomic<bool> requested_{false};
};

// True when stop is given and a stop was asked for: the check every step
// makes, also with no stop request handed down.
inline bool StopWanted(const StopRequest* stop)
{
    return stop && stop->Requested();
}
