// setStateInformation with arbitrary bytes, as a damaged or hostile project file
// would hand them over. Whatever is accepted must leave valid settings that save
// and load back to the same bytes.
#include "FuzzSupport.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdlib>

using namespace tapewell;

namespace
{
TapewellAudioProcessor* processor = nullptr;

using fuzz_support::check;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto home = fuzz_support::startRun ("tapewell-fuzz-home");
    home.getChildFile ("Existing").createDirectory();

    tapewell::NoticeQueue::logToStandardError = false; // every refused block raises one

    processor = new TapewellAudioProcessor();
    processor->prepareToPlay (1000.0, 64); // small buffers keep each run fast
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);

    const float threshold = processor->recordingThresholdDb.load();
    check (threshold >= -100.0f && threshold <= 0.0f, "threshold in range");
    const int length = processor->bufferLengthSeconds.load();
    check (length == 0 || length == 10 || length == 20 || length == 30 || length == 60, "buffer length snapped");
    {
        const juce::ScopedLock lock (processor->textMutex);
        check (tapewell::isValidSessionId (processor->defaultSessionId), "session id valid");
        check (processor->saveLocation.isDirectory(), "save folder exists");
    }

    juce::MemoryBlock saved, again;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    processor->getStateInformation (again);
    check (saved == again, "state round trip gives the same bytes");
    return 0;
}
