// Recovery of abandoned journals: on a thread of its own that nothing waits for,
// each take exactly once however often it is stopped, safe on damaged and
// hostile files, and never silent about a journal it cannot recover.
#include "journal/RecoveredCaptureWriter.h"
#include "support/JournalFiles.h"
#include "support/TestSupport.h"

#include "files/AbandonedFile.h"
#include "journal/JournalRecovery.h"

#include <future>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;
namespace j = tapewell::journal;

namespace
{
class JournalRecoveryTest : public ProcessorTest
{
protected:
    static juce::File journalFolder() { return j::defaultFolder(); }

    j::Identity autoIdentity (const juce::String& prefix = {}) const
    {
        j::Identity identity;
        identity.prefix = prefix;
        identity.sessionId = "0c9f3a";
        identity.lengthSeconds = 0;
        return identity;
    }

    // Journals of one take each, told apart by their take ids.
    void writeJournals (int count, juce::int64 frames, std::uint64_t firstTakeId = 1)
    {
        journalFolder().createDirectory();
        for (int i = 0; i < count; ++i)
        {
            const auto takeId = firstTakeId + (std::uint64_t) i;
            ASSERT_TRUE (writeJournalFile (journalFolder().getChildFile ("crashed" + juce::String (takeId) + j::fileSuffix),
                                           autoIdentity ("Take" + juce::String (takeId)), { { takeId, frames } }));
        }
    }

    static tapewell::JournalRecovery::Outcome recover (const std::function<bool()>& shouldStop = [] { return false; })
    {
        return tapewell::JournalRecovery::recoverFolder (journalFolder(), tapewell::writeRecoveredCapture,
                                                         shouldStop);
    }

