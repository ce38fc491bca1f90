// What a capture file says of itself: Broadcast Wave fields, cue points at the
// joins of a ring, and the host's track name.
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
constexpr float loud = 0.5f;

// A host's transport, moved on by the test after every block.
struct Transport : juce::AudioPlayHead
{
    bool playing = false;
    // In samples. It is the timeline position of the first sample of the next block, since it
    // moves on only after a block is processed.
    juce::int64 position = 0;

    // A position is returned even while stopped, so a test of the stopped case relies on the
    // reader heeding the playing flag, not on a missing value.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }
};

class CaptureMetadataTest : public ProcessorTest
{
protected:
    // The base set-up comes first because the processor is used right after it. The processor is
    // handed a pointer to the transport, so later changes to its fields show in the next block
    // without another call.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor->setPlayHead (&transport);
    }

    // In blocks of 512 samples: 190 * 512 = 97280 samples, at 48 kHz.
    static constexpr int takeGapBlocks = 190; // 2.03 s of quiet: the default take gap runs out

    void play (float level, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // The position must move after the block, by exactly its length: moved before, each
            // block would be stamped 512 samples late. It moves whether or not the transport is
            // playing.
            processLevel (level);
            transport.position += 512;
        }
    }

    // Saves now and reads the file's metadata back with JUCE's reader.
    juce::StringPairArray saveAndRead (juce::File* file = nullptr)
    {
        // Files of earlier saves go first, since the search below accepts exactly one match.
        for (const auto& old : home->desktop().findChildFiles (juce::File::findFiles, false, "*.wav"))
            old.deleteFile();
        // The save runs in the background, so the folder can only be searched after the wait.
        processor->saveBufferAsync (false);
        waitForSave();
        const auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
        // With no file or several, the caller gets an empty set and its file argument stays
        // untouched; each missing key then reads as an empty string.
        if (files.size() != 1)
            return {};
        if (file != nullptr)
            *file = files[0];
        juce::WavAudioFormat wav;
        // The reader takes over the released stream; the last argument has the stream deleted if
        // no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
        return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
    }

    Transport transport;
};

TEST_F (CaptureMetadataTest, TimeReferenceIsTheTimelinePositionOfTheFirstSampleOnlyWhilePlaying)
{
    transport.playing = true;
    transport.position = 1000000;
    play (0.0f, 5); // fills the 30 ms pre-roll
    play (loud, 10);
    play (0.0f, takeGapBlocks);

    auto values = saveAndRead();
    // Five quiet blocks are 2560 samples, of which only the last 1440 (30 ms at 48 kHz) are kept:
    // 1000000 + 2560 - 1440 = 1001120.
    EXPECT_EQ (values["bwav time reference"], juce::String (1000000 + 5 * 512 - 1440)); // the pre-roll counted back
    EXPECT_EQ (values["bwav originator"], "Tapewell");
    EXPECT_EQ (values["bwav originator ref"], processor->defaultSessionId);
    // The pattern is split because a question mark pair followed by a dash is a trigraph for a
    // tilde where the compiler honours those; keep the pieces apart.
    EXPECT_TRUE (values["bwav origination date"].matchesWildcard ("????"
                                                                  "-"
                                                                  "??"
                                                                  "-"
                                                                  "??",
                                                                  false))
        << values["bwav origination date"];
    // One stretch of sound has no join, so the key is absent and reads as empty.
    EXPECT_EQ (values["NumCuePoints"], "");

    // Stopped: no position, the file otherwise the same.
    processor->clearCaptureBuffer();
    // The transport still reports a position here, 1000000 + 205 * 512 = 1104960, so the zero
    // expected below comes from the playing flag alone.
    transport.playing = false;
    play (0.0f, 5);
    play (loud, 10);
    play (0.0f, takeGapBlocks);
    values = saveAndRead();
    EXPECT_EQ (values["bwav time reference"], "0");
    EXPECT_EQ (values["bwav originator"], "Tapewell");
}

// After a QUICK SAVE of a running Auto take, the rest of the take keeps its place
// on the timeline.
TEST_F (CaptureMetadataTest, TheRestOfAnAutoTakeAfterAQuickSaveKeepsItsTimeReference)
{
    processor->applyBufferLength (0, true);
    transport.playing = true;
    transport.position = 500000;
    play (loud, 10);
    // The first ten blocks end at 500000 + 10 * 512 = 505120; saving does not move the transport,
    // so the rest of the take starts there.
    const auto saveAt = transport.position;
    ASSERT_EQ (saveAndRead()["bwav time reference"], "500000");

    play (loud, 10);
    play (0.0f, takeGapBlocks);
    for (const auto& old : home->desktop().findChildFiles (juce::File::findFiles, false, "*.wav"))
        old.deleteFile();
    // The take has ended by now; calling the timer's work by hand starts its automatic save
    // without waiting for a real timer.
    processor->timerCallback();
    waitForSave();
    const auto files = home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav");
    ASSERT_EQ (files.size(), 1);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->metadataValues["bwav time reference"], juce::String (saveAt));
}

