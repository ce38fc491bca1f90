// Saves: QUICK SAVE and automatic saves, on a worker thread, never losing audio.
#include "state/SharedDefaults.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
constexpr float loud = 0.5f;

class SavePipelineTest : public ProcessorTest
{
protected:
    juce::Array<juce::File> savedFiles() const
    {
        // In the order written: "Take_tw.wav", "Take-2_tw.wav", "Take-3_tw.wav", ...
        auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*");
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b)
                   {
                       const auto na = a.getFileName(), nb = b.getFileName();
                       return na.length() != nb.length() ? na.length() < nb.length() : na < nb;
                   });
        return files;
    }

    juce::String takeNotice() { return lastNotice (*processor); }

    std::pair<juce::String, juce::String> texts()
    {
        return { processor->statusBoard.getBanner(), processor->statusBoard.getDetail() };
    }

    // Runs the processor's timer as the message thread would.
    void tick() { processor->timerCallback(); }
};

TEST_F (SavePipelineTest, QuickSaveWritesTheCaptureAndReportsIt)
{
    processBlocks (loud, 10);
    endTake();
    processor->saveBufferAsync (false);
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 1);
    const auto wav = readWav (files[0]);
    EXPECT_EQ (wav.audio.getNumSamples(), samplesCaptured());
    EXPECT_EQ (takeNotice(), "Saved to Desktop/" + files[0].getFileName());
    EXPECT_EQ (texts(), std::make_pair (juce::String ("WAITING TO RECORD"), juce::String ("Input below recording threshold")));
    EXPECT_EQ (processor->statusBoard.getLastSave().file, files[0]);
    EXPECT_TRUE (processor->statusBoard.getLastSave().time.matchesWildcard ("??:??:??", false))
        << processor->statusBoard.getLastSave().time;
}

TEST_F (SavePipelineTest, QuickSavePressedTwiceQuicklyWritesOneFile)
{
    processBlocks (loud, 10);
    processor->saveBufferAsync (false);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (savedFiles().size(), 1);
}

TEST_F (SavePipelineTest, TwoQuickSavesInOneDayKeepBothFiles)
{
    processBlocks (loud, 10);
    processor->saveBufferAsync (false);
    waitForSave();
    processor->saveBufferAsync (false);
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2);
    EXPECT_TRUE (files[0].getFileName().endsWith ("-2_tw.wav") || files[1].getFileName().endsWith ("-2_tw.wav"));
}

TEST_F (SavePipelineTest, EmptyBufferWritesNothingAndLeavesTheStatus)
{
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (savedFiles().size(), 0);
    EXPECT_FALSE (processor->saves.saveInProgress.load());
    EXPECT_TRUE (takeNotice().isEmpty());
}

TEST_F (SavePipelineTest, MissingSaveFolderFallsBackToTheDesktopAndSaysSo)
{
    const auto deleted = home->home().getChildFile ("deleted");
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->saveLocation = deleted;
    }
    processBlocks (loud, 3);
    processor->saveBufferAsync (false);
    waitForSave();
    ASSERT_EQ (savedFiles().size(), 1);
    EXPECT_FALSE (deleted.exists());
    EXPECT_EQ (takeNotice(),
               "Saved to the desktop: " + deleted.getFullPathName() + " could not be written (No such file or directory)");
}

// A folder that exists but cannot be written, chosen for the session or as the
// default: made immutable, which holds even for root (permissions do not).
class UnwritableFolderTest : public SavePipelineTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (UnwritableFolderTest, FallsBackToTheDesktopAndSaysSo)
{
    const bool asDefault = GetParam();
    const auto locked = home->home().getChildFile ("Locked");
    locked.createDirectory();
    const Immutable unwritable (locked);
    if (! unwritable.isOn())
        GTEST_SKIP() << "chattr +i is not available here, so no folder can be made unwritable for this user";

