// Through the real binary: the built VST3 bundle, loaded by JUCE's VST3 hosting.
#include "HostKit.h"
#include "files/FileFormat.h"
#include "support/CaptureFileChecks.h"
#include "support/ExfatImage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace
{
hostkit::LoadResult load (double rate = 48000.0, int block = 512, int channels = 2)
{
    auto result = hostkit::loadPlugin (hostkit::defaultBundle(), rate, block, channels);
    EXPECT_NE (result.instance, nullptr) << result.error;
    return result;
}

// Auto mode, saving into folder with a prefix, as a project would restore it.
void setAutoModeSavingTo (juce::AudioPluginInstance& plugin, const juce::File& folder, const juce::String& prefix)
{
    auto state = hostkit::getStateXml (plugin);
    state->setAttribute ("saveLocation", folder.getFullPathName());
    state->setAttribute ("saveLocationSessionOverride", 1);
    state->setAttribute ("bufferLengthAuto", 1);
    state->setAttribute ("bufferLengthSessionOverride", 1);
    state->setAttribute ("filenamePrefix", prefix);
    hostkit::setStateXml (plugin, *state);
}

TEST (HostIntegrationTest, HostSeesTheIdentityAndLayouts)
{
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    const auto& d = loaded.description;
    EXPECT_EQ (d.name, "Tapewell");
    EXPECT_EQ (d.manufacturerName, "Tapewell Audio");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);

    auto& plugin = *loaded.instance;
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_TRUE (plugin.hasEditor());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    // JUCE's VST3 client lists a single program only to hosts that ask the unit
    // interface; where it shows, it has a name.
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        EXPECT_TRUE (plugin.getProgramName (i).isNotEmpty());

    plugin.releaseResources(); // an inactive plug-in is asked about layouts itself

    auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin.checkBusesLayoutSupported (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_TRUE (plugin.checkBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (plugin.checkBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono())));
    EXPECT_FALSE (plugin.checkBusesLayoutSupported (
        layout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));
}

class PassThroughTest : public ::testing::TestWithParam<std::tuple<double, int>>
{
};

TEST_P (PassThroughTest, OutputEqualsInputBitForBit)
{
    const auto [rate, block] = GetParam();
    auto loaded = load (rate, block);
    ASSERT_NE (loaded.instance, nullptr);

    const auto input = hostkit::makeDefaultInput (rate, 2, 2, 0.2, 0.3).audio;
    hostkit::StreamOptions options;
    options.sampleRate = rate;
    options.blockSizes = { block };
    options.realTime = false;
    const auto report = hostkit::streamThrough (*loaded.instance, input, options);

    EXPECT_EQ (report.samples, input.getNumSamples());
    EXPECT_EQ (report.samplesChanged, 0);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, PassThroughTest,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                                              ::testing::Values (1, 17, 64, 512, 4096)));

TEST (HostIntegrationTest, VaryingBlocksHostileSamplesAndAReprepareStillPassThrough)
{
    for (int channels : { 1, 2 })
    {
        // A VST3 host never exceeds the maximum block size it set up (JUCE's wrapper
        // relies on that); below it, sizes change from call to call.
        auto loaded = load (48000.0, 5000, channels);
        ASSERT_NE (loaded.instance, nullptr);
        auto& plugin = *loaded.instance;

        auto input = hostkit::makeDefaultInput (48000.0, channels, 2, 0.2, 0.2).audio;
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), -1.0e-42f };
        for (int i = 0; i < input.getNumSamples(); i += 101)
            input.setSample (0, i, specials[(i / 101) % 5]);

        hostkit::StreamOptions options;
        options.realTime = false;
        options.blockSizes = { 0, 1, 333, 512, 4096, 17, 0, 2048, 5000 };
        auto report = hostkit::streamThrough (plugin, input, options);
        EXPECT_EQ (report.samplesChanged, 0);

        plugin.releaseResources();
        plugin.prepareToPlay (96000.0, 5000);
        options.sampleRate = 96000.0;
        report = hostkit::streamThrough (plugin, input, options);
        EXPECT_EQ (report.samplesChanged, 0);
    }
}

