// The TAKES view: the session's takes listed, a stretch selected, and each action
// on it, through the window's components.
#include "support/EditorTestSupport.h"
#include "support/RenderSupport.h"
#include "support/X11TestClient.h"

#include "editor/x11/X11FileTransfer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>

using namespace tapewell;
using namespace testing_support;
using tapewell::TakeInfo;

namespace
{
class TakesViewTest : public EditorTest
{
protected:
    TakesView& open()
    {
        editor->takesButton.onClick();
        EXPECT_NE (editor->takesView, nullptr);
        return *editor->takesView;
    }

    // Until the index has looked at the folders as they are now, and the view shows it.
    void settle (TakesView& view)
    {
        const auto ticket = processor->saves.index.lookAgain();
        for (int i = 0; i < 500 && ! processor->saves.index.hasLookedFor (ticket); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        tick();
        view.refresh();
    }

    void saveAutoTake (int blocks)
    {
        processTone (blocks);
        endTake();
        processor->timerCallback();
        waitForSave();
    }

    // One Auto take saved, and the view open over it.
    TakesView& openOverOneAutoTake()
    {
        processor->applyBufferLength (0, true);
        saveAutoTake (30);
        auto& view = open();
        settle (view);
        return view;
    }

    // Two Auto takes saved, and the view open over them.
    TakesView& openOverTwoAutoTakes()
    {
        processor->applyBufferLength (0, true);
        saveAutoTake (30);
        saveAutoTake (60);
        auto& view = open();
        settle (view);
        EXPECT_EQ (view.getNumTakes(), 2);
        return view;
    }

    // A take of this session played at a known place on the host's timeline.
    juce::File writePlacedTake (const juce::File& folder, juce::int64 timeReference, juce::AudioBuffer<float>& audio)
    {
        juce::String session;
        {
            const juce::ScopedLock lock (processor->textMutex);
            session = processor->defaultSessionId;
        }
        audio = makeRamp (2, 48000, -0.9f, 1.8f / 48000.0f);
        const auto metadata = juce::WavAudioFormat::createBWAVMetadata (
            "Lead", "Tapewell", session, juce::Time (2026, 11, 14, 21, 47, 12, 0, true), timeReference, {});
        juce::File written;
        EXPECT_TRUE (tapewell::writeAudioBufferToFile (audio, 48000.0, folder.getChildFile ("Placed_tw.wav"), &written, nullptr,
                                                       metadata));
        return written;
    }

    static juce::int64 timeReferenceOf (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        return reader != nullptr ? reader->metadataValues[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue() : -1;
    }
};

// Closed, the view costs nothing; open, it lists the session's takes newest
// first, and a whole saved take drags as its own file, written no second time.
TEST_F (TakesViewTest, AWholeSavedTakeDragsAsItsOwnFile)
{
    EXPECT_EQ (editor->takesView, nullptr);
    auto& view = openOverTwoAutoTakes();
    ASSERT_NE (view.getSelectedTake(), nullptr);
    const auto newest = view.getSelectedTake()->file;

    const auto exportsBefore = DragExport::folder().findChildFiles (juce::File::findFiles, false, "*");
    EXPECT_EQ (view.dragOut (view.dragButton), newest);
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (dragged[0], newest);
    EXPECT_EQ (DragExport::folder().findChildFiles (juce::File::findFiles, false, "*").size(),
               exportsBefore.size());

    EXPECT_EQ (view.showInFolder(), newest);
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], newest.getParentDirectory());

