// The recording gate: threshold, hysteresis, hold, pre-roll and fade.
#include "support/TestSupport.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
constexpr float loud = 0.5f;     // about -6 dB, well above the -60 dB default
constexpr float quiet = 0.0001f; // -80 dB
constexpr int preRoll48k = 1440; // 30 ms
constexpr int fade48k = 384;     // 8 ms

class CaptureGateTest : public ProcessorTest
{
protected:
    // Notes of a tone separated by silences, after lead seconds of silence.
    static void addStaccato (juce::AudioBuffer<float>& audio, double from, double seconds, double note = 0.08, double gap = 0.17)
    {
        const int noteLength = (int) (note * 48000.0), period = (int) ((note + gap) * 48000.0);
        const int start = (int) (from * 48000.0), end = (int) ((from + seconds) * 48000.0);
        for (int i = start; i < end; ++i)
            if ((i - start) % period < noteLength)
                for (int ch = 0; ch < 2; ++ch)
                    audio.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i + ch));
    }

    // The input in blocks of 512, as a host plays it.
    void stream (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int at = 0; at < input.getNumSamples(); at += 512)
        {
            const int n = juce::jmin (512, input.getNumSamples() - at);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, at, n);
            processBuffer (block);
        }
    }

    // Whether audio is input from the pre-roll before the block where the sound
    // from soundStart begins, sample for sample, up to its faded end; the length
    // is what the sound up to soundEnd and the hold after it leave.
    static ::testing::AssertionResult isStretchOf (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& input,
                                                   int soundStart, int soundEnd)
    {
        const int start = soundStart / 512 * 512 - preRoll48k;
        const int length = audio.getNumSamples();
        const int expected = soundEnd - start + 5760;
        if (length < expected - 512 || length > expected + 1024)
            return ::testing::AssertionFailure() << length << " samples, not about " << expected;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length - fade48k; ++i)
                if (audio.getSample (ch, i) != input.getSample (ch, start + i))
                    return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch;
        return ::testing::AssertionSuccess();
    }

    std::vector<tapewell::CapturedAudio> completedTakes()
    {
        std::vector<tapewell::CapturedAudio> takes;
        for (tapewell::CapturedAudio take; processor->captureStore.popCompleted (take);)
            takes.push_back (take);
        return takes;
    }
};

// A staccato phrase is one take, its silences as played; a silence longer than
// the take gap starts the next one.
TEST_F (CaptureGateTest, PhrasesAreTakesWithTheirSilencesAsPlayed)
{
    processor->applyBufferLength (0, true);
    juce::AudioBuffer<float> input (2, 48000 * 27);
    input.clear();
    addStaccato (input, 0.5, 12.0);           // 80 ms notes, 170 ms apart
    addStaccato (input, 17.5, 6.0, 0.3, 1.5); // 5 s later; long notes, 1.5 s silences
    stream (input);

    const auto takes = completedTakes();
    ASSERT_EQ (takes.size(), 2u);
    const int lastNoteA = 24000 + 47 * 12000 + 3840, lastNoteB = 17 * 48000 + 24000 + 3 * 86400 + 14400;
    EXPECT_TRUE (isStretchOf (takes[0].toAudioBuffer(), input, 24000, lastNoteA));
    EXPECT_TRUE (isStretchOf (takes[1].toAudioBuffer(), input, 17 * 48000 + 24000, lastNoteB));
}

// A ring keeps a phrase's silences too, and leaves out only the one longer than
// the take gap, with a join where the next phrase begins.
TEST_F (CaptureGateTest, ARingKeepsTheSilencesOfAPhraseAndJoinsAcrossALongOne)
{
    processor->applyBufferLength (30, true);
    juce::AudioBuffer<float> input (2, 48000 * 21);
    input.clear();
    addStaccato (input, 0.5, 12.0);
    addStaccato (input, 16.0, 2.0);
    stream (input);

    const auto ring = processor->copyCapturedAudio();
    const auto audio = ring.toAudioBuffer();
    const auto cues = processor->captureMetadata (ring);
    ASSERT_EQ (cues["NumCuePoints"], "1");
    const int join = cues["Cue0Offset"].getIntValue();
    juce::AudioBuffer<float> first (2, join), second (2, audio.getNumSamples() - join);
    for (int ch = 0; ch < 2; ++ch)
    {
        first.copyFrom (ch, 0, audio, ch, 0, join);
        second.copyFrom (ch, 0, audio, ch, join, second.getNumSamples());
    }
    EXPECT_TRUE (isStretchOf (first, input, 24000, 24000 + 47 * 12000 + 3840));
    EXPECT_TRUE (isStretchOf (second, input, 16 * 48000, 16 * 48000 + 7 * 12000 + 3840));
}

