// The standalone recorder's playback of a take or a stretch: the samples the
// take holds, at the device's rate, heard through the output even while the
// input is not, and stopped at once.
#include "standalone/RecorderCallback.h"
#include "support/AnnouncedDevice.h"
#include "support/TestSupport.h"

#if TAPEWELL_COUNTS_ALLOCATIONS
    #include "support/AllocationCounter.h"
#endif

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <thread>

using namespace tapewell;
using namespace testing_support;
using tapewell::TakeInfo;

namespace
{
class TakePlayerTest : public ProcessorTest
{
protected:
    // A take of a tone in a 32-bit float file, so what is read is what was written.
    TakeInfo writeTake (int channels, double rate, int frames)
    {
        juce::AudioBuffer<float> audio (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                audio.setSample (ch, i, 0.5f * (float) std::sin (0.01 * i) + 0.1f * (float) ch);
        TakeInfo take;
        take.file = home->home().getChildFile ("take" + juce::String (channels) + "_tw.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (take.file.createOutputStream().release(), rate, (unsigned) channels, 32, {}, 0));
        EXPECT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames));
        take.channels = channels;
        take.sampleRate = rate;
        take.lengthFrames = frames;
        source = audio;
        return take;
    }

    // Until `frames` are read ahead (a hang guard only), then the callback's
    // output for them, in blocks of 256.
    juce::AudioBuffer<float> hear (int frames, int outputs = 2)
    {
        for (int i = 0; i < 1000 && player.getFramesReady() < frames; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (player.getFramesReady(), frames);
        juce::AudioBuffer<float> out (outputs, frames);
        out.clear();
        for (int done = 0; done < frames; done += 256)
        {
            float* pointers[2] = { out.getWritePointer (0, done), out.getWritePointer (outputs - 1, done) };
            player.addTo (pointers, outputs, juce::jmin (256, frames - done));
        }
        return out;
    }

    TakePlayer player;
    juce::AudioBuffer<float> source;
};
} // namespace

TEST_F (TakePlayerTest, AStretchOfAFileIsHeardSampleForSampleAndThenEnds)
{
    player.prepare (48000.0);
    tapewell::TakeStretch stretch{ writeTake (2, 48000.0, 20000), {}, 1000, 5000 };
    ASSERT_TRUE (player.play (stretch));
    EXPECT_EQ (player.getPlayingFrame(), 1000);

    const auto heard = hear (4000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (heard.getSample (ch, i), source.getSample (ch, 1000 + i)) << ch << " " << i;
    EXPECT_EQ (player.getPlayingFrame(), -1); // played to its end
}

// Audio still in memory (the capture now, a failed save's) plays as a file does;
// a mono take goes to both outputs.
TEST_F (TakePlayerTest, AudioInMemoryPlaysAndAMonoTakeReachesEveryOutput)
{
    prepare (48000.0, 1);
    processTone (40, 512, 1);
    const auto memory = processor->copyCapturedAudio();
    ASSERT_EQ (memory.getNumChannels(), 1);
    TakeInfo take;
    take.kind = TakeInfo::Kind::live;
    take.channels = 1;
    take.sampleRate = 48000.0;
    take.lengthFrames = memory.getNumSamples();
    const auto expected = memory.toAudioBuffer();

    player.prepare (48000.0);
    ASSERT_TRUE (player.play ({ take, memory, 3000, 9000 }));
    const auto heard = hear (6000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (heard.getSample (ch, i), expected.getSample (0, 3000 + i)) << ch << " " << i;
}

// A take at another rate is heard at the device's, at its own pitch and length.
TEST_F (TakePlayerTest, ATakeAtAnotherRateIsResampledToTheDevice)
{
    player.prepare (48000.0);
    ASSERT_TRUE (player.play ({ writeTake (2, 44100.0, 44100), {}, 0, 44100 }));
    for (int i = 0; i < 1000 && player.getPlayingFrame() >= 0 && player.getFramesReady() < 47999; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const int frames = player.getFramesReady();
    EXPECT_NEAR (frames, 48000, 2);
    const auto heard = hear (frames);
    for (int i = 0; i < frames - 2; i += 97)
    {
        const double at = i * 44100.0 / 48000.0;
        EXPECT_NEAR (heard.getSample (0, i), 0.5 * std::sin (0.01 * at), 1.0e-4) << i;
    }
}

TEST_F (TakePlayerTest, StopSilencesAtOnceAndRefusesWhatCannotBeRead)
{
    player.prepare (48000.0);
    ASSERT_TRUE (player.play ({ writeTake (2, 48000.0, 20000), {}, 0, 20000 }));
    player.stop();
    EXPECT_EQ (player.getPlayingFrame(), -1);
    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    player.addTo (out.getArrayOfWritePointers(), 2, 256);
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);

    TakeInfo gone;
    gone.file = home->home().getChildFile ("gone_tw.wav");
    gone.channels = 2;
    gone.sampleRate = 48000.0;
    gone.lengthFrames = 100;
    EXPECT_FALSE (player.play ({ gone, {}, 0, 100 }));
    EXPECT_FALSE (player.play ({ writeTake (2, 48000.0, 100), {}, 50, 50 })); // an empty stretch
}

// In the recorder, a take plays through the output while the input stays unheard,
// and the callback makes no heap calls for it.
TEST_F (TakePlayerTest, TheRecorderPlaysATakeWhileTheInputStaysSilent)
{
    AnnouncedDevice device{ 256 };
    juce::AudioProcessorPlayer processorPlayer;
    processorPlayer.setProcessor (processor.get());
    RecorderCallback callback{ processorPlayer, &player };
    callback.audioDeviceAboutToStart (&device);
    processor->captureStore.getPool().setReadyTarget (64);
    processor->captureStore.getPool().maintain();

    ASSERT_TRUE (player.play ({ writeTake (2, 48000.0, 4096), {}, 0, 4096 }));
    for (int i = 0; i < 1000 && player.getFramesReady() < 4096; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    juce::AudioBuffer<float> input (2, 256), output (2, 256);
    input.clear();
    long heapCalls = 0;
    for (int block = 0; block < 16; ++block)
    {
        for (int i = 0; i < 256; ++i)
            input.setSample (0, i, 0.9f);
#if TAPEWELL_COUNTS_ALLOCATIONS
        allocation_counter::start();
#endif
        callback.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, 256,
                                                   {});
#if TAPEWELL_COUNTS_ALLOCATIONS
        heapCalls += allocation_counter::stop();
#endif
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (output.getSample (ch, i), source.getSample (ch, block * 256 + i)) << block << " " << i;
    }
    EXPECT_EQ (heapCalls, 0);
    EXPECT_EQ (player.getPlayingFrame(), -1);
    callback.audioDeviceStopped();
    processorPlayer.setProcessor (nullptr);
}
