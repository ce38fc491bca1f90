// The shared defaults parser with arbitrary file content: any program can write
// settings.json. It runs on the bytes in memory, so it reaches millions of inputs;
// the unit tests read real files (and special ones) through the same parser.
#include "plugin/PluginProcessor.h"
#include "state/SharedDefaults.h"

#include <cstdlib>

using namespace tapewell;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never torn down: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto defaults = tapewell::parseSharedDefaultsBytes (reinterpret_cast<const char*> (data), size);

    if (defaults.saveLocation != juce::File() && ! defaults.saveLocation.isDirectory())
        std::abort();
    if (defaults.bufferLengthSeconds.has_value())
    {
        const int length = *defaults.bufferLengthSeconds;
        if (length != 0 && length != 10 && length != 20 && length != 30 && length != 60)
            std::abort();
    }
    return 0;
}
