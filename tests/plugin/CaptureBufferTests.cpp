// The capture buffer: fixed-length ring, Auto growth, countdown, reshaping.
#include "support/TestSupport.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
// Drives the plug-in processor with blocks of constant level, ramps and tones, then checks what
// its capture store holds and what its atomics report to the outside. In a fixed length the store
// is a ring that asks for a save when it fills; in Auto, chosen by length 0, it grows until
// silence ends the take and hands it over. The save request is a flag that stays set until read,
// so tests take it with exchange(false) to count requests. Saving is asynchronous, so files are
// inspected only after waitForSave.
constexpr float loud = 0.5f;

class CaptureBufferTest : public ProcessorTest
{
};

TEST_F (CaptureBufferTest, FreshInstanceHasTheBuiltInDefaults)
{
    // Built on the spot and given neither a prepare call nor audio, so the values below are the
    // constructor's own.
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), 10);
    EXPECT_EQ (fresh.recordingThresholdDb.load(), -60.0f);
    EXPECT_EQ (fresh.saveLocation, home->desktop());
    EXPECT_EQ (fresh.defaultSaveLocation, home->desktop());
    EXPECT_EQ (fresh.statusBoard.getBanner(), "WAITING TO RECORD");
    EXPECT_EQ (fresh.statusBoard.getDetail(), "Input below recording threshold");
    EXPECT_EQ (fresh.captureStore.getSamplesCaptured(), 0);
    EXPECT_EQ (fresh.captureStore.getConfig().lengthSeconds, 10);
    EXPECT_TRUE (tapewell::isValidSessionId (fresh.defaultSessionId));
    EXPECT_EQ (fresh.getProgramName (0), "Default");
}

TEST_F (CaptureBufferTest, TenSecondRingRequestsOneSaveEvery480000RecordedSamples)
{
    // 480-sample blocks divide the ring exactly; recording starts without pre-roll.
    processLevel (loud, 480);
    // Seconds left are rounded up: one block in, 479520 samples or 9.99 s remain, which shows as
    // 10.
    EXPECT_EQ (processor->bufferProgressSeconds.load(), 10);

    int requests = 0, lastCountdownBeforeRequest = 0;
    // Starts at 2 because the block above was the first; block 1000 brings the total to exactly
    // 480000 samples.
    for (int block = 2; block <= 1000; ++block)
    {
        // Read before the block goes in, since the block that fills the ring also sets the
        // countdown back to 10. With 480 samples to go, 0.01 s rounds up to 1.
        const int countdown = processor->bufferProgressSeconds.load();
        processLevel (loud, 480);
        if (processor->autoSaveRequested.exchange (false))
        {
            ++requests;
            lastCountdownBeforeRequest = countdown;
            EXPECT_EQ (block * 480, 480000);
            EXPECT_EQ (processor->bufferProgressSeconds.load(), 10);
        }
    }

    EXPECT_EQ (requests, 1);
    EXPECT_EQ (lastCountdownBeforeRequest, 1);
    // The countdown starts over after a full pass, but progress stays at 1 because the ring still
    // holds ten seconds of audio.
    EXPECT_EQ (processor->bufferProgress.load(), 1.0f);
}

TEST_F (CaptureBufferTest, WrappedRingIsCopiedOldestFirstWithoutASeam)
{
    const int total = 480000 + 123457;
    processor->setRecordingThresholdDb (-100.0f); // every sample value records
    for (int pos = 0; pos < total;)
    {
        const int n = juce::jmin (1000, total - pos);
        // Each sample's value encodes its position in the input, so the copy can be checked for
        // order. Neighbours differ by 1.0e-6 and the tolerance is a quarter of that, so a shift by
        // a single sample fails.
        auto block = makeRamp (2, n, 0.01f + (float) pos * 1.0e-6f, 1.0e-6f);
        processBuffer (block);
        pos += n;
    }

    const auto audio = captured();
    ASSERT_EQ (audio.getNumSamples(), 480000);
    // The ring has dropped the oldest 123457 samples, so the copy must begin at that input
    // position.
    const int firstKept = total - 480000;
    for (int i = 0; i < 480000; i += 997)
        ASSERT_NEAR (audio.getSample (0, i), 0.01f + (float) (firstKept + i) * 1.0e-6f, 2.5e-7f) << i;
    // The stride of 997 last lands on 479557, so the newest sample needs its own check.
    ASSERT_NEAR (audio.getSample (0, 479999), 0.01f + (float) (total - 1) * 1.0e-6f, 2.5e-7f);
}

