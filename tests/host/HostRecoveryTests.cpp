// Through the real binary: what a crashed host left behind does not hold up the
// next one, and comes back exactly once.
#include "HostKit.h"
#include "support/CaptureFileChecks.h"
#include "support/JournalFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
namespace j = tapewell::journal;

// The number after `label` on the harness's first line holding it.
double figureAfter (const juce::String& output, const juce::String& label)
{
    return output.fromFirstOccurrenceOf (label, false, false).getDoubleValue();
}

// A thousand journals of short takes and one of an hour, abandoned: the host
// loads the plug-in without waiting for their recovery, its memory stays far
// below the hour's audio, and each take comes back once. A run that ends before
// the recovery does leaves the rest to the next, which is where hosts differ.
TEST (HostRecoveryTest, AThousandJournalsAndAnHourNeitherHoldUpTheHostNorComeBackTwice)
{
    const double rate = 48000.0;
    const auto work = freshFolder ("many-journals");
    const auto recovered = work.getChildFile ("recovered"), journals = work.getChildFile ("state/Tapewell/journal");
    recovered.createDirectory();
    journals.createDirectory();
    const auto silence = work.getChildFile ("silence.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (silence), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> quiet (2, 4800);
        quiet.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (quiet, 0, quiet.getNumSamples()));
    }

    const auto previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    ::setenv ("XDG_STATE_HOME", work.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    const juce::StringArray quickRun{ "--fast", "--input", silence.getFullPathName(), "--captures",
                                      work.getChildFile ("captures").getFullPathName() };

    const auto none = runHarness (quickRun);
    ASSERT_EQ (none.exitCode, 0u) << none.output;
    const auto loadWithNoneMs = figureAfter (none.output, "loading took ");

    j::Identity identity;
    identity.saveFolder = recovered.getFullPathName();
    identity.sessionId = "0c9f3a";
    identity.lengthSeconds = 0;
    constexpr int shortTakes = 1000;
    constexpr juce::int64 shortFrames = 4800, hourFrames = juce::int64 (3600) * 48000;
    for (int i = 0; i < shortTakes; ++i)
    {
        identity.prefix = "Short" + juce::String (i);
        ASSERT_TRUE (testing_support::writeJournalFile (journals.getChildFile ("short" + juce::String (i) + j::fileSuffix),
                                                        identity, { { (std::uint64_t) i + 1, shortFrames } }));
    }
    identity.prefix = "Hour";
    ASSERT_TRUE (testing_support::writeJournalFile (journals.getChildFile (juce::String ("hour") + j::fileSuffix), identity,
                                                    { { 7, hourFrames } }));

    // Runs until a pass has told of what it recovered, and again while journals remain.
    juce::String output;
    for (int run = 0; run < 4 && ! journals.findChildFiles (juce::File::findFiles, false, "*.twj").isEmpty(); ++run)
    {
        auto args = quickRun;
        args.addArray ({ "--wait-for-notice", "Recovered" });
        const auto result = runHarness (args, 900000);
        ASSERT_EQ (result.exitCode, 0u) << result.output;
        output << result.output;

        // The plug-in was loaded before the recovery had written anything.
        if (run == 0)
        {
            const auto loaded = result.output.indexOf ("loading took ");
            const auto firstNotice = result.output.indexOf ("notice: Recovered ");
            EXPECT_GE (loaded, 0);
            EXPECT_GT (firstNotice, loaded) << result.output;
            std::cout << "Loading took " << loadWithNoneMs << " ms with no journal, "
                      << figureAfter (result.output, "loading took ") << " ms with 1001 journals; the recovery's notice came "
                      << figureAfter (result.output, "The notice came after ") << " s after the input; releasing took "
                      << figureAfter (result.output, "Releasing the plug-in took ") << " ms; peak resident memory "
                      << figureAfter (result.output, "Peak resident memory: ") << " MB\n";
        }
        EXPECT_LT (figureAfter (result.output, "Peak resident memory: "), 600.0) << "the hour's audio is 1.4 GB";
    }
    EXPECT_TRUE (journals.findChildFiles (juce::File::findFiles, false, "*").isEmpty()) << output;

    // Each take once, under its own name.
    const auto files = recovered.findChildFiles (juce::File::findFiles, false, "*");
    EXPECT_EQ (files.size(), shortTakes + 1);
    for (int i = 0; i < shortTakes; i += 37)
    {
        juce::AudioBuffer<float> audio;
        double fileRate = 0.0;
        int bits = 0;
        const auto file = recovered.getChildFile ("Short" + juce::String (i) + "-recovered_tw.wav");
        ASSERT_TRUE (hostkit::readWavFile (file, audio, fileRate, bits)) << file.getFileName();
        ASSERT_EQ (audio.getNumSamples(), shortFrames);
        for (int f = 0; f < shortFrames; f += 13)
            ASSERT_NEAR (audio.getSample (1, f), testing_support::journalSample ((std::uint64_t) i + 1, f, 1), 1.0e-6f);
    }

    // The hour: its length, and its samples where its slots join and at its end.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (recovered.getChildFile ("Hour-recovered_tw.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, hourFrames);
    juce::AudioBuffer<float> window (2, 20000);
    for (const juce::int64 at : { juce::int64 (0), juce::int64 (8192 * 1000 - 10000), hourFrames / 2, hourFrames - 20000 })
    {
        ASSERT_TRUE (reader->read (&window, 0, window.getNumSamples(), at, true, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < window.getNumSamples(); ++f)
                ASSERT_NEAR (window.getSample (ch, f), testing_support::journalSample (7, at + f, ch), 1.0e-6f) << at + f;
    }

    work.deleteRecursively();
    if (previousStateHome.isNotEmpty())
        ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}
// A session's takes through the built bundle: Auto takes saved in one run, takes
// whose saves failed in the next (kept when the host closed), a take recovered
// after the host was killed in a third, and the project reopened from its state in
// a fourth: the take index lists each once, with its length and a time of day
// within the runs; the recovered take's is from before the kill.
TEST (HostRecoveryTest, AReopenedSessionListsEachOfItsTakesOnce)
{
    const auto work = freshFolder ("session-takes");
    const auto captures = work.getChildFile ("captures"), state = work.getChildFile ("project.state");
    const auto previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    ::setenv ("XDG_STATE_HOME", work.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    // An offline render tells a first sample's time from the sample clock, as if
    // in real time: up to the input's length (about 39 s here) before the run.
    const auto began = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (60.0);

    // Seven tone bursts, a take each.
    const auto first = runHarness (
        { "--fast", "--length", "auto", "--captures", captures.getFullPathName(), "--state-out", state.getFullPathName() });
    ASSERT_EQ (first.exitCode, 0u) << first.output;
    ASSERT_EQ (hostkit::findCaptureFiles (captures).size(), 7);

    // The same again, with neither the save folder nor the desktop writable.
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto brokenHome = work.getChildFile ("broken-home");
    ASSERT_TRUE (brokenHome.createDirectory());
    ASSERT_TRUE (brokenHome.getChildFile ("Desktop").replaceWithText ("not a folder"));
    ::setenv ("HOME", brokenHome.getFullPathName().toRawUTF8(), 1);
    const auto failing = runHarness (
        { "--fast", "--state-in", state.getFullPathName(), "--captures", brokenHome.getChildFile ("Desktop").getFullPathName() });
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    ASSERT_EQ (failing.exitCode, 0u) << failing.output;
    const auto kept = work.getChildFile ("state/Tapewell/kept");
    ASSERT_EQ (hostkit::findCaptureFiles (kept).size(), 7) << failing.output;

    // The project again; the host dies two seconds into a long take.
    const auto progress = work.getChildFile ("progress"), tone = work.getChildFile ("tone.wav");
    {
        juce::AudioBuffer<float> audio (2, 48000 * 8);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.3f * (float) std::sin (0.03 * i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (tone.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    {
        juce::ChildProcess host;
        ASSERT_TRUE (host.start (juce::StringArray{ TAPEWELL_HOST_TOOL, "--plugin", hostkit::defaultBundle().getFullPathName(),
                                                    "--state-in", state.getFullPathName(), "--input", tone.getFullPathName(),
                                                    "--progress", progress.getFullPathName() },
                                 0));
        juce::int64 done = 0;
        for (int i = 0; i < 3000 && done < 2 * 48000; ++i)
        {
            juce::MemoryBlock bytes;
            if (progress.loadFileAsData (bytes) && bytes.getSize() == sizeof (done))
                std::memcpy (&done, bytes.getData(), sizeof (done));
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ASSERT_GE (done, 2 * 48000);
        ASSERT_TRUE (host.kill());
        host.waitForProcessToFinish (5000);
    }
    const auto killed = juce::Time::getCurrentTime();

    // Reopened: the recovery writes the killed take, and the index lists everything.
    ::setenv ("TAPEWELL_LOG_TAKES", "1", 1);
    const auto third = runHarness ({ "--fast", "--state-in", state.getFullPathName(), "--captures", captures.getFullPathName(),
                                     "--input", tone.getFullPathName(), "--threshold", "0", "--wait-for-notice", "Recovered" });
    ::unsetenv ("TAPEWELL_LOG_TAKES");
    ASSERT_EQ (third.exitCode, 0u) << third.output;

    const auto lastList = third.output.fromLastOccurrenceOf ("Tapewell takes:\n", false, false);
    juce::StringArray listed;
    for (const auto& line : juce::StringArray::fromLines (lastList))
        if (line.startsWith ("Tapewell take: "))
            listed.add (line.fromFirstOccurrenceOf ("Tapewell take: ", false, false));

    auto files = hostkit::findCaptureFiles (captures);
    ASSERT_EQ (files.size(), 8) << third.output;
    files.addArray (hostkit::findCaptureFiles (kept));
    ASSERT_EQ (files.size(), 15) << third.output;
    EXPECT_EQ (listed.size(), files.size()) << lastList;
    int recovered = 0;
    for (const auto& file : files)
    {
        const auto kind = file.getParentDirectory() == kept            ? juce::String ("unsaved")
                          : file.getFileName().contains ("-recovered") ? juce::String ("recovered")
                                                                       : juce::String ("saved");
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        ASSERT_TRUE (hostkit::readWavFile (file, audio, rate, bits));
        int found = 0;
        for (const auto& entry : listed)
        {
            const auto fields = juce::StringArray::fromTokens (entry, "|", {});
            if (fields.size() != 6 || fields[1] != file.getFullPathName())
                continue;
            ++found;
            EXPECT_EQ (fields[0], kind) << entry;
            EXPECT_EQ (fields[2].getLargeIntValue(), audio.getNumSamples()) << entry;
            const auto start = juce::Time::fromISO8601 (fields[4]);
            EXPECT_GE (start, began) << entry;
            EXPECT_LE (start, kind == "recovered" ? killed : juce::Time::getCurrentTime()) << entry;
        }
        EXPECT_EQ (found, 1) << file.getFileName();
        recovered += file.getFileName().contains ("-recovered") ? 1 : 0;
    }
    EXPECT_EQ (recovered, 1);

    work.deleteRecursively();
    if (previousStateHome.isNotEmpty())
        ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}
} // namespace
