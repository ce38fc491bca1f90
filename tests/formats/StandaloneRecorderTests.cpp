// Through the real binary: the standalone recorder on a JACK server on the dummy
// backend, started by the test and stopped after it, with a tone fed into its
// input by another JACK client, as a musician's interface would.
#include "HostKit.h"
#include "support/CaptureFileChecks.h"

#include <gtest/gtest.h>
#include <iostream>
#include <jack/jack.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/X11TestClient.h"

// Last: Xlib's macros clash with the headers above.
#include "support/TopWindows.h"

namespace
{
using namespace std::chrono_literals;

constexpr double sampleRate = 48000.0;
constexpr double toneHz = 440.0;
constexpr float toneGain = 0.25f;

// A program run for the length of a test: stopped with SIGTERM, as a session
// manager or Ctrl-C stops it, and killed only if it does not go.
class Program
{
public:
    explicit Program (std::vector<std::string> arguments)
    {
        pid = ::fork();
        if (pid == 0)
        {
            std::vector<char*> argv;
            for (auto& a : arguments)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~Program() { stop(); }

    bool isRunning() { return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0; }

    // The exit code after a SIGTERM, -1 if it had to be killed.
    int stop()
    {
        if (pid <= 0)
            return exitCode;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 200 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (50ms);
        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            exitCode = -1;
        }
        else
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }
        pid = -1;
        return exitCode;
    }

private:
    pid_t pid = -1;
    int status = 0;
    int exitCode = -1;
};

// Another JACK client: plays a sine into the recorder's inputs while asked to,
// and listens to its first output.
class ToneClient
{
public:
    ToneClient()
    {
        jack_status_t status{};
        client = jack_client_open ("tone", JackNoStartServer, &status);
        if (client == nullptr)
        {
            std::cerr << "jack_client_open: status " << std::hex << (int) status << std::dec << "\n";
            return;
        }
        toneOut = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        listenIn = jack_port_register (client, "listen", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (
            client, [] (jack_nframes_t n, void* self) { return static_cast<ToneClient*> (self)->process (n); }, this);
        jack_activate (client);
    }

    ~ToneClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool isOpen() const { return client != nullptr; }

    bool waitForPort (const char* name, std::chrono::milliseconds timeout)
    {
        for (auto waited = 0ms; waited < timeout; waited += 100ms)
        {
            if (jack_port_by_name (client, name) != nullptr)
                return true;
            std::this_thread::sleep_for (100ms);
        }
        return false;
    }

    // A client's ports appear before it is active, and only then take connections.
    bool connect (const char* from, const char* to)
    {
        for (int i = 0; i < 100; ++i)
        {
            if (const auto result = jack_connect (client, from, to); result == 0 || result == EEXIST)
                return true;
            std::this_thread::sleep_for (100ms);
        }
        return false;
    }

    // Plays this many frames of the tone, counted in the server's periods, so a
    // server running slower than the clock still delivers them all.
    void play (std::int64_t frames)
    {
        played = 0;
        toPlay = frames;
    }
    bool hasPlayed() const { return played.load() >= toPlay.load(); }

    std::atomic<float> loudestHeard{ 0.0f };

private:
    int process (jack_nframes_t numFrames)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (toneOut, numFrames));
        const auto* heard = static_cast<const float*> (jack_port_get_buffer (listenIn, numFrames));
        auto done = played.load();
        const auto wanted = toPlay.load();
        float loudest = loudestHeard.load();
        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            const bool on = done < wanted;
            out[i] = on ? toneGain * (float) std::sin (2.0 * M_PI * toneHz * (double) phase++ / sampleRate) : 0.0f;
            done += on ? 1 : 0;
            loudest = std::max (loudest, std::abs (heard[i]));
        }
        played = done;
        loudestHeard = loudest;
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* toneOut = nullptr;
    jack_port_t* listenIn = nullptr;
    std::int64_t phase = 0;
    std::atomic<std::int64_t> toPlay{ 0 }, played{ 0 };
};

// The recorder opens its audio device first and its window after it.
using testing_support::findWindowNamed;
using testing_support::TopWindow;

