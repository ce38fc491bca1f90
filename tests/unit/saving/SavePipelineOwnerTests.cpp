// The save pipeline with an owner of the test's own: what it asks of an
// instance is only the narrow SaveOwner interface, so it saves, fails and
// catches up without any processor.
#include "capture/CaptureStore.h"
#include "saving/SavePipeline.h"
#include "status/StatusTexts.h"
#include "support/CoreTestSupport.h"

#include <mutex>

using namespace testing_support;
using namespace tapewell;

namespace
{
// Drives SavePipeline with a real CaptureStore and an owner that only records what it is told.
// appendRamp fills the store, saveAsync starts a save and waitForSave waits for it, after which
// the tests compare the files on disk with the owner's lists and the pipeline's standing error.
// The recording methods share one mutex because a save may report from another thread; the tests
// read those lists only after waitForSave.
class FakeOwner final : public SaveOwner
{
public:
    Naming naming;
    std::mutex mutex;
    juce::Array<juce::File> saved;
    juce::StringArray banners;
    int liveShown = 0;

    // Returns a copy without taking the mutex, so naming may be changed only while no save is
    // running. The tests set it before saveAsync.
    Naming getNaming() const override { return naming; }
    juce::StringPairArray metadataFor (const CapturedAudio&) const override { return {}; }
    CaptureJournal* getJournal() const override { return nullptr; }
    bool isAutoMode() const override { return false; }
    bool isRecording() const override { return false; }
    void showStatus (const juce::String& banner, const juce::String&) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        banners.add (banner);
    }
    void showLiveStatus() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++liveShown;
    }
    void savedFile (const juce::File& file) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        saved.add (file);
    }
};

class SavePipelineOwnerTest : public HomeTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the next line already needs home.
        HomeTest::SetUp();
        owner.naming.folder = home->home().getChildFile ("Takes");
        owner.naming.prefix = "Owner";
        owner.naming.sessionId = "0c9f3a";
        ASSERT_TRUE (owner.naming.folder.createDirectory());
        store.reset ({ 48000.0, 2, 10 });
        // The target comes before maintain(), which fills the pool by hand so that blocks are
        // ready before the first append.
        store.getPool().setReadyTarget (8);
        store.getPool().maintain();
    }

    void appendRamp (int numSamples)
    {
        std::vector<float> left ((size_t) numSamples), right ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            // The ramp continues across calls through written: after 4800 samples the next call
            // starts at 4800 / 65536, about 0.073. Steps of 1/65536 are exact in a float, and
            // values stay below 1 for the first 65536 samples. A lost, repeated or shifted sample
            // therefore shows in a comparison.
            left[(size_t) i] = (float) (written + i) / 65536.0f;
            // The right channel is the left one negated, so swapped or duplicated channels would
            // show too.
            right[(size_t) i] = -left[(size_t) i];
        }
        const float* channels[] = { left.data(), right.data() };
        store.beginBlock (false);
        store.append (channels, 2, numSamples, true);
        store.finishBlock();
        written += numSamples;
    }

    juce::Array<juce::File> filesInFolder() const
    {
        auto files = owner.naming.folder.findChildFiles (juce::File::findFiles, false, "*_tw.wav");
        // The order in which a folder is listed is not fixed, so the files are sorted before they
        // are compared by position.
        files.sort();
        return files;
    }

    std::atomic<float> progress{ 0.0f };
    std::atomic<int> progressSeconds{ 10 };
    CaptureStore store{ progress, progressSeconds };
    NoticeQueue notices;
    FakeOwner owner;
    // Members are built in the order declared and destroyed in reverse. The pipeline must stay
    // after owner, store and notices, so that they exist before it and are still there while it is
    // destroyed.
    SavePipeline saves{ owner, store, notices };
    int written = 0;
};

TEST_F (SavePipelineOwnerTest, AQuickSaveWritesWhatTheCaptureHoldsAndTellsTheOwner)
{
    appendRamp (4800);
    saves.saveAsync (false);
    saves.waitForSave();

    const auto files = filesInFolder();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().startsWith ("Owner")) << files[0].getFileName();
    EXPECT_EQ (owner.saved, files);
    const auto contents = readWav (files[0]);
    ASSERT_TRUE (contents.ok);
    EXPECT_EQ (contents.audio.getNumSamples(), 4800);
    // Saving does not empty the store, so its snapshot can still serve as the reference.
    expectSameAudio (contents.audio, store.snapshot().toAudioBuffer());
    EXPECT_EQ (saves.standingError.load(), SavePipeline::StandingError::none);
}

TEST_F (SavePipelineOwnerTest, AFailedSaveKeepsItsAudioAndTheNextSaveWritesItFirst)
{
    // Files stand where the session's subfolder must be made, in the chosen
    // folder and on the desktop it falls back to.
    owner.naming.subfolder = "Session";
    const auto blocked = owner.naming.folder.getChildFile ("Session"), blockedToo = home->desktop().getChildFile ("Session");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    ASSERT_TRUE (blockedToo.replaceWithText ("not a folder"));
    appendRamp (4800);
    saves.saveAsync (false);
    saves.waitForSave();

    EXPECT_EQ (saves.standingError.load(), SavePipeline::StandingError::save);
    // The audio of the failed save is held as one entry, apart from the store.
    ASSERT_EQ (saves.copyUnsavedAudio().size(), 1u);
    EXPECT_TRUE (owner.banners.contains (status::saveError)) << owner.banners.joinIntoString (", ");
    EXPECT_TRUE (owner.saved.isEmpty());

    // The cause is gone: what was kept goes out first, then what came since.
    ASSERT_TRUE (blocked.deleteFile() && blockedToo.deleteFile());
    appendRamp (2400);
    saves.saveAsync (false);
    saves.waitForSave();

    EXPECT_TRUE (saves.copyUnsavedAudio().empty());
    EXPECT_EQ (saves.standingError.load(), SavePipeline::StandingError::none);
    // blocked is only a path: the plain file of that name was deleted, and the retried save has
    // made a folder there.
    ASSERT_EQ (blocked.findChildFiles (juce::File::findFiles, false, "*_tw.wav").size(), 2);
    const auto first = blocked.getChildFile ("Owner_tw.wav"), second = blocked.getChildFile ("Owner-2_tw.wav");
    EXPECT_EQ (readWav (first).audio.getNumSamples(), 4800);         // the kept audio, first
    // The store still holds the first 4800 samples, so the second file has 7200 and repeats the
    // audio of the first. It gets the -2 because the plain name is taken by then.
    EXPECT_EQ (readWav (second).audio.getNumSamples(), 4800 + 2400); // the ring as it is now
    ASSERT_EQ (owner.saved.size(), 1);                               // the window names the last file
    EXPECT_EQ (owner.saved[0], second);
}
} // namespace
