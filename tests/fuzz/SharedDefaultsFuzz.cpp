// The shared defaults reader with arbitrary file content: any program can write
// settings.json.
#include "processor/PluginProcessor.h"

#include <cstdlib>

namespace
{
juce::File settingsFile;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never torn down: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    settingsFile = juce::File::createTempFile ("settings.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    settingsFile.replaceWithData (data, size);
    const auto defaults = TapewellAudioProcessor::readSharedDefaultsFile (settingsFile);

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
