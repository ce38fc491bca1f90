// Through the real binary: the built LV2 bundle, listed by lilv's tools and
// hosted by a small host of ours on lilv, as Linux DAWs host it.
#include "HostKit.h"
#include "Lv2Host.h"
#include "support/CaptureFileChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
const juce::File lv2Bundle{ TAPEWELL_LV2_BUNDLE };
constexpr auto uri = TAPEWELL_LV2_URI;
constexpr auto monoUri = TAPEWELL_LV2_MONO_URI;

std::unique_ptr<lv2host::Lv2Plugin>
loadLv2 (int maxBlock = 1024, lv2host::BlockLengths blockLengths = lv2host::BlockLengths::int32, const char* pluginUri = uri)
{
    std::string error;
    auto plugin =
        lv2host::Lv2Plugin::load (lv2Bundle.getFullPathName().toStdString(), pluginUri, 48000.0, maxBlock, error, blockLengths);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "(did not start)";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return output;
}

// The state block the plug-in keeps through LV2's state extension: JUCE's base64
// text of the same block a VST3 host stores.
juce::String stateText (lv2host::Lv2Plugin& plugin)
{
    for (const auto& value : plugin.storeState())
        if (juce::String (value.key).endsWith ("StateString"))
        {
            EXPECT_EQ (value.type, "http://lv2plug.in/ns/ext/atom#String");
            auto size = value.value.size();
            if (size > 0 && value.value.back() == '\0')
                --size;
            return juce::String::fromUTF8 (value.value.data(), (int) size);
        }
    return {};
}

std::unique_ptr<juce::XmlElement> stateXml (lv2host::Lv2Plugin& plugin)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (stateText (plugin)))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// A host restores a project's state; here the project's text is edited first.
void setStateXml (lv2host::Lv2Plugin& plugin, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    auto text = juce::String (plugin.saveStateAsText());
    text = text.replace (stateText (plugin), block.toBase64Encoding());
    ASSERT_TRUE (plugin.restoreStateFromText (text.toStdString()));
}

void saveInAutoModeTo (lv2host::Lv2Plugin& plugin, const juce::File& folder, const juce::String& prefix)
{
    auto xml = stateXml (plugin);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("saveLocation", folder.getFullPathName());
    xml->setAttribute ("saveLocationSessionOverride", 1);
    xml->setAttribute ("bufferLengthAuto", 1);
    xml->setAttribute ("bufferLengthSessionOverride", 1);
    xml->setAttribute ("filenamePrefix", prefix);
    setStateXml (plugin, *xml);
}
} // namespace

TEST (Lv2Test, LilvsToolsListThePluginWithItsPorts)
{
    ::setenv ("LV2_PATH", lv2Bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    EXPECT_TRUE (run ({ "lv2ls" }).contains (uri));

    const auto info = run ({ "lv2info", uri });
    EXPECT_TRUE (info.contains ("Name:              Tapewell")) << info;
    for (const auto* port : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (info.contains (juce::String ("Symbol:      ") + port)) << port;
    EXPECT_TRUE (info.contains ("libTapewell.so"));
    // The entry point reads the free-wheel port by this index.
    EXPECT_TRUE (info.fromFirstOccurrenceOf ("Port 7:", false, false)
                     .upToFirstOccurrenceOf ("Port 8:", false, false)
                     .contains ("Designation: http://lv2plug.in/ns/lv2core#freeWheeling"))
        << info;
    EXPECT_TRUE (info.contains ("http://lv2plug.in/ns/extensions/ui#X11UI"));
    EXPECT_TRUE (info.contains ("http://lv2plug.in/ns/ext/state#interface"));

    // Beside it, the mono plug-in: one input, one output, and its free-wheel port
    // where the entry point reads it.
    EXPECT_TRUE (run ({ "lv2ls" }).contains (monoUri));
    const auto mono = run ({ "lv2info", monoUri });
    EXPECT_TRUE (mono.contains ("Name:              Tapewell Mono")) << mono;
    EXPECT_TRUE (mono.contains ("Symbol:      audio_in_1") && mono.contains ("Symbol:      audio_out_1")) << mono;
    EXPECT_FALSE (mono.contains ("audio_in_2") || mono.contains ("audio_out_2")) << mono;
    EXPECT_TRUE (mono.fromFirstOccurrenceOf ("Port 5:", false, false)
                     .upToFirstOccurrenceOf ("Port 6:", false, false)
                     .contains ("Designation: http://lv2plug.in/ns/lv2core#freeWheeling"))
        << mono;
    EXPECT_TRUE (mono.contains ("http://lv2plug.in/ns/extensions/ui#X11UI"));
}

// A WAV file through the LV2 build: every output sample is the input's, bit for
// bit, in blocks of changing size and across a reactivation, and each burst
// lands in a file of its own.
TEST (Lv2Test, AWavFilePassesThroughBitExactAndItsCapturesLand)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Lv2Captures");
    folder.deleteRecursively();
    folder.createDirectory();

    // The input is a float WAV file, so what the host reads is exactly what was written.
    const auto made = hostkit::makeDefaultInput (48000.0, 2, 3, 1.0, 2.5);
    const auto wav = folder.getSiblingFile ("lv2-input.wav");
    {
        wav.deleteFile();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (made.audio, 0, made.audio.getNumSamples()));
    }
    hostkit::DefaultInput input{ {}, made.bursts };
    double rate = 0.0;
    int bits = 0;
    ASSERT_TRUE (hostkit::readWavFile (wav, input.audio, rate, bits));
    ASSERT_EQ (bits, 32);

    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->numAudioInputs(), 2);
    ASSERT_EQ (plugin->numAudioOutputs(), 2);
    saveInAutoModeTo (*plugin, folder, "Lv2");

    juce::AudioBuffer<float> output (2, 1024);
    const int sizes[] = { 512, 512, 1, 1024, 0, 333, 512, 700 };
    int64_t changed = 0;
    for (int done = 0, i = 0; done < input.audio.getNumSamples(); ++i)
    {
        const auto n = juce::jmin (sizes[i % 8], input.audio.getNumSamples() - done);
        const float* in[] = { input.audio.getReadPointer (0, done), input.audio.getReadPointer (1, done) };
        plugin->process (in, output.getArrayOfWritePointers(), n);
        for (int ch = 0; ch < 2; ++ch)
            changed += std::memcmp (in[ch], output.getReadPointer (ch), sizeof (float) * (size_t) n) != 0;
        done += n;
        if (i == 40) // between two bursts
            plugin->reactivate();
        if (done % 12000 < n) // let the plug-in's 100 ms timer see each capture end
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }
    EXPECT_EQ (changed, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    plugin.reset();

    const auto files = hostkit::findCaptureFiles (folder);
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0].getFileName(), "Lv2_tw.wav");
    for (int f = 0; f < files.size(); ++f)
        expectFileHoldsBurst (files[f], input, (size_t) f, 1024, false);
}

