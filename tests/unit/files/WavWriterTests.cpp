// The WAV writer: complete files that appear only when whole, never replacing
// an earlier file, byte for byte what JUCE's writer writes.
#include "files/CaptureFileWriter.h"
#include "files/SampleConversion.h"
#include "support/CoreTestSupport.h"
#include "support/ExfatImage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
// Saves audio buffers through writeAudioBufferToFile into a folder under the test's home, then
// checks what landed there by name, size, samples or raw bytes. Several tests first plant files,
// folders or locks in that folder, to show which names the writer takes, skips, clears or leaves
// alone. The later tests compare the sample conversion with its one-value form, and whole files
// with the output of JUCE's writer.
class WavWriterTest : public HomeTest
{
protected:
    // Only names the folder. A test that plants files there creates it first; the others leave
    // that to the writer.
    juce::File folder() const { return home->home().getChildFile ("out"); }

    // The file that was made can differ from the target, since a taken name gets a number; pass
    // `written` to learn which one it was.
    bool write (const juce::AudioBuffer<float>& audio, const juce::File& target, juce::File* written = nullptr,
                double rate = 48000.0)
    {
        return tapewell::writeAudioBufferToFile (audio, rate, target, written);
    }

    // Hidden entries are listed too, as no flag excludes them, so a count of this list also
    // catches temporary files left behind.
    juce::Array<juce::File> everythingIn (const juce::File& dir) const
    {
        return dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    }
};

TEST_F (WavWriterTest, EmptyBufferOrEmptyPathWritesNothing)
{
    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_FALSE (write (empty, folder().getChildFile ("a_tw.wav")));
    // The buffer is refused before the folder is made, so a rejected save leaves no trace on disk.
    EXPECT_FALSE (folder().exists());

    // The audio is usable here, which leaves the empty path as the only ground for refusal.
    auto audio = makeRamp (2, 100, 0.0f, 0.001f);
    EXPECT_FALSE (write (audio, juce::File()));
}

TEST_F (WavWriterTest, MonoAndStereoReadBackWithRateBitsAndSamples)
{
    for (int channels : { 1, 2 })
    {
        const auto audio = makeRamp (channels, 10000, -0.5f, 0.0001f);
        const auto target = folder().getChildFile ("deeper").getChildFile (juce::String (channels) + "_tw.wav");
        ASSERT_TRUE (write (audio, target, nullptr, 96000.0)); // the missing folders are made

        const auto wav = readWav (target);
        ASSERT_TRUE (wav.ok);
        EXPECT_EQ (wav.audio.getNumChannels(), channels);
        EXPECT_EQ (wav.audio.getNumSamples(), 10000);
        EXPECT_EQ (wav.sampleRate, 96000.0);
        EXPECT_EQ (wav.bitsPerSample, 24);
        // Every seventh sample is enough here. The tolerance is one 24-bit step, 1/8388607, which
        // leaves room for rounding.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 10000; i += 7)
                ASSERT_NEAR (wav.audio.getSample (ch, i), audio.getSample (ch, i), 1.0f / 8388607.0f);
    }
}

TEST_F (WavWriterTest, SamplesBeyondFullScaleAreClipped)
{
    juce::AudioBuffer<float> audio (1, 4);
    audio.setSample (0, 0, 1.5f);
    audio.setSample (0, 1, -1.5f);
    audio.setSample (0, 2, 1.0f);
    audio.setSample (0, 3, -1.0f);
    const auto target = folder().getChildFile ("clip_tw.wav");
    ASSERT_TRUE (write (audio, target));

    // The raw 24-bit words after the 104-byte header.
    juce::MemoryBlock data;
    ASSERT_TRUE (target.loadFileAsData (data));
    // Four mono samples of three bytes each follow the header, 116 bytes in all.
    ASSERT_EQ (data.getSize(), 104u + 12u);
    auto word = [&] (int index)
    {
        const auto* p = static_cast<const juce::uint8*> (data.getData()) + 104 + 3 * index;
        // WAV samples are little-endian, lowest byte first.
        const int value = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign from bit 23: the bytes 00 00 80 read as 8388608, and taking off
        // 16777216 gives -8388608.
        return (value & 0x800000) != 0 ? value - 0x1000000 : value;
    };
    EXPECT_EQ (word (0), 8388607);
    EXPECT_EQ (word (1), -8388608);
    // Exactly 1.0 would scale to 8388608, one more than 24 bits can hold, so it ends on the same
    // word as 1.5.
    EXPECT_EQ (word (2), 8388607);
}