    if (asDefault)
    {
        // Read when an instance is made.
        const auto settings = tapewell::sharedSettingsFile();
        settings.getParentDirectory().createDirectory();
        ASSERT_TRUE (
            settings.replaceWithText ("{\"defaultSaveLocation\": " + juce::JSON::toString (locked.getFullPathName()) + "}"));
        processor = std::make_unique<TapewellAudioProcessor>();
        prepare();
        const juce::ScopedLock lock (processor->textMutex);
        ASSERT_EQ (processor->saveLocation, locked);
    }
    else
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->saveLocation = locked;
    }
    processBlocks (loud, 3);
    endTake();
    processor->saveBufferAsync (false);
    waitForSave();

    ASSERT_EQ (savedFiles().size(), 1);
    EXPECT_EQ (readWav (savedFiles()[0]).audio.getNumSamples(), samplesCaptured());
    EXPECT_EQ (takeNotice(),
               "Saved to the desktop: " + locked.getFullPathName() + " could not be written (Operation not permitted)");
    EXPECT_EQ (texts().first, "WAITING TO RECORD");
    EXPECT_TRUE (locked.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
}

INSTANTIATE_TEST_SUITE_P (SessionOrDefault, UnwritableFolderTest, ::testing::Bool(),
                          [] (const auto& test) { return test.param ? "DefaultFolder" : "SessionFolder"; });

// A failed save stays on show through recording, quiet and a mute, and its audio
// is written by the next save once the cause is gone, though the ring has long
// moved on past it.
TEST_F (SavePipelineTest, FailedSaveStaysOnShowAndItsAudioIsWrittenOnceTheCauseIsGone)
{
    // The desktop is a regular file and no folder is chosen: nowhere to write.
    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    processTone (30);
    const auto failedAudio = captured();
    processor->saveBufferAsync (false);
    waitForSave();

    EXPECT_EQ (texts(), std::make_pair (juce::String ("SAVE ERROR"), juce::String ("Could not write WAV file")));
    EXPECT_EQ (processor->statusBoard.getLastSave().time, "-");
    const auto notice = takeNotice();
    EXPECT_TRUE (notice.startsWith ("Could not save Tapewell_")) << notice;
    EXPECT_TRUE (notice.contains ("_tw.wav to " + home->desktop().getFullPathName() + ": ")) << notice;
    EXPECT_TRUE (notice.endsWith (" - the audio is kept for QUICK SAVE")) << notice;

    processTone (1000); // more than the 10 s ring
    EXPECT_EQ (texts().first, "SAVE ERROR");
    endTake();
    processor->setRecordingMuted (true);
    processBlocks (0.0f, 2);
    processor->setRecordingMuted (false);
    processBlocks (0.0f, 2);
    EXPECT_EQ (texts(), std::make_pair (juce::String ("SAVE ERROR"), juce::String ("Could not write WAV file")));

    home->desktop().deleteFile();
    home->desktop().createDirectory();
    processor->saveBufferAsync (false);
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2); // what failed, then the ring as it is now
    expectSameAudio (readWav (files[0]).audio, failedAudio);
    EXPECT_EQ (readWav (files[1]).audio.getNumSamples(), samplesCaptured());
    EXPECT_EQ (texts().first, "WAITING TO RECORD");
    EXPECT_EQ (takeNotice(), "Saved to Desktop/" + files[1].getFileName());
    EXPECT_EQ (processor->statusBoard.getLastSave().file, files[1]);
    EXPECT_TRUE (processor->copyUnsavedAudio().empty());
}

