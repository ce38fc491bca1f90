// DRAG TO TRACK: the export written before a drag, the drag itself and the hint.
#include "support/EditorTestSupport.h"

#include <thread>

using namespace tapewell;
using namespace testing_support;

namespace
{
constexpr float loud = 0.5f;

class DragExportTest : public EditorTest
{
protected:
    juce::File exportFolder() const { return sharedSettingsFile().getParentDirectory().getChildFile ("DragExports"); }
    juce::Array<juce::File> exports() const
    {
        auto files = exportFolder().findChildFiles (juce::File::findFiles, false, "*");
        files.sort();
        return files;
    }
    juce::String takeNotice() { return lastNotice (*processor); }
    // A drag gesture, held until the export is written and the window's next poll.
    void dragOut()
    {
        editor->dragToTrackButton.onDragStart (editor->dragToTrackButton);
        waitForExport();
    }
    void waitForExport()
    {
        for (int i = 0; i < 1000 && processor->isPreparingDragExport(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_FALSE (processor->isPreparingDragExport());
        editor->dragPreparedExport(); // what the window's next poll does
    }

    // An Auto take that has ended and been handed over by the processor's timer.
    void completeAutoTake (int loudBlocks)
    {
        processBlocks (loud, loudBlocks);
        endTake();
        processor->timerCallback();
        waitForSave();
        takeNotice();
    }
};

TEST_F (DragExportTest, NothingToDragSaysSoAndWritesNothing)
{
    dragOut();
    EXPECT_EQ (statusShown(), "WAITING TO RECORD");
    EXPECT_EQ (detailShown(), "No audio in buffer to drag");

    processor->applyBufferLength (0, true);
    processBlocks (loud, 6); // a take running, none completed
    dragOut();
    EXPECT_EQ (statusShown(), "WAITING TO RECORD");
    EXPECT_EQ (detailShown(), "No completed Auto capture to drag");

    EXPECT_TRUE (dragged.empty());
    EXPECT_TRUE (exports().isEmpty());
    EXPECT_TRUE (takeNotice().isEmpty());
}

TEST_F (DragExportTest, ExportIsACompleteWavNamedByThePrefixField)
{
    processBlocks (loud, 8);
    const auto audio = captured();
    editor->filenamePrefixEditor.setText ("Kick: take 2", false);

    dragOut();

    const auto files = exports();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "Kick_take_2_tw.wav");
    EXPECT_EQ (exportFolder().getParentDirectory(), sharedSettingsFile().getParentDirectory());
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (dragged[0], files[0]);

    const auto wav = readWav (files[0]);
    ASSERT_TRUE (wav.ok);
    EXPECT_EQ (wav.bitsPerSample, 24);
    EXPECT_EQ (wav.sampleRate, 48000.0);
    ASSERT_EQ (wav.audio.getNumSamples(), audio.getNumSamples());
    ASSERT_EQ (wav.audio.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); i += 97)
            ASSERT_NEAR (wav.audio.getSample (ch, i), audio.getSample (ch, i), 1.0f / 8388608.0f);

    EXPECT_EQ (statusShown(), "DRAG AUDIO");
    EXPECT_EQ (detailShown(), "Drop WAV onto a DAW audio track");
    EXPECT_EQ (samplesCaptured(), audio.getNumSamples()); // a drag leaves the capture alone

