// The capture journal: what the capture holds comes back after a crash, once,
// and nothing a save already wrote.
#include "journal/JournalFormat.h"
#include "state/SharedDefaults.h"
#include "support/TestSupport.h"

#include <cmath>
#include <thread>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;
using tapewell::journal::slotBytes;
using tapewell::journal::slotsOffset;

namespace
{
class CaptureJournalTest : public ProcessorTest
{
protected:
    static juce::File journalFolder() { return tapewell::journal::defaultFolder(); }

    // Lets the writer catch up with what was processed.
    void settle (TapewellAudioProcessor& p) { ASSERT_TRUE (p.journal->waitForCycle (5000, true)); }

    // A copy of the live journal, as a crash would leave it: no owner holds it.
    juce::File abandonCopy (const juce::String& name = "abandoned")
    {
        settle (*processor);
        const auto copy = journalFolder().getChildFile (name + tapewell::journal::fileSuffix);
        EXPECT_TRUE (processor->journal->getFile().copyFileTo (copy));
        return copy;
    }

    // A new instance recovers what it finds when it starts.
    std::unique_ptr<TapewellAudioProcessor> startInstance()
    {
        auto instance = std::make_unique<TapewellAudioProcessor>();
        for (int i = 0; i < 1000 && ! instance->journal->hasRecovered(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_TRUE (instance->journal->hasRecovered());
        return instance;
    }

    juce::Array<juce::File> recoveredIn (const juce::File& folder) const
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*-recovered*_tw.wav");
        files.sort();
        return files;
    }

    // written holds the first samples of expected, exactly.
    static void expectPrefixOf (const juce::AudioBuffer<float>& written, const juce::AudioBuffer<float>& expected,
                                int expectedOffset = 0)
    {
        ASSERT_EQ (written.getNumChannels(), expected.getNumChannels());
        ASSERT_LE (written.getNumSamples() + expectedOffset, expected.getNumSamples());
        for (int ch = 0; ch < expected.getNumChannels(); ++ch)
            for (int i = 0; i < written.getNumSamples(); ++i)
                ASSERT_NEAR (written.getSample (ch, i), expected.getSample (ch, expectedOffset + i), 1.0f / 8388607.0f)
                    << ch << " " << i;
    }

    static juce::String takeNotice (TapewellAudioProcessor& p) { return lastNotice (p); }
};

// Auto mode: the take saved before the crash stays saved; the running one comes
// back, up to the last few milliseconds a fade could still have changed.
TEST_F (CaptureJournalTest, AnAbandonedJournalComesBackAsTheRunningTakeOnly)
{
    processor->applyBufferLength (0, true);
    processTone (20);
    endTake();
    processor->timerCallback();
    waitForSave();
    ASSERT_EQ (home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav").size(), 1);

    processTone (200); // 2 s, still running
    const auto running = captured();
    const auto copy = abandonCopy();

    const auto other = startInstance();
    const auto files = recoveredIn (home->desktop());
    ASSERT_EQ (files.size(), 1);
    const auto wav = readWav (files[0]);
    EXPECT_GE (wav.audio.getNumSamples(), running.getNumSamples() - 384); // all but the last 8 ms
    expectPrefixOf (wav.audio, running);
    EXPECT_FALSE (copy.exists());
    EXPECT_EQ (takeNotice (*other), "Recovered 1 capture to " + home->desktop().getFullPathName());
}

// A ring: what its automatic save wrote does not come back, what came after does.
TEST_F (CaptureJournalTest, ARingComesBackWithoutWhatASaveWrote)
{
    processTone (937);
    processTone (1, 256); // to the sample where the save falls due
    processor->timerCallback();
    waitForSave();
    ASSERT_EQ (home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav").size(), 1);

    processTone (150);
    const auto ring = captured();
    abandonCopy();
    const auto other = startInstance();

    const auto files = recoveredIn (home->desktop());
    ASSERT_EQ (files.size(), 1);
    const auto wav = readWav (files[0]);
    // The ring was saved through 480000; 150 blocks came after.
    EXPECT_GE (wav.audio.getNumSamples(), 150 * 512 - 384);
    expectPrefixOf (wav.audio, ring, ring.getNumSamples() - 150 * 512);
}

// A recovered ring is named and dated by when its first kept sample was played,
// told by the sample clock: the minute of silence the ring left out counts.
TEST_F (CaptureJournalTest, ARecoveredRingIsDatedWhenItsFirstSampleWasPlayed)
{
    processTone (188);                      // 2 s
    processBlocks (0.0f, 60 * 48000 / 512); // a minute of silence, left out
    processTone (282);                      // 3 s
    const auto abandoned = juce::Time::getCurrentTime();
    abandonCopy();
    const auto other = startInstance();

    const auto files = recoveredIn (home->desktop());
    ASSERT_EQ (files.size(), 1);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    const auto date = juce::StringArray::fromTokens (reader->metadataValues["bwav origination date"], "-", {});
    const auto time = juce::StringArray::fromTokens (reader->metadataValues["bwav origination time"], ":", {});
    ASSERT_EQ (date.size(), 3);
    ASSERT_EQ (time.size(), 3);
    const juce::Time played (date[0].getIntValue(), date[1].getIntValue() - 1, date[2].getIntValue(), time[0].getIntValue(),
                             time[1].getIntValue(), time[2].getIntValue());
    EXPECT_NEAR ((abandoned - played).inSeconds(), 2.0 + 60.0 + 3.0, 3.0);
}

// What tells a file moved into place from one that never was: the same file under
// another name in its folder, not its hidden name, nor a copy elsewhere.
TEST (JournalLandingTest, AFileCountsAsLandedOnlyUnderItsOwnName)
{
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto hidden = folder.getChildFile (".take.wav.tmp"), named = folder.getChildFile ("take_tw.wav");
    ASSERT_TRUE (hidden.replaceWithText ("RIFF and some audio"));

    tapewell::journal::Landing landing;
    ASSERT_TRUE (tapewell::journal::landingOf (hidden, 7, 480000, landing));
    tapewell::journal::State state;
    state.landings.push_back (landing);
    tapewell::journal::State decoded;
    const auto bytes = tapewell::journal::encodeState (state);
    ASSERT_TRUE (tapewell::journal::decodeState (bytes.getData(), bytes.getSize(), decoded));
    ASSERT_EQ (decoded.landings.size(), 1u);
    const auto& read = decoded.landings[0];
    EXPECT_EQ (read.takeId, 7u);
    EXPECT_EQ (read.throughFrame, 480000);
    EXPECT_EQ (read.modifiedNs, landing.modifiedNs);

    EXPECT_FALSE (tapewell::journal::hasLanded (read)); // still under its hidden name
    ASSERT_TRUE (hidden.moveFileTo (named));
    EXPECT_TRUE (tapewell::journal::hasLanded (read));
    ASSERT_TRUE (named.setLastModificationTime (juce::Time (1765700000000)));
    EXPECT_FALSE (tapewell::journal::hasLanded (read)); // its inode and size, another file's time
    ASSERT_TRUE (named.deleteFile());

    ASSERT_TRUE (hidden.replaceWithText ("RIFF and some audio"));
    ASSERT_TRUE (tapewell::journal::landingOf (hidden, 7, 480000, landing));
    ASSERT_TRUE (hidden.moveFileTo (named));
    EXPECT_TRUE (tapewell::journal::hasLanded (landing));
    ASSERT_TRUE (named.appendText ("!"));
    EXPECT_FALSE (tapewell::journal::hasLanded (landing)); // not the file that was synced
    ASSERT_TRUE (named.replaceWithText ("RIFF and some audio"));
    EXPECT_FALSE (tapewell::journal::hasLanded (landing)); // another file of the same size
    ASSERT_TRUE (folder.deleteRecursively());
}

// A journal cut at any byte (a torn last write): what reads whole comes back,
// and only that.
TEST_F (CaptureJournalTest, ATornJournalRecoversWhatReadsWhole)
{
    processor->applyBufferLength (0, true);
    processTone (150);
    const auto running = captured();
    const auto full = abandonCopy ("whole");
    const auto size = full.getSize();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (full.loadFileAsData (bytes));
    ASSERT_TRUE (full.deleteFile());

    juce::Random random (20261213);
    for (int cut = 0; cut < 6; ++cut)
    {
        const auto at = cut == 0 ? size - 1 : (juce::int64) (random.nextDouble() * (double) size);
        const auto torn = journalFolder().getChildFile ("torn" + juce::String (cut) + tapewell::journal::fileSuffix);
        ASSERT_TRUE (torn.replaceWithData (bytes.getData(), (size_t) juce::jlimit ((juce::int64) 0, size, at)));
    }

    const auto other = startInstance();
    for (const auto& file : recoveredIn (home->desktop()))
        expectPrefixOf (readWav (file).audio, running);
    EXPECT_TRUE (journalFolder().findChildFiles (juce::File::findFiles, false, "torn*").isEmpty());
}

// Recovered as recorded, whatever the recovering instance runs at.
TEST_F (CaptureJournalTest, AJournalOfAnotherRateAndChannelCountRecoversAsRecorded)
{
    prepare (96000.0, 1);
    processor->applyBufferLength (0, true);
    processTone (100, 512, 1);
    const auto running = captured();
    abandonCopy();

    auto other = std::make_unique<TapewellAudioProcessor>();
    other->prepareToPlay (48000.0, 512);
    for (int i = 0; i < 1000 && ! other->journal->hasRecovered(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const auto files = recoveredIn (home->desktop());
    ASSERT_EQ (files.size(), 1);
    const auto wav = readWav (files[0]);
    EXPECT_EQ (wav.sampleRate, 96000.0);
    EXPECT_EQ (wav.audio.getNumChannels(), 1);
    expectPrefixOf (wav.audio, running);
}

TEST_F (CaptureJournalTest, AJournalWhoseSaveFolderIsGoneRecoversToTheDesktop)
{
    const auto chosen = home->home().getChildFile ("Sessions");
    saveInto (chosen, "Vocal");
    processor->applyBufferLength (0, true);
    processTone (50);
    abandonCopy();
    ASSERT_TRUE (chosen.deleteRecursively());

    const auto other = startInstance();
    const auto files = recoveredIn (home->desktop());
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "Vocal-recovered_tw.wav");
}

// A prefix of 20 KB (with the track's name as long): the journal's record is
// kept cleaned and cut, so it is rewritten all along, and the take comes back in
// the chosen folder under the name a save would give it.
TEST_F (CaptureJournalTest, ALongPrefixIsJournaledAsTheSavesWouldNameTheFiles)
{
    const auto chosen = home->home().getChildFile ("Sessions");
    const auto prefix = juce::String::repeatedString ("Take ", 4000);
    saveInto (chosen, prefix);
    processor->updateTrackProperties ({ juce::String::repeatedString ("Track ", 4000), {} });
    processor->applyBufferLength (0, true);
    processTone (50);
    abandonCopy();

    const auto other = startInstance();
    const auto files = recoveredIn (chosen);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), tapewell::sanitiseFilenamePart (prefix) + "-recovered_tw.wav");
}

// Each journal is recovered by one instance only, however many start at once.
TEST_F (CaptureJournalTest, InstancesStartingAtOnceRecoverEachJournalOnce)
{
    processor->applyBufferLength (0, true);
    processTone (40);
    for (int i = 0; i < 6; ++i)
        abandonCopy ("copy" + juce::String (i));

    std::vector<std::unique_ptr<TapewellAudioProcessor>> instances (3);
    std::vector<std::thread> starters;
    for (auto& instance : instances)
        starters.emplace_back ([&] { instance = startInstance(); });
    for (auto& starter : starters)
        starter.join();

    EXPECT_EQ (recoveredIn (home->desktop()).size(), 6);
    EXPECT_TRUE (journalFolder().findChildFiles (juce::File::findFiles, false, "copy*").isEmpty());
}

// The journal cannot be written: recording goes on, the user hears it once, and a
// later failed save still shows.
TEST_F (CaptureJournalTest, AnUnwritableJournalFolderTurnsCrashProtectionOffOnce)
{
    processor.reset();
    journalFolder().getParentDirectory().deleteRecursively();
    journalFolder().getParentDirectory().getParentDirectory().createDirectory();
    ASSERT_TRUE (journalFolder().getParentDirectory().replaceWithText ("not a folder"));

    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    EXPECT_FALSE (processor->journal->isJournaling());
    EXPECT_EQ (takeNotice (*processor), "Crash protection off - could not write the journal in " +
                                            journalFolder().getFullPathName() + ": Not a directory");

    processTone (20);
    EXPECT_EQ (samplesCaptured(), 20 * 512);
    settle (*processor);
    EXPECT_TRUE (takeNotice (*processor).isEmpty());

    home->desktop().deleteRecursively();
    home->desktop().replaceWithText ("x");
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (processor->statusBoard.getBanner(), "SAVE ERROR");
}

TEST_F (CaptureJournalTest, ANormalCloseRemovesTheJournalAndTheSwitchTurnsItOff)
{
    const auto file = processor->journal->getFile();
    processTone (20);
    settle (*processor);
    EXPECT_TRUE (file.existsAsFile());
    processor.reset();
    EXPECT_FALSE (file.exists());

    const auto settings = tapewell::sharedSettingsFile();
    settings.getParentDirectory().createDirectory();
    ASSERT_TRUE (settings.replaceWithText ("{\"crashRecovery\": false}"));
    processor = std::make_unique<TapewellAudioProcessor>();
    prepare();
    processTone (20);
    EXPECT_FALSE (processor->journal->isJournaling());
    EXPECT_TRUE (journalFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());

    // Saving the defaults keeps the switch.
    processor->setDefaultBufferLengthSeconds (20);
    EXPECT_FALSE (tapewell::readSharedDefaultsFile (settings).crashRecovery);
}

// Ten minutes of a 10 s ring: the journal never holds more than the ring and a second.
TEST_F (CaptureJournalTest, ARingJournalStaysWithinTheRingAndASecond)
{
    const auto framesPerSlot = tapewell::journal::framesPerSlot (2);
    const auto bound = slotsOffset + slotBytes * (juce::int64) std::ceil (11.0 * 48000.0 / framesPerSlot);
    juce::int64 largest = 0;
    for (int second = 0; second < 600; ++second)
    {
        processTone (94);
        settle (*processor);
        largest = juce::jmax (largest, processor->journal->getFile().getSize());
    }
    EXPECT_LE (largest, bound);
    EXPECT_GE (largest, slotsOffset + slotBytes * (10 * 48000 / framesPerSlot)); // it did hold the ring
}
} // namespace

namespace
{
// One thread writes the journals of every instance in the process, and the
// journals that wrote are synced together: eight recording instances make one
// sync, not eight, and add no thread of their own.
TEST_F (CaptureJournalTest, OneThreadWritesEveryInstancesJournalAndSyncsThemTogether)
{
    const auto journalThreads = []
    {
        int count = 0;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            count += task.getChildFile ("comm").loadFileAsString().trim() == "Tapewell jrnl" ? 1 : 0;
        return count;
    };

    std::vector<std::unique_ptr<TapewellAudioProcessor>> instances;
    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (std::make_unique<TapewellAudioProcessor>());
        instances.back()->prepareToPlay (48000.0, 512);
    }
    juce::AudioBuffer<float> tone (2, 512);
    juce::MidiBuffer midi;
    int block = 0;
    const auto record = [&] (int blocks)
    {
        for (const auto last = block + blocks; block < last; ++block)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    tone.setSample (ch, i, 0.5f * (float) std::sin (0.03 * (block * 512 + i)));
            for (auto& instance : instances)
            {
                auto copy = tone;
                instance->processBlock (copy, midi);
            }
        }
    };
    record (40);
    for (auto& instance : instances)
        ASSERT_TRUE (instance->journal->waitForCycle (5000, true));
    EXPECT_EQ (journalThreads(), 1);

