// Through the real binary: files anyone may have put where Tapewell looks for
// takes neither crash, hang nor bloat the host, and are left as they were.
#include "HostKit.h"
#include "support/CaptureFileChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Parses the number straight after the first occurrence of the label, ignoring the unit text
// behind it. A label that does not occur leaves an empty string, which reads as 0.
double figureAfter (const juce::String& output, const juce::String& label)
{
    return output.fromFirstOccurrenceOf (label, false, false).getDoubleValue();
}

// A project's state: Auto mode, saving into captures with folders per project,
// as session "abc123", the id the findings carry.
juce::File writeProjectState (const juce::File& work, const juce::File& captures, const juce::String& sessionId)
{
    juce::XmlElement state ("TapewellState");
    state.setAttribute ("saveLocation", captures.getFullPathName());
    state.setAttribute ("saveLocationSessionOverride", 1);
    state.setAttribute ("filenamePrefix", "Hostile");
    state.setAttribute ("defaultSessionId", sessionId);
    state.setAttribute ("bufferLengthSeconds", 0);
    state.setAttribute ("defaultBufferLengthSeconds", 10);
    state.setAttribute ("bufferLengthAuto", 1);
    // -40 dB is an amplitude of 0.01, so the 0.4 tone from writeInput lies well above the
    // threshold and its silent half below it.
    state.setAttribute ("recordingThresholdDb", -40.0);
    state.setAttribute ("bufferLengthSessionOverride", 1);
    state.setAttribute ("sessionFolders", 1);
    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary form, the one getXmlFromBinary unpacks; plain XML text would
    // not be accepted there.
    juce::AudioProcessor::copyXmlToBinary (state, block);
    const auto file = work.getChildFile ("project.state");
    file.replaceWithData (block.getData(), block.getSize());
    return file;
}