    tick();
    EXPECT_EQ (detailShown(), "Drag audio ready: Kick_take_2_tw.wav");
    {
        const juce::ScopedLock lock (processor->textMutex);
        EXPECT_EQ (processor->filenamePrefix, "Kick: take 2");
    }
}

TEST_F (DragExportTest, ALaterExportNeverReplacesAnEarlierOne)
{
    processBlocks (loud, 4);
    dragOut();
    processBlocks (loud, 4);
    dragOut();

    const auto files = exports();
    ASSERT_EQ (files.size(), 2);
    ASSERT_EQ (dragged.size(), 2u);
    EXPECT_NE (dragged[0], dragged[1]);
    EXPECT_TRUE (dragged[1].getFileName().endsWith ("-2_tw.wav")) << dragged[1].getFileName();
    EXPECT_TRUE (dragged[0].getFileName().startsWith ("Tapewell_" + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")));
    EXPECT_LT (readWav (dragged[0]).audio.getNumSamples(), readWav (dragged[1]).audio.getNumSamples());
    EXPECT_EQ (takeNotice(), "Drag audio ready: " + dragged[1].getFileName());
}

TEST_F (DragExportTest, RefusedDragKeepsTheFileAndSaysSo)
{
    processBlocks (loud, 4);
    acceptDrags = false;
    dragOut();
    EXPECT_EQ (detailShown(), "Could not start drag operation");
    EXPECT_EQ (exports().size(), 1);

    // The platform call itself refuses a drag from a window that is not on screen.
    acceptDrags = true;
    auto realDrag = TapewellAudioProcessorEditor (*processor).desktopCalls.dragFileOut;
    EXPECT_FALSE (realDrag (exports()[0], editor->dragToTrackButton));
}

// The error stays on show while audio runs, until an export succeeds.
TEST_F (DragExportTest, UnwritableExportFolderIsAnExportErrorUntilAnExportSucceeds)
{
    processBlocks (loud, 4);
    exportFolder().getParentDirectory().createDirectory();
    exportFolder().replaceWithText ("not a folder");
    dragOut();
    EXPECT_EQ (statusShown(), "EXPORT ERROR");
    EXPECT_EQ (detailShown(), "Could not prepare drag audio");
    EXPECT_TRUE (dragged.empty());
    EXPECT_TRUE (takeNotice().startsWith ("Could not write drag audio to " + exportFolder().getFullPathName() + ": "));

    processBlocks (loud, 4);
    endTake();
    {
        EXPECT_EQ (processor->statusBoard.getBanner(), "EXPORT ERROR");
        EXPECT_EQ (processor->statusBoard.getDetail(), "Could not prepare drag audio");
    }

    exportFolder().deleteFile();
    dragOut();
    EXPECT_EQ (dragged.size(), 1u);
    EXPECT_EQ (statusShown(), "DRAG AUDIO");
    processUntilStatus ("WAITING TO RECORD", "Input below recording threshold");
    EXPECT_EQ (processor->statusBoard.getBanner(), "WAITING TO RECORD");
}

TEST_F (DragExportTest, AutoModeExportsTheLastCompletedTakeEvenDuringANewOne)
{
    processor->applyBufferLength (0, true);
    completeAutoTake (10);
    const auto completed = processor->copyLastCompletedAutoCapture();
    ASSERT_GT (completed.getNumSamples(), 0);

    processBlocks (loud, 30); // a longer take, still running
    ASSERT_TRUE (processor->recordingActive.load());
    dragOut();
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (readWav (dragged[0]).audio.getNumSamples(), completed.getNumSamples());

    // While a take runs a click shows the current detail, not the hint.
    setTexts ("RECORDING", "Monitoring input - buffer filling");
    editor->dragToTrackButton.onClick();
    EXPECT_EQ (detailShown(), "Monitoring input - buffer filling");
}

// In Auto mode the take a drag carries was saved whole: the drag carries that
// file, and nothing is written again (a long take once held the window for seconds).
TEST_F (DragExportTest, AnAutoTakeSavedWholeDragsAsItsSavedFile)
{
    processor->applyBufferLength (0, true);
    completeAutoTake (10);
    const auto saved = home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
    ASSERT_EQ (saved.size(), 1);

    dragOut();
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (dragged[0], saved[0]);
    EXPECT_TRUE (exports().isEmpty());
    EXPECT_EQ (statusShown(), "DRAG AUDIO");
}

TEST_F (DragExportTest, AClickOnlyHints)
{
    setTexts ("WAITING TO RECORD", "Input below recording threshold");
    editor->dragToTrackButton.onClick();
    EXPECT_EQ (detailShown(), "Input below recording threshold");

    processBlocks (loud, 2);
    editor->dragToTrackButton.onClick();
    EXPECT_EQ (detailShown(), "Drag this button to a DAW audio track");
    EXPECT_TRUE (exports().isEmpty());

    processor->applyBufferLength (0, true);
    waitForSave(); // the ring's audio, saved before it went
    completeAutoTake (6);
    setTexts ("WAITING TO RECORD", "Input below recording threshold");
    editor->dragToTrackButton.onClick();
    EXPECT_EQ (detailShown(), "Drag this button to a DAW audio track");
}

TEST_F (DragExportTest, OnePressThatMovesExportsAndDragsOnce)
{
    processBlocks (loud, 4);
    showOnDesktop();
    tick();
    ASSERT_TRUE (editor->dragToTrackButton.isEnabled());

    const auto centre = editor->dragToTrackButton.getBounds().getCentre().toFloat();
    for (int press = 1; press <= 2; ++press)
    {
        this->press (centre);
        dragTo (centre + juce::Point<float> (2.0f, 0.0f));
        EXPECT_EQ (dragged.size(), (size_t) press - 1);
        dragTo (centre + juce::Point<float> (6.0f, 0.0f));
        dragTo (centre + juce::Point<float> (40.0f, 10.0f));
        waitForExport();
        release (centre + juce::Point<float> (40.0f, 10.0f));
        EXPECT_EQ (dragged.size(), (size_t) press);
    }
    EXPECT_EQ (exports().size(), 2);
}

// The export is written off the message thread: the window goes on polling, the
// button says it is preparing, and the drag starts once the file is whole while
// the press holds; let go before, the next press drags that file at once.
TEST_F (DragExportTest, TheExportIsWrittenAsideAndTheDragWaitsForIt)
{
    processBlocks (loud, 940); // the full 10 s ring: milliseconds of writing, against the microseconds to here
    editor->dragToTrackButton.onDragStart (editor->dragToTrackButton);
    EXPECT_TRUE (processor->isPreparingDragExport());
    EXPECT_EQ (editor->dragToTrackButton.getButtonText(), "PREPARING...");
    editor->dragToTrackButton.onDragStart (editor->dragToTrackButton); // a second gesture meanwhile starts nothing more
    pressHeld = false;
    waitForExport();
    EXPECT_TRUE (dragged.empty());
    EXPECT_EQ (editor->dragToTrackButton.getButtonText(), "DRAG TO TRACK");
    ASSERT_EQ (exports().size(), 1);

    // The next press drags the file written for the last one, and writes nothing.
    pressHeld = true;
    editor->dragToTrackButton.onDragStart (editor->dragToTrackButton);
    EXPECT_FALSE (processor->isPreparingDragExport());
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (dragged[0], exports()[0]);
    EXPECT_EQ (exports().size(), 1);

    // Held throughout: the drag starts when the file is ready.
    editor->dragToTrackButton.onDragStart (editor->dragToTrackButton);
    waitForExport();
    ASSERT_EQ (dragged.size(), 2u);
    EXPECT_EQ (exports().size(), 2);
}
} // namespace