TEST (HostIntegrationTest, StateMovesToANewInstanceAndComesBackAsTheSameBytes)
{
    const auto folder = freshFolder ("StateFolder");
    auto first = load();
    ASSERT_NE (first.instance, nullptr);

    auto state = hostkit::getStateXml (*first.instance);
    ASSERT_NE (state, nullptr);
    state->setAttribute ("saveLocation", folder.getFullPathName());
    state->setAttribute ("saveLocationSessionOverride", 1);
    state->setAttribute ("filenamePrefix", "Bass DI");
    state->setAttribute ("defaultSessionId", "0c9f3a");
    state->setAttribute ("bufferLengthSeconds", 20);
    state->setAttribute ("bufferLengthSessionOverride", 1);
    state->setAttribute ("recordingThresholdDb", -42.5);
    state->setAttribute ("recordingMuted", 1);
    hostkit::setStateXml (*first.instance, *state);

    const auto block = hostkit::getStateBlock (*first.instance);
    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    hostkit::setStateBlock (*second.instance, block);
    const auto again = hostkit::getStateBlock (*second.instance);

    // JUCE's wrapper may append its own data behind the plug-in's block.
    const auto ownSize = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4) + 9;
    ASSERT_GE (again.getSize(), ownSize);
    EXPECT_EQ (juce::MemoryBlock (again.getData(), ownSize), juce::MemoryBlock (block.getData(), ownSize));

    const auto restored = hostkit::getStateXml (*second.instance);
    EXPECT_EQ (restored->getStringAttribute ("saveLocation"), folder.getFullPathName());
    EXPECT_EQ (restored->getStringAttribute ("filenamePrefix"), "Bass DI");
    EXPECT_EQ (restored->getStringAttribute ("defaultSessionId"), "0c9f3a");
    EXPECT_EQ (restored->getIntAttribute ("bufferLengthSeconds"), 20);
    EXPECT_EQ (restored->getStringAttribute ("recordingThresholdDb"), "-42.5");
    EXPECT_TRUE (restored->getBoolAttribute ("recordingMuted"));
}

// The default input in Auto mode: one file per burst, each exactly what was
// recorded: 30 ms of pre-roll before the block that opened the gate, the burst,
// the hold, and the fade.
TEST (HostIntegrationTest, DefaultInputInAutoModeWritesOneCompleteFilePerBurst)
{
    const auto folder = freshFolder ("AutoCaptures");
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);

    setAutoModeSavingTo (*loaded.instance, folder, "Burst");

    const auto input = hostkit::makeDefaultInput (48000.0, 2, 3, 1.0, 2.5);
    hostkit::StreamOptions options;
    options.realTime = false;
    options.afterBlock = [] (juce::int64 done)
    {
        if (done % (48000 / 4) < 512) // let the plug-in's 100 ms timer see each capture end
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
    };
    EXPECT_EQ (hostkit::streamThrough (*loaded.instance, input.audio, options).samplesChanged, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    loaded.instance.reset();

    const auto files = hostkit::findCaptureFiles (folder);
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0].getFileName(), "Burst_tw.wav");

    for (int f = 0; f < files.size(); ++f)
        expectFileHoldsBurst (files[f], input, (size_t) f);
}

