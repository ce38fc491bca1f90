// Capture files in every format: the samples each holds, the placement fields,
// what other programs read, and how the format and the folder rule are kept.
#include "journal/RecoveredCaptureWriter.h"
#include "state/SharedDefaults.h"
#include "support/TestSupport.h"

#include "files/FileFormat.h"
#include "journal/JournalFormat.h"
#include "saving/TakeIndex.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

using namespace tapewell;
using namespace testing_support;
using tapewell::FileFormat;

namespace
{
juce::String run (const juce::StringArray& command, juce::uint32* exitCode = nullptr)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "(could not start " + command[0] + ")";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    if (exitCode != nullptr)
        *exitCode = process.getExitCode();
    return output;
}

// What JUCE's writers store for a float at the given bits: the left-justified
// integer of the clipped, rounded value, cut to its top bits.
int expectedInteger (float x, int bits)
{
    const double v = x;
    const int full = v <= -1.0  ? std::numeric_limits<int>::min()
                     : v >= 1.0 ? std::numeric_limits<int>::max()
                                : juce::roundToInt (std::numeric_limits<int>::max() * v);
    return (full >> (32 - bits)) * (1 << (32 - bits));
}

// Edge values, a stretch at +6 dBFS, then noise up to +/-1.2.
juce::AudioBuffer<float> testSignal (int channels, int frames)
{
    const auto& edges = edgeSamples();
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (1214);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            float x = (random.nextFloat() * 2.0f - 1.0f) * 1.2f;
            if (i < (int) edges.size())
                x = edges[(size_t) (i + ch) % edges.size()];
            else if (i < 2000)
                x = 1.99526f * (float) std::sin (0.05 * i + ch); // +6 dBFS
            audio.setSample (ch, i, x);
        }
    return audio;
}

class FileFormatTest : public ProcessorTest, public ::testing::WithParamInterface<FileFormat>
{
protected:
    juce::File folder() const { return home->home().getChildFile ("formats"); }
};

// Each format: the ending, what JUCE's reader and sox read, and the placement
// fields (for FLAC, as Vorbis comments that metaflac lists).
TEST_P (FileFormatTest, FilesHoldTheSamplesToTheFormatsResolutionAndThePlacement)
{
    const auto format = GetParam();
    const int bits = tapewell::bitsPerSample (format);
    const auto audio = testSignal (2, 6000);
    const auto metadata = juce::WavAudioFormat::createBWAVMetadata ("Lead vocal", "Tapewell", "0c9f3a",
                                                                    juce::Time (2026, 11, 14, 21, 47, 12, 0, true), 96000, {});

    juce::File written;
    juce::String whyNot;
    ASSERT_TRUE (tapewell::writeAudioBufferToFile (audio, 48000.0, folder().getChildFile ("Take_tw.wav"), &written, &whyNot,
                                                   metadata, format))
        << whyNot;
    EXPECT_EQ (written.getFileName(), "Take" + tapewell::captureEnding (format));
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0); // no temporary file left

    const auto reader = tapewell::createCaptureFileReader (written);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ ((int) reader->numChannels, 2);
    EXPECT_EQ ((int) reader->bitsPerSample, bits);
    EXPECT_EQ (reader->lengthInSamples, audio.getNumSamples());
    EXPECT_EQ (tapewell::fileFormatOf (written, *reader), format);

    // As integers (a float file's as the floats' bits): no rounding on the way back.
    const int frames = audio.getNumSamples();
    juce::HeapBlock<int> left ((size_t) frames), right ((size_t) frames);
    int* channels[] = { left.get(), right.get(), nullptr };
    ASSERT_TRUE (reader->read (channels, 2, 0, frames, false));
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const float x = audio.getSample (ch, i);
            if (tapewell::isFloat (format))
            {
                float back;
                std::memcpy (&back, channels[ch] + i, 4);
                mismatches += std::memcmp (&back, &x, 4) != 0 ? 1 : 0; // bit for bit, above full scale too
            }
            else
                mismatches += channels[ch][i] != expectedInteger (x, bits) ? 1 : 0;
        }
    EXPECT_EQ (mismatches, 0);

    // sox reads the same samples (it holds them as 32-bit integers, so a float
    // file's are compared where they fit).
    const auto raw = home->home().getChildFile ("sox.raw");
    juce::uint32 exitCode = 1;
    const auto soxSays = run (
        { "sox", written.getFullPathName(), "-t", "raw", "-e", "signed-integer", "-b", "32", raw.getFullPathName() }, &exitCode);
    ASSERT_EQ (exitCode, 0u) << soxSays;
    juce::MemoryBlock soxSamples;
    ASSERT_TRUE (raw.loadFileAsData (soxSamples));
    ASSERT_EQ (soxSamples.getSize(), (size_t) frames * 2 * 4);
    const auto* fromSox = static_cast<const int*> (soxSamples.getData());
    int soxMismatches = 0;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = audio.getSample (ch, i);
            const auto got = fromSox[i * 2 + ch];
            if (! tapewell::isFloat (format))
                soxMismatches += got != expectedInteger (x, bits) ? 1 : 0;
            else if (std::abs (x) < 0.999f)
                soxMismatches += std::abs ((double) got / 2147483648.0 - x) > 1.0e-7 ? 1 : 0;
        }
    EXPECT_EQ (soxMismatches, 0);

    const auto fields = tapewell::readCaptureMetadata (written, *reader);
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginator], "Tapewell");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginatorRef], "0c9f3a");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavDescription], "Lead vocal");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavTimeReference], "96000");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginationDate], "2026-12-14");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginationTime], "21:47:12");

    if (tapewell::isFlac (format))
    {
        const auto listed = run ({ "metaflac", "--list", "--block-type=VORBIS_COMMENT", written.getFullPathName() }, &exitCode);
        EXPECT_EQ (exitCode, 0u) << listed;
        for (const auto* comment :
             { "ORIGINATOR=Tapewell", "ORIGINATOR_REFERENCE=0c9f3a", "DESCRIPTION=Lead vocal", "TIME_REFERENCE=96000",
               "ORIGINATION_DATE=2026-12-14", "ORIGINATION_TIME=21:47:12", "DATE=2026-12-14" })
            EXPECT_TRUE (listed.contains (comment)) << comment << " in\n" << listed;

        // flac's own test decodes every frame and checks the stream's MD5.
        const auto tested = run ({ "flac", "--test", "--silent", written.getFullPathName() }, &exitCode);
        EXPECT_EQ (exitCode, 0u) << tested;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryFormat, FileFormatTest,
                          ::testing::Values (FileFormat::wav16, FileFormat::wav24, FileFormat::wav32f, FileFormat::flac16,
                                             FileFormat::flac24),
                          [] (const auto& param) { return tapewell::fileFormatKey (param.param).toStdString(); });