// A full disk: the ring's automatic save fails with the desktop on a 6 MiB tmpfs
// that has less room than one file. The error stays through another second of
// recording and quiet, and QUICK SAVE after room is made writes the audio that failed.
TEST_F (SavePipelineTest, ASaveToAFullDiskStaysAnErrorAndQuickSaveWritesItOnceThereIsRoom)
{
    const auto desktop = home->desktop().getFullPathName();
    if (::geteuid() != 0 || ::mount ("tapewell-test", desktop.toRawUTF8(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root here";
    struct Unmount
    {
        juce::String path;
        ~Unmount() { ::umount2 (path.toRawUTF8(), MNT_DETACH); }
    } unmount{ desktop };

    const auto filler = home->desktop().getChildFile ("filler.bin");
    {
        juce::FileOutputStream out (filler);
        const juce::HeapBlock<char> megabyte (1 << 20, true);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (out.write (megabyte, 1 << 20));
    }

    // 10 s at 48 kHz, stereo, 24-bit: 2.9 MB, where 1 MB is left.
    processTone (937);
    processTone (1, 256); // to the sample where the save falls due
    ASSERT_TRUE (processor->autoSaveRequested.load());
    const auto dueRing = captured();
    tick();
    waitForSave();
    EXPECT_EQ (texts().first, "SAVE ERROR");
    const auto notice = takeNotice();
    EXPECT_TRUE (notice.contains (": No space left on device")) << notice;

    processTone (47);
    EXPECT_EQ (texts(), std::make_pair (juce::String ("SAVE ERROR"), juce::String ("Could not write WAV file")));
    endTake();
    EXPECT_EQ (texts(), std::make_pair (juce::String ("SAVE ERROR"), juce::String ("Could not write WAV file")));

    ASSERT_TRUE (filler.deleteFile());
    processor->saveBufferAsync (false);
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2);
    expectSameAudio (readWav (files[0]).audio, dueRing);
    EXPECT_EQ (texts().first, "WAITING TO RECORD");
    EXPECT_TRUE (processor->copyUnsavedAudio().empty());
}

// An Auto take whose automatic save failed is written with the next take's.
TEST_F (SavePipelineTest, AFailedAutomaticTakeIsWrittenWithTheNextOne)
{
    processor->applyBufferLength (0, true);
    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    processTone (10);
    endTake();
    tick();
    waitForSave();
    ASSERT_EQ (texts().first, "SAVE ERROR");
    const auto firstTake = processor->copyLastCompletedAutoCapture().toAudioBuffer();

    home->desktop().deleteFile();
    home->desktop().createDirectory();
    processTone (6);
    endTake();
    tick();
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2);
    expectSameAudio (readWav (files[0]).audio, firstTake);
    expectSameAudio (readWav (files[1]).audio, processor->copyLastCompletedAutoCapture().toAudioBuffer());
    EXPECT_EQ (texts().first, "WAITING TO RECORD");
}

TEST_F (SavePipelineTest, ClearBufferEndsTheErrorAndLetsTheUnsavedAudioGo)
{
    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    processTone (5);
    processor->saveBufferAsync (false);
    waitForSave();
    ASSERT_EQ (processor->copyUnsavedAudio().size(), 1u);

    processor->clearCaptureBuffer();
    processUntilStatus ("WAITING TO RECORD", "Input below recording threshold");
    EXPECT_EQ (texts(), std::make_pair (juce::String ("WAITING TO RECORD"), juce::String ("Input below recording threshold")));
    EXPECT_TRUE (processor->copyUnsavedAudio().empty());
}

// Kept audio holds no pin on the live capture: pins are few, and QUICK SAVE and
// DRAG TO TRACK need one each.
TEST_F (SavePipelineTest, ManyFailedSavesStillLeaveTheCaptureReadable)
{
    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    for (int i = 0; i < 12; ++i)
    {
        processTone (2);
        processor->saveBufferAsync (false);
        waitForSave();
    }
    EXPECT_EQ (processor->copyUnsavedAudio().size(), 12u);
    EXPECT_EQ (processor->copyCapturedAudio().getNumSamples(), samplesCaptured());
}

TEST_F (SavePipelineTest, AutoCaptureIsKeptAndTheRingEmptiedEvenWhenTheWriteFails)
{
    processor->applyBufferLength (0, true);
    processor->applyTakeGap (0.5, true);
    processBlocks (loud, 10);
    processBlocks (0.0f, 11); // the hold
    const int captureLength = samplesCaptured();
    processBlocks (0.0f, 36); // the rest of the take gap, and the block that ends the take
    ASSERT_TRUE (processor->autoSaveRequested.load());

    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    tick();
    waitForSave();

    EXPECT_EQ (texts().first, "SAVE ERROR");
    EXPECT_EQ (processor->copyLastCompletedAutoCapture().getNumSamples(), captureLength);
    EXPECT_EQ (samplesCaptured(), 0);
}

TEST_F (SavePipelineTest, AutoModeQuickSaveWithoutARunningCaptureWritesTheLastCompletedOne)
{
    processor->applyBufferLength (0, true);
    processBlocks (loud, 10);
    endTake();
    tick();
    waitForSave();
    const auto last = processor->copyLastCompletedAutoCapture();
    ASSERT_GT (last.getNumSamples(), 0);
    EXPECT_TRUE (takeNotice().startsWith ("Auto-saved to Desktop/"));

    processor->saveBufferAsync (false);
    waitForSave();
    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (readWav (files[1]).audio.getNumSamples(), last.getNumSamples());
}

TEST_F (SavePipelineTest, AutoModeQuickSaveDuringACaptureKeepsWhatCameAfterTheCopy)
{
    processor->applyBufferLength (0, true);
    processBlocks (loud, 10);
    ASSERT_TRUE (processor->recordingActive.load());

    // The worker cannot finish before these blocks: it needs textMutex.
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->saveBufferAsync (false);
        processBlocks (loud, 5);
    }
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (readWav (files[0]).audio.getNumSamples(), 10 * 512);
    EXPECT_EQ (samplesCaptured(), 5 * 512);
}