    view.closeButton.onClick();
    pumpMessages (50);
    EXPECT_EQ (editor->takesView, nullptr);
}

// A stretch selected by sample positions is, exported, sample for sample that
// stretch of the take, and its time reference is the take's plus the offset.
TEST_F (TakesViewTest, AStretchIsExactlyThoseSamplesPlacedWhereTheyWerePlayed)
{
    juce::AudioBuffer<float> audio;
    const auto take = writePlacedTake (home->desktop(), 480000, audio);
    auto& view = open();
    settle (view);
    ASSERT_EQ (view.getNumTakes(), 1);
    view.waveform.setSelection ({ 1000, 5000 });

    const auto exported = view.dragOut (view.dragButton);
    ASSERT_TRUE (exported.existsAsFile());
    EXPECT_NE (exported, take);
    EXPECT_EQ (exported.getParentDirectory(), DragExport::folder());
    EXPECT_EQ (timeReferenceOf (exported), 480000 + 1000);

    const auto whole = readWav (take), part = readWav (exported);
    ASSERT_EQ (part.audio.getNumSamples(), 4000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (part.audio.getSample (ch, i), whole.audio.getSample (ch, 1000 + i)) << ch << " " << i;

    // Kept: in the save folder, under the usual naming, and listed; written on a worker.
    view.saveSelection();
    EXPECT_TRUE (waitUntil ([&] { return ! view.isSavingSelection(); }));
    const auto saved = view.savedSelection();
    EXPECT_EQ (saved.getParentDirectory(), home->desktop());
    EXPECT_TRUE (saved.getFileName().endsWith ("_tw.wav"));
    EXPECT_EQ (readWav (saved).audio.getNumSamples(), 4000);
    settle (view);
    EXPECT_EQ (view.getNumTakes(), 2);

    // Copied: the stretch written, on the clipboard as a file (a file list, as file
    // managers and hosts paste it) and as its path in text.
    const auto copied = view.copyToClipboard();
    EXPECT_TRUE (copied.existsAsFile());
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), copied.getFullPathName());
    ASSERT_TRUE (copied.getFullPathName().containsOnly ("/-._~abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
    const auto uri = "file://" + copied.getFullPathName();
    EXPECT_EQ (readClipboard ("text/uri-list"), uri + "\r\n");
    EXPECT_EQ (readClipboard ("x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ (readClipboard ("UTF8_STRING"), copied.getFullPathName());
    EXPECT_TRUE (readClipboard ("TARGETS").isNotEmpty());
}

TEST (X11FileTransferTest, AFileUriEscapesWhatAPathMayHold)
{
    EXPECT_EQ (X11FileTransfer::fileUri (juce::File (juce::CharPointer_UTF8 ("/tmp/My take #1 (\xc3\xbc)_tw.wav"))),
               "file:///tmp/My%20take%20%231%20%28%C3%BC%29_tw.wav");
    EXPECT_EQ (X11FileTransfer::fileUri (juce::File ("/a/b-c.d_e~f")), "file:///a/b-c.d_e~f");
}

// The keyboard moves between takes and nudges the selection's edges; Escape closes.
TEST_F (TakesViewTest, TheKeyboardMovesBetweenTakesAndNudgesTheSelection)
{
    auto& view = openOverTwoAutoTakes();
    ASSERT_EQ (view.getNumTakes(), 2);

    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (view.list.getSelectedRow(), 1);
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (view.list.getSelectedRow(), 0);

    const auto length = view.getSelectedTake()->lengthFrames;
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (view.waveform.getSelection(), juce::Range<juce::int64> (0, length - 4800));
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (view.waveform.getSelection(), juce::Range<juce::int64> (4800, length - 4800));
    EXPECT_EQ (view.getStretch().from, 4800);

    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    pumpMessages (50);
    EXPECT_EQ (editor->takesView, nullptr);
}

// Where there is playback (the standalone recorder), the space bar plays the
// selected stretch and stops it, and the play line follows; a plug-in has none,
// and the space bar is left to the host.
TEST_F (TakesViewTest, TheSpaceBarPlaysTheSelectionOnlyWhereThereIsPlayback)
{
    struct FakePlayback final : tapewell::TakePlayback
    {
        bool play (const tapewell::TakeStretch& stretch) override
        {
            played.push_back (stretch);
            frame = stretch.from;
            return true;
        }
        void stop() override { frame = -1; }
        juce::int64 getPlayingFrame() const override { return frame; }
        std::vector<tapewell::TakeStretch> played;
        juce::int64 frame = -1;
    };

    auto& view = openOverTwoAutoTakes();
    EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));

    FakePlayback playback;
    processor->takePlayback = &playback;
    const std::unique_ptr<void, std::function<void (void*)>> unset (this, [this] (void*) { processor->takePlayback = nullptr; });
    view.waveform.setSelection ({ 4800, 9600 });
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_EQ (playback.played.size(), 1u);
    EXPECT_EQ (playback.played[0].take.file, view.getSelectedTake()->file);
    EXPECT_EQ (playback.played[0].from, 4800);
    EXPECT_EQ (playback.played[0].to, 9600);

    playback.frame = 7200;
    view.refresh();
    EXPECT_EQ (view.waveform.getPlayFrame(), 7200);

    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (playback.frame, -1);
    EXPECT_EQ (view.waveform.getPlayFrame(), -1);
    EXPECT_EQ (playback.played.size(), 1u);

    // Another take selected: what played stops.
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (playback.frame, 4800);
    view.selectTake (1 - view.list.getSelectedRow());
    EXPECT_EQ (playback.frame, -1);
}

// Move to Trash asks first; declined, the file stays. Confirmed in a home with no
// trash yet, the file goes into the freedesktop trash (made for it) with its
// .trashinfo, drops out of the list, and its name is not given to the next take;
// undo brings it back under its own name.
TEST_F (TakesViewTest, MoveToTrashAsksFirstMovesIntoARealTrashAndUndoes)
{
    auto& view = openOverOneAutoTake();
    ASSERT_EQ (view.getNumTakes(), 1);
    const auto file = view.getSelectedTake()->file;
    const auto bytes = file.getSize();
    const auto trash = home->home().getChildFile (".local/share/Trash");
    ASSERT_FALSE (trash.exists());

    confirmAnswer = false;
    view.moveToTrash();
    ASSERT_EQ (questions.size(), 1);
    EXPECT_EQ (questions[0], "Move " + file.getFileName() + " to the trash?");
    EXPECT_TRUE (file.existsAsFile());

    confirmAnswer = true;
    view.moveToTrash();
    EXPECT_FALSE (file.existsAsFile());
    const auto inTrash = trash.getChildFile ("files").getChildFile (file.getFileName());
    EXPECT_EQ (inTrash.getSize(), bytes);
    const auto info = trash.getChildFile ("info").getChildFile (file.getFileName() + ".trashinfo");
    const auto lines = juce::StringArray::fromLines (info.loadFileAsString());
    EXPECT_EQ (lines[0], "[Trash Info]");
    EXPECT_EQ (juce::URL::removeEscapeChars (lines[1].fromFirstOccurrenceOf ("Path=", false, false)), file.getFullPathName());
    EXPECT_TRUE (lines[2].startsWith ("DeletionDate=20"));
    EXPECT_TRUE (view.canUndoTrash());
    EXPECT_TRUE (view.undoButton.isVisible());
    settle (view);
    EXPECT_EQ (view.getNumTakes(), 0);

    // A file under the trashed name's own folder and name stays free for the undo.
    juce::File written;
    ASSERT_TRUE (tapewell::writeAudioBufferToFile (juce::AudioBuffer<float> (2, 100), 48000.0, file, &written));
    EXPECT_NE (written, file);

    EXPECT_EQ (view.undoTrash(), file);
    for (int i = 0; i < 5; ++i)
    {
        tick();
        pumpMessages (20);
    }
    EXPECT_EQ (view.getNumTakes(), 1); // listed again at once, before any look
    EXPECT_EQ (file.getSize(), bytes);
    EXPECT_FALSE (inTrash.exists());
    EXPECT_FALSE (info.exists());
    EXPECT_FALSE (view.undoButton.isVisible());
    written.deleteFile();
    settle (view);
    EXPECT_EQ (view.getNumTakes(), 1);
}

// Where no trash can be made, the file stays and the view says why; a file that
// changed since it was listed is not touched at all.
TEST_F (TakesViewTest, MoveToTrashRefusesWithoutATrashAndLeavesAChangedFileAlone)
{
    auto& view = openOverOneAutoTake();
    ASSERT_EQ (view.getNumTakes(), 1);
    const auto file = view.getSelectedTake()->file;
    const auto blocker = home->home().getChildFile (".local/share/Trash");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("a file where the trash would be"));

    confirmAnswer = true;
    view.moveToTrash();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (
        view.infoLabel.getText().startsWith ("Could not move " + file.getFileName() + " to the trash: the trash folder "))
        << view.infoLabel.getText();
    EXPECT_FALSE (view.canUndoTrash());

    // Changed since it was listed: left as it is, whatever the trash.
    blocker.deleteFile();
    ASSERT_TRUE (file.appendText ("x"));
    view.moveToTrash();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (blocker.exists());
    EXPECT_TRUE (view.infoLabel.getText().contains ("changed or is gone since it was listed")) << view.infoLabel.getText();
}

// A forged RF64 file of the session that claims 2^62 frames: the view opens over
// it, its overview is made of what it holds, and SAVE SELECTION of it writes no
// more than that.
TEST_F (TakesViewTest, AForgedHeaderOpensAndSavesNoMoreThanTheFileHolds)
{
    const auto forged = juce::File (TAPEWELL_FUZZ_CORPUS_DIR).getChildFile ("takes/a4-rf64-data-2e62_2027-01-02_abc123_tw.wav");
    ASSERT_TRUE (forged.existsAsFile());
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->defaultSessionId = "abc123";
    }
    const auto copy = home->desktop().getChildFile (forged.getFileName());
    ASSERT_TRUE (forged.copyFileTo (copy));
    processor->syncTakeIndex();
    auto& view = open();
    settle (view);
    ASSERT_EQ (view.getNumTakes(), 1);
    ASSERT_EQ (view.getSelectedTake()->file, copy);
    const auto held = (copy.getSize() - 100) / 6;
    EXPECT_LE (view.getSelectedTake()->lengthFrames, held);
    EXPECT_TRUE (waitUntil ([&] { return view.isOverviewRead (copy); }));

