#pragma once

#include <cstdint>

namespace tapewell
{
// Asks for the cache lines from begin up to end, to be written, without waiting
// for them: misses asked for together overlap, where loads met one by one wait
// in turn.
inline void prefetchLines (const void* begin, const void* end) noexcept
{
    constexpr std::uintptr_t lineBytes = 64;
    const auto stop = reinterpret_cast<std::uintptr_t> (end);
    for (auto at = reinterpret_cast<std::uintptr_t> (begin) & ~(lineBytes - 1); at < stop; at += lineBytes)
        __builtin_prefetch (reinterpret_cast<const void*> (at), 1, 3);
}
} // namespace tapewell