TEST_F (CaptureBufferTest, AutoTakeGrowsAsLongAsItRunsAndIsHandedOverWholeWhenItEnds)
{
    processor->applyBufferLength (0, true);
    EXPECT_EQ (processor->captureStore.getConfig().lengthSeconds, 0);

    for (int i = 0; i < 25 * 48000 / 480; ++i)
    {
        processLevel (loud, 480);
        // From block 1000 on, ten seconds are held and progress stays at 1, while the take itself
        // goes on growing.
        if (i * 480 >= 480000)
        {
            ASSERT_EQ (processor->bufferProgress.load(), 1.0f);
        }
        ASSERT_EQ (processor->bufferProgressSeconds.load(), 0);
        ASSERT_FALSE (processor->autoSaveRequested.load());
    }
    EXPECT_EQ (samplesCaptured(), 25 * 48000);

    int requests = 0;
    // 250 blocks are 2.5 s of silence, enough for the hold and the default take gap to run out
    // within the loop.
    for (int i = 0; i < 250; ++i)
    {
        processLevel (0.0f, 480);
        requests += processor->autoSaveRequested.exchange (false) ? 1 : 0;
    }
    EXPECT_EQ (requests, 1);

    // The audio thread handed the take over where it ended: the capture is empty
    // for the next one, whenever the save runs.
    EXPECT_EQ (samplesCaptured(), 0);
    EXPECT_EQ (processor->bufferProgress.load(), 0.0f);
    tapewell::CapturedAudio take;
    ASSERT_TRUE (processor->captureStore.popCompleted (take));
    // The hold of 5760 samples spans twelve of these blocks, but the one in which it runs out is
    // not kept: 1200000 + 11 * 480 = 1205280. The silence of the take gap is left out as well.
    EXPECT_EQ (take.getNumSamples(), 25 * 48000 + 11 * 480);
    EXPECT_TRUE (take.getSpan().isCompletedTake);
}

TEST_F (CaptureBufferTest, ChannelCountChangeBetweenBlocksLeavesAnEmptiedCaptureOfTheNewCount)
{
    processBlocks (loud, 3);
    processLevel (0.0f, 512, 1);
    EXPECT_EQ (processor->captureStore.getNumChannels(), 1);
    EXPECT_EQ (samplesCaptured(), 0);
    EXPECT_EQ (processor->bufferChannels, 1);

    processLevel (loud, 512, 1);
    EXPECT_EQ (samplesCaptured(), 1024); // pre-roll of the quiet block plus this one
}

TEST_F (CaptureBufferTest, PrepareWithRateZeroRunsAt44100)
{
    processor->prepareToPlay (0.0, 512);
    EXPECT_EQ (processor->currentSampleRate, 44100.0);
    // 871 blocks make 445952 samples, more than the ring's 441000, so the count below shows the
    // cap and not just the input's length.
    processBlocks (loud, 441000 / 512 + 10);
    EXPECT_EQ (samplesCaptured(), 441000); // a full ring of 10 s
}

TEST_F (CaptureBufferTest, PrepareAgainEmptiesTheCapture)
{
    processBlocks (loud, 3);
    processor->prepareToPlay (96000.0, 64);
    EXPECT_EQ (samplesCaptured(), 0);
    EXPECT_FALSE (gateOpen());
    EXPECT_EQ (processor->captureStore.getConfig().sampleRate, 96000.0);
}

// The parameter is the length before and the length after, in seconds, with 0 for Auto.
class LengthChangeTest : public ProcessorTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

// A new length empties the capture, and what it held is saved first, once; the
// same length keeps it as it is.
TEST_P (LengthChangeTest, ANewLengthSavesTheCaptureThenEmptiesIt)
{
    const auto [from, to] = GetParam();
    processor->applyBufferLength (from, true);
    processTone (10);
    // Copied before the change, as the reference for the saved file once the capture has been
    // emptied.
    const auto held = captured();
    ASSERT_GT (held.getNumSamples(), 0);

    processor->applyBufferLength (to, true);
    processor->applyBufferLength (to, true); // again: nothing more to save
    waitForSave();
    const auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
    EXPECT_EQ (processor->captureStore.getConfig().lengthSeconds, to);
    if (from == to)
    {
        EXPECT_EQ (samplesCaptured(), held.getNumSamples());
        EXPECT_TRUE (files.isEmpty());
        return;
    }
    EXPECT_EQ (samplesCaptured(), 0);
    // Holds for Auto too, where the countdown stays at 0.
    EXPECT_EQ (processor->bufferProgressSeconds.load(), to);
    EXPECT_EQ (processor->bufferProgress.load(), 0.0f);
    ASSERT_EQ (files.size(), 1);
    expectSameAudio (readWav (files[0]).audio, held);
    EXPECT_TRUE (processor->copyUnsavedAudio().empty());
}

// Covers longer, shorter, into Auto and out of it; the last pair, 30 to 30, takes the early return
// that expects no file.
INSTANTIATE_TEST_SUITE_P (Lengths, LengthChangeTest,
                          ::testing::Values (std::pair{ 10, 60 }, std::pair{ 60, 10 }, std::pair{ 20, 0 }, std::pair{ 0, 30 },
                                             std::pair{ 30, 30 }));

TEST_F (CaptureBufferTest, ClearInAutoModeAlsoForgetsTheLastCompletedCapture)
{
    processor->applyBufferLength (0, true);
    processBlocks (loud, 10);
    // The take has to end before the save, so that there is a completed capture for the clear to
    // forget.
    endTake();
    processor->saveBufferAsync (true);
    waitForSave();
    ASSERT_GT (processor->copyLastCompletedAutoCapture().getNumSamples(), 0);

    processor->clearCaptureBuffer();
    EXPECT_EQ (processor->copyLastCompletedAutoCapture().getNumSamples(), 0);
    EXPECT_EQ (samplesCaptured(), 0);
}

struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool accepted;
};

TEST (BusLayoutTest, OnlyMonoToMonoAndStereoToStereoAreAccepted)
{
    // Declared before the processor so that it outlives it; this test has no fixture to supply a
    // temporary home.
    TemporaryHome home;
    TapewellAudioProcessor processor;
    const std::vector<LayoutCase> cases{
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
} // namespace