// A ring holding two stretches of sound: one cue point where the second begins,
// labelled with its timeline time.
TEST_F (CaptureMetadataTest, EachJoinOfARingGetsACuePointAtItsOffset)
{
    transport.playing = true;
    transport.position = 48000;
    play (loud, 10);
    play (0.0f, takeGapBlocks); // the take ends after the take gap
    ASSERT_FALSE (gateOpen());
    // Read only once the gate has closed, so that the count is the final length of the first
    // stretch and thus the offset of the join.
    const auto firstStretch = samplesCaptured();
    // The second stretch begins with its pre-roll, 1440 samples before the sound: 48000 + 200 *
    // 512 - 1440 = 148960.
    const auto joinTimeline = transport.position - 1440;
    play (loud, 10);
    play (0.0f, takeGapBlocks);

    juce::File file;
    const auto values = saveAndRead (&file);
    ASSERT_EQ (values["NumCuePoints"], "1");
    EXPECT_EQ (values["Cue0Offset"], juce::String (firstStretch));
    EXPECT_EQ (values["NumCueLabels"], "1");
    const auto millis = juce::roundToInt (joinTimeline * 1000.0 / 48000.0);
    // 148960 samples are 3103 ms, giving 0:00:03.103. Hours and minutes are fixed text, so the
    // join has to stay below one minute.
    EXPECT_EQ (values["CueLabel0Text"], "0:00:" + juce::String (millis / 1000).paddedLeft ('0', 2) + "." +
                                            juce::String (millis % 1000).paddedLeft ('0', 3));
    EXPECT_EQ (values["bwav time reference"], "48000");
    EXPECT_EQ (readWav (file).audio.getNumSamples(), samplesCaptured());
}

TEST_F (CaptureMetadataTest, TheTrackNameNamesTheFileAndIsItsDescriptionUnlessAPrefixIsSet)
{
    // The name holds characters a file name can't keep: colon and space together become one
    // underscore, the slash another. The description keeps the name as given.
    processor->updateTrackProperties ({ "Lead Vox: take/1", {} });
    play (loud, 10);
    play (0.0f, takeGapBlocks);

    juce::File file;
    auto values = saveAndRead (&file);
    EXPECT_TRUE (file.getFileName().startsWith ("Lead_Vox_take_1_" + juce::Time::getCurrentTime().formatted ("%Y-%m-%d") + "_" +
                                                processor->defaultSessionId + "_tw.wav"))
        << file.getFileName();
    EXPECT_EQ (values["bwav description"], "Lead Vox: take/1");

    processor->setFilenamePrefix ("Verse");
    // The ring still holds the take after a save, so the same audio is saved again. The prefix
    // replaces track name, date and session id in the file name, but not the description.
    values = saveAndRead (&file);
    EXPECT_EQ (file.getFileName(), "Verse_tw.wav");
    EXPECT_EQ (values["bwav description"], "Lead Vox: take/1");
}

// Another reader than JUCE's finds the same audio in the file.
TEST_F (CaptureMetadataTest, SoxReadsTheSameAudio)
{
    const juce::File sox ("/usr/bin/sox");
    if (! sox.existsAsFile())
        GTEST_SKIP() << "sox is not installed (Debian package sox)";

    transport.playing = true;
    play (0.0f, 5);
    for (int i = 0; i < 10; ++i)
    {
        // The start value rises from -0.4 to 0.05 over the ten blocks, so a lost or swapped block
        // would show in the comparison.
        auto ramp = makeRamp (2, 512, -0.4f + 0.05f * (float) i, 0.0001f);
        processBuffer (ramp);
        transport.position += 512;
    }
    play (0.0f, takeGapBlocks);
    play (loud, 3);
    play (0.0f, takeGapBlocks);

    juce::File file;
    const auto values = saveAndRead (&file);
    // Makes sure the file given to sox has a cue point in it, not just plain audio.
    ASSERT_EQ (values["NumCuePoints"], "1");
    const auto raw = home->home().getChildFile ("sox.raw");
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray{ sox.getFullPathName(), file.getFullPathName(), "-t", "raw", "-e",
                                                   "floating-point", "-b", "32", raw.getFullPathName() }));
    process.waitForProcessToFinish (20000);
    ASSERT_EQ (process.getExitCode(), 0u) << process.readAllProcessOutput();

    const auto wav = readWav (file);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (raw.loadFileAsData (bytes));
    // Raw output has no header, so its size is frames * 2 channels * 4 bytes. This also keeps the
    // indexing below within the data.
    ASSERT_EQ (bytes.getSize(), (size_t) wav.audio.getNumSamples() * 2 * sizeof (float));
    const auto* samples = static_cast<const float*> (bytes.getData());
    for (int i = 0; i < wav.audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (samples[i * 2 + ch], wav.audio.getSample (ch, i)) << i;
}
} // namespace