// Every format through the built bundle: an Auto take that goes 6 dB above full
// scale is saved in the project's format, whole: a float file holds it exactly,
// an integer file clipped within one step of its bits. The placement fields
// come along (for FLAC as Vorbis comments), and with folders per project and
// date the file lands in <folder>/<prefix>/<date>/.
TEST (HostIntegrationTest, EveryFormatSavesTheTakeAsPlayedAboveFullScaleToo)
{
    for (const juce::String key : { "wav16", "wav24", "wav32f", "flac16", "flac24" })
    {
        SCOPED_TRACE (key.toStdString());
        const auto folder = freshFolder ("Formats-" + key);
        const bool flac = key.startsWith ("flac"), ownFolders = key == "wav32f" || key == "flac24";
        auto loaded = load();
        ASSERT_NE (loaded.instance, nullptr);

        setAutoModeSavingTo (*loaded.instance, folder, "Song A");
        auto state = hostkit::getStateXml (*loaded.instance);
        state->setAttribute ("defaultSessionId", "0c9f3a");
        state->setAttribute ("fileFormat", key);
        state->setAttribute ("fileFormatSessionOverride", 1);
        state->setAttribute ("sessionFolders", ownFolders ? 1 : 0);
        hostkit::setStateXml (*loaded.instance, *state);
        EXPECT_EQ (hostkit::getStateXml (*loaded.instance)->getStringAttribute ("fileFormat"), key);

        const auto input = hostkit::makeDefaultInput (48000.0, 2, 1, 1.0, 1.0, 6.0f);
        hostkit::StreamOptions options;
        options.realTime = false;
        options.afterBlock = [] (juce::int64 done)
        {
            if (done % (48000 / 4) < 512)
                std::this_thread::sleep_for (std::chrono::milliseconds (150));
        };
        EXPECT_EQ (hostkit::streamThrough (*loaded.instance, input.audio, options).samplesChanged, 0);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        loaded.instance.reset();

        const auto files = hostkit::findCaptureFiles (folder, true);
        ASSERT_EQ (files.size(), 1);
        const auto& file = files[0];
        EXPECT_EQ (file.getFileName(), juce::String ("Song_A_tw") + (flac ? ".flac" : ".wav"));
        EXPECT_EQ (file.getParentDirectory(),
                   ownFolders ? folder.getChildFile ("Song_A").getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d"))
                              : folder);
        const int bits = key.endsWith ("16") ? 16 : key.endsWith ("24") ? 24 : 32;
        expectFileHoldsBurst (file, input, 0, 512, true, bits);

        const auto reader = tapewell::createCaptureFileReader (file);
        ASSERT_NE (reader, nullptr);
        const auto fields = tapewell::readCaptureMetadata (file, *reader);
        EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginator], "Tapewell");
        EXPECT_EQ (fields[juce::WavAudioFormat::bwavOriginatorRef], "0c9f3a");
        EXPECT_TRUE (fields[juce::WavAudioFormat::bwavOriginationDate].isNotEmpty());
        EXPECT_TRUE (fields.containsKey (juce::WavAudioFormat::bwavTimeReference));

        // sox reads it too, every frame of it. (Of JUCE's float WAV header it warns
        // that the fmt chunk has no extension size, and reads it.)
        juce::ChildProcess sox;
        ASSERT_TRUE (sox.start (juce::StringArray{ "soxi", "-s", file.getFullPathName() }, juce::ChildProcess::wantStdOut));
        const auto frames = sox.readAllProcessOutput().trim();
        ASSERT_TRUE (sox.waitForProcessToFinish (30000));
        EXPECT_EQ (sox.getExitCode(), 0u);
        EXPECT_EQ (frames.getLargeIntValue(), reader->lengthInSamples) << frames;

        if (flac)
        {
            juce::ChildProcess metaflac;
            ASSERT_TRUE (metaflac.start (
                juce::StringArray{ "metaflac", "--list", "--block-type=VORBIS_COMMENT", file.getFullPathName() }));
            const auto listed = metaflac.readAllProcessOutput();
            EXPECT_TRUE (listed.contains ("ORIGINATOR=Tapewell")) << listed;
            EXPECT_TRUE (listed.contains ("ORIGINATOR_REFERENCE=0c9f3a")) << listed;
            EXPECT_TRUE (listed.contains ("TIME_REFERENCE=")) << listed;
        }
    }
}

// Rendered offline, a long take comes far faster than real time; the plug-in,
// told so by the host, waits for capture memory rather than drop any of it.
TEST (HostIntegrationTest, AFiveMinuteTakeRenderedOfflineIsSavedWhole)
{
    const auto folder = freshFolder ("OfflineTake");
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);

    setAutoModeSavingTo (*loaded.instance, folder, "Long");

    const int toneSamples = 5 * 60 * 48000;
    juce::AudioBuffer<float> input (2, toneSamples + 48000);
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < toneSamples; ++i)
            input.setSample (ch, i, (0.2f + 0.1f * (float) ch) * (float) std::sin (0.0123 * i));

    hostkit::StreamOptions options;
    options.realTime = false;
    EXPECT_EQ (hostkit::streamThrough (*loaded.instance, input, options).samplesChanged, 0);
    hostkit::pumpMessages (300); // the plug-in's timer starts the save
    loaded.instance.reset();     // and closing waits for it

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    ASSERT_NO_FATAL_FAILURE (readOnlyCapture (folder, audio, rate, bits));
    ASSERT_EQ (audio.getNumSamples(), toneSamples + 11 * 512); // the whole tone and its hold

    const float lsb = 1.0f / 8388607.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < toneSamples; ++i)
            ASSERT_NEAR (audio.getSample (ch, i), input.getSample (ch, i), lsb) << ch << " " << i;
}