TEST (FileFormatKeys, EveryKeyReadsBackAndAnythingElseIsTwentyFourBitWav)
{
    for (const auto format : tapewell::allFileFormats)
        EXPECT_EQ (tapewell::fileFormatFromKey (tapewell::fileFormatKey (format)), format);
    for (const auto* other : { "", "WAV24", "flac32", "mp3", " wav16" })
        EXPECT_EQ (tapewell::fileFormatFromKey (other), FileFormat::wav24) << other;
}

class FileFormatSettingsTest : public ProcessorTest
{
protected:
    juce::String readSessionId()
    {
        const juce::ScopedLock lock (processor->textMutex);
        return processor->defaultSessionId;
    }
};

// The format follows the shared default unless the project has its own, as the
// length does; a block from before there was a choice reads as 24-bit WAV.
TEST_F (FileFormatSettingsTest, StateBlocksKeepTheFormatAndTheFolderRule)
{
    EXPECT_EQ (processor->getFileFormat(), FileFormat::wav24);
    EXPECT_FALSE (processor->sessionFolders.load());

    processor->applyFileFormat (FileFormat::flac16, true);
    processor->setSessionFolders (true);
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    TapewellAudioProcessor restored;
    restored.setSessionFolders (false); // the machine's default changed meanwhile: the project keeps its own rule
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.getFileFormat(), FileFormat::flac16);
    EXPECT_TRUE (restored.fileFormatSessionOverride.load());
    EXPECT_TRUE (restored.sessionFolders.load());
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    EXPECT_TRUE (again == block);

    // Without the keys, as every block written before: 24-bit WAV, following the default.
    const auto withoutKeys = [] (juce::MemoryBlock stateBlock)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (stateBlock.getData(), (int) stateBlock.getSize());
        for (const auto* key : { "fileFormat", "defaultFileFormat", "fileFormatSessionOverride", "sessionFolders" })
            xml->removeAttribute (key);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    };
    TapewellAudioProcessor old;
    const auto oldBlock = withoutKeys (block);
    old.setStateInformation (oldBlock.getData(), (int) oldBlock.getSize());
    EXPECT_EQ (old.getFileFormat(), FileFormat::wav24);
    EXPECT_FALSE (old.fileFormatSessionOverride.load());

    // An unknown value, in a block that says the project has its own: the default.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("fileFormat", "ogg");
    juce::MemoryBlock unknown;
    juce::AudioProcessor::copyXmlToBinary (*xml, unknown);
    TapewellAudioProcessor other;
    other.setStateInformation (unknown.getData(), (int) unknown.getSize());
    EXPECT_EQ (other.getFileFormat(), FileFormat::wav24);
}