    view.saveSelection();
    EXPECT_TRUE (waitUntil ([&] { return ! view.isSavingSelection(); }));
    const auto saved = view.savedSelection();
    ASSERT_TRUE (saved.existsAsFile()) << view.infoLabel.getText();
    EXPECT_LE (readWav (saved).audio.getNumSamples(), held);
    EXPECT_TRUE (copy.hasIdenticalContentTo (forged));
}

// The live capture is listed as "Now"; selected, it is frozen, and a stretch of
// it exports as a save would write those samples.
TEST_F (TakesViewTest, TheLiveCaptureIsListedAndItsStretchesExport)
{
    processTone (40);
    const auto capture = captured();
    auto& view = open();
    settle (view);
    ASSERT_GE (view.getNumTakes(), 1);
    ASSERT_EQ (view.getSelectedTake()->kind, TakeInfo::Kind::live);
    processTone (10); // the capture moves on; the selection does not

    view.waveform.setSelection ({ 512, 2048 });
    const auto exported = view.dragOut (view.dragButton);
    const auto part = readWav (exported);
    ASSERT_EQ (part.audio.getNumSamples(), 1536);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1536; ++i)
            ASSERT_NEAR (part.audio.getSample (ch, i), capture.getSample (ch, 512 + i), 1.0f / 8388607.0f);
}
} // namespace

