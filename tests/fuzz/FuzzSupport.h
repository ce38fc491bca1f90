#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz_support
{
// An invariant the target holds: a broken one is a finding.
inline void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A fresh home (with a Desktop) that the run writes into, and JUCE set up.
inline juce::File startRun (const char* homeName)
{
    const auto home = juce::File::createTempFile (homeName);
    home.getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Never torn down: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return home;
}
} // namespace fuzz_support