// Two Auto takes close together, the timer late: each file holds one take, with
// its own pre-roll, cut where the audio thread closed the first take.
TEST_F (SavePipelineTest, AutoTakesEndWhereTheGateClosedWhenTheTimerIsLate)
{
    processor->applyBufferLength (0, true);
    processor->applyTakeGap (0.5, true);
    processBlocks (0.0f, 10);
    processBlocks (0.5f, 94); // take A, about 1 s
    processBlocks (0.0f, 47); // its hold, the rest of the take gap, and the block that ends it
    processBlocks (0.0f, 12); // B starts 128 ms after A ended
    processBlocks (0.25f, 3); // the timer looks 150 ms after the close
    tick();
    waitForSave();
    processBlocks (0.25f, 47);
    endTake();
    tick();
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 2);
    const auto a = readWav (files[0]).audio;
    const auto b = readWav (files[1]).audio;

    EXPECT_EQ (a.getNumSamples(), 1440 + 94 * 512 + 11 * 512);
    EXPECT_EQ (a.getSample (0, 1439), 0.0f);
    EXPECT_NEAR (a.getSample (0, 1440), 0.5f, 1.0e-6f);
    EXPECT_EQ (a.getSample (0, a.getNumSamples() - 1), 0.0f); // faded out
    EXPECT_NEAR (a.findMinMax (0, 0, a.getNumSamples()).getEnd(), 0.5f, 1.0e-6f);
    EXPECT_FALSE (a.findMinMax (0, a.getNumSamples() - 5632, 5632).contains (0.25f)); // nothing of B

    EXPECT_EQ (b.getNumSamples(), 1440 + 50 * 512 + 11 * 512);
    EXPECT_EQ (b.findMinMax (0, 0, 1440).getEnd(), 0.0f); // B's own pre-roll
    EXPECT_NEAR (b.getSample (0, 1440), 0.25f, 1.0e-6f);
}

// CLEAR BUFFER and a change of length while a QUICK SAVE is still writing: the
// file holds what was captured when it was pressed.
TEST_F (SavePipelineTest, ClearAndLengthChangeDuringASaveLeaveItsFileWhole)
{
    processor->applyBufferLength (60, true);
    processBlocks (loud, 4000);
    processor->saveBufferAsync (false);
    processor->clearCaptureBuffer();
    processor->applyBufferLength (0, true);
    processBlocks (0.25f, 10);
    waitForSave();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 1);
    const auto wav = readWav (files[0]).audio;
    EXPECT_EQ (wav.getNumSamples(), 4000 * 512);
    EXPECT_EQ (wav.findMinMax (1, 0, wav.getNumSamples()), juce::Range<float> (0.5f, 0.5f));
}

TEST_F (SavePipelineTest, RequestDuringARunningSaveIsDropped)
{
    processBlocks (loud, 10);
    {
        const juce::ScopedLock lock (processor->textMutex); // holds the first save open
        processor->saveBufferAsync (false);
        processor->saveBufferAsync (true);
    }
    waitForSave();
    EXPECT_EQ (savedFiles().size(), 1);
}

TEST_F (SavePipelineTest, DestructionWaitsForARunningSave)
{
    processor->applyBufferLength (60, true);
    processBlocks (loud, 5000); // about 53 s of stereo audio
    processor->saveBufferAsync (false);
    processor.reset();

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (readWav (files[0]).audio.getNumSamples(), 5000 * 512);
}

TEST_F (SavePipelineTest, DestructionSavesAPendingAutomaticRequest)
{
    processor->applyBufferLength (0, true);
    processBlocks (loud, 10);
    endTake();
    ASSERT_TRUE (processor->autoSaveRequested.load());
    processor.reset();
    EXPECT_EQ (savedFiles().size(), 1);
}