TEST_F (FileFormatSettingsTest, TheDefaultsFileKeepsTheFormatAndTheFolderRule)
{
    processor->setDefaultFileFormat (FileFormat::flac24);
    processor->setSessionFolders (true);
    EXPECT_EQ (processor->getFileFormat(), FileFormat::flac24); // no project format: it follows

    const auto text = tapewell::sharedSettingsFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\"defaultFileFormat\": \"flac24\"")) << text;
    EXPECT_TRUE (text.contains ("\"sessionFolders\": true")) << text;

    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.getDefaultFileFormat(), FileFormat::flac24);
    EXPECT_EQ (fresh.getFileFormat(), FileFormat::flac24);
    EXPECT_TRUE (fresh.sessionFolders.load());

    // A project with its own format keeps it when the default changes.
    fresh.applyFileFormat (FileFormat::wav32f, true);
    fresh.setDefaultFileFormat (FileFormat::wav16);
    EXPECT_EQ (fresh.getFileFormat(), FileFormat::wav32f);

    const auto folder = home->home().getChildFile ("Kept");
    folder.createDirectory();
    for (const auto& [json, expected] :
         std::initializer_list<std::pair<juce::String, FileFormat>>{ { "{\"defaultFileFormat\": \"wav16\"}", FileFormat::wav16 },
                                                                     { "{\"defaultFileFormat\": \"aiff\"}", FileFormat::wav24 },
                                                                     { "{\"defaultFileFormat\": 16}", FileFormat::wav24 },
                                                                     { "{}", FileFormat::wav24 } })
    {
        tapewell::sharedSettingsFile().replaceWithText (json);
        TapewellAudioProcessor reading;
        EXPECT_EQ (reading.getFileFormat(), expected) << json;
        EXPECT_FALSE (reading.sessionFolders.load()) << json;
    }
}

// The journal's record carries the format and the subfolder; a record from
// before reads as 24-bit WAV in the save folder, and a subfolder that would
// leave the save folder is dropped.
TEST (JournalIdentityFormat, TheRecordCarriesTheFormatAndASafeSubfolder)
{
    namespace journal = tapewell::journal;
    journal::State state;
    state.sequence = 7;
    state.identity.saveFolder = "/music";
    state.identity.format = FileFormat::flac24;
    state.identity.subfolder = "Song_A/2026-12-14";
    state.takes.push_back ({ 3, 100, 1765700000000 });

    journal::State back;
    const auto bytes = journal::encodeState (state);
    ASSERT_TRUE (journal::decodeState (bytes.getData(), bytes.getSize(), back));
    EXPECT_EQ (back.identity, state.identity);
    EXPECT_EQ (back.takes[0].startMs, 1765700000000);

    for (const auto* unsafe : { "../../etc", "Song/..", "/abs", "a/b/c", "~/x", ".hidden/2026-12-14" })
    {
        state.identity.subfolder = unsafe;
        const auto encoded = journal::encodeState (state);
        ASSERT_TRUE (journal::decodeState (encoded.getData(), encoded.getSize(), back));
        EXPECT_EQ (back.identity.subfolder, "") << unsafe;
        EXPECT_EQ (back.identity.format, FileFormat::flac24);
    }
}

