// The LV2 build in Audacity (Debian's 3.2), applied as an effect the way its
// users apply one, driven over Audacity's scripting pipe on the virtual display.
// Audacity renders an effect far faster than real time and leaves the
// free-wheel port alone, yet the take must still be kept whole.
#include "support/CaptureFileChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "support/TopWindows.h"

namespace
{
using namespace std::chrono_literals;

const juce::File audacity{ "/usr/bin/audacity" };
const juce::File scriptModule{ "/usr/lib/audacity/modules/mod-script-pipe.so" };

// Audacity's settings: its scripting module on (the date must be the module
// file's, or Audacity asks first), no dither on export, and a temporary folder of
// the test's own, so that a killed run leaves nothing to recover into the next.
juce::String audacitySettings (const juce::File& tempFolder)
{
    const auto moduleDate = scriptModule.getLastModificationTime().formatted ("%Y-%m-%dT%H:%M:%S");
    return "PrefsVersion=1.1.1r1\n"
           "[Directories]\nTempDir=" +
           tempFolder.getFullPathName() +
           "\n"
           "[Module]\nmod-script-pipe=1\n"
           "[ModulePath]\nmod-script-pipe=" +
           scriptModule.getFullPathName() +
           "\n"
           "[ModuleDateTime]\nmod-script-pipe=" +
           moduleDate +
           "\n"
           "[Quality]\nDitherAlgorithm=0\nHQDitherAlgorithm=0\n";
}

// Audacity's scripting pipe: a command a line, answered by lines that end with
// "BatchCommand finished: ..." and an empty line. One pair of pipes per user.
class ScriptPipe
{
public:
    static juce::File toAudacity() { return juce::File ("/tmp/audacity_script_pipe.to." + juce::String ((int) ::getuid())); }
    static juce::File fromAudacity() { return juce::File ("/tmp/audacity_script_pipe.from." + juce::String ((int) ::getuid())); }

    ~ScriptPipe()
    {
        for (auto fd : { to, from })
            if (fd >= 0)
                ::close (fd);
    }

