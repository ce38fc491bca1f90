// The window's 33 ms poll: notices, the last-save line, the drag button, the meter
// and the activity strip.
#include "support/EditorTestSupport.h"
#include "support/RenderSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace tapewell;
using namespace testing_support;

namespace
{
// Runs the window's poll by hand: a test puts values into the processor or its status board, calls
// tick, and reads what the labels, buttons, meter and strip took over. Time is not waited for; the
// notice's expiry is moved instead. Where real audio is needed, blocks come first, then the end of
// the take, the processor's timer and the wait for the save, and a last tick shows the result. The
// final test polls while a second thread processes audio.
class EditorRefreshTest : public EditorTest
{
protected:
    // As if the notice's four seconds had run out.
    void expireNotice() { editor->noticeExpiryMs = juce::Time::getMillisecondCounter(); }
    // The unsigned difference is read as signed, so it stays right when the millisecond counter
    // wraps: an expiry of 10 seen from 0xfffffff6 gives 20. Zero or less means expired.
    juce::int32 noticeMsLeft() const { return (juce::int32) (editor->noticeExpiryMs - juce::Time::getMillisecondCounter()); }
};

TEST_F (EditorRefreshTest, NoticeIsTakenOnceAndShownForFourSeconds)
{
    setTexts ("WAITING TO RECORD", "Input below recording threshold");
    setNotice ("Saved to Desktop/take_tw.wav");
    tick();

    EXPECT_EQ (detailShown(), "Saved to Desktop/take_tw.wav");
    EXPECT_EQ (statusShown(), "WAITING TO RECORD");
    // The tick took the notice off the board, so later ticks cannot show it afresh and restart its
    // time.
    EXPECT_TRUE (processor->statusBoard.notices.isEmpty());
    // The lower limit allows 100 ms for a slow machine between the tick and this line.
    EXPECT_GT (noticeMsLeft(), 3900);
    EXPECT_LE (noticeMsLeft(), 4000);

    // The audio thread rewrites the detail on every block; the notice stays.
    processBlocks (0.0f, 3);
    // Set after the blocks, which write a detail of their own. No block follows, so this is the
    // text that must appear once the notice ends.
    setTexts ("WAITING TO RECORD", "Something else");
    tick();
    EXPECT_EQ (detailShown(), "Saved to Desktop/take_tw.wav");

    // The expiry becomes the present moment, so a tick within the same millisecond must already
    // count zero as run out.
    expireNotice();
    tick();
    EXPECT_EQ (detailShown(), "Something else");
    EXPECT_TRUE (editor->noticeText.isEmpty());
}

TEST_F (EditorRefreshTest, ASecondNoticeReplacesTheFirstAndRestartsTheTime)
{
    setNotice ("Saved to Desktop/a_tw.wav");
    tick();
    // Had the second notice kept the first one's time, at most 500 ms would be left below instead
    // of more than 3900.
    editor->noticeExpiryMs = juce::Time::getMillisecondCounter() + 500; // most of the time gone

    setNotice ("Buffer cleared");
    tick();
    EXPECT_EQ (detailShown(), "Buffer cleared");
    EXPECT_GT (noticeMsLeft(), 3900);

    // The notice survives the counter wrapping around.
    editor->noticeExpiryMs = juce::Time::getMillisecondCounter() + 0x80000000u - 1u;
    // The expiry is 0x7fffffff ms ahead, the largest distance that still reads as positive.
    // Comparing the two counts directly would call it past whenever the sum had wrapped.
    tick();
    EXPECT_EQ (detailShown(), "Buffer cleared");
    // One millisecond ago. As an unsigned distance this would be 0xffffffff, some 49 days ahead,
    // and the notice would stay.
    editor->noticeExpiryMs = juce::Time::getMillisecondCounter() - 1u;
    tick();
    EXPECT_NE (detailShown(), "Buffer cleared");
}

TEST_F (EditorRefreshTest, LastSaveLineNamesTimeAndFolder)
{
    tick();
    EXPECT_EQ (editor->lastSaveLabel.getText(), "Last save: -");
    EXPECT_EQ (editor->lastSaveLabel.getTooltip(), "");

    const auto file = home->desktop().getChildFile ("take_tw.wav"); // need not exist
    {
        processor->statusBoard.setLastSave ({ "14:03:07", file });
    }
    tick();
    // The home folder is shortened to ~ in the line, while the tooltip keeps the full path.
    EXPECT_EQ (editor->lastSaveLabel.getText(), "Last save: 14:03:07 in ~/Desktop");
    EXPECT_EQ (editor->lastSaveLabel.getTooltip(), file.getFullPathName());

    // A real save gets there too.
    processBlocks (0.5f, 4);
    // Needs the blocks above, so that there is audio to save. The result is there only after the
    // wait, and on the label only after another tick.
    editor->quickSave();
    waitForSave();
    tick();
    // The time of a real save is not known beforehand, so each digit is matched by a question
    // mark.
    EXPECT_TRUE (editor->lastSaveLabel.getText().matchesWildcard ("Last save: ??:??:?? in ~/Desktop", false))
        << editor->lastSaveLabel.getText();
    EXPECT_TRUE (detailShown().startsWith ("Saved to Desktop/"));
}

// A long notice is shown at the detail line's size on up to two lines, never
// squeezed, and read whole on hover.
TEST_F (EditorRefreshTest, ALongNoticeIsReadableWhole)
{
    const juce::String notice =
        "Could not save Tapewell_2027-01-02_abc123_tw.wav to /home/someone/Music/Sessions/2027/Tapewell or to "
        "the desktop: No space left on device - the audio is kept for QUICK SAVE";
    setNotice (notice);
    tick();
    EXPECT_EQ (detailShown(), notice);
    EXPECT_EQ (editor->statusDetailLabel.getTooltip(), notice);
    // A JUCE label squeezes text sideways down to this scale before cutting it; 1.0 rules that
    // out.
    EXPECT_EQ (editor->statusDetailLabel.getMinimumHorizontalScale(), 1.0f);
    // With the label 32 pixels high, two lines leave room for a font height of up to 16.
    EXPECT_GE (editor->statusDetailLabel.getFont().getHeight(), editor->lastSaveLabel.getFont().getHeight());
    // Two lines of it fit the label.
    EXPECT_GE ((float) editor->statusDetailLabel.getHeight(), 2.0f * editor->statusDetailLabel.getFont().getHeight());
    render_support::render (*editor, "window-long-notice");
}

TEST_F (EditorRefreshTest, DragButtonIsEnabledOnlyWithSomethingToDrag)
{
    tick();
    EXPECT_FALSE (editor->dragToTrackButton.isEnabled());
    // With a fixed length a single block is enough, as the button does not wait for a completed
    // take.
    processBlocks (0.5f, 1);
    tick();
    EXPECT_TRUE (editor->dragToTrackButton.isEnabled());
    EXPECT_TRUE (editor->quickSaveButton.isEnabled());
    EXPECT_TRUE (editor->clearBufferButton.isEnabled());

    // Auto mode: disabled while a take runs and until one has completed.
    processor->applyBufferLength (0, true);
    waitForSave(); // the ring's audio, saved before it went
    processBlocks (0.5f, 10);
    ASSERT_TRUE (processor->recordingActive.load());
    tick();
    EXPECT_FALSE (editor->dragToTrackButton.isEnabled());
    endTake();
    tick();
    // The take has ended but has not been handed over yet. That happens in timerCallback, and the
    // save then has to finish before the button may come on.
    EXPECT_FALSE (editor->dragToTrackButton.isEnabled());
    processor->timerCallback(); // the processor's own timer hands the take over
    waitForSave();
    tick();
    EXPECT_TRUE (editor->dragToTrackButton.isEnabled());

    processBlocks (0.5f, 4); // a new take: nothing to drag until it ends
    tick();
    EXPECT_FALSE (editor->dragToTrackButton.isEnabled());
}

TEST_F (EditorRefreshTest, MeterFieldsFollowTheProcessor)
{
    auto& m = editor->levelMeter;
    // No block is processed in this test, so values written straight into the processor stand
    // until tick reads them.
    processor->inputLevelDb = -30.0f;
    processor->bufferProgress = 0.25f;
    processor->bufferProgressSeconds = 7;
    tick();
    EXPECT_FLOAT_EQ (m.levelDb, -30.0f);
    // The scale runs from -60 to 0 dB: (-30 + 60) / 60 = 0.5.
    EXPECT_FLOAT_EQ (m.level, 0.5f);
    EXPECT_FLOAT_EQ (m.peakLevel, 0.5f);
    EXPECT_FLOAT_EQ (m.bufferFill, 0.25f);
    EXPECT_FLOAT_EQ (m.displayedBufferFill, 0.25f);
    EXPECT_EQ (m.bufferSeconds, 10);
    EXPECT_EQ (m.remainingSeconds, 7);
    EXPECT_FALSE (m.autoMode);

    // Clamped level, decaying peak, fill moving only in steps of 0.0005.
    processor->inputLevelDb = -100.0f;
    processor->bufferProgress = 0.2504f;
    processor->bufferProgressSeconds = 0;
    tick();
    EXPECT_FLOAT_EQ (m.levelDb, -60.0f);
    EXPECT_FLOAT_EQ (m.level, 0.0f);
    // The peak falls by 4 percent a tick, here to 0.48, although the level itself dropped to 0 at
    // once.
    EXPECT_FLOAT_EQ (m.peakLevel, 0.5f * 0.96f);
    // 0.2504 is only 0.0004 away from the value held, less than one step.
    EXPECT_FLOAT_EQ (m.bufferFill, 0.25f);
    // With a fixed length the seconds are kept between 1 and that length, so 0 shows as 1 and the
    // 99 below as 10.
    EXPECT_EQ (m.remainingSeconds, 1);

    processor->inputLevelDb = 6.0f;
    processor->bufferProgress = 1.5f;
    processor->bufferProgressSeconds = 99;
    tick();
    EXPECT_FLOAT_EQ (m.levelDb, 0.0f);
    // A level above the peak lifts it at once; only the way down is gradual.
    EXPECT_FLOAT_EQ (m.peakLevel, 1.0f);
    EXPECT_FLOAT_EQ (m.bufferFill, 1.0f);
    EXPECT_EQ (m.remainingSeconds, 10);

    processor->applyBufferLength (0, true);
    processor->bufferProgressSeconds = 42;
    tick();
    EXPECT_TRUE (m.autoMode);
    EXPECT_EQ (m.bufferSeconds, 10);
    // Auto mode has no upper limit, so 42 passes the 10 above. The lower limit is 0 here and not
    // 1, as -3 shows.
    EXPECT_EQ (m.remainingSeconds, 42);
    processor->bufferProgressSeconds = -3;
    tick();
    EXPECT_EQ (m.remainingSeconds, 0);
}

TEST_F (EditorRefreshTest, ActivityStripDrawsAWaveWhileCapturing)
{
    auto& strip = editor->bufferProgressBar;
    processor->inputLevelDb = -20.0f;
    tick(); // not capturing: the level is ignored
    EXPECT_FALSE (strip.capturing);
    EXPECT_FLOAT_EQ (strip.targetLevel, 0.0f);
    // The phase moves on even when idle, by 0.16 a tick against 0.42 while capturing. The model
    // below has to start from it.
    EXPECT_FLOAT_EQ (strip.phase, 0.16f);
    EXPECT_FLOAT_EQ (strip.waveHistory.back(), 0.0f);

    processor->recordingActive = true;
    float smoothed = 0.0f, phase = 0.16f;
    std::array<float, 64> expected{};
    for (int i = 0; i < 5; ++i)
    {
        tick();
        // The target is (-20 + 60) / 60. Each tick covers 35 percent of the distance left: 0.233,
        // then 0.385, and so on.
        smoothed += (40.0f / 60.0f - smoothed) * 0.35f;
        phase += 0.42f;
        // The history moves one place to the left and fades, leaving the last place for the new
        // sample. Going upwards reads each neighbour before it is overwritten.
        for (size_t k = 0; k < 63; ++k)
            expected[k] = expected[k + 1] * 0.99f;
        // The sine weights add up to 1 and the slow envelope lies between 0.45 and 1, so a sample
        // is never larger than the smoothed level.
        expected[63] = juce::jlimit (-1.0f, 1.0f,
                                     smoothed * (std::sin (phase) * 0.7f + std::sin (phase * 2.17f) * 0.3f) *
                                         (std::abs (std::sin (phase * 0.73f)) * 0.55f + 0.45f));
    }
    EXPECT_TRUE (strip.capturing);
    EXPECT_FLOAT_EQ (strip.targetLevel, 40.0f / 60.0f);
    EXPECT_NEAR (strip.smoothedLevel, smoothed, 1e-6f);
    EXPECT_NEAR (strip.phase, phase, 1e-5f);
    for (size_t k = 0; k < 64; ++k)
        EXPECT_NEAR (strip.waveHistory[k], expected[k], 1e-5f) << k;

    processor->recordingActive = false;
    tick();
    EXPECT_FLOAT_EQ (strip.waveHistory[63], 0.0f);
    // The last wave sample has moved from 63 to 62. Idle history fades by 0.94 a tick instead of
    // 0.99, so the wave dies away faster.
    EXPECT_NEAR (strip.waveHistory[62], expected[63] * 0.94f, 1e-5f);
}

TEST_F (EditorRefreshTest, SettingsTextsFollowALengthChangeOrAnOpenPanel)
{
    const auto other = home->home().getChildFile ("Elsewhere");
    other.createDirectory();
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->defaultSaveLocation = other;
    }
    tick(); // nothing relevant changed: the panel's text stays
    // With the panel closed and the length unchanged, a tick does not rebuild these texts.
    EXPECT_NE (editor->defaultLocationPathLabel.getText(), other.getFullPathName());

