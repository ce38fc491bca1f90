#pragma once

#include "plugin/PluginProcessor.h"
#include "support/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace testing_support
{
// A fixture with a temporary home and a processor prepared at 48 kHz, stereo.
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void prepare (double sampleRate = 48000.0, int channels = 2);

    // Processes one block of a constant level (linear gain) on every channel.
    void processLevel (float level, int numSamples = 512, int channels = 2);
    // After the block the capture memory is topped up, as the maintenance thread
    // does when the host runs at real-time pace.
    void processBuffer (juce::AudioBuffer<float>& buffer);
    void processBlocks (float level, int count, int numSamples = 512);
    // Quiet blocks until the take gap has run out, so the take has ended.
    void endTake (int numSamples = 512);
    // Silent blocks until the status texts read these (at most 1000): a block
    // whose text lock another thread holds leaves the texts to the next one.
    void processUntilStatus (const juce::String& banner, const juce::String& detail);
    // Loud blocks of a tone that goes on from block to block, so any misplaced
    // sample shows.
    void processTone (int blocks, int blockSize = 512, int channels = 2);

    juce::AudioBuffer<float> captured() { return processor->copyCapturedAudio().toAudioBuffer(); }
    int samplesCaptured();
    bool gateOpen();

    // Makes folder (if need be) the session's save folder, with a prefix.
    void saveInto (const juce::File& folder, const juce::String& prefix);

    // Waits for the running save to finish, up to a few seconds.
    void waitForSave();

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<tapewell::TapewellAudioProcessor> processor;
    juce::int64 tonePosition = 0;
};

// Empties the processor's notices and returns the newest: what a window opened
// now would end on.
juce::String lastNotice (tapewell::TapewellAudioProcessor& processor);
juce::StringArray takeNotices (tapewell::TapewellAudioProcessor& processor);

} // namespace testing_support