    // While all of them keep writing, each sync is one call: a sync of each
    // journal would show as eight at once.
    const auto before = tapewell::CaptureJournal::getSyncCount();
    auto after = before;
    for (int i = 0; i < 300 && after == before; ++i)
    {
        record (2);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        after = tapewell::CaptureJournal::getSyncCount();
    }
    EXPECT_EQ (after - before, 1u);
}
} // namespace

namespace
{
class JournalFormTest : public CaptureJournalTest, public ::testing::WithParamInterface<tapewell::FileFormat>
{
};

// The journal holds samples as the file will: a recorded second costs the disk
// what the saved second does, and a recovery writes the very samples a save of
// the same audio would have, above full scale and all.
TEST_P (JournalFormTest, TheJournalHoldsWhatTheFileWillAndRecoveryIsSampleExact)
{
    const auto format = GetParam();
    processor->applyFileFormat (format, true);
    processor->applyBufferLength (0, true);
    prepare();

    juce::Random random (77);
    juce::AudioBuffer<float> block (2, 512);
    const auto journalBefore = tapewell::CaptureJournal::getBytesWritten();
    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (b % 7 == 3 ? 1.6f : 0.7f));
        processBuffer (block);
    }
    const auto running = processor->copyCapturedAudio();
    const auto copy = abandonCopy();
    const auto journalBytes = (double) (tapewell::CaptureJournal::getBytesWritten() - journalBefore);
    const auto fileBytes = (double) running.getNumSamples() * 2 * tapewell::bitsPerSample (format) / 8;
    EXPECT_LT (journalBytes, fileBytes * 1.02) << journalBytes << " journal bytes for " << fileBytes << " in the file";

    // What a save writes of the same audio, then what the recovery wrote.
    juce::File reference;
    ASSERT_TRUE (tapewell::writeCapturedAudioToFile (format, running, home->home().getChildFile ("ref_tw.wav"), &reference));
    const auto other = startInstance();
    const auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*-recovered*_tw.*");
    ASSERT_EQ (files.size(), 1);
    const auto recovered = tapewell::createCaptureFileReader (files[0]);
    const auto saved = tapewell::createCaptureFileReader (reference);
    ASSERT_NE (recovered, nullptr);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (recovered->bitsPerSample, saved->bitsPerSample);
    const int frames = (int) recovered->lengthInSamples;
    EXPECT_GE (frames, running.getNumSamples() - 384); // all but what a fade could still change
    juce::HeapBlock<int> a ((size_t) frames * 2), b ((size_t) frames * 2);
    int* fromRecovery[] = { a.get(), a.get() + frames, nullptr };
    int* fromSave[] = { b.get(), b.get() + frames, nullptr };
    ASSERT_TRUE (recovered->read (fromRecovery, 2, 0, frames, false));
    ASSERT_TRUE (saved->read (fromSave, 2, 0, frames, false));
    EXPECT_EQ (std::memcmp (a.get(), b.get(), (size_t) frames * 2 * sizeof (int)), 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, JournalFormTest,
                          ::testing::Values (tapewell::FileFormat::wav16, tapewell::FileFormat::wav24,
                                             tapewell::FileFormat::wav32f, tapewell::FileFormat::flac24),
                          [] (const auto& param) { return tapewell::fileFormatKey (param.param).toStdString(); });
} // namespace

