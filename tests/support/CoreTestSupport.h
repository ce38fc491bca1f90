#pragma once

// What tests of the core and of the plug-in both use: a temporary home, files
// made immutable, and audio to write and read back.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A fixture with a temporary home.
class HomeTest : public ::testing::Test
{
protected:
    void SetUp() override { home = std::make_unique<TemporaryHome>(); }
    void TearDown() override { home.reset(); }

    std::unique_ptr<TemporaryHome> home;
};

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