    // Waits (for seconds at most) until Audacity has made its pipes and listens.
    bool open()
    {
        for (int i = 0; i < 600 && to < 0; ++i)
        {
            to = ::open (toAudacity().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (to < 0)
                std::this_thread::sleep_for (100ms);
        }
        from = ::open (fromAudacity().getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
        return to >= 0 && from >= 0;
    }

    // Audacity drops commands that come before it is ready, for a while after
    // its window shows: asks until one is answered, then drops any late answers.
    bool waitUntilReady()
    {
        for (int attempt = 0; attempt < 30; ++attempt)
            if (send ("Help: Command=Tone", 3000).contains ("BatchCommand finished: OK"))
            {
                char c = 0;
                for (pollfd waiting{ from, POLLIN, 0 }; ::poll (&waiting, 1, 2000) > 0 && ::read (from, &c, 1) == 1;)
                    waiting.revents = 0;
                return true;
            }
        return false;
    }

    // The answer, or what is known of it when none comes in time.
    juce::String send (const juce::String& command, int timeoutMs = 60000)
    {
        const auto line = command + "\n";
        if (::write (to, line.toRawUTF8(), line.getNumBytesAsUTF8()) != (ssize_t) line.getNumBytesAsUTF8())
            return "(write failed)";
        juce::String answer, current;
        for (;;)
        {
            pollfd waiting{ from, POLLIN, 0 };
            if (::poll (&waiting, 1, timeoutMs) <= 0)
                return answer + "(no answer)";
            char c = 0;
            const auto got = ::read (from, &c, 1);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return answer + "(pipe closed)";
            if (got < 0)
                continue;
            if (c != '\n')
            {
                current += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
                continue;
            }
            if (current.isEmpty() && answer.contains ("BatchCommand finished"))
                return answer;
            answer << current << "\n";
            current.clear();
        }
    }

private:
    int to = -1, from = -1;
};

bool audacityWindowShows()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    bool shown = false;
    for (int i = 0; i < 900 && ! shown; ++i)
    {
        shown = testing_support::findWindowNamed (display, DefaultRootWindow (display), "Audacity").width > 0;
        if (! shown)
            std::this_thread::sleep_for (100ms);
    }
    XCloseDisplay (display);
    return shown;
}

TEST (AudacityTest, AToneThroughTheEffectComesOutAsItWentInAndItsTakeIsSavedWhole)
{
    ASSERT_TRUE (audacity.existsAsFile()) << "Audacity is not installed (tools/install-deps.sh installs it)";
    ASSERT_TRUE (scriptModule.existsAsFile());

    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    const auto home = root.getChildFile ("home"), takes = root.getChildFile ("takes"), temp = root.getChildFile ("temp");
    for (const auto& folder : { home, takes, temp })
        ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto settings = home.getChildFile (".config/audacity/audacity.cfg");
    const auto pluginDefaults = home.getChildFile (".config/Tapewell/settings.json");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk() &&
                 pluginDefaults.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (settings.replaceWithText (audacitySettings (temp)));
    // The plug-in's defaults in that home: Auto takes, saved into `takes`.
    juce::DynamicObject::Ptr defaults = new juce::DynamicObject();
    defaults->setProperty ("defaultSaveLocation", takes.getFullPathName());
    defaults->setProperty ("defaultBufferLengthSeconds", 0);
    ASSERT_TRUE (pluginDefaults.replaceWithText (juce::JSON::toString (defaults.get())));

    const auto start = [&] (juce::ChildProcess& process)
    {
        ScriptPipe::toAudacity().deleteFile();
        ScriptPipe::fromAudacity().deleteFile();
        return process.start (
            // Audacity keeps its settings under XDG_CONFIG_HOME when that is set: every
            // XDG folder is the test's own.
            juce::StringArray{ "env", "HOME=" + home.getFullPathName(),
                               "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                               "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(),
                               "XDG_STATE_HOME=" + home.getChildFile (".local/state").getFullPathName(),
                               "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                               "LV2_PATH=" + juce::File (TAPEWELL_LV2_BUNDLE).getParentDirectory().getFullPathName(),
                               audacity.getFullPathName() },
            0);
    };

    // A first start in a fresh home only settles Audacity's settings and plug-in
    // list: its scripting module does not listen yet, and now and then that start
    // ends in a crash report. Up to three, until Audacity has written both.
    const auto registry = settings.getSiblingFile ("pluginregistry.cfg");
    const auto settled = [&] { return settings.loadFileAsString().contains ("MenuBar=") && registry.getSize() > 0; };
    for (int attempt = 0; attempt < 3 && ! settled(); ++attempt)
    {
        juce::ChildProcess first;
        ASSERT_TRUE (start (first));
        for (int i = 0; i < 600 && ! settled() && first.isRunning(); ++i)
            std::this_thread::sleep_for (100ms);
        std::this_thread::sleep_for (1s);
        first.kill();
        first.waitForProcessToFinish (10000);
    }
    ASSERT_TRUE (settled()) << settings.loadFileAsString();
    juce::ChildProcess process;
    ASSERT_TRUE (start (process));

    // Commands sent before the main window shows are lost.
    const auto in = root.getChildFile ("in.wav"), out = root.getChildFile ("out.wav");
    juce::StringArray answers;
    ScriptPipe pipe;
    if (! audacityWindowShows())
        answers.add ("(no Audacity window)");
    else if (! pipe.open())
        answers.add ("(no scripting pipe)");
    else if (! pipe.waitUntilReady())
        answers.add ("(no answer to the scripting pipe)");
    else
        for (const auto& command : {
                 juce::String ("NewStereoTrack:"),
                 juce::String ("SelectTime: Start=0 End=4"),
                 juce::String ("Tone: Frequency=440 Amplitude=0.5 Waveform=Sine"),
                 juce::String ("SelectTime: Start=4 End=7"),
                 juce::String ("Silence: Duration=3"),
                 juce::String ("SelectAll:"),
                 "Export2: Filename=" + in.getFullPathName() + " NumChannels=2",
                 juce::String ("SelectAll:"),
                 juce::String ("Tapewell:"),
                 juce::String ("SelectAll:"),
                 "Export2: Filename=" + out.getFullPathName() + " NumChannels=2",
             })
        {
            answers.add (command + " -> " + pipe.send (command).trim());
            if (! answers.strings.getLast().contains ("BatchCommand finished: OK"))
                break;
        }

    // The take is saved once its level has stayed low for a moment: wait for it
    // before Audacity goes.
    for (int i = 0; i < 300 && takes.getNumberOfChildFiles (juce::File::findFiles, "*.wav") == 0; ++i)
        std::this_thread::sleep_for (100ms);
    process.kill();
    ASSERT_TRUE (answers.size() == 11 && answers[10].contains ("BatchCommand finished: OK")) << answers.joinIntoString ("\n");

    // Exported the same way before and after the effect: the same bytes.
    ASSERT_TRUE (in.existsAsFile());
    EXPECT_GT (in.getSize(), 1000000);
    EXPECT_TRUE (out.hasIdenticalContentTo (in));

    // The take: the 4 s tone whole, each sample within a 16-bit step of the
    // exported one, and little more than the tone's release after it.
    juce::AudioBuffer<float> take;
    double rate = 0;
    int bits = 0;
    readOnlyCapture (takes, take, rate, bits);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (rate, reader->sampleRate);
    const auto toneFrames = (int) (4 * rate);
    ASSERT_GE (take.getNumSamples(), toneFrames);
    EXPECT_LT (take.getNumSamples(), toneFrames + (int) (0.5 * rate));
    juce::AudioBuffer<float> exported (2, toneFrames);
    ASSERT_TRUE (reader->read (&exported, 0, toneFrames, 0, true, true));
    float worst = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < toneFrames; ++i)
            worst = std::max (worst, std::abs (take.getSample (channel, i) - exported.getSample (channel, i)));
    EXPECT_LE (worst, 1.0f / 32768.0f);
    EXPECT_GT (take.getMagnitude (0, toneFrames / 2), 0.45f);
}
} // namespace
