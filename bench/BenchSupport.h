#pragma once

// What both benchmarks measure with: the clock, block times, and what the
// kernel says of this process.
#include "platform/Threads.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace bench
{
inline void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

// SCHED_FIFO 80 for the calling thread, where the system grants it.
inline bool raiseToRealTime()
{
    return tapewell::platform::makeThisThreadRealtime (80);
}

// Wakes the audio thread once per period, on an absolute clock, as a sound card does.
class Pacer
{
public:
    explicit Pacer (double periodUs) : period ((long) (periodUs * 1000.0)) { ::clock_gettime (CLOCK_MONOTONIC, &next); }

    void waitForNextBlock()
    {
        next.tv_nsec += period;
        while (next.tv_nsec >= 1000000000L)
        {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        ::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }

    // When the block just woken for was due.
    double deadlineMicros() const { return (double) next.tv_sec * 1.0e6 + (double) next.tv_nsec / 1.0e3; }

private:
    long period;
    timespec next{};
};

inline double nowMicros()
{
    timespec t{};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
}

struct BlockTimes
{
    std::vector<float> micros;

    void add (double us) { micros.push_back ((float) us); }
    double worst() const { return micros.empty() ? 0.0 : *std::max_element (micros.begin(), micros.end()); }
    double percentile (double fraction) const
    {
        if (micros.empty())
            return 0.0;
        auto sorted = micros;
        const auto index = (size_t) std::min ((double) sorted.size() - 1, std::floor (fraction * (double) sorted.size()));
        std::nth_element (sorted.begin(), sorted.begin() + (long) index, sorted.end());
        return sorted[index];
    }
    size_t over (double us) const
    {
        return (size_t) std::count_if (micros.begin(), micros.end(), [us] (float m) { return m > us; });
    }
};

inline juce::int64 statusKilobytes (const char* field)
{
    const auto text = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

inline double residentBytes()
{
    return 1024.0 * (double) statusKilobytes ("VmRSS");
}

inline int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// CPU time the hypervisor gave to others, over all CPUs: stalls no code can avoid.
inline juce::int64 stolenMilliseconds()
{
    const auto fields = juce::StringArray::fromTokens (
        juce::File ("/proc/stat").loadFileAsString().upToFirstOccurrenceOf ("\n", false, false), " ", {});
    // cpu user nice system idle iowait irq softirq steal ...
    return fields.size() > 8 ? fields[8].getLargeIntValue() * 1000 / ::sysconf (_SC_CLK_TCK) : 0;
}

// How a section says what stolenMilliseconds() moved by while it ran.
inline juce::String stolenMeanwhile (juce::int64 milliseconds)
{
    return "; CPU time the hypervisor took from this machine meanwhile: " + juce::String (milliseconds) + " ms";
}
} // namespace bench