// A host that prepares again while a take waits through a pause ends the take
// where its sound did; what comes next is a take of its own.
TEST_F (CaptureGateTest, APrepareDuringAPauseEndsTheTakeWhereItsSoundDid)
{
    processor->applyBufferLength (0, true);
    processBlocks (0.0f, 4);
    processBlocks (loud, 10);
    processBlocks (0.0f, 30); // the hold, then the pause
    prepare();
    processBlocks (loud, 3);
    endTake();

    const auto takes = completedTakes();
    ASSERT_EQ (takes.size(), 2u);
    EXPECT_EQ (takes[0].getNumSamples(), preRoll48k + 10 * 512 + 11 * 512);
    EXPECT_EQ (takes[1].getNumSamples(), 3 * 512 + 11 * 512); // no pre-roll: the prepare emptied it
}

// The take gap comes from the project when it has its own, else from the
// shared default; either is kept to 0.5..30 s.
TEST_F (CaptureGateTest, TheTakeGapFollowsTheDefaultUnlessTheProjectHasItsOwn)
{
    processor->setDefaultTakeGapSeconds (4.04);
    EXPECT_DOUBLE_EQ (processor->takeGapSeconds.load(), 4.0);
    const auto state = [&] (const char* gap, int own)
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml->setAttribute ("takeGapSeconds", gap);
        xml->setAttribute ("takeGapSessionOverride", own);
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        return processor->takeGapSeconds.load();
    };
    EXPECT_DOUBLE_EQ (state ("7.5", 0), 4.0);
    EXPECT_DOUBLE_EQ (state ("7.5", 1), 7.5);
    EXPECT_DOUBLE_EQ (state ("0.1", 1), 0.5);
    EXPECT_DOUBLE_EQ (state ("1e9", 1), 30.0);
    EXPECT_DOUBLE_EQ (state ("nan", 1), 0.5);
    processor->setDefaultTakeGapSeconds (3.0); // the project keeps its own
    EXPECT_DOUBLE_EQ (processor->takeGapSeconds.load(), 0.5);

    TapewellAudioProcessor fresh; // a new instance reads the default that was saved
    EXPECT_DOUBLE_EQ (fresh.takeGapSeconds.load(), 3.0);
}

TEST_F (CaptureGateTest, PeakEqualToTheThresholdDoesNotOpenTheGate)
{
    processor->setRecordingThresholdDb (dbOf (0.001f));
    processLevel (0.001f);
    EXPECT_FALSE (gateOpen());
    EXPECT_EQ (samplesCaptured(), 0);

    processLevel (0.0011f);
    EXPECT_TRUE (gateOpen());
}

// The hold's quiet blocks belong to the take at once; the quiet after them waits
// for the take gap, and goes when it runs out.
TEST_F (CaptureGateTest, SingleLoudBlockKeepsElevenQuietBlocksOfHoldAt48k)
{
    processBlocks (0.0f, 4); // fills the pre-roll
    processLevel (loud);
    for (int i = 0; i < 20; ++i)
    {
        processLevel (0.0f);
        ASSERT_TRUE (processor->recordingActive.load());
    }
    EXPECT_EQ (samplesCaptured(), preRoll48k + 512 + 11 * 512); // the rest waits
    EXPECT_TRUE (gateOpen());

    endTake();
    EXPECT_FALSE (gateOpen());
    EXPECT_FALSE (processor->recordingActive.load());
    EXPECT_EQ (samplesCaptured(), preRoll48k + 512 + 11 * 512);
}

struct DipCase
{
    const char* name;
    float dipDb;   // below the threshold
    int dipBlocks; // of 512 samples at 48 kHz; the hold is 11.25 blocks
    bool staysOpen;
};

class GateDipTest : public ProcessorTest, public ::testing::WithParamInterface<DipCase>
{
};