// Half a second of tone, then half a second of silence: one take.
juce::File writeInput (const juce::File& work)
{
    const auto file = work.getChildFile ("input.wav");
    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();
    // The loop stops at 24000 of 48000 frames, so the cleared second half stays silent. The
    // channel number shifts the phase by one radian, which makes left and right differ.
    for (int i = 0; i < 24000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.4f * (float) std::sin (0.05 * i + ch));
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. Its destructor completes the WAV header and
    // closes the file as this function returns, before a caller passes the path on.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// One input and its two halves: place reports whether it could be put there, and unchanged is
// asked about the same folder after the run and before any clean-up.
struct Hostile
{
    juce::String name;
    std::function<bool (const juce::File& folder)> place; // puts it into a folder
    std::function<bool (const juce::File& folder)> unchanged;
};

std::vector<Hostile> hostileInputs()
{
    std::vector<Hostile> inputs;
    // Both lambdas capture the finding by value, because they are called long after this loop
    // variable is gone.
    for (const auto& finding :
         juce::File (TAPEWELL_FUZZ_CORPUS_DIR).getChildFile ("takes").findChildFiles (juce::File::findFiles, false, "a*_tw.wav"))
        inputs.push_back ({ finding.getFileName(),
                            [finding] (const juce::File& folder)
                            { return finding.copyFileTo (folder.getChildFile (finding.getFileName())); },
                            [finding] (const juce::File& folder)
                            { return folder.getChildFile (finding.getFileName()).hasIdenticalContentTo (finding); } });
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. The check uses lstat, which looks at the entry without opening it.
    inputs.push_back (
        { "FIFO",
          [] (const juce::File& folder)
          { return ::mkfifo (folder.getChildFile ("Pipe_2027-01-02_abc123_tw.wav").getFullPathName().toRawUTF8(), 0644) == 0; },
          [] (const juce::File& folder)
          {
              struct stat info
              {
              };
              return ::lstat (folder.getChildFile ("Pipe_2027-01-02_abc123_tw.wav").getFullPathName().toRawUTF8(), &info) == 0 &&
                     S_ISFIFO (info.st_mode);
          } });
    inputs.push_back ({ "sparse 64 GB FLAC",
                        [] (const juce::File& folder)
                        {
                            // truncate needs an existing file, hence the empty write first. It
                            // then sets the length to 64 << 30 = 68719476736 bytes without writing
                            // data; the cast to off_t comes before the shift so that the result
                            // does not overflow an int.
                            const auto file = folder.getChildFile ("Sparse_2027-01-02_abc123_tw.flac");
                            return file.replaceWithText ({}) &&
                                   ::truncate (file.getFullPathName().toRawUTF8(), (off_t) 64 << 30) == 0;
                        },
                        [] (const juce::File& folder) {
                            return folder.getChildFile ("Sparse_2027-01-02_abc123_tw.flac").getSize() == ((juce::int64) 64 << 30);
                        } });
    inputs.push_back ({ "link loops",
                        [] (const juce::File& folder)
                        {
                            // "a" points at its own folder and "b" at the parent, so a recursive
                            // walk that follows links would find a/a/a and so on without end.
                            return ::symlink (".", folder.getChildFile ("a").getFullPathName().toRawUTF8()) == 0 &&
                                   ::symlink ("..", folder.getChildFile ("b").getFullPathName().toRawUTF8()) == 0;
                        },
                        [] (const juce::File& folder) { return folder.getChildFile ("a").isSymbolicLink(); } });
    inputs.push_back (
        { "link to /dev/zero",
          [] (const juce::File& folder) {
              // /dev/zero never reports an end of file, so code that reads until the end would go
              // on for ever.
              return ::symlink ("/dev/zero",
                                folder.getChildFile ("Zero_2027-01-02_abc123_tw.wav").getFullPathName().toRawUTF8()) == 0;
          },
          [] (const juce::File& folder) { return folder.getChildFile ("Zero_2027-01-02_abc123_tw.wav").isSymbolicLink(); } });
    return inputs;
}

class HostDiskSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = freshFolder ("hostile-files");
        // Read before the variable is replaced, so that TearDown can put it back for later tests
        // in this process.
        previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
        ::setenv ("XDG_STATE_HOME", work.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        captures = work.getChildFile ("captures");
        // "Hostile" has to match the filenamePrefix in writeProjectState: the takes of a run are
        // looked for in this project and date folder.
        dated = captures.getChildFile ("Hostile").getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));
        kept = work.getChildFile ("state/Tapewell/kept");
        desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        input = writeInput (work);
    }

    void TearDown() override
    {
        // JUCE does not follow symbolic links here by default, so the planted links go as links
        // and their targets, such as the parent folder, are left alone.
        work.deleteRecursively();
        if (previousStateHome.isNotEmpty())
            ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_STATE_HOME");
    }

    // One harness run on the project; the files it wrote must hold the tone whole.
    void expectAHealthyRun (const juce::String& what, bool limitAddressSpace)
    {
        const auto state = writeProjectState (work, captures, "abc123");
        // The folder may already hold a planted input or earlier takes, so only files missing from
        // this snapshot count as written by the run.
        const auto before = hostkit::findCaptureFiles (dated);
        juce::StringArray launcher{ "timeout", "-s", "KILL", "60", "/bin/sh", "-c" };
        // The words after the script become $0 and $@, which passes the harness command through
        // without quoting it again. exec replaces the shell, so the process under timeout is the
        // harness itself, with the limit already set. ulimit -v counts in KiB: 3000000 is about
        // 3.07 billion bytes.
        launcher.add (juce::String (limitAddressSpace ? "ulimit -v 3000000; " : "") + "exec \"$0\" \"$@\"");
        const auto run =
            runHarness ({ "--fast", "--state-in", state.getFullPathName(), "--input", input.getFullPathName() }, 90000, launcher);
        // A fatal assertion in a helper leaves only the helper; the calling test carries on with
        // its own checks.
        ASSERT_EQ (run.exitCode, 0u) << what << "\n" << run.output;
        EXPECT_LT (figureAfter (run.output, "loading took "), 3000.0) << what;
        EXPECT_LT (figureAfter (run.output, "Releasing the plug-in took "), 3000.0) << what;
        EXPECT_LT (figureAfter (run.output, "Peak resident memory: "), 200.0) << what;

        int fresh = 0;
        for (const auto& file : hostkit::findCaptureFiles (dated))
        {
            if (before.contains (file))
                continue;
            ++fresh;
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
            int bits = 0;
            ASSERT_TRUE (hostkit::readWavFile (file, audio, rate, bits)) << what;
            // 24000 frames is the length of the tone; a take may be longer because it can include
            // some of the silence.
            EXPECT_GE (audio.getNumSamples(), 24000) << what;
            // The tone peaks at 0.4. With steps of 0.05 radians the sample nearest a peak is at
            // least 0.4 * cos(0.025), about 0.3999, so 0.39 leaves room for rounding but not for a
            // lost or quieter tone.
            EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.39f) << what;
        }
        // One burst of tone must give exactly one new file, neither a lost take nor a split one.
        EXPECT_EQ (fresh, 1) << what << "\n" << run.output;
    }

    juce::File work, captures, dated, kept, desktop, input;
    juce::String previousStateHome;
};