// A FIFO or a link to a device in place of the defaults file: the plug-in loads at
// once with its built-in defaults instead of hanging the host or eating its memory.
TEST (HostIntegrationTest, ASpecialFileAsTheDefaultsFileLoadsAtOnceWithTheBuiltInDefaults)
{
    const auto settings = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Tapewell")
                              .getChildFile ("settings.json");
    settings.getParentDirectory().createDirectory();

    for (const char* kind : { "fifo", "/dev/zero" })
    {
        settings.deleteFile();
        if (juce::String (kind) == "fifo")
            ASSERT_EQ (::mkfifo (settings.getFullPathName().toRawUTF8(), 0644), 0);
        else
            ASSERT_TRUE (juce::File (kind).createSymbolicLink (settings, true));

        // A FIFO blocked the load for good; the bound guards against that hang only.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        auto loaded = load();
        ASSERT_NE (loaded.instance, nullptr) << kind;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0) << kind;
        const auto state = hostkit::getStateXml (*loaded.instance);
        EXPECT_EQ (state->getIntAttribute ("bufferLengthSeconds"), 10) << kind;
        EXPECT_EQ (state->getIntAttribute ("defaultBufferLengthSeconds"), 10) << kind;
    }
    settings.deleteFile();
}

// Prefixes that once lost every save: one read as the home folder, one too long
// for a file name, one that made hidden files. Each now saves inside the folder.
TEST (HostIntegrationTest, AwkwardPrefixesStillSaveInsideTheChosenFolder)
{
    for (const auto& prefix : { juce::String ("~draft"), juce::String::repeatedString ("p", 300), juce::String ("../") })
    {
        const auto captures = freshFolder ("awkward-prefix");
        const auto [output, exitCode] =
            runHarness ({ "--fast", "--length", "auto", "--prefix", prefix, "--captures", captures.getFullPathName() });
        EXPECT_EQ (exitCode, 0u) << output;

        const auto files = captures.findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_FALSE (files.isEmpty()) << prefix << "\n" << output;
        for (const auto& file : files)
        {
            EXPECT_TRUE (file.getFileName().endsWith ("_tw.wav")) << file.getFullPathName();
            EXPECT_FALSE (file.getFileName().startsWith (".")) << file.getFullPathName();
        }
    }
}

// The harness reads its arguments as UTF-8, so a folder named in any script is
// the folder that is used.
TEST (HostIntegrationTest, TheHarnessTakesNonAsciiArgumentsAsUtf8)
{
    const auto parent = freshFolder ("unicode-args");
    const auto captures = parent.getChildFile (juce::CharPointer_UTF8 ("\xc3\x9c"
                                                                       "n"
                                                                       "\xc3\xaf"
                                                                       "c"
                                                                       "\xc3\xb6"
                                                                       "d"
                                                                       "\xc3\xa9 \xe9\x8c\xb2\xe9\x9f\xb3"));
    const auto [output, exitCode] = runHarness ({ "--fast", "--length", "auto", "--captures", captures.getFullPathName() });
    EXPECT_EQ (exitCode, 0u) << output;

    const auto made = parent.findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (made.size(), 1) << output;
    EXPECT_EQ (made[0], captures);
    EXPECT_FALSE (hostkit::findCaptureFiles (captures).isEmpty()) << output;
}

// exFAT through FUSE has neither a no-replace rename nor hard links; automatic
// saves still land there, whole.
TEST (HostIntegrationTest, AutomaticSavesOntoExfatWriteTheirFiles)
{
    const auto work = freshFolder ("exfat-saves");
    const testing_support::ExfatImage exfat (work);
    if (! exfat.isMounted())
        GTEST_SKIP() << exfat.whyNot();

    const auto captures = exfat.folder().getChildFile ("Takes");
    const auto [output, exitCode] = runHarness ({ "--fast", "--length", "auto", "--captures", captures.getFullPathName() });
    EXPECT_EQ (exitCode, 0u) << output;

    const auto files = hostkit::findCaptureFiles (captures);
    ASSERT_FALSE (files.isEmpty()) << output;
    for (const auto& file : files)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        EXPECT_TRUE (hostkit::readWavFile (file, audio, rate, bits)) << file.getFullPathName();
        EXPECT_GT (audio.getNumSamples(), 0) << file.getFullPathName();
        EXPECT_EQ (bits, 24);
    }
    EXPECT_EQ (captures.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "temporary files left";
}