// Recovered audio is written as the instance that journaled it wrote its files,
// in the same folder rule.
TEST_F (FileFormatSettingsTest, RecoveredAudioTakesTheFormatAndFolderOfItsInstance)
{
    namespace journal = tapewell::journal;
    const auto base = home->home().getChildFile ("Saves");
    base.createDirectory();
    journal::Identity owner;
    owner.saveFolder = base.getFullPathName();
    owner.sessionId = "0c9f3a";
    owner.prefix = "Song A";
    owner.format = FileFormat::flac16;
    owner.subfolder = "Song_A/2026-12-14";

    const auto audio = makeRamp (2, 4800, -0.5f, 0.0002f);
    journal::RecoveredCapture capture;
    capture.sampleRate = 48000.0;
    capture.channels = 2;
    capture.endFrame = audio.getNumSamples();
    capture.read = [&] (const journal::RecoveredCapture::Sink& sink, const journal::RecoveredCapture::IntegerSink&)
    { return sink (audio.getArrayOfReadPointers(), audio.getNumSamples()); };

    juce::String whyNot;
    const auto file = tapewell::writeRecoveredCapture (capture, owner, whyNot);
    ASSERT_NE (file, juce::File()) << whyNot;
    EXPECT_EQ (file.getParentDirectory(), base.getChildFile ("Song_A/2026-12-14"));
    EXPECT_EQ (file.getFileName(), "Song_A-recovered_tw.flac");
    const auto reader = tapewell::createCaptureFileReader (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->bitsPerSample, 16);
    EXPECT_EQ (tapewell::readCaptureMetadata (file, *reader)[juce::WavAudioFormat::bwavOriginatorRef], "0c9f3a");
}
} // namespace

namespace
{
// With folders per project and date, a save lands in <folder>/<prefix>/<date>/,
// and the project opened again finds its FLAC takes there.
TEST_F (FileFormatSettingsTest, SavesGoIntoTheProjectsDatedFolderAndAreFoundThere)
{
    prepare();
    const auto base = home->home().getChildFile ("Sessions");
    saveInto (base, "Song A");
    processor->saveLocationSessionOverride = true; // the project's own folder, as SET LOCATION makes it
    processor->applyFileFormat (FileFormat::flac16, true);
    processor->setSessionFolders (true);
    processTone (100);
    processor->saveBufferAsync (false);
    waitForSave();

    const auto dated = base.getChildFile ("Song_A").getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));
    const auto file = dated.getChildFile ("Song_A_tw.flac");
    ASSERT_TRUE (file.existsAsFile()) << base.findChildFiles (juce::File::findFiles, true, "*").size() << " files";

    tapewell::TakeInfo info;
    juce::String originator;
    ASSERT_TRUE (tapewell::TakeIndex::describeFile (file, info, originator));
    EXPECT_EQ (originator, readSessionId());

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    TapewellAudioProcessor reopened;
    reopened.setStateInformation (block.getData(), (int) block.getSize());
    reopened.syncTakeIndex();
    const auto ticket = reopened.saves.index.lookAgain();
    for (int i = 0; i < 500 && ! reopened.saves.index.hasLookedFor (ticket); ++i)
        juce::Thread::sleep (10);
    const auto files = reopened.saves.index.getFiles();
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].file, file);
    EXPECT_EQ (files[0].lengthFrames, 100 * 512);
}
} // namespace

namespace
{
// A host's track name of 16 MiB: the FLAC file still carries every placement
// field (the name cut short, whole characters only), so it is listed and placed.
TEST (FlacComments, AHugeTrackNameLeavesEveryFieldInTheFile)
{
    const TemporaryHome home;
    const auto name = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 "), (16 << 20) / 6);
    const auto metadata = juce::WavAudioFormat::createBWAVMetadata (name, "Tapewell", "0c9f3a",
                                                                    juce::Time (2026, 11, 14, 21, 47, 12, 0, true), 96000, {});
    const auto audio = makeRamp (2, 4800, -0.5f, 0.0002f);
    const auto source = [&] (tapewell::SampleSink& sink) { return sink.writeFloats (audio.getArrayOfReadPointers(), 4800); };
    juce::File written;
    juce::String whyNot;
    ASSERT_TRUE (tapewell::writeStreamToFile (FileFormat::flac24, 2, 48000.0, 4800, source,
                                              home.desktop().getChildFile ("Long_tw.flac"), &written, &whyNot, metadata))
        << whyNot;

    const auto reader = tapewell::createCaptureFileReader (written);
    ASSERT_NE (reader, nullptr);
    const auto fields = tapewell::readCaptureMetadata (written, *reader);
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginator], "Tapewell");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginatorRef], "0c9f3a");
    EXPECT_EQ (fields[juce::WavAudioFormat::bwavTimeReference], "96000");
    const auto description = fields[juce::WavAudioFormat::bwavDescription];
    EXPECT_TRUE (name.startsWith (description));
    EXPECT_GT (description.getNumBytesAsUTF8(), (size_t) 4000);
    EXPECT_LE (description.getNumBytesAsUTF8(), (size_t) tapewell::maxCommentValueBytes);

    tapewell::TakeInfo info;
    juce::String session;
    EXPECT_TRUE (tapewell::TakeIndex::describeFile (written, info, session));
    EXPECT_EQ (session, "0c9f3a");
}
} // namespace
