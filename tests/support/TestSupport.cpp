/*
 * Drives a processor as a host would, inside a temporary home. The level and tone helpers end in
 * processBuffer, which runs the block and then tops up the capture pool on the calling thread.
 * SetUp and processUntilStatus poll up to a limit and report no failure when it runs out, so a
 * test has to check the outcome itself.
 */
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <thread>

using namespace tapewell;

namespace testing_support
{
void ProcessorTest::SetUp()
{
    home = std::make_unique<TemporaryHome>();
    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    // Its look for abandoned journals is over before a test plants any.
    for (int i = 0; i < 2000 && ! processor->journal->hasRecovered(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

void ProcessorTest::TearDown()
{
    // Reverse order of SetUp: the processor goes while the home it was built in still exists.
    processor.reset();
    home.reset();
}

void ProcessorTest::prepare (double sampleRate, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // A failed assertion returns from this function only: prepareToPlay is skipped, but the caller
    // goes on.
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->prepareToPlay (sampleRate, 512);
}

void ProcessorTest::processLevel (float level, int numSamples, int channels)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, numSamples);
    processBuffer (buffer);
}

void ProcessorTest::processBuffer (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->captureStore.getPool().maintain();
}

void ProcessorTest::processBlocks (float level, int count, int numSamples)
{
    for (int i = 0; i < count; ++i)
        processLevel (level, numSamples);
}

void ProcessorTest::endTake (int numSamples)
{
    const auto gap = tapewell::capture::samplesFor (processor->takeGapSeconds.load(), processor->currentSampleRate);
    // The division rounds down, so the two extra blocks carry the silence past the gap: 48000
    // samples in blocks of 512 give 93 + 2 blocks, 48640 samples.
    processBlocks (0.0f, (int) (gap / numSamples) + 2, numSamples);
}

void ProcessorTest::processTone (int blocks, int blockSize, int channels)
{
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        // The position moves on once per frame, so the channels share a phase and differ in
        // amplitude: 0.4 for channel 0, 0.5 for channel 1.
        for (int i = 0; i < blockSize; ++i, ++tonePosition)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, (0.4f + 0.1f * (float) ch) * (float) std::sin (0.01 * (double) tonePosition));
        processBuffer (buffer);
    }
}

int ProcessorTest::samplesCaptured()
{
    return (int) processor->captureStore.getSamplesCaptured();
}

bool ProcessorTest::gateOpen()
{
    return processor->isGateOpen();
}

void ProcessorTest::saveInto (const juce::File& folder, const juce::String& prefix)
{
    folder.createDirectory();
    // Both texts change under one hold, so another thread that takes textMutex sees the old pair
    // or the new one.
    const juce::ScopedLock lock (processor->textMutex);
    processor->saveLocation = folder;
    processor->filenamePrefix = prefix;
}

void ProcessorTest::processUntilStatus (const juce::String& banner, const juce::String& detail)
{
    const auto shows = [&]
    { return processor->statusBoard.getBanner() == banner && processor->statusBoard.getDetail() == detail; };
    // The texts are checked before each block, so a status that already matches processes nothing.
    for (int i = 0; i < 1000 && ! shows(); ++i)
        processBlocks (0.0f, 1);
}

void ProcessorTest::waitForSave()
{
    for (int i = 0; i < 1000 && processor->saves.saveInProgress.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    processor->saves.waitForSave();
}

juce::StringArray takeNotices (TapewellAudioProcessor& processor)
{
    juce::StringArray all;
    // Taking a notice removes it, so a second call returns only what was posted in between.
    while (! processor.statusBoard.notices.isEmpty())
        all.add (processor.statusBoard.notices.take());
    return all;
}

juce::String lastNotice (TapewellAudioProcessor& processor)
{
    const auto all = takeNotices (processor);
    return all.isEmpty() ? juce::String() : all[all.size() - 1];
}
} // namespace testing_support