TEST_P (GateDipTest, DipKeepsOrEndsTheCapture)
{
    const auto& c = GetParam();
    processor->setRecordingThresholdDb (-40.0f);
    const float atThreshold = juce::Decibels::decibelsToGain (-40.0f);

    processBlocks (atThreshold * 2.0f, 5);
    bool closed = false;
    for (int i = 0; i < c.dipBlocks; ++i)
    {
        processLevel (atThreshold * juce::Decibels::decibelsToGain (-c.dipDb));
        closed = closed || ! gateOpen();
    }
    processBlocks (atThreshold * 2.0f, 5);

    EXPECT_EQ (! closed, c.staysOpen);
    if (c.staysOpen)
    {
        EXPECT_EQ (samplesCaptured(), (5 + c.dipBlocks + 5) * 512);
    }
}

INSTANTIATE_TEST_SUITE_P (Dips, GateDipTest,
                          ::testing::Values (DipCase{ "ThreeDbForTwoSeconds", 3.0f, 190, true },
                                             DipCase{ "SevenDbShorterThanHold", 7.0f, 10, true },
                                             DipCase{ "SevenDbLongerThanHold", 7.0f, 12, true },
                                             DipCase{ "SilenceShorterThanTheTakeGap", 100.0f, 186, true },
                                             DipCase{ "SilenceAsLongAsTheTakeGap", 100.0f, 188, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CaptureGateTest, ThresholdBelowMinus94KeepsTheGateOpenOnDigitalSilence)
{
    processor->setRecordingThresholdDb (-95.0f);
    processLevel (loud);
    processBlocks (0.0f, 200);
    EXPECT_TRUE (gateOpen());
    EXPECT_TRUE (processor->recordingActive.load());

    processor->setRecordingMuted (true);
    processLevel (0.0f);
    EXPECT_FALSE (gateOpen());
}

TEST_F (CaptureGateTest, PreRollHoldsTheLast30msBeforeTheGateOpens)
{
    // 2000 quiet samples of distinct values, then a loud block.
    auto quietRamp = makeRamp (2, 2000, 0.00001f, 0.00000001f);
    for (int start = 0; start < 2000; start += 500)
    {
        juce::AudioBuffer<float> part (2, 500);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, quietRamp, ch, start, 500);
        processBuffer (part);
    }
    processLevel (loud);

    const auto audio = captured();
    ASSERT_EQ (audio.getNumSamples(), preRoll48k + 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < preRoll48k; ++i)
            ASSERT_EQ (audio.getSample (ch, i), quietRamp.getSample (ch, 2000 - preRoll48k + i)) << ch << " " << i;
        EXPECT_EQ (audio.getSample (ch, preRoll48k), loud);
    }
}

TEST_F (CaptureGateTest, PreRollIsShorterWhenLessInputCameFirst)
{
    processLevel (quiet, 100);
    processLevel (loud);
    EXPECT_EQ (samplesCaptured(), 100 + 512);
}

TEST_F (CaptureGateTest, ClosingFadesTheLast8msLinearlyToExactlyZero)
{
    // A capture whose tail is audible, so the ramp shows.
    processor->setRecordingThresholdDb (-20.0f);
    processBlocks (loud, 3);
    processor->setRecordingThresholdDb (0.0f);
    for (int i = 0; i < 400 && gateOpen(); ++i)
        processLevel (0.2f); // -14 dB: below the hysteresis floor
    ASSERT_FALSE (gateOpen());

    const auto audio = captured();
    const int n = audio.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (audio.getSample (ch, n - 1), 0.0f);
        for (int i = 0; i < fade48k; ++i)
        {
            const float expected = 0.2f * (1.0f - (float) i / (float) (fade48k - 1));
            ASSERT_NEAR (audio.getSample (ch, n - fade48k + i), expected, 1.0e-6f) << i;
        }
        EXPECT_EQ (audio.getSample (ch, n - fade48k - 1), 0.2f);
    }
}

TEST_F (CaptureGateTest, MutingDuringACaptureStopsAtOnceWithoutFadeOrAutoSave)
{
    processor->applyBufferLength (0, true);
    processBlocks (loud, 4);
    const int before = samplesCaptured();

    processor->setRecordingMuted (true);
    processBlocks (loud, 4);

    EXPECT_EQ (samplesCaptured(), before);
    EXPECT_FALSE (gateOpen());
    EXPECT_FALSE (processor->autoSaveRequested.load());
    const auto audio = captured();
    EXPECT_EQ (audio.getSample (0, audio.getNumSamples() - 1), loud);

    processor->setRecordingMuted (false);
    processLevel (loud);
    EXPECT_EQ (samplesCaptured(), before + 512);
}
} // namespace