// Continuous input in Auto mode while automatic saves take the capture: every
// recorded sample ends up in a file or is still in the buffer.
TEST_F (SavePipelineTest, AutoModeHandOverLosesNoBlock)
{
    processor->applyBufferLength (0, true);
    processor->setRecordingThresholdDb (-100.0f);
    processLevel (0.5f, 256, 1); // mono, gate open
    std::atomic<juce::int64> fed{ 256 };
    std::atomic<bool> running{ true };

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> block (1, 256);
            block.clear();
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.25f, 256);
            juce::MidiBuffer midi;
            while (running.load())
            {
                processor->processBlock (block, midi);
                fed += 256;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    for (int i = 0; i < 40; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
        processor->saveBufferAsync (true);
        waitForSave();
    }
    running = false;
    audioThread.join();

    juce::int64 saved = 0;
    for (const auto& file : savedFiles())
        saved += readWav (file).audio.getNumSamples();
    EXPECT_GT (savedFiles().size(), 5);
    EXPECT_EQ (saved + samplesCaptured(), fed.load());
}

// Fixed length: automatic saves tile continuous input, each file holding exactly
// the ten seconds that made its save fall due, however late the timer looks and
// wherever in a block the due point falls.
TEST_F (SavePipelineTest, ConsecutiveAutomaticSavesFollowOnWhateverTheTimer)
{
    processor->setRecordingThresholdDb (-100.0f);
    juce::int64 position = 0; // mono from here on: the first block empties the capture
    auto feedBlock = [&]
    {
        auto block = makeRamp (1, 512, 0.01f + (float) position * 5.0e-7f, 5.0e-7f);
        processBuffer (block);
        position += 512;
    };

    std::vector<juce::int64> requestedAt;
    for (int lateBlocks : { 10, 60, 25 })
    {
        for (int guard = 0; guard < 2000 && ! processor->autoSaveRequested.load(); ++guard)
            feedBlock();
        requestedAt.push_back (position);
        for (int i = 0; i < lateBlocks; ++i)
            feedBlock();
        tick();
        waitForSave();
    }

    // The request comes with the block in which the tenth second was completed.
    EXPECT_EQ (requestedAt, (std::vector<juce::int64>{ 480256, 960000, 1440256 }));

    const auto files = savedFiles();
    ASSERT_EQ (files.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto wav = readWav (files[i]);
        ASSERT_EQ (wav.audio.getNumSamples(), 480000);
        const auto firstIndex = (juce::int64) i * 480000;
        EXPECT_NEAR (wav.audio.getSample (0, 0), 0.01f + (float) firstIndex * 5.0e-7f, 2.5e-7f) << i;
        EXPECT_NEAR (wav.audio.getSample (0, 479999), 0.01f + (float) (firstIndex + 479999) * 5.0e-7f, 2.5e-7f) << i;
    }
}

// The automatic save of a ring that fell due still runs when the audio thread
// could not hand the ring over: the timer then takes the ring as it is.
TEST_F (SavePipelineTest, AutomaticSaveWithoutAHandedOverRingTakesTheRingAsItIs)
{
    processBlocks (loud, 10);
    processor->autoSaveRequested = true;
    tick();
    waitForSave();
    ASSERT_EQ (savedFiles().size(), 1);
    EXPECT_EQ (readWav (savedFiles()[0]).audio.getNumSamples(), 10 * 512);
    EXPECT_EQ (samplesCaptured(), 10 * 512); // a ring keeps its audio
}
} // namespace

namespace
{
// Linux keeps 15 characters of a thread's name and refuses longer ones, and
// top -H and perf show a thread without one under the host's name.
TEST_F (SavePipelineTest, ItsThreadsShowUnderTheirOwnNames)
{
    const auto names = []
    {
        juce::StringArray found;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            found.add (task.getChildFile ("comm").loadFileAsString().trim());
        return found;
    };
    // A thread takes its name once it runs, a moment after it is started.
    const auto both = [&] { return names().contains ("Tapewell memory") && names().contains ("Tapewell jrnl"); };
    for (int i = 0; i < 500 && ! both(); ++i)
    {
        processBlocks (loud, 1);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (both()) << names().joinIntoString (", ");
}
} // namespace