// Each input in each folder the index looks in, one at a time; then all of them
// everywhere at once, under a 3 GB address-space limit.
TEST_F (HostDiskSafetyTest, HostileFilesInEveryFolderNeitherCrashHangNorBloatTheHost)
{
    const auto inputs = hostileInputs();
    // Four inputs are built in code, so this needs at least eight findings from the corpus and
    // fails if that folder is missing or empty.
    ASSERT_GE (inputs.size(), 12u);
    const juce::File folders[] = { desktop, captures, dated, kept };
    for (const auto& hostile : inputs)
    {
        for (const auto& folder : folders)
        {
            // What one run leaves is taken away before the next.
            for (const auto& f : folders)
                f.createDirectory();
            // Taken after the folders are made and before the input is placed, so everything new
            // afterwards is the input or something the run left.
            const auto before = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
            ASSERT_TRUE (hostile.place (folder)) << hostile.name;
            expectAHealthyRun (hostile.name + " in " + folder.getFullPathName(), false);
            EXPECT_TRUE (hostile.unchanged (folder)) << hostile.name;
            // unlink removes the name itself, so a link goes without its target and a FIFO without
            // being opened. In the dated folder this also removes the take just recorded.
            for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                if (! before.contains (entry) && entry != dated.getParentDirectory())
                    ::unlink (entry.getFullPathName().toRawUTF8());
        }
    }

    // mkfifo and symlink fail on a name that already exists, so this depends on the loop above
    // having cleared each folder.
    for (const auto& folder : folders)
        for (const auto& hostile : inputs)
            ASSERT_TRUE (hostile.place (folder)) << hostile.name;
    expectAHealthyRun ("all of them, 3 GB address space", true);
    for (const auto& folder : folders)
        for (const auto& hostile : inputs)
            EXPECT_TRUE (hostile.unchanged (folder)) << hostile.name << " in " << folder.getFullPathName();
}

// Ten thousand files of the session in one folder are all listed within about
// two seconds of loading; ten thousand of another session slow nothing down.
TEST_F (HostDiskSafetyTest, TenThousandFilesAreListedAtOnceAndOthersCostNothing)
{
    constexpr int count = 10000;
    // Builds one small WAV in memory and writes the same bytes under each name, stopping with
    // false at the first file that fails.
    const auto writeMany = [&] (const juce::File& folder, const juce::String& session)
    {
        folder.createDirectory();
        juce::MemoryBlock one;
        {
            juce::WavAudioFormat wav;
            // The writer owns this stream. Both end with the enclosing block, which completes the
            // header and trims the memory block to its final size before it is copied out.
            auto* stream = new juce::MemoryOutputStream (one, false);
            // The session id goes into the originator reference of the BWAV metadata. The names
            // "Many-0_tw.wav" onwards do not carry it, so only the content tells the two sessions
            // apart.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                stream, 48000.0, 2, 24,
                juce::WavAudioFormat::createBWAVMetadata ({}, "Tapewell", session, juce::Time::getCurrentTime(), 0, {}), 0));
            juce::AudioBuffer<float> audio (2, 480);
            audio.clear();
            writer->writeFromAudioSampleBuffer (audio, 0, 480);
        }
        for (int i = 0; i < count; ++i)
            if (! folder.getChildFile ("Many-" + juce::String (i) + "_tw.wav").replaceWithData (one.getData(), one.getSize()))
                return false;
        return true;
    };

    ::setenv ("TAPEWELL_LOG_TAKES", "1", 1);
    const auto state = writeProjectState (work, captures, "abc123");
    ASSERT_TRUE (writeMany (captures, "abc123"));
    // A second of input at real-time pace and the harness's pause after it: the list must be whole by then.
    const auto run = runHarness ({ "--state-in", state.getFullPathName(), "--input", input.getFullPathName() }, 90000,
                                 { "timeout", "-s", "KILL", "60" });
    ASSERT_EQ (run.exitCode, 0u) << run.output.substring (0, 4000);
    // The list can be printed more than once as it grows, so only the last one is counted.
    const auto lastList = run.output.fromLastOccurrenceOf ("Tapewell takes:\n", false, false);
    int listed = 0;
    for (const auto& line : juce::StringArray::fromLines (lastList))
        listed += line.startsWith ("Tapewell take: saved|" + captures.getFullPathName() + "/Many-") ? 1 : 0;
    EXPECT_EQ (listed, count);
    EXPECT_LT (figureAfter (run.output, "Releasing the plug-in took "), 3000.0);

    // Another session's ten thousand, in the same folders.
    captures.deleteRecursively();
    // The project state lies in work, outside captures, so it survives the delete and still names
    // session abc123 while these files carry ffffff.
    ASSERT_TRUE (writeMany (captures, "ffffff"));
    ASSERT_TRUE (writeMany (desktop.getChildFile ("many"), "ffffff"));
    const auto other = runHarness ({ "--fast", "--state-in", state.getFullPathName(), "--input", input.getFullPathName() }, 90000,
                                   { "timeout", "-s", "KILL", "60" });
    ::unsetenv ("TAPEWELL_LOG_TAKES");
    ASSERT_EQ (other.exitCode, 0u) << other.output.substring (0, 4000);
    EXPECT_LT (figureAfter (other.output, "loading took "), 3000.0);
    EXPECT_LT (figureAfter (other.output, "Releasing the plug-in took "), 3000.0);
    // The run's own take starts with the "Hostile" prefix, so any "/Many-" in the output would be
    // a file of the other session.
    EXPECT_FALSE (other.output.contains ("/Many-"));
    // This folder is on the desktop rather than under work, so it is removed here and not left to
    // TearDown.
    desktop.getChildFile ("many").deleteRecursively();
}
} // namespace
