// The status banner, its detail line and the one-shot notices.
#include "support/TestSupport.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
class StatusTest : public ProcessorTest
{
protected:
    std::pair<juce::String, juce::String> texts()
    {
        return { processor->statusBoard.getBanner(), processor->statusBoard.getDetail() };
    }
    static std::pair<juce::String, juce::String> pair (const char* a, const char* b) { return { a, b }; }
};

TEST_F (StatusTest, SilenceBelowTheThresholdWaits)
{
    processBlocks (0.0001f, 3);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

TEST_F (StatusTest, TheDetailTurnsToTheShortTailOnceTheEnvelopeFallsToTheThreshold)
{
    processor->setRecordingThresholdDb (-20.0f);
    processBlocks (0.5f, 3);
    EXPECT_EQ (texts(), pair ("RECORDING", "Monitoring input - buffer filling"));

    // 3 dB below the threshold: the hysteresis keeps the gate open while the
    // envelope (0.35 s release) sinks to the threshold and below.
    const float dip = juce::Decibels::decibelsToGain (-23.0f);
    int monitoringBlocks = 0;
    for (int i = 0; i < 150; ++i)
    {
        processLevel (dip);
        ASSERT_TRUE (processor->recordingActive.load());
        if (texts().second == "Monitoring input - buffer filling")
            ++monitoringBlocks;
        else
            ASSERT_EQ (texts(), pair ("RECORDING", "Capturing short tail")) << i;
    }
    EXPECT_GT (monitoringBlocks, 50); // ln((0.1 - 0.071) / (0.5 - 0.071)) / ln (0.970) = 88 blocks
    EXPECT_LT (monitoringBlocks, 100);
    EXPECT_EQ (texts().second, "Capturing short tail");
}

// After the hold the take goes on recording through a pause, and says so, until
// the take gap runs out.
TEST_F (StatusTest, APauseInATakeIsToldUntilTheTakeGapRunsOut)
{
    processor->applyTakeGap (0.5, true);
    processBlocks (0.5f, 3);
    processBlocks (0.0f, 12); // the hold
    EXPECT_EQ (texts(), pair ("RECORDING", "Pause in the take - it ends after the take gap"));
    processBlocks (0.0f, 33);
    EXPECT_EQ (texts(), pair ("RECORDING", "Pause in the take - it ends after the take gap"));
    processBlocks (0.0f, 2);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

// With its memory refill starved, the audio thread drops what does not fit
// rather than wait, and says so while the take runs and once as a notice.
TEST_F (StatusTest, ATakeCutShortForWantOfMemorySaysSo)
{
    processor->applyBufferLength (0, true);
    auto& pool = processor->captureStore.getPool();
    pool.stopBackgroundMaintenance();
    pool.setReadyTarget (1);

    juce::AudioBuffer<float> loud (2, 4096);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (loud.getWritePointer (ch), 0.5f, 4096);
    juce::MidiBuffer midi;
    for (int i = 0; i < 64 && processor->captureStore.getDroppedSamples() == 0; ++i)
        processor->processBlock (loud, midi);
    ASSERT_GT (processor->captureStore.getDroppedSamples(), 0);

    const auto kept = processor->captureStore.getSamplesCaptured();
    processor->processBlock (loud, midi);
    EXPECT_EQ (processor->captureStore.getSamplesCaptured(), kept);
    EXPECT_EQ (texts(), pair ("RECORDING", "Take cut short - out of capture memory"));
    processor->timerCallback(); // posts what the audio thread flagged
    EXPECT_EQ (lastNotice (*processor), "Take cut short - out of capture memory");

    // The next take starts whole again.
    endTake();
    processBlocks (0.5f, 2);
    EXPECT_EQ (texts(), pair ("RECORDING", "Monitoring input - buffer filling"));
}

TEST_F (StatusTest, MuteAndUnmuteShowAtOnce)
{
    processor->setRecordingMuted (true);
    EXPECT_EQ (texts(), pair ("MUTED", "Recording muted - buffer paused"));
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
    EXPECT_EQ (lastNotice (*processor), "Buffer cleared");
    EXPECT_EQ (samplesCaptured(), 0);
    // The audio thread never waits for the texts' lock: while the journal writer
    // reads the names under it, the texts come back with a later block.
    for (int block = 0; block < 50 && texts().second == "Recording buffer reset"; ++block)
        processLevel (0.0f);
    EXPECT_EQ (texts(), pair ("WAITING TO RECORD", "Input below recording threshold"));
}

TEST_F (StatusTest, WhileASaveRunsQuietBlocksLeaveTheTextsAlone)
{
    processBlocks (0.5f, 3);
    endTake();
    processor->statusBoard.show ("SAVE ERROR", processor->statusBoard.getDetail());
    processor->saves.saveInProgress = true;
    processLevel (0.0f);
    EXPECT_EQ (texts().first, "SAVE ERROR");
    processLevel (0.5f);
    EXPECT_EQ (texts().first, "RECORDING");
    processor->saves.saveInProgress = false;
}

TEST_F (StatusTest, SaveResultFollowsMuteAndRecordingState)
{
    processBlocks (0.5f, 3);
    processor->setRecordingMuted (true);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (texts(), pair ("MUTED", "Recording muted - buffer paused"));

    processor->setRecordingMuted (false);
    processBlocks (0.5f, 3);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (texts(), pair ("RECORDING", "Monitoring input - buffer filling"));
}
} // namespace
