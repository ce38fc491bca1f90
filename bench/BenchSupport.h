#pragma once

// What both benchmarks measure with: the clock, block times, and what the
// kernel says of this process.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace bench
{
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
} // namespace bench
