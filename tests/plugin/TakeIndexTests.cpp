// The take index: every take of the session, found again when a project
// reopens, and current as files come and go outside.
#include "journal/RecoveredCaptureWriter.h"
#include "support/JournalFiles.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;
using tapewell::TakeInfo;

namespace
{
class TakeIndexTest : public ProcessorTest
{
protected:
    // Until the index has looked at the folders as they are now.
    static void waitForLook (TapewellAudioProcessor& p)
    {
        const auto ticket = p.saves.index.lookAgain();
        for (int i = 0; i < 500 && ! p.saves.index.hasLookedFor (ticket); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    static std::vector<TakeInfo> filesOf (TapewellAudioProcessor& p)
    {
        std::vector<TakeInfo> files;
        for (const auto& take : p.listTakes())
            if (take.kind == TakeInfo::Kind::saved || take.kind == TakeInfo::Kind::recovered)
                files.push_back (take);
        return files;
    }

    // An Auto take of `blocks` loud blocks, ended and saved.
    void saveAutoTake (int blocks)
    {
        processTone (blocks);
        endTake();
        processor->timerCallback();
        waitForSave();
    }
};

// Auto takes saved, one recovered for the session after a crash, audio kept after
// a failed save and the live capture: each listed once, newest first, and the
// files found again by a new instance given the project's state.
TEST_F (TakeIndexTest, ASessionsTakesAreListedOnceAndFoundAgainWhenTheProjectReopens)
{
    const auto folder = home->home().getChildFile ("Session");
    saveInto (folder, {});
    processor->saveLocationSessionOverride = true; // chosen for this project, so it comes back with it
    processor->applyBufferLength (0, true);
    saveAutoTake (40);
    // Blocks here come faster than real time; a pause keeps the takes' wall-clock times in order.
    std::this_thread::sleep_for (std::chrono::milliseconds (2000));
    saveAutoTake (80);

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    juce::String session;
    {
        const juce::ScopedLock lock (processor->textMutex);
        session = processor->defaultSessionId;
    }

    // A take of this session recovered by another instance, and a file of another session.
    tapewell::journal::Identity owner;
    owner.saveFolder = folder.getFullPathName();
    owner.sessionId = session;
    tapewell::journal::RecoveredCapture recovered;
    recovered.channels = 2;
    recovered.sampleRate = 48000.0;
    recovered.endFrame = 24000;
    recovered.read =
        [] (const tapewell::journal::RecoveredCapture::Sink& sink, const tapewell::journal::RecoveredCapture::IntegerSink&)
    {
        juce::AudioBuffer<float> audio (2, 24000);
        audio.clear();
        return sink (audio.getArrayOfReadPointers(), audio.getNumSamples());
    };
    juce::String whyNot;
    const auto recoveredFile = tapewell::writeRecoveredCapture (recovered, owner, whyNot);
    ASSERT_TRUE (recoveredFile.existsAsFile()) << whyNot;
    owner.sessionId = "abcdef";
    ASSERT_TRUE (tapewell::writeRecoveredCapture (recovered, owner, whyNot).existsAsFile());

    waitForLook (*processor);
    auto files = filesOf (*processor);
    ASSERT_EQ (files.size(), 3u);
    EXPECT_EQ (files[0].file, recoveredFile); // written last
    EXPECT_EQ (files[0].kind, TakeInfo::Kind::recovered);
    EXPECT_EQ (files[0].lengthFrames, 24000);
    EXPECT_EQ (files[1].kind, TakeInfo::Kind::saved);
    EXPECT_GT (files[1].lengthFrames, files[2].lengthFrames); // the longer take came later
    EXPECT_GE (files[1].startTime, files[2].startTime);
    EXPECT_NEAR (files[2].getSeconds(), (40 * 512 + 1440 + 5760) / 48000.0, 0.05);

    // Audio kept after a failed save, and the live capture.
    processTone (10);
    processor->saves.keepAsUnsaved (processor->copyCapturedAudio());
    const auto all = processor->listTakes();
    ASSERT_EQ (all.size(), 5u);
    EXPECT_EQ (all[0].kind, TakeInfo::Kind::live);
    EXPECT_EQ (all[0].name, "Now");
    EXPECT_EQ (all[1].kind, TakeInfo::Kind::unsaved);
    EXPECT_EQ (all[1].lengthFrames, processor->copyUnsavedAudio()[0].getNumSamples());

    // The project opened again in a new instance: the same files, from the folders,
    // and the kept audio, which the closing instance saved since the folder works.
    const auto keptLength = all[1].lengthFrames;
    processor.reset();
    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    waitForLook (*processor);
    const auto again = filesOf (*processor);
    ASSERT_EQ (again.size(), 4u);
    int matched = 0;
    for (const auto& take : again)
    {
        const auto same = std::find_if (files.begin(), files.end(), [&] (const TakeInfo& f) { return f.file == take.file; });
        if (same == files.end())
        {
            EXPECT_EQ (take.kind, TakeInfo::Kind::saved);
            EXPECT_EQ (take.lengthFrames, keptLength);
            continue;
        }
        ++matched;
        EXPECT_EQ (take.lengthFrames, same->lengthFrames);
        EXPECT_EQ (take.startTime, same->startTime);
    }
    EXPECT_EQ (matched, 3);
}

// Audio whose save failed outlives its instance: closing the project writes it
// to a private folder, the reopened session lists it as not saved, and the first
// save that succeeds moves it next to the session's other files.
TEST_F (TakeIndexTest, AudioAFailedSaveKeptSurvivesClosingTheProject)
{
    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x"); // no save folder, no desktop
    processTone (10);
    const auto expected = captured();
    processor->saveBufferAsync (false);
    waitForSave();
    ASSERT_EQ (processor->copyUnsavedAudio().size(), 1u);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    processor.reset();
    const auto kept = tapewell::TakeIndex::keptFolder().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
    ASSERT_EQ (kept.size(), 1);
    expectSameAudio (readWav (kept[0]).audio, expected);

    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    waitForLook (*processor);
    auto takes = processor->listTakes();
    ASSERT_EQ (takes.size(), 1u);
    EXPECT_EQ (takes[0].kind, TakeInfo::Kind::unsaved);
    EXPECT_EQ (takes[0].file, kept[0]);
    EXPECT_EQ (takes[0].lengthFrames, expected.getNumSamples());

    // The folder works again: the next save takes the kept file along.
    home->desktop().deleteFile();
    ASSERT_TRUE (home->desktop().createDirectory());
    processTone (4);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_TRUE (tapewell::TakeIndex::keptFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    // Both are named for the day; the one moved gives way to the one saved.
    const auto onDesktop = home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
    ASSERT_EQ (onDesktop.size(), 2);
    const auto moved = readWav (onDesktop[0]).audio.getNumSamples() == expected.getNumSamples() ? onDesktop[0] : onDesktop[1];
    expectSameAudio (readWav (moved).audio, expected);
    waitForLook (*processor);
    takes = filesOf (*processor);
    ASSERT_EQ (takes.size(), 2u);
    EXPECT_TRUE (takes[0].file == moved || takes[1].file == moved);
}

// Deleted or moved outside, a file drops out; one that arrives appears; no reopen.
TEST_F (TakeIndexTest, FilesThatGoOrComeOutsideFollowWithoutAReopen)
{
    processor->applyBufferLength (0, true);
    saveAutoTake (30);
    saveAutoTake (30);
    waitForLook (*processor);
    auto files = filesOf (*processor);
    ASSERT_EQ (files.size(), 2u);

    const auto moved = home->home().getChildFile ("elsewhere.wav");
    ASSERT_TRUE (files[0].file.moveFileTo (moved));
    waitForLook (*processor);
    ASSERT_EQ (filesOf (*processor).size(), 1u);

    ASSERT_TRUE (moved.moveFileTo (home->desktop().getChildFile ("Back_tw.wav")));
    waitForLook (*processor);
    // Listed again; both takes may share their second and millisecond, so not by place.
    files = filesOf (*processor);
    ASSERT_EQ (files.size(), 2u);
    EXPECT_TRUE (files[0].name == "Back_tw.wav" || files[1].name == "Back_tw.wav");
}
} // namespace

// Files anyone may have put where takes are looked for. None may crash, block,
// loop or swell the index; one that carries the session's id is listed with no
// more audio than it holds, and its reader reads no more than that.
namespace
{
juce::File findingsFolder()
{
    return juce::File (TAPEWELL_FUZZ_CORPUS_DIR).getChildFile ("takes");
}

// Until a look that began after now is over; false if none ends within the bound,
// which guards against a hang only.
bool lookedAgain (tapewell::TakeIndex& index)
{
    const auto ticket = index.lookAgain();
    for (int i = 0; i < 2000 && ! index.hasLookedFor (ticket); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return index.hasLookedFor (ticket);
}

TEST (TakeIndexHostileFileTest, EachFindingIsReadSafelyAndOnlyWhatItHoldsIsListed)
{
    const TemporaryHome home;
    const auto findings = findingsFolder().findChildFiles (juce::File::findFiles, false, "*_tw.*");
    ASSERT_GE (findings.size(), 8);
    for (const auto& finding : findings)
    {
        const auto folder = home.home().getChildFile ("Session").getChildFile ("2027-01-02");
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto copy = folder.getChildFile (finding.getFileName());
        ASSERT_TRUE (finding.copyFileTo (copy));

        tapewell::TakeIndex index;
        index.setSession ("abc123", { home.desktop() }, { home.home().getChildFile ("Session") });
        ASSERT_TRUE (lookedAgain (index)) << finding.getFileName();
        for (const auto& take : index.getFiles())
        {
            const int bytesPerFrame = take.channels * 3; // the findings are 24-bit
            EXPECT_LE (take.lengthFrames * bytesPerFrame, copy.getSize()) << finding.getFileName();
            EXPECT_GE (take.channels, 1);
            const auto reader = tapewell::createCaptureFileReader (take.file);
            ASSERT_NE (reader, nullptr) << finding.getFileName();
            EXPECT_EQ (reader->lengthInSamples, take.lengthFrames);
            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
            EXPECT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        }
        // The forged RF64 file carries the session's id: listed, with what it holds.
        if (finding.getFileName().startsWith ("a4-"))
        {
            EXPECT_EQ (index.getFiles().size(), 1u);
        }
        EXPECT_TRUE (copy.hasIdenticalContentTo (finding));
    }
}

// A FIFO, a link to a device, a 64 GB sparse file and links that loop, each named
// like a take, beside a real take of the session: every look ends at once, the
// take is listed, and the index goes at once.
TEST (TakeIndexHostileFileTest, SpecialFilesSparseFilesAndLinkLoopsNeitherBlockNorLoop)
{
    const TemporaryHome home;
    const auto session = home.home().getChildFile ("Session"), dated = session.getChildFile ("2027-01-02");
    ASSERT_TRUE (dated.createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (dated.getChildFile ("Pipe_tw.wav").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::mkfifo (home.desktop().getChildFile ("Pipe_tw.flac").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (dated.getChildFile ("Zero_tw.wav"), true));
    ASSERT_TRUE (dated.getChildFile ("Sparse_tw.flac").replaceWithText ({}));
    ASSERT_EQ (::truncate (dated.getChildFile ("Sparse_tw.flac").getFullPathName().toRawUTF8(), (off_t) 64 << 30), 0);
    ASSERT_EQ (::symlink (".", dated.getChildFile ("a").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (session.createSymbolicLink (dated.getChildFile ("up"), true));

    // A real take of the session, in the dated folder.
    juce::File written;
    juce::String whyNot;
    const auto metadata =
        juce::WavAudioFormat::createBWAVMetadata ({}, "Tapewell", "abc123", juce::Time::getCurrentTime(), 0, {});
    const auto silence = [] (tapewell::SampleSink& sink)
    {
        std::vector<float> zeros (4800, 0.0f);
        const float* channels[] = { zeros.data(), zeros.data() };
        return sink.writeFloats (channels, 4800);
    };
    ASSERT_TRUE (tapewell::writeStreamToFile (tapewell::FileFormat::wav24, 2, 48000.0, 4800, silence,
                                              dated.getChildFile ("Take_tw.wav"), &written, &whyNot, metadata))
        << whyNot;

    auto index = std::make_unique<tapewell::TakeIndex>();
    index->setSession ("abc123", { home.desktop() }, { session });
    for (int look = 0; look < 3; ++look)
    {
        ASSERT_TRUE (lookedAgain (*index));
        const auto files = index->getFiles();
        ASSERT_EQ (files.size(), 1u);
        EXPECT_EQ (files[0].file, written);
        EXPECT_EQ (files[0].lengthFrames, 4800);
    }
    // The old index blocked here for good, waiting on the FIFO; the bound guards that hang only.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    index.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
}
} // namespace

// Audio kept for the session moves into the save folder with the session's next
// save. Across file systems it is copied under a hidden name first; a kill at any
// point leaves no part of a take under a take's name, and a take never comes back
// twice: a copy that landed before the kill took the kept file is found whole.
TEST_F (TakeIndexTest, KeptAudioMovesWholeAndAKilledMoveLeavesNoPartAndNoTwin)
{
    // Kept audio on a memory file system, the saves on the disk.
    const auto state = juce::File ("/dev/shm").getNonexistentChildFile ("tapewell-kept-test", {});
    ASSERT_TRUE (state.createDirectory().wasOk());
    ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
    const auto kept = tapewell::TakeIndex::keptFolder();
    ASSERT_TRUE (kept.createDirectory().wasOk());
    processor->applyBufferLength (0, true);
    saveInto (home->desktop(), {});

    juce::String session;
    {
        const juce::ScopedLock lock (processor->textMutex);
        session = processor->defaultSessionId;
    }
    const auto keep = [&] (const juce::String& name)
    {
        juce::File written;
        const auto metadata =
            juce::WavAudioFormat::createBWAVMetadata ({}, "Tapewell", session, juce::Time::getCurrentTime(), 0, {});
        EXPECT_TRUE (tapewell::writeAudioBufferToFile (makeRamp (2, 9600, -0.5f, 0.0001f), 48000.0, kept.getChildFile (name),
                                                       &written, nullptr, metadata));
        juce::MemoryBlock bytes;
        written.loadFileAsData (bytes);
        return bytes;
    };
    const auto takesNamed = [&] (const juce::String& stem)
    { return home->desktop().findChildFiles (juce::File::findFiles, false, stem + "*_tw.wav"); };

    // Killed after the copy landed, before the kept file went.
    const auto landed = keep ("Landed_tw.wav");
    ASSERT_TRUE (home->desktop().getChildFile ("Landed_tw.wav").replaceWithData (landed.getData(), landed.getSize()));
    // Killed during the copy: a part under the hidden name only.
    const auto copying = keep ("Copying_tw.wav");
    ASSERT_TRUE (
        home->desktop().getChildFile (".Copying_tw.writing.wav").replaceWithData (copying.getData(), copying.getSize() / 2));
    // Not moved yet, and a file of another take already under its name.
    const auto fresh = keep ("Fresh_tw.wav");
    ASSERT_TRUE (home->desktop().getChildFile ("Fresh_tw.wav").replaceWithText ("someone else's"));

    saveAutoTake (20); // the session's next save moves the kept audio

    EXPECT_TRUE (kept.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    ASSERT_EQ (takesNamed ("Landed").size(), 1);
    ASSERT_EQ (takesNamed ("Copying").size(), 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (takesNamed ("Copying")[0].loadFileAsData (bytes));
    EXPECT_EQ (bytes, copying);
    EXPECT_EQ (home->desktop().getChildFile ("Fresh_tw.wav").loadFileAsString(), "someone else's");
    juce::MemoryBlock moved;
    ASSERT_TRUE (home->desktop().getChildFile ("Fresh-2_tw.wav").loadFileAsData (moved));
    EXPECT_EQ (moved, fresh);

    state.deleteRecursively();
    ::unsetenv ("XDG_STATE_HOME");
}

// The list follows the session, not a folder's name: with folders per project,
// a take saved under one prefix stays listed after the prefix changes, and after
// the save folder does.
TEST_F (TakeIndexTest, EveryTakeOfTheSessionStaysListedWhateverThePrefixOrFolder)
{
    const auto first = home->home().getChildFile ("Sessions"), second = home->home().getChildFile ("Elsewhere");
    processor->applyBufferLength (0, true);
    processor->setSessionFolders (true);
    saveInto (first, "Song A");
    saveAutoTake (20);
    saveInto (first, "Song B");
    saveAutoTake (20);
    saveInto (second, "Song B");
    saveAutoTake (20);
    processor->syncTakeIndex();
    waitForLook (*processor);

    const auto files = filesOf (*processor);
    ASSERT_EQ (files.size(), 3u);
    juce::StringArray folders;
    for (const auto& take : files)
        folders.add (take.file.getParentDirectory().getParentDirectory().getRelativePathFrom (home->home()));
    folders.sort (false);
    EXPECT_EQ (folders.joinIntoString (","), "Elsewhere/Song_B,Sessions/Song_A,Sessions/Song_B");
}