TEST_F (WavWriterTest, StaleTemporaryFileIsNotAppendedToAndIsGone)
{
    const auto target = folder().getChildFile ("Take_tw.wav");
    folder().createDirectory();
    // The temporary name is the target's with a dot in front and ".writing" before the extension.
    const auto stale = folder().getChildFile (".Take_tw.writing.wav");
    // 7000 bytes, longer than the 3104 the save produces, so leftover garbage would show in the
    // size whether the writer appended to it or only wrote over its start.
    ASSERT_TRUE (stale.replaceWithText (juce::String::repeatedString ("garbage", 1000)));

    const auto audio = makeRamp (2, 500, 0.1f, 0.0001f);
    ASSERT_TRUE (write (audio, target));
    EXPECT_FALSE (stale.exists());
    EXPECT_EQ (target.getSize(), 104 + 500 * 2 * 3);
    EXPECT_EQ (readWav (target).audio.getNumSamples(), 500);
}

// Killed saves of other names (another day, another instance) leave hidden
// temporary files nothing would reuse; a save to the folder clears those no live
// writer holds, and nothing else.
TEST_F (WavWriterTest, AbandonedTemporaryFilesOfOtherNamesAreRemovedWhenASaveComes)
{
    folder().createDirectory();
    const auto abandoned = folder().getChildFile (".Tapewell_2024-01-02_0c9f3a_tw.writing.wav");
    const auto abandonedLater = folder().getChildFile (".Bass_tw.writing-3.wav");
    const auto held = folder().getChildFile (".Vox_tw.writing.wav");
    // Has the dot and ".writing" but no "_tw" before it, and that is what keeps it from being
    // cleared.
    const auto notOurs = folder().getChildFile (".notes.writing.wav");
    for (const auto& f : { abandoned, abandonedLater, held, notOurs })
        ASSERT_TRUE (f.replaceWithText ("partial"));

    // A flock belongs to the open file, not to the process, so a lock taken through this
    // descriptor also blocks the writer's own attempt in the same process. Closing the descriptor
    // releases it, so it stays open until the checks are done.
    const int fd = ::open (held.getFullPathName().toRawUTF8(), O_RDWR);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);

    // The saved name matches none of the planted ones, so whatever disappears was removed by the
    // clean-up and not by reuse of its name.
    ASSERT_TRUE (write (makeRamp (2, 300, 0.0f, 0.001f), folder().getChildFile ("Take_tw.wav")));
    EXPECT_FALSE (abandoned.exists());
    EXPECT_FALSE (abandonedLater.exists());
    EXPECT_TRUE (held.exists());
    EXPECT_TRUE (notOurs.exists());
    ::close (fd);
}

TEST_F (WavWriterTest, ExistingFilesAreNeverReplacedButNumbered)
{
    const auto target = folder().getChildFile ("Kick_take_1_tw.wav");
    juce::StringArray names;
    // Each save is one sample longer than the last, so the lengths 100, 101 and 102 tell which
    // save ended up in which file.
    for (int i = 0; i < 3; ++i)
    {
        juce::File written;
        ASSERT_TRUE (write (makeRamp (1, 100 + i, 0.0f, 0.001f), target, &written));
        names.add (written.getFileName());
    }

    // Numbering starts at 2 and goes before "_tw", which keeps the ending intact.
    EXPECT_EQ (names, (juce::StringArray{ "Kick_take_1_tw.wav", "Kick_take_1-2_tw.wav", "Kick_take_1-3_tw.wav" }));
    EXPECT_EQ (readWav (folder().getChildFile ("Kick_take_1_tw.wav")).audio.getNumSamples(), 100);
    EXPECT_EQ (readWav (folder().getChildFile ("Kick_take_1-3_tw.wav")).audio.getNumSamples(), 102);
    EXPECT_EQ (everythingIn (folder()).size(), 3); // no temporary file left
}

TEST_F (WavWriterTest, ANameTakenByAFolderIsSkippedToo)
{
    // Creates the parent folder as well, so the writer finds the name taken on its first save.
    folder().getChildFile ("Pad_tw.wav").createDirectory();
    juce::File written;
    ASSERT_TRUE (write (makeRamp (1, 10, 0.0f, 0.01f), folder().getChildFile ("Pad_tw.wav"), &written));
    EXPECT_EQ (written.getFileName(), "Pad-2_tw.wav");
}

TEST_F (WavWriterTest, TemporaryFileInUseByAnotherWriterIsLeftAlone)
{
    // Another instance is writing the same name right now: it holds the lock.
    folder().createDirectory();
    // This is the temporary name the writer would pick first for Take_tw.wav, so the save has to
    // go through another one.
    const auto busy = folder().getChildFile (".Take_tw.writing.wav");
    ASSERT_TRUE (busy.replaceWithText ("partial data of another writer"));
    const int fd = ::open (busy.getFullPathName().toRawUTF8(), O_RDWR);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);

    juce::File written;
    ASSERT_TRUE (write (makeRamp (2, 300, 0.0f, 0.001f), folder().getChildFile ("Take_tw.wav"), &written));
    // Only the temporary name was busy. The final name was free, so it gets no number.
    EXPECT_EQ (written.getFileName(), "Take_tw.wav");
    // Unchanged text shows that the writer did not truncate the file before finding it locked.
    EXPECT_EQ (busy.loadFileAsString(), "partial data of another writer");
    ::close (fd);
}