// The recorder's top-level window: JUCE draws its title bar inside the window,
// above the plug-in's 576 x 480 window.
TopWindow recorderWindow()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    TopWindow size;
    for (int i = 0; i < 100 && size.width == 0; ++i)
    {
        size = findWindowNamed (display, DefaultRootWindow (display), "Tapewell");
        if (size.width == 0)
            std::this_thread::sleep_for (100ms);
    }
    XCloseDisplay (display);
    return size;
}

// How many top-level windows are shown: a menu that opens adds one.
int shownTopWindows()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                ++shown;
        }
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return shown;
}

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File recorderSettings()
{
    return home().getChildFile (".config/Tapewell/Standalone.settings");
}

// Each sample of a sine follows from the two before it; a lost or doubled sample
// breaks the rule. Returns how many samples of the file's tone break it.
int samplesOffTheSine (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    const auto twoCos = (float) (2.0 * std::cos (2.0 * M_PI * toneHz / sampleRate));
    int off = 0;
    for (int i = from + 2; i < to; ++i)
    {
        const auto expected = twoCos * audio.getSample (channel, i - 1) - audio.getSample (channel, i - 2);
        off += std::abs (audio.getSample (channel, i) - expected) > 4.0f / 8388607.0f;
    }
    return off;
}
// A program that joins the JACK server with Tapewell in it, and the ports a tone
// goes into and comes out of.
struct JackProgram
{
    std::vector<std::string> command;
    const char* inputs[2];
    const char* output;
};

const JackProgram recorder{ { TAPEWELL_STANDALONE }, { "Tapewell:in_1", "Tapewell:in_2" }, "Tapewell:out_1" };

// jalv, the LV2 reference host, running the LV2 build on the same server.
const JackProgram jalv{ { "jalv", "-i", TAPEWELL_LV2_URI },
                        { "Tapewell:audio_in_1", "Tapewell:audio_in_2" },
                        "Tapewell:audio_out_1" };

class JackServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A server of this test's own, so nothing else on the machine is touched.
        const auto name = "tapewell-test-" + std::to_string (::getpid());
        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        jackd = std::make_unique<Program> (std::vector<std::string>{ "jackd", "--no-realtime", "--sync", "-t", "5000", "-n", name,
                                                                     "-d", "dummy", "-r", "48000", "-p", "256" });
        for (int i = 0; i < 100 && ! serverAnswers(); ++i)
            std::this_thread::sleep_for (100ms);
        ASSERT_TRUE (serverAnswers()) << "jackd (Debian jackd2) did not start";

        captures = home().getChildFile ("RecorderCaptures");
        captures.deleteRecursively();
        captures.createDirectory();
        recorderSettings().deleteFile();
        // Auto takes into a folder of the test's: the defaults every Tapewell shares.
        const auto defaults = home().getChildFile (".config/Tapewell/settings.json");
        defaults.getParentDirectory().createDirectory();
        defaults.replaceWithText (R"({"defaultSaveLocation": ")" + captures.getFullPathName() +
                                  R"(", "defaultBufferLengthSeconds": 0})");
    }

    void TearDown() override
    {
        if (jackd != nullptr)
            jackd->stop();
        home().getChildFile (".config/Tapewell/settings.json").deleteFile();
    }

    static bool serverAnswers()
    {
        auto* probe = jack_client_open ("probe", JackNoStartServer, nullptr);
        if (probe != nullptr)
            jack_client_close (probe);
        return probe != nullptr;
    }

    // Starts the program, plays `toneSeconds` of tone into both its inputs while
    // listening to its output, lets the take end and quits it as a user would.
    // Returns the loudest sample its output carried.
    float recordATone (const JackProgram& program, double toneSeconds, const std::function<void()>& whileRunning = {})
    {
        Program running (program.command);
        ToneClient tone;
        EXPECT_TRUE (tone.isOpen());
        EXPECT_TRUE (tone.waitForPort (program.inputs[0], 20s)) << program.command[0] << " did not join the JACK server";
        for (const auto* input : program.inputs)
            EXPECT_TRUE (tone.connect ("tone:out", input));
        EXPECT_TRUE (tone.connect (program.output, "tone:listen"));
        if (whileRunning)
            whileRunning();

        std::this_thread::sleep_for (300ms);
        tone.play ((std::int64_t) (toneSeconds * sampleRate));
        for (int i = 0; i < 600 && ! tone.hasPlayed(); ++i) // a guard against a stalled server only
            std::this_thread::sleep_for (100ms);
        EXPECT_TRUE (tone.hasPlayed());

        // The take ends 120 ms after the tone, and its save starts within the timer's 100 ms.
        const auto before = hostkit::findCaptureFiles (captures).size();
        for (int i = 0; i < 100 && hostkit::findCaptureFiles (captures).size() == before; ++i)
            std::this_thread::sleep_for (100ms);

        EXPECT_TRUE (running.isRunning());
        EXPECT_EQ (running.stop(), 0) << program.command[0] << " did not quit cleanly on SIGTERM";
        return tone.loudestHeard;
    }

    // One file holding the whole take of `toneSeconds` of tone: no sample lost or
    // doubled, with the pre-roll and the hold around it.
    void expectOneWholeTake (double toneSeconds)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        ASSERT_NO_FATAL_FAILURE (readOnlyCapture (captures, audio, rate, bits));
        EXPECT_EQ (rate, sampleRate);
        EXPECT_EQ (bits, 24);
        ASSERT_EQ (audio.getNumChannels(), 2);

        // Give or take a JACK period at each end of the tone.
        const int preRoll = 1440, hold = 5760, toneLength = (int) (toneSeconds * sampleRate);
        EXPECT_GE (audio.getNumSamples(), toneLength - 2048);
        EXPECT_LE (audio.getNumSamples(), toneLength + preRoll + hold + 4096);

        int first = 0, last = audio.getNumSamples() - 1;
        while (first < last && audio.getSample (0, first) == 0.0f)
            ++first;
        while (last > first && std::abs (audio.getSample (0, last)) < 1.0e-3f)
            --last;
        EXPECT_LE (first, preRoll + 256);
        EXPECT_NEAR (audio.getMagnitude (0, first, last - first), toneGain, 0.01f);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (samplesOffTheSine (audio, ch, first + 64, last - 64), 0) << "channel " << ch;
    }

    std::unique_ptr<Program> jackd;
    juce::File captures;
};

} // namespace