// Noise a take is made of: every sample different, so any file can be placed in it.
juce::AudioBuffer<float> noiseWithGaps (double rate, double seconds, double onSeconds, double offSeconds, juce::int64 seed)
{
    juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
    audio.clear();
    juce::Random random (seed);
    const auto period = (int) ((onSeconds + offSeconds) * rate), on = (int) (onSeconds * rate);
    for (int i = (int) (0.5 * rate); i < audio.getNumSamples(); ++i)
        if (offSeconds <= 0.0 || (i - (int) (0.5 * rate)) % period < on)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, random.nextFloat() * 0.6f - 0.3f);
    return audio;
}

bool writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Where in input a capture file lies: its first sound, found in the input.
juce::int64 placeIn (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& file)
{
    const float lsb = 1.0f / 8388607.0f;
    int first = 0;
    while (first < file.getNumSamples() && file.getSample (0, first) == 0.0f)
        ++first;
    if (first == file.getNumSamples())
        return -1;
    for (int i = first; i < input.getNumSamples(); ++i)
    {
        bool same = true;
        for (int k = 0; k < 8 && same && first + k < file.getNumSamples() && i + k < input.getNumSamples(); ++k)
            same = std::abs (input.getSample (0, i + k) - file.getSample (0, first + k)) <= lsb;
        if (same)
            return i - first;
    }
    return -1;
}