namespace
{
// Journals written by earlier builds must still check out: the checksum is the
// standard CRC-32 at every length and alignment.
TEST (JournalChecksumTest, IsTheStandardCrc32)
{
    const auto bitwise = [] (const unsigned char* data, size_t size, std::uint32_t crc)
    {
        crc = ~crc;
        while (size-- > 0)
        {
            crc ^= *data++;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };

    EXPECT_EQ (tapewell::journal::crc32 ("123456789", 9), 0xcbf43926u);
    std::vector<unsigned char> bytes (300);
    juce::Random random (3);
    for (auto& b : bytes)
        b = (unsigned char) random.nextInt (256);
    for (size_t start = 0; start < 9; ++start)
        for (size_t size = 0; size + start <= bytes.size(); size += 1 + size / 3)
            ASSERT_EQ (tapewell::journal::crc32 (bytes.data() + start, size, 0x1234u),
                       bitwise (bytes.data() + start, size, 0x1234u))
                << start << ", " << size;
}
} // namespace

namespace
{
class CrashBeforeTheSavedMarkTest : public CaptureJournalTest, public ::testing::WithParamInterface<bool>
{
};

// A crash between a save's file going into place and the journal's saved mark:
// the file in place stands for the mark, and the ring does not come back twice.
// Had the file never gone into place, the ring comes back whole.
TEST_P (CrashBeforeTheSavedMarkTest, BringsBackOnlyWhatNoFileHolds)
{
    const bool fileStays = GetParam();
    const auto elsewhere = home->home().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    processor->saves.onFileInPlace = [&] (const juce::File& written)
    {
        abandonCopy();
        if (! fileStays)
        {
            EXPECT_TRUE (written.moveFileTo (elsewhere.getChildFile (written.getFileName())));
        }
    };
    processTone (937);
    processTone (1, 256); // to the sample where the save falls due
    const auto ring = captured();
    processor->timerCallback();
    waitForSave();
    processor->saves.onFileInPlace = nullptr;

    const auto other = startInstance();
    const auto files = recoveredIn (home->desktop());
    if (fileStays)
    {
        EXPECT_EQ (files.size(), 0);
        EXPECT_EQ (home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav").size(), 1);
    }
    else
    {
        ASSERT_EQ (files.size(), 1);
        const auto wav = readWav (files[0]);
        EXPECT_GE (wav.audio.getNumSamples(), ring.getNumSamples() - 384); // all but what a fade could still change
        expectPrefixOf (wav.audio, ring);
    }
}

INSTANTIATE_TEST_SUITE_P (FileInPlaceOrNot, CrashBeforeTheSavedMarkTest, ::testing::Bool());
} // namespace