// The musician's case: a tone on the interface's input becomes one whole take in
// a file, nothing reaches the speakers, the window shows, and the JACK set-up is
// remembered.
TEST_F (JackServerTest, TheRecorderRecordsAToneFromAnotherClientWithItsOutputMuted)
{
    const auto heard = recordATone (recorder, 2.0,
                                    []
                                    {
                                        // The plug-in's window, a one-pixel frame around it and the title bar above.
                                        const auto window = recorderWindow();
                                        EXPECT_EQ (window.title, "Tapewell - JACK: system");
                                        EXPECT_EQ (window.desktopTitle, window.title);
                                        EXPECT_EQ (window.width, 576u + 2u);
                                        EXPECT_GT (window.height, 480u + 2u);
                                        EXPECT_LT (window.height, 480u + 40u);
                                    });
    EXPECT_EQ (heard, 0.0f) << "the output must stay silent unless the user asks to hear the input";
    expectOneWholeTake (2.0);

    const auto remembered = juce::parseXML (recorderSettings());
    ASSERT_NE (remembered, nullptr);
    const auto* setup = remembered->getChildByAttribute ("name", "audioSetup");
    ASSERT_NE (setup, nullptr);
    ASSERT_NE (setup->getFirstChildElement(), nullptr);
    EXPECT_EQ (setup->getFirstChildElement()->getStringAttribute ("deviceType"), "JACK");
}

// With "Hear the input" chosen in an earlier run, the input reaches the output.
TEST_F (JackServerTest, TheRecorderHearsTheInputWhenTheUserChoseToInAnEarlierRun)
{
    recorderSettings().getParentDirectory().createDirectory();
    recorderSettings().replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES><VALUE name="hearInput" val="1"/></PROPERTIES>)");

    EXPECT_NEAR (recordATone (recorder, 1.0), toneGain, 0.01f);
    expectOneWholeTake (1.0);
}