namespace
{
// The clipboard's server in a process with Xlib's default error handlers, as in a
// host that installs none, on a display of its own. Run by the test below as a
// child process; it serves until told to stop.
TEST (X11HostileClientChild, ServesTheClipboardUntilToldToStop)
{
    const auto stop = juce::SystemStats::getEnvironmentVariable ("TAPEWELL_X11_CHILD_STOP", {});
    if (stop.isEmpty())
        GTEST_SKIP() << "run by X11HostileClientTest";
    useDefaultXErrorHandlers();
    ASSERT_TRUE (X11FileTransfer::getInstance().copyToClipboard ({ juce::File ("/tmp/Take_tw.wav") }));
    std::cout << "serving" << std::endl;
    for (int i = 0; i < 6000 && ! juce::File (stop).exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

// A requestor that vanishes, a flood, a client that quits mid-answer, and then
// the X server itself gone: the process that holds the clipboard survives each,
// answers in between, and ends cleanly (no abort from a thread joining itself).
TEST (X11HostileClientTest, TheProcessSurvivesHostileClientsAndAVanishedServer)
{
    juce::ChildProcess server;
    const auto displayFile = juce::File::createTempFile ("display");
    ASSERT_TRUE (server.start (juce::StringArray{ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24" },
                               juce::ChildProcess::wantStdOut));
    juce::String number;
    for (int i = 0; i < 1000 && ! number.containsChar ('\n'); ++i)
    {
        char c = 0;
        if (server.readProcessOutput (&c, 1) == 1)
            number += c;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    const auto display = ":" + number.trim();
    ASSERT_TRUE (number.trim().isNotEmpty() && number.trim().containsOnly ("0123456789")) << number;

    const auto stop = juce::File::createTempFile ("stop");
    ::setenv ("TAPEWELL_X11_CHILD_STOP", stop.getFullPathName().toRawUTF8(), 1);
    const auto previousDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);
    juce::ChildProcess child;
    const bool started =
        child.start (juce::StringArray{ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                        "--gtest_filter=X11HostileClientChild.*" },
                     juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    ::setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
    ::unsetenv ("TAPEWELL_X11_CHILD_STOP");
    ASSERT_TRUE (started);

    // Until it serves.
    bool serving = false;
    for (int i = 0; i < 500 && ! serving; ++i)
    {
        serving = readClipboard ("UTF8_STRING", display.toRawUTF8()) == "/tmp/Take_tw.wav";
        if (! serving)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (serving) << (child.isRunning() ? juce::String ("(still running)") : child.readAllProcessOutput());

    for (const auto how : { ClipboardMisbehaviour::vanish, ClipboardMisbehaviour::flood, ClipboardMisbehaviour::quitMidAnswer })
    {
        ASSERT_TRUE (misbehaveOnClipboard (display.toRawUTF8(), how));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ASSERT_TRUE (child.isRunning()) << (int) how << child.readAllProcessOutput();
        EXPECT_EQ (readClipboard ("UTF8_STRING", display.toRawUTF8()), "/tmp/Take_tw.wav") << (int) how;
    }

    // The server goes while the clipboard is held.
    server.kill();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (child.isRunning());
    ASSERT_TRUE (stop.create().wasOk());
    EXPECT_TRUE (child.waitForProcessToFinish (20000));
    const auto output = child.readAllProcessOutput();
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    stop.deleteFile();
    displayFile.deleteFile();
}
} // namespace

namespace
{
// The window's own confirmation, as MOVE TO TRASH asks it: Return answers its
// default button ("Move to Trash"), Escape cancels.
TEST_F (TakesViewTest, TheTrashConfirmationAnswersReturnAndEscape)
{
    editor.reset();
    editor = std::make_unique<TapewellAudioProcessorEditor> (*processor); // its real desktop calls
    showOnDesktop();
    for (const auto& [key, expected] :
         { std::pair (juce::KeyPress::returnKey, true), std::pair (juce::KeyPress::escapeKey, false) })
    {
        int answers = 0;
        bool answer = ! expected;
        editor->desktopCalls.confirm ("Move Take_tw.wav to the trash?",
                                      [&] (bool yes)
                                      {
                                          ++answers;
                                          answer = yes;
                                      });
        auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (static_cast<juce::Component*> (box)->keyPressed (juce::KeyPress (key)));
        EXPECT_TRUE (waitUntil ([&] { return answers == 1; }));
        EXPECT_EQ (answer, expected) << key;
    }
}
} // namespace

namespace
{
// A stretch of a take with a join lands where its first sample was played: before
// the join by the take's own time, after it by the join's time, and with the
// cue points inside it kept; a take played with the transport stopped gives 0.
TEST (TakeStretchTimeTest, AStretchIsPlacedThroughTheJoinsAndKeepsItsCues)
{
    const TemporaryHome home;
    const auto write = [&] (const juce::String& name, juce::int64 timeReference, bool withJoin)
    {
        auto metadata =
            juce::WavAudioFormat::createBWAVMetadata ({}, "Tapewell", "0c9f3a", juce::Time::getCurrentTime(), timeReference, {});
        if (withJoin)
        {
            metadata.set ("NumCuePoints", "1");
            metadata.set ("Cue0Identifier", "1");
            metadata.set ("Cue0Offset", "24000");
            metadata.set ("NumCueLabels", "1");
            metadata.set ("CueLabel0Identifier", "1");
            metadata.set ("CueLabel0Text", "0:00:20.000"); // 960000 on the timeline
        }
        const auto source = [] (tapewell::SampleSink& sink)
        {
            const auto audio = makeRamp (2, 48000, -0.5f, 0.00002f);
            return sink.writeFloats (audio.getArrayOfReadPointers(), 48000);
        };
        juce::File written;
        EXPECT_TRUE (tapewell::writeStreamToFile (tapewell::FileFormat::wav24, 2, 48000.0, 48000, source,
                                                  home.desktop().getChildFile (name), &written, nullptr, metadata));
        tapewell::TakeStretch stretch;
        juce::String session;
        EXPECT_TRUE (tapewell::TakeIndex::describeFile (written, stretch.take, session));
        return stretch;
    };
    const auto exported = [&] (tapewell::TakeStretch stretch, juce::int64 from, juce::int64 to)
    {
        stretch.from = from;
        stretch.to = to;
        juce::String whyNot;
        const auto file = tapewell::writeTakeStretch (stretch, home.desktop().getChildFile ("Part_tw.wav"),
                                                      tapewell::FileFormat::wav24, "0c9f3a", {}, whyNot);
        EXPECT_TRUE (file.existsAsFile()) << whyNot;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
    };

    const auto joined = write ("Joined_tw.wav", 480000, true);
    const struct
    {
        juce::int64 from, to, timeReference;
        int cues;
    } cases[] = {
        { 1000, 4000, 481000, 0 }, { 30000, 40000, 966000, 0 }, { 24000, 30000, 960000, 0 }, { 20000, 30000, 500000, 1 }
    };
    for (const auto& c : cases)
    {
        const auto values = exported (joined, c.from, c.to);
        EXPECT_EQ (values[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue(), c.timeReference) << c.from;
        EXPECT_EQ (values["NumCuePoints"].getIntValue(), c.cues) << c.from;
        if (c.cues == 1)
        {
            EXPECT_EQ (values["Cue0Offset"], "4000");
            EXPECT_EQ (values["CueLabel0Text"], "0:00:20.000");
        }
    }

    const auto stopped = write ("Stopped_tw.wav", 0, false);
    EXPECT_EQ (exported (stopped, 1000, 4000)[juce::WavAudioFormat::bwavTimeReference], "0");
}
} // namespace

namespace
{
// A take that lands while the pointer is over the list moves nothing under it: the
// row there keeps its take, the selection and its stretch stay, and the new take
// is listed once the pointer leaves.
TEST_F (TakesViewTest, TheListHoldsStillUnderThePointerWhenATakeArrives)
{
    auto& view = openOverTwoAutoTakes();
    showOnDesktop();
    view.selectTake (1);
    const auto selected = view.getSelectedTake()->file;
    view.waveform.nudge (false, -1, false); // a stretch of it
    const auto stretch = view.waveform.getSelection();
    ASSERT_FALSE (stretch.isEmpty());

    // The pointer over the second row, as a user about to click it.
    const auto rowCentre = view.list.getBounds().getTopLeft().toFloat() + juce::Point<float> (60.0f, 1.5f * TakesView::rowHeight);
    const auto onScreen = editor->getLocalPoint (&view, rowCentre);
    release (onScreen);
    ASSERT_TRUE (view.isPointerOverList());
    const auto underPointer = [&] { return view.list.getRowContainingPosition (60, (int) (1.5f * TakesView::rowHeight)); };
    ASSERT_EQ (underPointer(), 1);

    saveAutoTake (40); // a new take, newest first
    settle (view);
    EXPECT_EQ (view.getNumTakes(), 2);
    EXPECT_EQ (view.getSelectedTake()->file, selected);
    EXPECT_EQ (view.waveform.getSelection(), stretch);

    // The pointer goes: the new take is listed, the same take and stretch still selected.
    release ({ 5.0f, 5.0f });
    ASSERT_FALSE (view.isPointerOverList());
    settle (view);
    EXPECT_EQ (view.getNumTakes(), 3);
    EXPECT_EQ (view.getSelectedTake()->file, selected);
    EXPECT_EQ (view.waveform.getSelection(), stretch);
}
} // namespace

namespace
{
// A time ruler runs over the waveform: round steps at least 70 px apart, which
// follow the zoom, labelled with their times.
TEST (TakeWaveformRulerTest, TicksAreRoundStepsThatFollowTheZoom)
{
    TakeWaveform waveform;
    waveform.setSize (502, 104);
    waveform.setTake (nullptr, 48000 * 30, 48000.0); // 30 s
    auto ticks = waveform.rulerTicks();
    ASSERT_GE (ticks.size(), 2u);
    const auto step = ticks[1] - ticks[0];
    EXPECT_DOUBLE_EQ (step, 5.0); // 30 s over 502 px: 70 px are 4.2 s
    EXPECT_DOUBLE_EQ (ticks.front(), 0.0);
    EXPECT_DOUBLE_EQ (ticks.back(), 30.0);
    EXPECT_EQ (TakeWaveform::rulerText (65.0, 5.0), "1:05");

    waveform.zoom (0.01, 10.0); // 0.3 s around 10 s
    ticks = waveform.rulerTicks();
    ASSERT_GE (ticks.size(), 2u);
    EXPECT_NEAR (ticks[1] - ticks[0], 0.05, 1.0e-9);
    EXPECT_GE (ticks.front(), waveform.getVisibleSeconds().getStart() - 1.0e-9);
    EXPECT_EQ (TakeWaveform::rulerText (10.05, 0.05), "0:10.05");
    render_support::render (waveform, "take-waveform-ruler");
}
} // namespace

namespace
{
// The selected take moved to the trash: the newest one left is selected, and the
// waveform draws that one, though it now stands on the same row.
TEST_F (TakesViewTest, AfterTheSelectedTakeGoesTheWaveformShowsTheOneSelectedNow)
{
    auto& view = openOverTwoAutoTakes();
    ASSERT_EQ (view.list.getSelectedRow(), 0);
    const auto gone = *view.getSelectedTake();
    confirmAnswer = true;
    view.moveToTrash();
    settle (view);
    ASSERT_EQ (view.getNumTakes(), 1);
    EXPECT_EQ (view.list.getSelectedRow(), 0);
    const auto& left = *view.getSelectedTake();
    ASSERT_NE (left.file, gone.file);
    ASSERT_NE (left.getSeconds(), gone.getSeconds()); // the two takes differ in length
    EXPECT_NEAR (view.waveform.getVisibleSeconds().getEnd(), left.getSeconds(), 1.0e-6);
}
} // namespace
