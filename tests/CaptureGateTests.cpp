// The recording gate: threshold, hysteresis, hold, pre-roll and fade.
#include "TestSupport.h"

using namespace testing_support;

namespace
{
constexpr float loud = 0.5f;     // about -6 dB, well above the -60 dB default
constexpr float quiet = 0.0001f; // -80 dB
constexpr int preRoll48k = 1440; // 30 ms
constexpr int fade48k = 384;     // 8 ms

class CaptureGateTest : public ProcessorTest
{
};

TEST_F (CaptureGateTest, PeakEqualToTheThresholdDoesNotOpenTheGate)
{
    // The threshold is derived from the very gain of the block, so the two are equal and the
    // comparison has to be strict. The next level, 0.0011, is about 0.8 dB higher and opens the
    // gate.
    processor->setRecordingThresholdDb (dbOf (0.001f));
    processLevel (0.001f);
    EXPECT_FALSE (gateOpen());
    EXPECT_EQ (samplesCaptured(), 0);

    processLevel (0.0011f);
    EXPECT_TRUE (gateOpen());
}

TEST_F (CaptureGateTest, SingleLoudBlockRecordsElevenQuietBlocksOfHoldAt48k)
{
    // 2048 samples, more than the 1440 the pre-roll keeps, so it counts in full below.
    processBlocks (0.0f, 4); // fills the pre-roll
    processLevel (loud);
    int quietRecorded = 0;
    for (int i = 0; i < 20; ++i)
    {
        processLevel (0.0f);
        if (processor->recordingActive.load())
            ++quietRecorded;
    }

    // The hold is 5760 samples. Eleven quiet blocks make 5632, still within it; the twelfth
    // reaches 6144, closes the gate and is not recorded.
    EXPECT_EQ (quietRecorded, 11);
    EXPECT_FALSE (gateOpen());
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
        // Remembered across the loop, because the loud blocks after the dip open the gate again
        // and would hide that it had closed.
        closed = closed || ! gateOpen();
    }
    processBlocks (atThreshold * 2.0f, 5);

    EXPECT_EQ (! closed, c.staysOpen);
    if (c.staysOpen)
    {
        // The dip is recorded along with the loud blocks, and no pre-roll is added since the gate
        // opened on the first block: (5 + 10 + 5) * 512 = 10240 for the short 7 dB dip.
        EXPECT_EQ (samplesCaptured(), (5 + c.dipBlocks + 5) * 512);
    }
}

// A 3 dB dip never starts the hold, however long: 190 blocks are about 2 s. At 7 dB the length
// decides: 10 blocks are 5120 samples, under the hold of 5760, and 12 are 6144, over it.
INSTANTIATE_TEST_SUITE_P (Dips, GateDipTest,
                          ::testing::Values (DipCase{ "ThreeDbForTwoSeconds", 3.0f, 190, true },
                                             DipCase{ "SevenDbShorterThanHold", 7.0f, 10, true },
                                             DipCase{ "SevenDbLongerThanHold", 7.0f, 12, false },
                                             DipCase{ "SilenceLongerThanHold", 100.0f, 40, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CaptureGateTest, ThresholdBelowMinus94KeepsTheGateOpenOnDigitalSilence)
{
    processor->setRecordingThresholdDb (-95.0f);
    processLevel (loud);
    // 102400 samples, over 17 times the hold, so it is not the hold that keeps the gate open here.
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
    // The ramp peaks near 0.00003, about -90 dB, so none of the parts opens the gate.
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
        // The pre-roll begins at sample 2000 - 1440 = 560, inside the second part, so it has to be
        // joined from several blocks.
        for (int i = 0; i < preRoll48k; ++i)
            ASSERT_EQ (audio.getSample (ch, i), quietRamp.getSample (ch, 2000 - preRoll48k + i)) << ch << " " << i;
        EXPECT_EQ (audio.getSample (ch, preRoll48k), loud);
    }
}

TEST_F (CaptureGateTest, PreRollIsShorterWhenLessInputCameFirst)
{
    processLevel (quiet, 100);
    processLevel (loud);
    // The pre-roll is what there was, 100 samples, not filled up with silence to 1440.
    EXPECT_EQ (samplesCaptured(), 100 + 512);
}

TEST_F (CaptureGateTest, ClosingFadesTheLast8msLinearlyToExactlyZero)
{
    // A capture whose tail is audible, so the ramp shows.
    processor->setRecordingThresholdDb (-20.0f);
    processBlocks (loud, 3);
    // Raised in the middle of the capture, so that 0.2 counts as quiet and yet is recorded during
    // the hold.
    processor->setRecordingThresholdDb (0.0f);
    // The limit of 40 blocks lets a gate that stays open fail the assertion below instead of
    // looping forever.
    for (int i = 0; i < 40 && gateOpen(); ++i)
        processLevel (0.2f); // -14 dB: below the hysteresis floor
    ASSERT_FALSE (gateOpen());

    const auto audio = captured();
    const int n = audio.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (audio.getSample (ch, n - 1), 0.0f);
        for (int i = 0; i < fade48k; ++i)
        {
            // The gain runs from 1 at i = 0 to exactly 0 at i = 383, hence the division by fade48k
            // - 1. The sample just before the ramp is still untouched.
            const float expected = 0.2f * (1.0f - (float) i / (float) (fade48k - 1));
            ASSERT_NEAR (audio.getSample (ch, n - fade48k + i), expected, 1.0e-6f) << i;
        }
        EXPECT_EQ (audio.getSample (ch, n - fade48k - 1), 0.2f);
    }
}

TEST_F (CaptureGateTest, MutingDuringACaptureStopsAtOnceWithoutFadeOrAutoSave)
{
    // Auto mode, because there a take that ends normally asks for a save.
    processor->applyBufferLength (0, true);
    processBlocks (loud, 4);
    const int before = samplesCaptured();

    processor->setRecordingMuted (true);
    // 2048 loud samples, none recorded: muting cuts the capture off without running through the
    // hold.
    processBlocks (loud, 4);

    EXPECT_EQ (samplesCaptured(), before);
    EXPECT_FALSE (gateOpen());
    EXPECT_FALSE (processor->autoSaveRequested.load());
    const auto audio = captured();
    EXPECT_EQ (audio.getSample (0, audio.getNumSamples() - 1), loud);

    processor->setRecordingMuted (false);
    processLevel (loud);
    // The capture goes on where it stopped, by one block. What came in while muted does not turn
    // up as pre-roll.
    EXPECT_EQ (samplesCaptured(), before + 512);
}
} // namespace
