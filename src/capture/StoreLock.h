#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace tapewell
{
// The capture store's spin lock. JUCE's lets go with a sequentially consistent
// store, which on x86 is a full barrier: the audio thread would stand still until
// every sample it had just written into cold capture memory reached the cache.
// Letting go needs release order only.
class StoreLock
{
public:
    bool tryEnter() const noexcept
    {
        return ! held.load (std::memory_order_relaxed) && ! held.exchange (true, std::memory_order_acquire);
    }

    void enter() const noexcept
    {
        for (int spins = 0; ! tryEnter(); ++spins)
            if (spins >= 20)
                juce::Thread::yield();
    }

    void exit() const noexcept { held.store (false, std::memory_order_release); }

    using ScopedLockType = juce::GenericScopedLock<StoreLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<StoreLock>;

private:
    mutable std::atomic<bool> held{ false };
};
} // namespace tapewell