    // Each of the takes written by writeJournals is on the desktop once, whole.
    void expectEachTakeOnce (int count, juce::int64 frames, std::uint64_t firstTakeId = 1)
    {
        const auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_EQ (files.size(), count);
        for (int i = 0; i < count; ++i)
        {
            const auto takeId = firstTakeId + (std::uint64_t) i;
            const auto file = home->desktop().getChildFile ("Take" + juce::String (takeId) + "-recovered_tw.wav");
            const auto wav = readWav (file);
            ASSERT_TRUE (wav.ok) << file.getFileName();
            ASSERT_EQ (wav.audio.getNumSamples(), frames);
            for (int ch = 0; ch < 2; ++ch)
                for (int f = 0; f < wav.audio.getNumSamples(); f += 97)
                    ASSERT_NEAR (wav.audio.getSample (ch, f), journalSample (takeId, f, ch), 1.0e-6f) << takeId;
        }
        EXPECT_TRUE (journalFolder().findChildFiles (juce::File::findFiles, false, "crashed*").isEmpty());
    }
};

// Stopped at any point (the last instance closing), a pass leaves what it had not
// finished, and the next pass writes that and nothing twice.
TEST_F (JournalRecoveryTest, APassStoppedAnywhereLeavesTheRestForTheNextAndWritesNothingTwice)
{
    constexpr int journals = 4;
    constexpr juce::int64 frames = 3 * 8192 + 100; // four slots each
    for (const int stopAfter : { 1, 2, 3, 7, 12 })
    {
        home->desktop().deleteRecursively();
        home->desktop().createDirectory();
        writeJournals (journals, frames);

        int calls = 0;
        recover ([&] { return ++calls > stopAfter; });
        EXPECT_LT (home->desktop().findChildFiles (juce::File::findFiles, false, "*").size(), journals) << stopAfter;
        recover();
        expectEachTakeOnce (journals, frames);
    }
}

// Killed after a recovered file went into place and before the journal says so:
// the next pass finds the file and writes the take no second time.
TEST_F (JournalRecoveryTest, AKillRightAfterARecoveredFileIsInPlaceWritesItNoSecondTime)
{
    writeJournals (1, 20000);
    const auto journal = journalFolder().getChildFile ("crashed1" + juce::String (j::fileSuffix));
    const auto asKilled = home->home().getChildFile ("killed" + juce::String (j::fileSuffix));
    const auto writer = [&] (const j::RecoveredCapture& capture, const j::Identity& owner, juce::String& whyNot)
    {
        const auto written = tapewell::writeRecoveredCapture (capture, owner, whyNot);
        EXPECT_TRUE (journal.copyFileTo (asKilled));
        return written;
    };
    tapewell::JournalRecovery::recoverFolder (journalFolder(), writer);
    ASSERT_TRUE (asKilled.moveFileTo (journal));
    recover();
    expectEachTakeOnce (1, 20000);
}

// An instance destroyed before its recovery is done does not wait for it; the
// next instance finishes the work.
TEST_F (JournalRecoveryTest, AnInstanceDestroyedAtOnceLeavesTheRecoveryToTheNext)
{
    processor.reset();
    writeJournals (40, 20000);

    auto first = std::make_unique<TapewellAudioProcessor>();
    first.reset();

    processor = std::make_unique<TapewellAudioProcessor>();
    for (int i = 0; i < 2000 && ! processor->journal->hasRecovered(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (processor->journal->hasRecovered());
    expectEachTakeOnce (40, 20000);
}

// A journal claiming a terabyte, nearly all of it a hole: the two slots in it
// come back, and reading it takes no time worth the name.
TEST_F (JournalRecoveryTest, ASparseJournalOfATerabyteRecoversWhatItHolds)
{
    writeJournals (1, 5000);
    const auto file = journalFolder().getChildFile ("crashed1.twj");
    const juce::int64 terabyte = juce::int64 (1) << 40;
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (file.loadFileAsData (whole));
        const auto slot = (const char*) whole.getData() + j::slotsOffset;
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (fd, 0);
        // The same slot again near the end, as a take of its own.
        j::SlotHeader header;
        std::memcpy (&header, slot, sizeof (header));
        header.takeId = 7;
        std::vector<float> samples ((size_t) header.frames * 2);
        for (juce::int64 f = 0; f < header.frames; ++f)
            for (int ch = 0; ch < 2; ++ch)
                samples[(size_t) (f * 2 + ch)] = journalSample (7, f, ch);
        header.checksum = j::slotChecksum (header, samples.data());
        const auto at = j::slotsOffset + ((terabyte - j::slotsOffset) / j::slotBytes - 1) * j::slotBytes;
        const bool written = ::ftruncate (fd, (off_t) terabyte) == 0 &&
                             ::pwrite (fd, &header, sizeof (header), (off_t) at) == (ssize_t) sizeof (header) &&
                             ::pwrite (fd, samples.data(), samples.size() * sizeof (float), (off_t) (at + j::slotHeaderBytes)) ==
                                 (ssize_t) (samples.size() * sizeof (float));
        ::close (fd);
        if (! written)
            GTEST_SKIP() << "this file system holds no sparse file of a terabyte";
    }

    auto pass = std::async (std::launch::async, [] { return recover(); });
    ASSERT_EQ (pass.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "recovery reads the holes";
    EXPECT_EQ (pass.get().files, 2);
    EXPECT_EQ (readWav (home->desktop().getChildFile ("Take1-recovered_tw.wav")).audio.getNumSamples(), 5000);
    const auto seventh = home->desktop().getChildFile ("Take1-recovered-2_tw.wav");
    ASSERT_TRUE (seventh.existsAsFile());
    EXPECT_NEAR (readWav (seventh).audio.getSample (1, 4999), journalSample (7, 4999, 1), 1.0e-6f);
}

// Damaged and hostile journals from fuzzing: recovered without harm, never as
// audio that was not recorded, and never left to fail again at every start.
TEST_F (JournalRecoveryTest, FuzzFindingsRecoverSafelyAndOnce)
{
    const auto seeds = juce::File (TAPEWELL_FUZZ_CORPUS_DIR).getChildFile ("journal");
    const auto files = seeds.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& seed : files)
    {
        home->desktop().deleteRecursively();
        home->desktop().createDirectory();
        journalFolder().createDirectory();
        const auto copy = journalFolder().getChildFile ("seed" + juce::String (j::fileSuffix));
        ASSERT_TRUE (seed.copyFileTo (copy));

        const auto outcome = recover();
        EXPECT_TRUE (outcome.problems.isEmpty()) << seed.getFileName() << ": " << outcome.problems.joinIntoString ("; ");
        EXPECT_FALSE (copy.exists()) << seed.getFileName();
        const auto written = home->desktop().findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_EQ (written.size(), outcome.files);
        for (const auto& file : written)
        {
            const auto name = file.getFileName();
            EXPECT_TRUE (name.endsWith ("_tw.wav")) << name;
            EXPECT_EQ (name.indexOf ("-recovered"), name.lastIndexOf ("-recovered")) << name;
        }
        if (seed.getFileName().startsWith ("slot-start-overflow"))
        {
            EXPECT_EQ (outcome.files, 0) << "a slot at an impossible position is not audio";
        }
        if (seed.getFileName().startsWith ("prefix-many-tw-wav"))
        {
            EXPECT_EQ (outcome.files, 1);
        }
    }
}

// A recovered take is dated by when it was played, as its save would have been;
// a journal that does not tell (written before it could) is dated by the recovery.
TEST_F (JournalRecoveryTest, ARecoveredTakeKeepsTheTimeItWasPlayed)
{
    const auto played = juce::Time (2026, 10, 14, 21, 47, 12, 0, true);
    journalFolder().createDirectory();
    ASSERT_TRUE (writeJournalFile (journalFolder().getChildFile ("told" + juce::String (j::fileSuffix)), autoIdentity ("Told"),
                                   { { 1, 4800, 2, 48000.0, played.toMilliseconds() } }));
    ASSERT_TRUE (writeJournalFile (journalFolder().getChildFile ("untold" + juce::String (j::fileSuffix)),
                                   autoIdentity ("Untold"), { { 2, 4800 } }));
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (1.0);
    ASSERT_EQ (recover().files, 2);

    for (const auto& [name, expected] : { std::pair<const char*, juce::Time>{ "Told-recovered_tw.wav", played },
                                          std::pair<const char*, juce::Time>{ "Untold-recovered_tw.wav", juce::Time() } })
    {
        tapewell::TakeInfo info;
        juce::String session;
        ASSERT_TRUE (tapewell::TakeIndex::describeFile (home->desktop().getChildFile (name), info, session)) << name;
        if (expected != juce::Time())
            EXPECT_EQ (info.startTime, expected) << name;
        else
            EXPECT_GE (info.startTime, before - juce::RelativeTime::seconds (1.0)) << name; // whole seconds in the file
    }
}

// Journals that cannot be recovered are named with the reason: an immutable one,
// and a journal folder in which recovered journals cannot be removed, where the
// notice that crash protection is off stays beside the recovery's.
TEST_F (JournalRecoveryTest, AJournalThatCannotBeRecoveredOrRemovedIsNamedWithTheReason)
{
    processor.reset();
    writeJournals (1, 1000, 1);
    const auto locked = journalFolder().getChildFile ("crashed1.twj");
    Immutable lockedFile (locked);
    if (! lockedFile.isOn())
        GTEST_SKIP() << "chattr +i is not available here";

    auto outcome = recover();
    EXPECT_EQ (outcome.files, 0);
    ASSERT_EQ (outcome.problems.size(), 1);
    EXPECT_EQ (outcome.problems[0], "Could not recover " + locked.getFullPathName() + ": Operation not permitted");
    lockedFile.release();

    // The folder itself immutable: the journal is recovered once but stays, and a
    // new instance can keep no journal there.
    const Immutable lockedFolder (journalFolder());
    ASSERT_TRUE (lockedFolder.isOn());
    processor = std::make_unique<TapewellAudioProcessor>();
    for (int i = 0; i < 1000 && ! processor->journal->hasRecovered(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto notices = takeNotices (*processor);
    EXPECT_TRUE (notices.contains ("Crash protection off - could not write the journal in " + journalFolder().getFullPathName() +
                                   ": Operation not permitted"))
        << notices.joinIntoString ("\n");
    EXPECT_TRUE (notices.contains ("Recovered 1 capture to " + home->desktop().getFullPathName()))
        << notices.joinIntoString ("\n");
    EXPECT_TRUE (
        notices.contains ("Could not remove the recovered journal " + locked.getFullPathName() + ": Operation not permitted"))
        << notices.joinIntoString ("\n");

    // Marked as written: the next start writes it no second time.
    processor.reset();
    EXPECT_EQ (recover().files, 0);
    EXPECT_EQ (home->desktop().findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

// Recovery running while instances start never takes a live journal: each is
// locked before it has its name.
TEST_F (JournalRecoveryTest, ANewJournalIsNeverTakenForAnAbandonedOne)
{
    std::atomic<bool> done{ false };
    std::thread recovering (
        [&]
        {
            while (! done.load())
                recover();
        });

    std::vector<std::unique_ptr<TapewellAudioProcessor>> instances;
    for (int i = 0; i < 60; ++i)
        instances.push_back (std::make_unique<TapewellAudioProcessor>());
    done = true;
    recovering.join();

    for (const auto& instance : instances)
    {
        ASSERT_TRUE (instance->journal->isJournaling());
        const auto file = instance->journal->getFile();
        EXPECT_TRUE (file.existsAsFile()) << "a live journal was removed";
        int error = -1;
        EXPECT_LT (tapewell::openAbandonedFile (file, &error), 0);
        EXPECT_EQ (error, 0) << "its owner holds it";
    }
}

// With the journal and the saves on one small volume, the journal gives way
// before the saves do: it stops with its notice, its file goes at once, and the
// ring's save finds the room it needs.
TEST_F (JournalRecoveryTest, OnANearlyFullDiskTheJournalGivesWayToTheSaves)
{
    processor.reset();
    const auto volume = home->home().getChildFile ("small");
    volume.createDirectory();
    if (::geteuid() != 0 || ::mount ("tapewell-test", volume.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=5m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root here";
    struct Unmount
    {
        juce::String path;
        ~Unmount() { ::umount2 (path.toRawUTF8(), MNT_DETACH); }
    } unmount{ volume.getFullPathName() };

    ::setenv ("XDG_STATE_HOME", volume.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    saveInto (volume.getChildFile ("takes"), "Ring");
    ASSERT_TRUE (processor->journal->isJournaling());
    const auto journalFile = processor->journal->getFile();

    // A 10 s ring: 2.9 MB in the journal (24-bit, as the file), 2.9 MB as a file, on 5 MB.
    for (int second = 0; second < 9; ++second)
    {
        processTone (94);
        ASSERT_TRUE (processor->journal->waitForCycle (5000, true));
    }
    EXPECT_FALSE (processor->journal->isJournaling());
    EXPECT_FALSE (journalFile.exists()) << "a journal that stopped is removed at once";
    EXPECT_EQ (lastNotice (*processor), "Crash protection off - could not write the journal in " +
                                            journalFile.getParentDirectory().getFullPathName() +
                                            ": the disk is nearly full, and its space is kept for saves");

    processTone (937 - 9 * 94);
    processTone (1, 256); // to the sample where the save falls due
    processor->timerCallback();
    waitForSave();
    const auto saved = volume.getChildFile ("takes").getChildFile ("Ring_tw.wav");
    EXPECT_EQ (readWav (saved).audio.getNumSamples(), 480000) << lastNotice (*processor);
}
} // namespace