TEST_F (WavWriterTest, FailureLeavesEarlierFilesAndNoTemporaryFile)
{
    const auto earlier = folder().getChildFile ("Take_tw.wav");
    ASSERT_TRUE (write (makeRamp (1, 50, 0.0f, 0.01f), earlier));
    // Taken before the failing save, to show afterwards that the earlier file was not touched.
    const auto before = earlier.getLastModificationTime();

    // A folder that cannot be made: its parent is a regular file.
    const auto blocker = folder().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (write (makeRamp (1, 50, 0.0f, 0.01f), blocker.getChildFile ("Take_tw.wav")));

    EXPECT_EQ (earlier.getLastModificationTime(), before);
    // The earlier take and the blocker; a leftover temporary file would make it three.
    EXPECT_EQ (everythingIn (folder()).size(), 2);
}
// exFAT has neither a no-replace rename nor hard links: the writer claims the name
// with an exclusive create and moves the finished file onto its claim.
TEST_F (WavWriterTest, OnExfatFilesLandWholeAndNeverReplaceAnother)
{
    ExfatImage exfat (home->home());
    // Where the image cannot be mounted the test is skipped with the reason, since that says
    // nothing about the writer.
    if (! exfat.isMounted())
        GTEST_SKIP() << exfat.whyNot();

    const auto target = exfat.folder().getChildFile ("Take_tw.wav");
    // Takes the second name in advance, so the numbering has to step over it: the three saves
    // become Take, Take-3 and Take-4.
    ASSERT_TRUE (exfat.folder().getChildFile ("Take-2_tw.wav").replaceWithText ("another writer's file"));

    juce::StringArray names;
    for (int i = 0; i < 3; ++i)
    {
        juce::File written;
        juce::String whyNot;
        ASSERT_TRUE (
            tapewell::writeAudioBufferToFile (makeRamp (2, 1000 + i, -0.5f, 0.0007f), 44100.0, target, &written, &whyNot))
            << whyNot;
        names.add (written.getFileName());
    }
    EXPECT_EQ (names, (juce::StringArray{ "Take_tw.wav", "Take-3_tw.wav", "Take-4_tw.wav" }));
    EXPECT_EQ (exfat.folder().getChildFile ("Take-2_tw.wav").loadFileAsString(), "another writer's file");

    // Take-4 is the third save, made with i = 2, hence the 1002 frames expected below.
    const auto wav = readWav (exfat.folder().getChildFile ("Take-4_tw.wav"));
    ASSERT_TRUE (wav.ok);
    const auto expected = makeRamp (2, 1002, -0.5f, 0.0007f);
    ASSERT_EQ (wav.audio.getNumSamples(), 1002);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1002; ++i)
            ASSERT_NEAR (wav.audio.getSample (ch, i), expected.getSample (ch, i), 1.0f / 8388607.0f);

    // Three saves and the planted file.
    EXPECT_EQ (everythingIn (exfat.folder()).size(), 4); // no temporary file, no empty claim
}
} // namespace

namespace
{
// JUCE's own writer, as the files were written before: the writer must give the
// same bytes, header included.
juce::MemoryBlock writtenByJuce (const juce::AudioBuffer<float>& audio, double rate, const juce::StringPairArray& metadata,
                                 int bits)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    // The writer takes over the stream and deletes it; the false makes the stream start afresh
    // instead of appending to the block.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        new juce::MemoryOutputStream (bytes, false), rate, (unsigned int) audio.getNumChannels(), bits, metadata, 0));
    if (writer == nullptr)
    {
        // GoogleTest's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a block.
        ADD_FAILURE() << "no JUCE writer";
        return bytes;
    }
    EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    // Destroying the writer completes the header and flushes the stream into the block, so this
    // must come before the bytes are returned.
    writer.reset();
    return bytes;
}