// On a mono track a host picks the mono plug-in: its take is a mono file, the
// input as played; the output is the input, bit for bit.
TEST (Lv2Test, TheMonoPluginSavesAMonoTrackAsAMonoFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Lv2Mono");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto input = hostkit::makeDefaultInput (48000.0, 1, 1, 1.0, 2.5);

    auto plugin = loadLv2 (1024, lv2host::BlockLengths::int32, monoUri);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->numAudioInputs(), 1);
    ASSERT_EQ (plugin->numAudioOutputs(), 1);
    saveInAutoModeTo (*plugin, folder, "Mono");

    std::vector<float> output (512);
    int64_t changed = 0;
    for (int done = 0; done < input.audio.getNumSamples(); done += 512)
    {
        const auto n = juce::jmin (512, input.audio.getNumSamples() - done);
        const float* in[] = { input.audio.getReadPointer (0, done) };
        float* out[] = { output.data() };
        plugin->process (in, out, n);
        changed += std::memcmp (in[0], output.data(), sizeof (float) * (size_t) n) != 0;
    }
    EXPECT_EQ (changed, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    plugin.reset();

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    ASSERT_NO_FATAL_FAILURE (readOnlyCapture (folder, audio, rate, bits));
    ASSERT_EQ (audio.getNumChannels(), 1);
    const int start = (int) input.bursts[0].getStart() / 512 * 512 - 1440;
    for (int i = 0; i < audio.getNumSamples() - 384; ++i)
        ASSERT_NEAR (audio.getSample (0, i), input.audio.getSample (0, start + i), 1.0f / 8388607.0f) << i;
}

