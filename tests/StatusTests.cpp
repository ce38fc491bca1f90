// The status banner, its detail line and the one-shot notices.
#include "TestSupport.h"

using namespace testing_support;

namespace
{
// Reads the processor's own fields, so the tests see the texts as they stand after each block
// without a window.
class StatusTest : public ProcessorTest
{
protected:
    // Both texts are copied under one lock, so a save finishing on another thread cannot split the
    // pair.
    std::pair<juce::String, juce::String> texts()
    {
        const juce::ScopedLock lock (processor->textMutex);
        return { processor->statusText, processor->statusDetailText };
    }
    static std::pair<juce::String, juce::String> pair (const char* a, const char* b) { return { a, b }; }
};

TEST_F (StatusTest, SilenceBelowTheThresholdWaits)
{
    // A level of 0.0001 is -80 dB.
    processBlocks (0.0001f, 3);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

TEST_F (StatusTest, TheDetailTurnsToTheShortTailOnceTheEnvelopeFallsToTheThreshold)
{
    // The threshold of -20 dB is a level of 0.1, so 0.5 lies well above it.
    processor->setRecordingThresholdDb (-20.0f);
    processBlocks (0.5f, 3);
    EXPECT_EQ (texts(), pair ("RECORDING", "Monitoring input - buffer filling"));

    // 3 dB below the threshold: the hysteresis keeps the gate open while the
    // envelope (0.35 s release) sinks to the threshold and below.
    const float dip = juce::Decibels::decibelsToGain (-23.0f);
    int monitoringBlocks = 0;
    // Runs well past the 88 or so blocks the envelope needs, so the last one is sure to show the
    // short tail.
    for (int i = 0; i < 150; ++i)
    {
        processLevel (dip);
        ASSERT_TRUE (processor->recordingActive.load());
        if (texts().second == "Monitoring input - buffer filling")
            ++monitoringBlocks;
        else
            ASSERT_EQ (texts(), pair ("RECORDING", "Capturing short tail")) << i;
    }
    // The envelope sinks from 0.5 towards 0.071 and crosses 0.1 on the way. The factor 0.970 is
    // what a 0.35 s release leaves after a block of about 10.7 ms; the bounds allow for rounding
    // and for where the envelope starts.
    EXPECT_GT (monitoringBlocks, 50); // ln((0.1 - 0.071) / (0.5 - 0.071)) / ln (0.970) = 88 blocks
    EXPECT_LT (monitoringBlocks, 100);
    EXPECT_EQ (texts().second, "Capturing short tail");
}

TEST_F (StatusTest, MuteAndUnmuteShowAtOnce)
{
    processor->setRecordingMuted (true);
    EXPECT_EQ (texts(), pair ("MUTED", "Recording muted - buffer paused"));
    // Sound above the threshold must not bring back the recording banner while muted.
    processLevel (0.5f);
    EXPECT_EQ (texts(), pair ("MUTED", "Recording muted - buffer paused"));
    processor->setRecordingMuted (false);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

TEST_F (StatusTest, ClearBufferLeavesANoticeUntilTheNextBlock)
{
    processBlocks (0.5f, 3);
    processor->clearCaptureBuffer();
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Recording buffer reset"));
    EXPECT_EQ (processor->lastSaveMessage, "Buffer cleared");
    EXPECT_EQ (samplesCaptured(), 0);
    // One silent block is enough to put the live detail in place of the reset text.
    processLevel (0.0f);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

TEST_F (StatusTest, WhileASaveRunsQuietBlocksLeaveTheTextsAlone)
{
    processBlocks (0.5f, 3);
    processBlocks (0.0f, 20);
    {
        const juce::ScopedLock lock (processor->textMutex);
        // Planted by hand, so that any write by the quiet block below would show.
        processor->statusText = "SAVE ERROR";
    }
    // Only the flag is raised and no save runs, so it has to be lowered again at the end.
    processor->saveInProgress = true;
    processLevel (0.0f);
    EXPECT_EQ (texts().first, "SAVE ERROR");
    // Sound takes the banner over even during a save; only quiet blocks hold back.
    processLevel (0.5f);
    EXPECT_EQ (texts().first, "RECORDING");
    processor->saveInProgress = false;
}

TEST_F (StatusTest, SaveResultFollowsMuteAndRecordingState)
{
    processBlocks (0.5f, 3);
    processor->setRecordingMuted (true);
    processor->saveBufferAsync (false);
    // The save runs in the background, so its outcome can be read only after this wait.
    waitForSave();
    EXPECT_EQ (texts(), pair ("MUTED", "Recording muted - buffer paused"));

    processor->setRecordingMuted (false);
    // Unmuting alone shows the waiting banner; these blocks start recording again before the
    // second save.
    processBlocks (0.5f, 3);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (texts(), pair ("RECORDING", "Monitoring input - buffer filling"));
}
} // namespace
