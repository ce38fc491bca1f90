/*
 * Gives tests a private home folder, files that resist change, and audio to write, read back and
 * compare. The home and the immutable flag are tied to object lifetimes: constructors change the
 * environment or the file, destructors put it back. An immutable file inside a temporary home must
 * be released before that home goes, or the folder cannot be deleted. The audio helpers share no
 * state, apart from a constant list of edge values that is built once.
 */
#include "support/CoreTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace testing_support
{
TemporaryHome::TemporaryHome()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tapewell-home"),
              juce::TemporaryFile::useHiddenFile)
{
    // The old values are read before anything is changed, so the destructor can restore them. The
    // environment belongs to the whole process, so temporary homes that overlap must end in the
    // reverse order of their creation.
    previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    previousDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // TemporaryFile only picks an unused name; this call makes it a folder.
    folder.getFile().createDirectory();
    folder.getFile().getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_STATE_HOME"); // the journal goes under this home too
    ::unsetenv ("XDG_DATA_HOME");  // and the trash
}

TemporaryHome::~TemporaryHome()
{
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    // An empty string means the variable was unset or empty before; it is then left unset, as the
    // constructor made it.
    if (previousStateHome.isNotEmpty())
        ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
    if (previousDataHome.isNotEmpty())
        ::setenv ("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);
    // Done here because TemporaryFile's own cleanup does not remove a folder with contents.
    folder.getFile().deleteRecursively();
}

Immutable::Immutable (const juce::File& target) : quoted (target.getFullPathName().quoted().toStdString())
{
    // The command fails without the needed privilege or on a file system without this flag. The
    // object then stays off, which a test can see through isOn() before relying on it.
    on = std::system (("chattr +i " + quoted + " 2>/dev/null").c_str()) == 0;
}

Immutable::~Immutable()
{
    release();
}

void Immutable::release()
{
    // Clearing the flag while testing it makes a second call harmless: after an explicit release,
    // the destructor runs no command.
    if (std::exchange (on, false))
    {
        [[maybe_unused]] const int result = std::system (("chattr -i " + quoted + " 2>/dev/null").c_str());
    }
}

float dbOf (float gain)
{
    // A gain of 0.5 gives about -6.02 dB. A gain of zero gives minus infinity, which the floor
    // turns into -100.
    return juce::jmax (-100.0f, 20.0f * std::log10 (gain));
}

WavContents readWav (const juce::File& file)
{
    WavContents result;
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the true argument deletes the stream if the format
    // cannot be opened. The result then keeps its default of ok == false.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return result;

    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    result.ok = reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

const std::vector<float>& edgeSamples()
{
    // Copies the bits instead of converting the number, the way to get a NaN with a chosen
    // payload.
    const auto withBits = [] (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    };
    // Values such as 0.5 / 8388608 lie exactly between two 24-bit steps, where the rounding rule
    // shows, while 127/256 of a step falls just short of that tie. As a float, 1 - 1.0e-7 becomes
    // 8388607 / 8388608, the highest positive 24-bit value.
    static const std::vector<float> edges{ 0.0f,
                                           -0.0f,
                                           1.0f,
                                           -1.0f,
                                           1.0f - 1.0e-7f,
                                           -1.0f + 1.0e-7f,
                                           1.5f,
                                           -1.5f,
                                           0.5f / 32768.0f,
                                           1.5f / 32768.0f,
                                           0.5f / 8388608.0f,
                                           -0.5f / 8388608.0f,
                                           1.5f / 8388608.0f,
                                           -1.5f / 8388608.0f,
                                           1.0f / 8388608.0f,
                                           -1.0f / 8388608.0f,
                                           127.0f / 256.0f / 8388608.0f,
                                           1.0e-30f,
                                           -1.0e-40f,
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN(),
                                           withBits (0x7fc12345u), // NaNs with payloads: JUCE keeps some of their bits
                                           withBits (0xffc00001u),
                                           withBits (0x7f800001u),
                                           std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::lowest() };
    return edges;
}

juce::AudioBuffer<float> makeRamp (int channels, int numSamples, float start, float step)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    // Each channel sits a quarter step above the one before, so swapped channels can be told
    // apart. With start 0 and step 0.01, frame 4 is 0.04 in channel 0 and 0.0425 in channel 1. The
    // quarter step must exceed the tolerance of the comparison for this to work.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, start + step * (float) i + 0.25f * (float) ch * step);
    return buffer;
}
void expectSameAudio (const juce::AudioBuffer<float>& written, const juce::AudioBuffer<float>& expected)
{
    // The shapes must agree first, since the loops index both buffers by the expected one's size.
    ASSERT_EQ (written.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (written.getNumSamples(), expected.getNumSamples());
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (written.getSample (ch, i), expected.getSample (ch, i), 1.0f / 8388607.0f) << ch << " " << i;
}
} // namespace testing_support