// Free-wheeling, as a bounce runs, a long take comes far faster than real time;
// the plug-in waits for capture memory rather than drop any of it. A host that
// renders as fast without saying so (Audacity applying an effect) gets the same.
TEST (Lv2Test, ATwoMinuteTakeRenderedFreeWheelingIsSavedWhole)
{
    for (const bool told : { true, false })
    {
        SCOPED_TRACE (told ? "free-wheel port set" : "free-wheel port left at 0");
        const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Lv2Offline");
        folder.deleteRecursively();
        folder.createDirectory();
        auto plugin = loadLv2 (512);
        ASSERT_NE (plugin, nullptr);
        saveInAutoModeTo (*plugin, folder, "Bounce");
        plugin->setFreeWheeling (told);

        const int toneSamples = 2 * 60 * 48000, block = 512;
        juce::AudioBuffer<float> input (2, block), output (2, block);
        for (int done = 0; done < toneSamples + 48000; done += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    input.setSample (ch, i, done + i < toneSamples ? 0.25f * (float) std::sin (0.0123 * (done + i)) : 0.0f);
            plugin->process (input.getArrayOfReadPointers(), output.getArrayOfWritePointers(), block);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the plug-in's timer starts the save
        plugin.reset();                                                // and closing waits for it

        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        ASSERT_NO_FATAL_FAILURE (readOnlyCapture (folder, audio, rate, bits));
        ASSERT_EQ (audio.getNumSamples(), toneSamples + 11 * 512); // the whole tone and its hold
        for (int i = 0; i < toneSamples; i += 7)
            ASSERT_NEAR (audio.getSample (1, i), 0.25f * (float) std::sin (0.0123 * i), 1.0f / 8388607.0f) << i;
    }
}

// Hosts tell the block lengths in more forms than JUCE's wrapper reads (Audacity:
// 8-byte atom:Int); every form instantiates, and the audio passes bit for bit,
// in blocks up to the length told and, without one, of any length.
TEST (Lv2Test, TheBlockLengthsHostsReallySendAreAccepted)
{
    for (const auto form : { lv2host::BlockLengths::int32, lv2host::BlockLengths::int64, lv2host::BlockLengths::long64,
                             lv2host::BlockLengths::none })
    {
        auto plugin = loadLv2 (1024, form);
        ASSERT_NE (plugin, nullptr) << (int) form;
        juce::AudioBuffer<float> input (2, 1024), output (2, 1024);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                input.setSample (ch, i, 0.5f * (float) std::sin (0.01 * (i + 100 * ch)));
        for (const int n : { 1024, 7, 512 })
        {
            plugin->process (input.getArrayOfReadPointers(), output.getArrayOfWritePointers(), n);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (input.getReadPointer (ch), output.getReadPointer (ch), sizeof (float) * (size_t) n), 0)
                    << (int) form << " " << n;
        }
    }
}

// State text with a byte count JUCE's decoder would trust ("-1.AAAA" made it
// throw inside the host) leaves the instance running on its defaults, and it says so.
TEST (Lv2Test, ADamagedStateTextLeavesTheDefaultsAndSaysSo)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    const auto defaults = stateText (*plugin);
    const auto damaged =
        juce::File (TAPEWELL_TEST_DATA_DIR).getChildFile ("lv2-statestring-count-minus-1.txt").loadFileAsString();
    ASSERT_EQ (damaged, "-1.AAAA");

    const auto text = juce::String (plugin->saveStateAsText()).replace (defaults, damaged);
    ASSERT_TRUE (text.contains (damaged));
    hostkit::StandardErrorCapture log;
    plugin->restoreStateFromText (text.toStdString());
    EXPECT_EQ (log.text().trim(), "Tapewell notice: The project's Tapewell settings could not be read - using the defaults");
    EXPECT_EQ (stateText (*plugin), defaults);

    juce::AudioBuffer<float> input (2, 64), output (2, 64);
    input.clear();
    input.setSample (0, 3, 0.5f);
    plugin->process (input.getArrayOfReadPointers(), output.getArrayOfWritePointers(), 64);
    EXPECT_EQ (output.getSample (0, 3), 0.5f);
}

// The project's state goes out through lilv's state API, into a new instance and
// back out as the same bytes: the block a VST3 host stores, settings included.
TEST (Lv2Test, StateMovesToANewInstanceAndComesBackAsTheSameBytes)
{
    auto first = loadLv2();
    ASSERT_NE (first, nullptr);
    auto xml = stateXml (*first);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TapewellState");
    xml->setAttribute ("filenamePrefix", "Stage Left");
    xml->setAttribute ("recordingThresholdDb", -42.5);
    xml->setAttribute ("bufferLengthSeconds", 30);
    xml->setAttribute ("bufferLengthSessionOverride", 1);
    setStateXml (*first, *xml);

    const auto saved = stateText (*first);
    const auto project = first->saveStateAsText();
    first.reset();

    auto second = loadLv2();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->restoreStateFromText (project));
    EXPECT_EQ (stateText (*second), saved);

    const auto restored = stateXml (*second);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("filenamePrefix"), "Stage Left");
    EXPECT_EQ (restored->getDoubleAttribute ("recordingThresholdDb"), -42.5);
    EXPECT_EQ (restored->getIntAttribute ("bufferLengthSeconds"), 30);
}

// The plug-in's window opens inside the host's X11 window at 576 x 480 and
// closes again while the instance lives on.
TEST (Lv2Test, TheWindowOpensInsideTheHostsWindow)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X server";
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 640, 520, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    std::string error;
    unsigned int width = 0, height = 0;
    const auto asked = plugin->openWindow (
        parent, 25,
        [&] (unsigned long window)
        {
            Window root;
            int x, y;
            unsigned int border, depth;
            XSync (display, False);
            XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth);
        },
        error);
    EXPECT_TRUE (error.empty()) << error;
    EXPECT_EQ (asked.width, 576);
    EXPECT_EQ (asked.height, 480);
    EXPECT_EQ (width, 576u);
    EXPECT_EQ (height, 480u);

    XDestroyWindow (display, parent);
    XCloseDisplay (display);

    // The instance still runs after its window has gone.
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    plugin->process (audio.getArrayOfReadPointers(), audio.getArrayOfWritePointers(), 64);
}