// Settings files the recorder once crashed on at every start (a state whose
// byte count JUCE's decoder trusts) or hung on in open() (a FIFO): it starts on
// its defaults and records as ever.
TEST_F (JackServerTest, TheRecorderStartsWhateverItsSettingsFileHolds)
{
    recorderSettings().getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File (TAPEWELL_TEST_DATA_DIR)
                     .getChildFile ("standalone-processorState-count-minus-1.settings")
                     .copyFileTo (recorderSettings()));
    EXPECT_EQ (recordATone (recorder, 1.0), 0.0f);
    expectOneWholeTake (1.0);

    captures.deleteRecursively();
    captures.createDirectory();
    recorderSettings().deleteFile();
    ASSERT_EQ (::mkfifo (recorderSettings().getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (recordATone (recorder, 1.0), 0.0f);
    expectOneWholeTake (1.0);
}

// A ring's audio that no file holds yet goes into a file when the user picks
// another length in the footer's menu, and when the window is closed.
TEST_F (JackServerTest, ALengthChangeFromTheFooterAndClosingTheWindowSaveWhatTheRingHolds)
{
    home()
        .getChildFile (".config/Tapewell/settings.json")
        .replaceWithText (R"({"defaultSaveLocation": ")" + captures.getFullPathName() +
                          R"(", "defaultBufferLengthSeconds": 30})");
    for (const bool fromTheMenu : { true, false })
    {
        SCOPED_TRACE (fromTheMenu ? "length changed from the footer" : "window closed");
        captures.deleteRecursively();
        captures.createDirectory();
        recorderSettings().deleteFile();
        Program running (recorder.command);
        ToneClient tone;
        ASSERT_TRUE (tone.waitForPort (recorder.inputs[0], 20s));
        for (const auto* input : recorder.inputs)
            EXPECT_TRUE (tone.connect ("tone:out", input));
        const auto window = recorderWindow();
        ASSERT_NE (window.id, 0u);

        std::this_thread::sleep_for (300ms);
        tone.play ((std::int64_t) (2.0 * sampleRate));
        for (int i = 0; i < 600 && ! tone.hasPlayed(); ++i)
            std::this_thread::sleep_for (100ms);
        std::this_thread::sleep_for (3s); // past the take gap: the ring has it, no file yet
        ASSERT_TRUE (hostkit::findCaptureFiles (captures).isEmpty());

        if (fromTheMenu)
        {
            // The plug-in's window lies at the bottom of the recorder's, inside a one-pixel frame.
            // The menu is a window of its own: the keys go to it once it shows.
            const int top = window.y + (int) window.height - 1 - 480;
            const auto windowsBefore = shownTopWindows();
            ASSERT_TRUE (testing_support::movePointer (window.x + 1 + 72 + 42, top + 445 + 14));
            ASSERT_TRUE (testing_support::setButtonDown (true));
            ASSERT_TRUE (testing_support::setButtonDown (false));
            for (int i = 0; i < 100 && shownTopWindows() <= windowsBefore; ++i)
                std::this_thread::sleep_for (100ms);
            ASSERT_GT (shownTopWindows(), windowsBefore) << "the footer's menu did not open";
            std::this_thread::sleep_for (300ms);
            ASSERT_TRUE (testing_support::pressKeys ({ "Up", "Return" })); // another length from the open menu
            for (int i = 0; i < 100 && hostkit::findCaptureFiles (captures).isEmpty(); ++i)
                std::this_thread::sleep_for (100ms);
            expectOneWholeTake (2.0);
            EXPECT_EQ (running.stop(), 0);
            EXPECT_EQ (hostkit::findCaptureFiles (captures).size(), 1); // the new ring held nothing
            continue;
        }

        // The close button at the right of the title bar, which the recorder draws itself.
        ASSERT_TRUE (testing_support::movePointer (window.x + (int) window.width - 14, window.y + 13));
        ASSERT_TRUE (testing_support::setButtonDown (true));
        ASSERT_TRUE (testing_support::setButtonDown (false));
        for (int i = 0; i < 200 && running.isRunning(); ++i)
            std::this_thread::sleep_for (50ms);
        EXPECT_FALSE (running.isRunning()) << "the recorder did not quit when its window was closed";
        expectOneWholeTake (2.0);
    }
}

// The LV2 build in a host we did not write: passes the tone through and saves the take.
TEST_F (JackServerTest, JalvRunsTheLv2BuildOnJack)
{
    ::setenv ("LV2_PATH", juce::File (TAPEWELL_LV2_BUNDLE).getParentDirectory().getFullPathName().toRawUTF8(), 1);
    EXPECT_NEAR (recordATone (jalv, 1.0), toneGain, 1.0e-6f);
    expectOneWholeTake (1.0);
}