// The host dies (SIGKILL) at a random moment of a take, 20 times, a fixed ring
// and Auto in turn. The next start recovers what the plug-in had captured, up to
// at most 1.5 s before the kill, sample for sample; nothing a save wrote comes back.
TEST (HostIntegrationTest, TakesComeBackAfterTheHostIsKilled)
{
    const double rate = 48000.0;
    const auto work = freshFolder ("kill-recovery");
    const auto ringInput = noiseWithGaps (rate, 14.0, 1.0, 0.0, 1);
    const auto autoInput = noiseWithGaps (rate, 14.0, 1.2, 0.8, 2);
    const auto ringFile = work.getChildFile ("ring.wav"), autoFile = work.getChildFile ("auto.wav");
    const auto silence = work.getChildFile ("silence.wav");
    ASSERT_TRUE (writeFloatWav (ringInput, rate, ringFile));
    ASSERT_TRUE (writeFloatWav (autoInput, rate, autoFile));
    ASSERT_TRUE (writeFloatWav (juce::AudioBuffer<float> (2, 4800), rate, silence));

    const auto previousStateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    juce::Random random (4242);
    for (int kill = 0; kill < 20; ++kill)
    {
        SCOPED_TRACE ("kill " + juce::String (kill));
        const bool ring = kill % 2 == 0;
        const auto& input = ring ? ringInput : autoInput;
        const auto round = work.getChildFile ("round" + juce::String (kill));
        const auto captures = round.getChildFile ("captures"), progress = round.getChildFile ("progress");
        captures.createDirectory();
        ::setenv ("XDG_STATE_HOME", round.getChildFile ("state").getFullPathName().toRawUTF8(), 1);

        juce::ChildProcess host;
        ASSERT_TRUE (
            host.start (juce::StringArray{ TAPEWELL_HOST_TOOL, "--plugin", hostkit::defaultBundle().getFullPathName(), "--input",
                                           (ring ? ringFile : autoFile).getFullPathName(), "--length", ring ? "10" : "auto",
                                           "--captures", captures.getFullPathName(), "--progress", progress.getFullPathName() },
                        0));
        for (int i = 0; i < 500 && progress.getSize() < 8; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        std::this_thread::sleep_for (std::chrono::milliseconds (1500 + random.nextInt (11000)));
        ASSERT_TRUE (host.kill());
        host.waitForProcessToFinish (5000);

        juce::int64 killedAt = 0;
        juce::MemoryBlock done;
        ASSERT_TRUE (progress.loadFileAsData (done) && done.getSize() == sizeof (killedAt));
        std::memcpy (&killedAt, done.getData(), sizeof (killedAt));

        // The next start recovers, in the background; a run that ends first leaves
        // the rest to the next. Normal runs leave no journal behind.
        const auto journals = round.getChildFile ("state/Tapewell/journal");
        for (int rerun = 0; rerun < 5 && ! journals.findChildFiles (juce::File::findFiles, false, "*").isEmpty(); ++rerun)
        {
            const auto [output, exitCode] = runHarness (
                { "--fast", "--input", silence.getFullPathName(), "--captures", round.getChildFile ("rerun").getFullPathName() });
            EXPECT_EQ (exitCode, 0u) << output;
        }
        EXPECT_TRUE (journals.findChildFiles (juce::File::findFiles, false, "*").isEmpty());

        // Every file lies in the input, sample for sample; saved and recovered ones never overlap.
        std::vector<std::pair<juce::int64, juce::int64>> saved, recovered;
        for (const auto& file : captures.findChildFiles (juce::File::findFiles, false, "*_tw.wav"))
        {
            juce::AudioBuffer<float> audio;
            double fileRate = 0.0;
            int bits = 0;
            ASSERT_TRUE (hostkit::readWavFile (file, audio, fileRate, bits)) << file.getFileName();
            const auto at = placeIn (input, audio);
            ASSERT_GE (at, 0) << file.getFileName();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_NEAR (audio.getSample (ch, i), input.getSample (ch, (int) at + i), 1.0f / 8388607.0f)
                        << file.getFileName() << " " << ch << " " << i;
            (file.getFileName().contains ("-recovered") ? recovered : saved).emplace_back (at, at + audio.getNumSamples());
        }
        for (const auto& r : recovered)
            for (const auto& s : saved)
                EXPECT_TRUE (r.second <= s.first || s.second <= r.first)
                    << "recovered " << r.first << ".." << r.second << " was saved in " << s.first << ".." << s.second;

        // All that sounded up to 1.5 s before the kill is in one file or another.
        const auto coveredUpTo = killedAt - (juce::int64) (1.5 * rate);
        for (juce::int64 i = 0; i < juce::jmin (coveredUpTo, (juce::int64) input.getNumSamples()); i += 97)
        {
            if (input.getSample (0, (int) i) == 0.0f)
                continue;
            bool covered = false;
            for (const auto* list : { &saved, &recovered })
                for (const auto& [from, to] : *list)
                    covered = covered || (i >= from && i < to);
            ASSERT_TRUE (covered) << "sample " << i << " of " << killedAt << " is in no file";
        }
    }

    if (previousStateHome.isNotEmpty())
        ::setenv ("XDG_STATE_HOME", previousStateHome.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}

std::unique_ptr<juce::AudioFormatReader> wavReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

// With the harness's transport playing from a known position, then stopped, and a
// track name handed over through VST3: Auto takes and a fixed ring's file carry
// the timeline position of their first sample (0 once stopped), the track's
// name, and a cue point at each join of the ring.
TEST (HostIntegrationTest, FilesCarryTheTimelineTheJoinsAndTheTrackName)
{
    const double rate = 48000.0;
    const juce::int64 from = 96000;
    const double playSeconds = 6.0, period = 2.0;
    const auto work = freshFolder ("timeline");
    const auto input = noiseWithGaps (rate, 17.0, 1.2, 0.8, 3);
    const auto inputFile = work.getChildFile ("input.wav");
    ASSERT_TRUE (writeFloatWav (input, rate, inputFile));
    const auto timelineOf = [&] (juce::int64 at)
    { return at < (juce::int64) (playSeconds * rate) ? juce::String (from + at) : juce::String ("0"); };

    for (const juce::String length : { "auto", "10" })
    {
        SCOPED_TRACE (length);
        const auto captures = work.getChildFile ("captures-" + length);
        const auto [output, exitCode] =
            runHarness ({ "--fast", "--input", inputFile.getFullPathName(), "--length", length, "--captures",
                          captures.getFullPathName(), "--transport", juce::String (from) + ":" + juce::String (playSeconds),
                          "--track-name", "Drums: Kick/In", "--take-gap", "0.5" }); // the 0.8 s gaps end takes and make joins
        ASSERT_EQ (exitCode, 0u) << output;

        const auto files = captures.findChildFiles (juce::File::findFiles, false, "*_tw.wav");
        ASSERT_FALSE (files.isEmpty()) << output;
        for (const auto& file : files)
        {
            SCOPED_TRACE (file.getFileName());
            EXPECT_TRUE (file.getFileName().startsWith ("Drums_Kick_In_"));
            const auto reader = wavReader (file);
            ASSERT_NE (reader, nullptr);
            const auto& values = reader->metadataValues;
            EXPECT_EQ (values["bwav description"], "Drums: Kick/In");
            EXPECT_EQ (values["bwav originator"], "Tapewell");

            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            const auto at = placeIn (input, audio);
            ASSERT_GE (at, 0);
            EXPECT_EQ (values["bwav time reference"], timelineOf (at));

            // Each join: the stretch after it starts with its pre-roll, 30 ms before the
            // block in which a burst began.
            const int cues = values["NumCuePoints"].getIntValue();
            EXPECT_EQ (cues > 0, length == "10") << cues;
            for (int c = 0; c < cues; ++c)
            {
                const int offset = values["Cue" + juce::String (c) + "Offset"].getIntValue();
                juce::AudioBuffer<float> after (2, audio.getNumSamples() - offset);
                for (int ch = 0; ch < 2; ++ch)
                    after.copyFrom (ch, 0, audio, ch, offset, after.getNumSamples());
                const auto joinAt = placeIn (input, after);
                ASSERT_GE (joinAt, 0) << c;
                const auto blockStart = joinAt + 1440;
                const auto intoBurst = (blockStart - (juce::int64) (0.5 * rate)) % (juce::int64) (period * rate);
                EXPECT_EQ (blockStart % 512, 0) << c << " at " << joinAt;
                EXPECT_TRUE (intoBurst > (juce::int64) (period * rate) - 512 || intoBurst == 0) << c << " at " << joinAt;
                if (joinAt < (juce::int64) (playSeconds * rate))
                {
                    const auto millis = juce::roundToInt ((double) (from + joinAt) * 1000.0 / rate);
                    EXPECT_EQ (values["CueLabel" + juce::String (c) + "Text"],
                               "0:00:" + juce::String (millis / 1000).paddedLeft ('0', 2) + "." +
                                   juce::String (millis % 1000).paddedLeft ('0', 3));
                }
                else
                {
                    EXPECT_EQ (values["CueLabel" + juce::String (c) + "Text"], "Join");
                }
            }
        }
    }
}

TEST (HostIntegrationTest, EditorOpensAndClosesFiftyTimesWhileAudioRuns)
{
    // The harness itself, as a separate process: JUCE reports leaked objects of the
    // plug-in's (debug) build when the bundle's code is unloaded at exit.
    const auto captures = freshFolder ("editor-cycles");
    const auto [output, exitCode] = runHarness ({ "--editor-cycles", "50", "--captures", captures.getFullPathName() }, 60000);

    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_TRUE (output.contains ("Editor opened at 576 x 480")) << output;
    EXPECT_TRUE (output.contains ("Opened and closed the editor 50 times while audio ran")) << output;
    EXPECT_TRUE (output.contains ("output equals the input bit for bit")) << output;
    EXPECT_FALSE (output.contains ("Leaked objects")) << output;
    EXPECT_FALSE (output.contains ("Assertion failure")) << output;
}
} // namespace

namespace
{
// Phrases of staccato noise (80 ms notes, 170 ms apart), each from its start for its length.
juce::AudioBuffer<float> staccatoPhrases (std::initializer_list<std::pair<double, double>> phrases, double seconds)
{
    juce::AudioBuffer<float> audio (2, (int) (seconds * 48000.0));
    audio.clear();
    juce::Random random (7);
    for (const auto& [from, length] : phrases)
        for (int i = (int) (from * 48000.0); i < (int) ((from + length) * 48000.0); ++i)
            if ((i - (int) (from * 48000.0)) % 12000 < 3840)
                for (int ch = 0; ch < 2; ++ch)
                    audio.setSample (ch, i, random.nextFloat() * 0.6f - 0.3f);
    return audio;
}

// Whether frames [from, to) of a 24-bit file are the input from at on, silences
// included, within a step of the bits.
::testing::AssertionResult holdsInput (const juce::AudioBuffer<float>& file, int from, int to,
                                       const juce::AudioBuffer<float>& input, juce::int64 at)
{
    const float lsb = 1.0f / 8388607.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
            if (std::abs (file.getSample (ch, i) - input.getSample (ch, (int) at + i - from)) > lsb)
                return ::testing::AssertionFailure() << "frame " << i << " of channel " << ch;
    return ::testing::AssertionSuccess();
}

// A phrase is one file, sample for sample what was played with its silences;
// two phrases 5 s apart are two files. In a 30 s ring the file keeps the
// phrases' silences too, and leaves out only the 5 s between them, at a join.
TEST (HostIntegrationTest, EachPhraseIsOneFileWithItsSilencesAsPlayed)
{
    const auto input = staccatoPhrases ({ { 0.5, 12.0 }, { 17.5, 2.0 } }, 23.0);
    const int fade = 384, firstStart = 24000 / 512 * 512 - 1440, secondStart = 840000 / 512 * 512 - 1440;
    for (const bool ring : { false, true })
    {
        SCOPED_TRACE (ring ? "30 s ring" : "Auto");
        const auto folder = freshFolder (ring ? "phrases-ring" : "phrases-auto");
        auto loaded = load();
        ASSERT_NE (loaded.instance, nullptr);
        auto state = hostkit::getStateXml (*loaded.instance);
        state->setAttribute ("saveLocation", folder.getFullPathName());
        state->setAttribute ("saveLocationSessionOverride", 1);
        state->setAttribute ("bufferLengthSeconds", ring ? 30 : 0);
        state->setAttribute ("bufferLengthAuto", ring ? 0 : 1);
        state->setAttribute ("bufferLengthSessionOverride", 1);
        hostkit::setStateXml (*loaded.instance, *state);

        hostkit::StreamOptions options;
        options.realTime = false;
        EXPECT_EQ (hostkit::streamThrough (*loaded.instance, input, options).samplesChanged, 0);
        hostkit::pumpMessages (300);
        loaded.instance.reset(); // a ring's capture is saved as the host lets the plug-in go

        const auto files = hostkit::findCaptureFiles (folder);
        ASSERT_EQ (files.size(), ring ? 1 : 2);
        std::vector<juce::AudioBuffer<float>> audio (2);
        double rate = 0.0;
        int bits = 0;
        for (int f = 0; f < files.size(); ++f)
            ASSERT_TRUE (hostkit::readWavFile (files[f], audio[(size_t) f], rate, bits));

        const int firstLength = 24000 + 47 * 12000 + 3840 - firstStart + 5760;
        if (! ring)
        {
            EXPECT_NEAR (audio[0].getNumSamples(), firstLength, 512);
            EXPECT_TRUE (holdsInput (audio[0], 0, audio[0].getNumSamples() - fade, input, firstStart));
            EXPECT_TRUE (holdsInput (audio[1], 0, audio[1].getNumSamples() - fade, input, secondStart));
            continue;
        }

        const auto reader = wavReader (files[0]);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->metadataValues["NumCuePoints"], "1");
        const int join = reader->metadataValues["Cue0Offset"].getIntValue();
        EXPECT_NEAR (join, firstLength, 512);
        EXPECT_TRUE (holdsInput (audio[0], 0, join - fade, input, firstStart));
        EXPECT_TRUE (holdsInput (audio[0], join, audio[0].getNumSamples() - fade, input, secondStart));
    }
}

// Audio that no file holds yet is never lost by ordinary actions: a state
// restored on a running instance keeps the capture, and 5 s captured in a 30 s
// ring are in a file once the host releases the plug-in.
TEST (HostIntegrationTest, ARestoredStateKeepsTheCaptureAndReleasingThePluginSavesIt)
{
    const auto captures = freshFolder ("released-ring");
    auto loaded = load();
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    auto state = hostkit::getStateXml (plugin);
    state->setAttribute ("saveLocation", captures.getFullPathName());
    state->setAttribute ("saveLocationSessionOverride", 1);
    state->setAttribute ("bufferLengthSeconds", 30);
    state->setAttribute ("bufferLengthAuto", 0);
    state->setAttribute ("bufferLengthSessionOverride", 1);
    hostkit::setStateXml (plugin, *state);

    // 2.5 s of tone, the project's state restored as a host does, 2.5 s more.
    juce::AudioBuffer<float> tone (2, 120000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, 0.3f * (float) std::sin (0.01 * i + ch));
    hostkit::StreamOptions options;
    options.realTime = false;
    hostkit::streamThrough (plugin, tone, options);
    hostkit::setStateBlock (plugin, hostkit::getStateBlock (plugin));
    hostkit::streamThrough (plugin, tone, options);
    hostkit::pumpMessages (200);
    EXPECT_TRUE (hostkit::findCaptureFiles (captures).isEmpty()); // nothing due yet in a 30 s ring

    loaded.instance.reset();
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    ASSERT_NO_FATAL_FAILURE (readOnlyCapture (captures, audio, rate, bits));
    EXPECT_GE (audio.getNumSamples(), 2 * tone.getNumSamples() - 512); // both halves, the pre-roll's block at most short
    EXPECT_LE (audio.getNumSamples(), 2 * tone.getNumSamples());
}
} // namespace