TEST (SampleConversionTest, ManyAtOnceGiveJucesIntegersForEveryValueAndLength)
{
    // Every length up to a few vectors and every starting point, so the vector
    // body and the tail both meet each edge value.
    auto values = edgeSamples();
    // A fixed seed, so a failure shows the same values on the next run.
    juce::Random random (7);
    for (int i = 0; i < 64; ++i)
        values.push_back ((random.nextFloat() * 2.0f - 1.0f) * 1.1f);

    // Each way this processor has: one by one always, SSE2 and AVX2 on x86.
    const auto checkWay = [&values] (tapewell::ConversionWay way)
    {
        for (size_t start = 0; start < values.size(); ++start)
            for (size_t count = 0; count <= 19 && start + count <= values.size(); ++count)
            {
                // One element more than asked for, holding a marker that the conversion must leave
                // alone.
                std::vector<std::int32_t> converted (count + 1, 12345);
                // A false result means this processor lacks the way; it is then not counted, and
                // the test does not fail for it.
                if (! tapewell::toLeftJustifiedBy (way, values.data() + start, converted.data(), count))
                    return false;
                // leftJustified converts a single value and is the reference for every way, the
                // one-by-one loop included.
                for (size_t i = 0; i < count; ++i)
                    EXPECT_EQ (converted[i], tapewell::leftJustified (values[start + i]))
                        << "way " << (int) way << ", value " << values[start + i] << " at " << i << " of " << count;
                EXPECT_EQ (converted[count], 12345) << "wrote past the end";
            }
        return true;
    };
    int waysTried = 0;
    for (const auto way : { tapewell::ConversionWay::oneByOne, tapewell::ConversionWay::sse2, tapewell::ConversionWay::avx2 })
        waysTried += checkWay (way) ? 1 : 0;
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2, so at least that and the one-by-one way must have run; AVX2
    // is optional.
    EXPECT_GE (waysTried, 2);
#endif

    // And the way the writer takes.
    std::vector<std::int32_t> converted (values.size());
    // This call names no way, so whichever one it settles on is held to the same reference.
    tapewell::toLeftJustified (values.data(), converted.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ (converted[i], tapewell::leftJustified (values[i])) << values[i];
}

TEST_F (WavWriterTest, FilesAreByteForByteWhatJucesWriterWrites)
{
    // Edge values of the rounding and the clipping, then noise beyond full scale.
    const auto& edges = edgeSamples();
    juce::Random random (20261214);
    // Broadcast fields and a cue point put further chunks in the file besides format and samples,
    // so their order and layout are compared as well.
    auto metadata = juce::WavAudioFormat::createBWAVMetadata ("Track", "Tapewell", "ref", juce::Time (1765700000000), 123456, {});
    metadata.set ("NumCuePoints", "1");
    metadata.set ("Cue0Identifier", "1");
    metadata.set ("Cue0Offset", "3");

    int index = 0;
    // 90 files in all. Among them are odd data lengths, such as one mono 24-bit frame of 3 bytes,
    // which RIFF pads to an even size.
    for (const auto format : { tapewell::FileFormat::wav24, tapewell::FileFormat::wav16, tapewell::FileFormat::wav32f })
        for (const int channels : { 1, 2, 3 })
            for (const int frames : { 1, 2, 101, 40000, 200000 }) // the last more than one piece written behind
                for (const bool withMetadata : { false, true })
                {
                    const int bits = tapewell::bitsPerSample (format);
                    juce::AudioBuffer<float> audio (channels, frames);
                    // Each channel starts one edge value further on: frame 0 holds edges[0] in the
                    // first channel and edges[1] in the second, so swapped channels would not go
                    // unnoticed. Frames past the end of the list get noise up to 1.2 times full
                    // scale.
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < frames; ++i)
                            audio.setSample (ch, i,
                                             i < (int) edges.size() ? edges[(size_t) (i + ch) % edges.size()]
                                                                    : (random.nextFloat() * 2.0f - 1.0f) * 1.2f);
                    const auto chosen = withMetadata ? metadata : juce::StringPairArray();
                    juce::File written;
                    // The growing index gives each combination a name of its own, so no save has
                    // to be numbered around an earlier one.
                    ASSERT_TRUE (tapewell::writeAudioBufferToFile (audio, 48000.0,
                                                                   folder().getChildFile (juce::String (++index) + "_tw.wav"),
                                                                   &written, nullptr, chosen, format))
                        << bits << " bits, " << channels << " channels, " << frames << " frames";
                    juce::MemoryBlock ours;
                    ASSERT_TRUE (written.loadFileAsData (ours));
                    // Gets the same audio, rate, metadata and bit depth, so any difference comes
                    // from the writers themselves.
                    const auto theirs = writtenByJuce (audio, 48000.0, chosen, bits);
                    // Compares size and content together; the message adds both sizes, which tells
                    // a missing or extra chunk from differing samples.
                    EXPECT_TRUE (ours == theirs)
                        << bits << " bits, " << channels << " channels, " << frames << " frames, metadata " << withMetadata
                        << ": " << ours.getSize() << " bytes against " << theirs.getSize();
                }
}
} // namespace
