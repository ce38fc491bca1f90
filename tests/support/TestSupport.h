#pragma once

#include <vector>

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace testing_support
{
// Points HOME at a fresh folder (with a Desktop) for the life of the object, so
// saves, the shared defaults file, the journal and the trash never touch the
// real home folder.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    juce::File home() const { return folder.getFile(); }
    juce::File desktop() const { return home().getChildFile ("Desktop"); }

private:
    juce::TemporaryFile folder;
    juce::String previousHome, previousStateHome, previousDataHome;
};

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
    std::unique_ptr<TapewellAudioProcessor> processor;
    juce::int64 tonePosition = 0;
};

// A file or folder made immutable (chattr +i), which holds even for root where
// permissions do not, until the object goes.
class Immutable
{
public:
    explicit Immutable (const juce::File& target);
    ~Immutable();
    bool isOn() const noexcept { return on; }
    void release();

private:
    std::string quoted;
    bool on = false;
};

// Empties the processor's notices and returns the newest: what a window opened
// now would end on.
juce::String lastNotice (TapewellAudioProcessor& processor);
juce::StringArray takeNotices (TapewellAudioProcessor& processor);

// The threshold's dB value of a gain, computed the way the capture engine does.
float dbOf (float gain);

struct WavContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool ok = false;
};
WavContents readWav (const juce::File& file);
// The same samples, to within a 24-bit file's least step.
void expectSameAudio (const juce::AudioBuffer<float>& written, const juce::AudioBuffer<float>& expected);

juce::AudioBuffer<float> makeRamp (int channels, int numSamples, float start, float step);

// Samples at the edges of the writers' rounding and clipping: signed zeros, full
// scale and just inside it, beyond it, half and one-and-a-half steps of 16 and 24
// bits, denormals, infinities, NaN and the largest floats.
const std::vector<float>& edgeSamples();
} // namespace testing_support