    processor->applyBufferLength (20, true); // a length changed: texts rebuilt
    tick();
    EXPECT_EQ (editor->bufferLengthBox.getSelectedId(), 20);
    EXPECT_EQ (editor->defaultLocationPathLabel.getText(), other.getFullPathName());

    // With the panel open every tick follows the processor.
    editor->setSettingsVisible (true);
    processor->defaultBufferLengthSeconds = 30;
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->defaultSaveLocation = home->desktop();
    }
    tick();
    EXPECT_TRUE (editor->defaultLength30Button.selected);
    EXPECT_FALSE (editor->defaultLength10Button.selected);
    EXPECT_EQ (editor->defaultLocationPathLabel.getText(), home->desktop().getFullPathName());

    // The mute toggle and the threshold keep their values until the window reopens.
    processor->setRecordingMuted (true);
    processor->setRecordingThresholdDb (-12.0f);
    // The panel is still open here, so even the refresh on every tick passes these two controls
    // by.
    tick();
    EXPECT_FALSE (editor->muteToggle.getToggleState());
    EXPECT_EQ (editor->thresholdValueLabel.getText(), "-60 dB");
}
TEST_F (EditorRefreshTest, WindowWorksWhileTheAudioThreadRuns)
{
    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            // Counts blocks for the pattern: 0 to 39 carry a level of 0.3, 40 to 79 are silent,
            // then it repeats.
            for (int n = 0; ! stop.load(); ++n)
            {
                // Bursts and silences, so the gate opens and closes under the window.
                buffer.clear();
                if ((n / 40) % 2 == 0)
                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.3f, 256);
                processor->processBlock (buffer, midi);
                ++blocks;
            }
        });

    for (int i = 0; i < 300; ++i)
    {
        tick();
        // The actions fall on different ticks (10, 20, 30, 80 and so on), so each meets the audio
        // thread in a different state.
        if (i % 50 == 10)
            editor->dragToTrackButton.onDragStart (editor->dragToTrackButton);
        if (i % 50 == 20)
            editor->dragToTrackButton.onClick();
        if (i % 100 == 30)
            editor->quickSave();
        if (i % 100 == 80)
            editor->clearBuffer();
        if (i == 150)
        {
            // Item 100 is Auto, as a JUCE combo box keeps id 0 for "nothing selected". No
            // notification is sent, so the handler runs just once, by the call below.
            editor->bufferLengthBox.setSelectedId (100, juce::dontSendNotification);
            editor->bufferLengthChosen();
        }
        if (i % 60 == 0)
            processor->timerCallback();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop = true;
    // The thread uses stop, blocks and the processor by reference, so it must end before they go.
    // Joining before the wait also means that no further audio arrives while the saves finish.
    audio.join();
    waitForSave();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 0);
    EXPECT_FALSE (dragged.empty());
}
} // namespace
