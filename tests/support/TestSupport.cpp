#include "support/TestSupport.h"

#include <limits>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testing_support
{
TemporaryHome::TemporaryHome()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tapewell-home"),
              juce::TemporaryFile::useHiddenFile)
{
    previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    previousDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    folder.getFile().createDirectory();
    folder.getFile().getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_STATE_HOME"); // the journal goes under this home too
    ::unsetenv ("XDG_DATA_HOME");  // and the trash
}

TemporaryHome::~TemporaryHome()
{
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    if (previousStateHome.isNotEmpty())
        ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
    if (previousDataHome.isNotEmpty())
        ::setenv ("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);
    folder.getFile().deleteRecursively();
}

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
    processor.reset();
    home.reset();
}

void ProcessorTest::prepare (double sampleRate, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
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
    processBlocks (0.0f, (int) (gap / numSamples) + 2, numSamples);
}

void ProcessorTest::processTone (int blocks, int blockSize, int channels)
{
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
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
    const juce::ScopedLock lock (processor->textMutex);
    processor->saveLocation = folder;
    processor->filenamePrefix = prefix;
}

void ProcessorTest::processUntilStatus (const juce::String& banner, const juce::String& detail)
{
    const auto shows = [&]
    { return processor->statusBoard.getBanner() == banner && processor->statusBoard.getDetail() == detail; };
    for (int i = 0; i < 1000 && ! shows(); ++i)
        processBlocks (0.0f, 1);
}

void ProcessorTest::waitForSave()
{
    for (int i = 0; i < 1000 && processor->saves.saveInProgress.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    processor->saves.waitForSave();
}

Immutable::Immutable (const juce::File& target) : quoted (target.getFullPathName().quoted().toStdString())
{
    on = std::system (("chattr +i " + quoted + " 2>/dev/null").c_str()) == 0;
}

Immutable::~Immutable()
{
    release();
}

void Immutable::release()
{
    if (std::exchange (on, false))
    {
        [[maybe_unused]] const int result = std::system (("chattr -i " + quoted + " 2>/dev/null").c_str());
    }
}

juce::StringArray takeNotices (TapewellAudioProcessor& processor)
{
    juce::StringArray all;
    while (! processor.statusBoard.notices.isEmpty())
        all.add (processor.statusBoard.notices.take());
    return all;
}

juce::String lastNotice (TapewellAudioProcessor& processor)
{
    const auto all = takeNotices (processor);
    return all.isEmpty() ? juce::String() : all[all.size() - 1];
}

float dbOf (float gain)
{
    return juce::jmax (-100.0f, 20.0f * std::log10 (gain));
}

WavContents readWav (const juce::File& file)
{
    WavContents result;
    juce::WavAudioFormat wav;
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
    const auto withBits = [] (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    };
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
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, start + step * (float) i + 0.25f * (float) ch * step);
    return buffer;
}
void expectSameAudio (const juce::AudioBuffer<float>& written, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (written.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (written.getNumSamples(), expected.getNumSamples());
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (written.getSample (ch, i), expected.getSample (ch, i), 1.0f / 8388607.0f) << ch << " " << i;
}
} // namespace testing_support
