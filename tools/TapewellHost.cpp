// The host harness: loads the Tapewell VST3 bundle as a DAW does, streams audio
// through it and reports what the plug-in did and which files it wrote.
#include "HostKit.h"
#include "util/Utf8.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Takes a plug-in through one session from the command line: parse fills Options, and run loads
// the plug-in, restores state, streams the input and lists the new capture files. The order in run
// matters. State and transport are set before streaming, and the folder is listed once before
// streaming and again after the plug-in is released, because it finishes its files on release. The
// exit code is 0 when the output equals the input, 2 when samples differ, 1 when loading, reading
// or opening the editor fails, and 64 for bad arguments.
void printUsage()
{
    std::cout << "Usage: TapewellHost [options]\n"
                 "  --plugin PATH      the .vst3 bundle (default: this build's, else ~/.vst3/Tapewell.vst3)\n"
                 "  --input FILE.wav   audio to stream (default: generated tone bursts with silences)\n"
                 "  --fast             run as fast as possible instead of at real-time pace\n"
                 "  --rate HZ          sample rate of the generated input (default 48000)\n"
                 "  --block N          block size (default 512)\n"
                 "  --channels 1|2     mono or stereo (default 2, or the input file's)\n"
                 "  --captures DIR     folder the plug-in saves its captures to\n"
                 "  --length S         buffer length: 10, 20, 30, 60 or auto\n"
                 "  --threshold DB     recording threshold in dB (-100 to 0)\n"
                 "  --take-gap S       seconds of quiet that end a take (0.5 to 30; default 2)\n"
                 "  --prefix TEXT      file-name prefix\n"
                 "  --editor-cycles N  open and close the plug-in window N times while audio runs on\n"
                 "                     another thread, then stop the audio\n"
                 "  --progress FILE    keep the number of samples processed so far in FILE (8 bytes)\n"
                 "  --transport S:T    the host's transport plays from timeline sample S, and stops after\n"
                 "                     T seconds of the input (default: stopped throughout)\n"
                 "  --track-name NAME  the name of the host's track, handed over as a DAW does\n"
                 "  --state-in FILE    restore the plug-in's state block from FILE first, as a project does\n"
                 "  --state-out FILE   keep the plug-in's state block in FILE at the end, as a project does\n"
                 "  --wait-for-notice TEXT\n"
                 "                     keep the plug-in loaded after the input until it raises a notice\n"
                 "                     containing TEXT (at most 10 minutes)\n"
                 "Every notice the plug-in raises is printed as a line \"notice: ...\".\n";
}

// An option that was not given keeps a value that run and applyOptions recognise: an empty File or
// String, 0 channels, or -1 for the transport. Those settings are then left to the plug-in, the
// input file or the built-in default.
struct Options
{
    juce::File plugin = hostkit::defaultBundle();
    juce::File input;
    bool fast = false;
    double rate = 48000.0;
    int block = 512;
    int channels = 0;
    juce::File captures;
    juce::String length, threshold, takeGap, prefix;
    // An empty prefix is a valid choice, so this flag, and not the text, tells whether the option
    // was given.
    bool hasPrefix = false;
    int editorCycles = 0;
    juce::File progress;
    juce::int64 transportFrom = -1;
    double transportSeconds = 0.0;
    juce::String trackName;
    juce::String waitForNotice;
    juce::File stateIn, stateOut;
};

// The host's transport as the plug-in sees it: playing from a timeline position,
// then stopped.
struct HarnessTransport : juce::AudioPlayHead
{
    juce::int64 from = -1, stopAfter = 0;
    // Atomic because getPosition may be called from an audio thread other than the one that set up
    // the transport.
    std::atomic<juce::int64> done{ 0 }; // samples streamed before the block being processed

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto now = done.load();
        // With from 48000 and stopAfter 96000, a block that starts at done 512 sees 48512 and
        // playing. At done 96000 or later it sees 144000 and stopped, so the position stays where
        // playback ended.
        info.setIsPlaying (from >= 0 && now < stopAfter);
        info.setTimeInSamples (from >= 0 ? from + juce::jmin (now, stopAfter) : 0);
        return info;
    }
};

// Reads the arguments from left to right, so a repeated option takes its last value. Numbers are
// checked once at the end. A false result covers help as well as errors; main tells them apart for
// the exit code.
bool parse (const juce::StringArray& args, Options& o)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Moves i past the value, so the loop does not take it for an option. A missing value
        // gives an empty string, which reads as 0 for a number: a trailing --block is then refused
        // by the check below.
        auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };
        // A relative path is taken from the working directory, while getChildFile returns an
        // absolute one as it is.
        auto path = [&]() { return juce::File::getCurrentWorkingDirectory().getChildFile (next()); };

        if (a == "--plugin")
            o.plugin = path();
        else if (a == "--input")
            o.input = path();
        else if (a == "--fast")
            o.fast = true;
        else if (a == "--rate")
            o.rate = next().getDoubleValue();
        else if (a == "--block")
            o.block = next().getIntValue();
        else if (a == "--channels")
            o.channels = next().getIntValue();
        else if (a == "--captures")
            o.captures = path();
        else if (a == "--length")
            o.length = next().toLowerCase();
        else if (a == "--threshold")
            o.threshold = next();
        else if (a == "--take-gap")
            o.takeGap = next();
        else if (a == "--editor-cycles")
            o.editorCycles = next().getIntValue();
        else if (a == "--progress")
            o.progress = path();
        else if (a == "--track-name")
            o.trackName = next();
        else if (a == "--wait-for-notice")
            o.waitForNotice = next();
        else if (a == "--state-in")
            o.stateIn = path();
        else if (a == "--state-out")
            o.stateOut = path();
        else if (a == "--transport")
        {
            const auto transport = next();
            // "48000:2.5" gives sample 48000 and 2.5 seconds. Without a colon the whole text is
            // the position and the duration is 0, so the transport stays stopped.
            o.transportFrom = transport.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();
            o.transportSeconds = transport.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        }
        else if (a == "--prefix")
        {
            o.prefix = next();
            o.hasPrefix = true;
        }
        else
        {
            if (a != "--help" && a != "-h")
                std::cerr << "Unknown option: " << a << "\n";
            return false;
        }
    }

    const bool lengthOk =
        o.length.isEmpty() || o.length == "auto" || juce::StringArray{ "10", "20", "30", "60" }.contains (o.length);
    // Zero channels passes because it means that the option was not given.
    if (! lengthOk || o.rate <= 0.0 || o.block < 1 || o.channels < 0 || o.channels > 2 || o.editorCycles < 0)
    {
        std::cerr << "Invalid option value\n";
        return false;
    }
    return true;
}

// Applies the options the way a DAW restores a project: through a state block.
void applyOptions (juce::AudioPluginInstance& plugin, const Options& o)
{
    // Starts from the plug-in's current state and changes only what was asked for, so the rest,
    // including a block restored through --state-in, is kept.
    auto state = hostkit::getStateXml (plugin);
    if (state == nullptr)
        return;

    if (o.captures != juce::File())
    {
        // The folder is made before the state names it, so that it is there when the plug-in reads
        // the setting.
        o.captures.createDirectory();
        state->setAttribute ("saveLocation", o.captures.getFullPathName());
        state->setAttribute ("saveLocationSessionOverride", 1);
    }
    if (o.length.isNotEmpty())
    {
        // Auto is stored as length 0 with its own flag. A fixed length such as 20 also writes the
        // flag as 0, which clears an Auto left by an earlier state; otherwise Auto would win over
        // the number.
        state->setAttribute ("bufferLengthSeconds", o.length == "auto" ? 0 : o.length.getIntValue());
        state->setAttribute ("bufferLengthAuto", o.length == "auto" ? 1 : 0);
        state->setAttribute ("bufferLengthSessionOverride", 1);
    }
    if (o.threshold.isNotEmpty())
        state->setAttribute ("recordingThresholdDb", o.threshold.getDoubleValue());
    if (o.takeGap.isNotEmpty())
    {
        state->setAttribute ("takeGapSeconds", o.takeGap.getDoubleValue());
        state->setAttribute ("takeGapSessionOverride", 1);
    }
    if (o.hasPrefix)
        state->setAttribute ("filenamePrefix", o.prefix);

    // The changes go back in one step, so the plug-in does not see a half-edited state.
    hostkit::setStateXml (plugin, *state);
}

// Heap memory in use by this process (plug-in included), in KiB. Unlike the
// resident set, it does not count memory the allocator keeps after a free.
long heapInUseKiB()
{
    // uordblks counts allocated bytes in the malloc arenas and hblkhd those in blocks mapped
    // separately. Large buffers often land in the second, so both are needed.
    const auto info = mallinfo2();
    return (long) ((info.uordblks + info.hblkhd) / 1024);
}

// Opens the window on screen, lets it refresh a few times and closes it again,
// as a user would while the DAW plays. Audio runs on its own thread meanwhile.
bool cycleEditor (juce::AudioPluginInstance& plugin, int cycles)
{
    // The baseline is taken before a window is opened: at cycle index 10 in a long run, so after
    // ten windows, or at the last index in a short one. With 3 cycles that is index 2. Growth from
    // there to the end is memory that closed windows did not give back.
    long warmedUpKiB = 0;
    for (int i = 0; i < cycles; ++i)
    {
        // Fonts, glyph caches and X resources are made by the first few windows.
        if (i == juce::jmin (10, cycles - 1))
            warmedUpKiB = heapInUseKiB();

        // The unique_ptr owns the editor. It must be gone before the next round, because
        // createEditorIfNeeded hands back an editor that is still active.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cerr << "The plug-in gave no editor\n";
            return false;
        }
        if (i == 0)
            std::cout << "Editor opened at " << editor->getWidth() << " x " << editor->getHeight() << "\n";

        editor->addToDesktop (0);
        editor->setVisible (true);
        // The window stays open for 40, 70 or 100 ms in turn, so closing falls at different points
        // of its refresh.
        hostkit::pumpMessages (40 + (i % 3) * 30);
        // The editor is deleted before the short pump that follows, which lets the window system's
        // remaining messages be handled without it.
        editor.reset();
        hostkit::pumpMessages (5);
    }
    std::cout << "Opened and closed the editor " << cycles << " times while audio ran; heap in use " << warmedUpKiB
              << " KiB after " << juce::jmin (10, cycles - 1) << " cycles, " << heapInUseKiB() << " KiB at the end\n";
    return true;
}

// The notices the plug-in raised so far, each printed as it comes.
struct Notices
{
    // Guards seen, since a notice may arrive on another thread while run is polling contains().
    std::mutex mutex;
    juce::StringArray seen;

    void add (const juce::String& text)
    {
        // The line is built whole and handed to a single write, which goes around the buffer of
        // std::cout and so appears at once. It is printed before the text is recorded, so a wait
        // that ends on this notice ends after its line is out.
        const auto line = ("notice: " + text + "\n").toStdString();
        [[maybe_unused]] const auto written = ::write (STDOUT_FILENO, line.data(), line.size());
        const std::lock_guard<std::mutex> lock (mutex);
        seen.add (text);
    }

    bool contains (const juce::String& part)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& text : seen)
            if (text.contains (part))
                return true;
        return false;
    }
};

int run (const Options& o)
{
    // Declared before the relay, whose callback holds a reference to it, and therefore destroyed
    // after it.
    Notices notices;
    // Empties the stream's buffer first, so earlier output is not overtaken by notices written
    // directly to the descriptor.
    std::cout.flush();
    const hostkit::NoticeRelay relay ([&notices] (const juce::String& text) { notices.add (text); });

    juce::AudioBuffer<float> input;
    // Starts as the option's value and is replaced by the file's own rate when a WAV is read, so
    // --rate affects only the generated input.
    double rate = o.rate;

    if (o.input != juce::File())
    {
        int bits = 0;
        if (! hostkit::readWavFile (o.input, input, rate, bits))
        {
            std::cerr << "Cannot read " << o.input.getFullPathName() << "\n";
            return 1;
        }
        if (o.channels > 0 && input.getNumChannels() != o.channels)
        {
            juce::AudioBuffer<float> adapted (o.channels, input.getNumSamples());
            // The source channel is capped at the last one there is. Mono to stereo copies channel
            // 0 twice, and stereo to mono keeps channel 0 without mixing in the other.
            for (int ch = 0; ch < o.channels; ++ch)
                adapted.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), 0, input.getNumSamples());
            input = std::move (adapted);
        }
        // Reached with more than two channels only when --channels was not given. The true keeps
        // the samples of the first two.
        if (input.getNumChannels() > 2)
            input.setSize (2, input.getNumSamples(), true);
    }
    else
    {
        input = hostkit::makeDefaultInput (rate, o.channels == 0 ? 2 : o.channels).audio;
    }

    const auto loadStarted = juce::Time::getMillisecondCounterHiRes();
    auto loaded = hostkit::loadPlugin (o.plugin, rate, o.block, input.getNumChannels());
    const auto loadMs = juce::Time::getMillisecondCounterHiRes() - loadStarted;
    if (loaded.instance == nullptr)
    {
        std::cerr << "Cannot load the plug-in: " << loaded.error << "\n";
        return 1;
    }

    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;
    std::cout << "Loaded " << d.name << " " << d.version << " by " << d.manufacturerName << " (" << d.category << ")\n"
              << "  from " << o.plugin.getFullPathName() << "\n"
              << "  loading took " << juce::String (loadMs, 1) << " ms" << std::endl;

    if (o.stateIn != juce::File())
    {
        juce::MemoryBlock block;
        if (! o.stateIn.loadFileAsData (block))
        {
            std::cerr << "Cannot read " << o.stateIn.getFullPathName() << "\n";
            return 1;
        }
        hostkit::setStateBlock (plugin, block);
    }
    // Comes after --state-in, so options on the command line win over the restored block.
    applyOptions (plugin, o);
    if (o.trackName.isNotEmpty())
        plugin.updateTrackProperties ({ o.trackName, {} });

    HarnessTransport transport;
    transport.from = o.transportFrom;
    // Turns seconds of input into samples at the rate actually used: 2.5 s at 48000 Hz is 120000.
    transport.stopAfter = (juce::int64) (o.transportSeconds * rate);
    // The plug-in gets a bare pointer, so transport has to stay alive until the instance is
    // released further down.
    plugin.setPlayHead (&transport);

    // The state is read back after the options were applied, so the folder and the figures printed
    // below are what the plug-in settled on, not what was asked for.
    const auto state = hostkit::getStateXml (plugin);
    const juce::File folder (state != nullptr ? state->getStringAttribute ("saveLocation") : juce::String());
    // Remembers the capture files already in the folder, so that only new paths are reported at
    // the end.
    std::set<juce::String> before;
    for (const auto& file : hostkit::findCaptureFiles (folder))
        before.insert (file.getFullPathName());

    std::cout << "Streaming " << juce::String (input.getNumSamples() / rate, 1) << " s of "
              << (o.input != juce::File() ? o.input.getFileName() : juce::String ("tone bursts")) << ", "
              << input.getNumChannels() << " channel(s) at " << rate << " Hz, blocks of " << o.block
              << (o.fast ? ", fast" : ", real-time") << "\n"
              << "  threshold " << (state != nullptr ? state->getStringAttribute ("recordingThresholdDb") : "?") << " dB, buffer "
              << (state != nullptr && state->getBoolAttribute ("bufferLengthAuto")
                      ? juce::String ("Auto")
                      : (state != nullptr ? state->getStringAttribute ("bufferLengthSeconds") + " s" : "?"))
              << ", saving to " << folder.getFullPathName() << "\n";

    hostkit::StreamOptions options;
    options.sampleRate = rate;
    options.blockSizes = { o.block };
    options.realTime = ! o.fast;
    juce::int64 nextPump = 0;

    // Where the stream is, for whoever stops this process from outside.
    const int progressFd = o.progress != juce::File()
                               ? ::open (o.progress.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                               : -1;
    options.afterBlock = [&] (juce::int64 done)
    {
        // Set after a block, this is the start position the next block will see.
        transport.done = done;
        // Writing at offset 0 replaces the same eight bytes, so the file holds the latest count in
        // the machine's own byte order and does not grow.
        if (progressFd >= 0 && ::pwrite (progressFd, &done, sizeof (done), 0) != (ssize_t) sizeof (done))
            std::cerr << "Cannot write " << o.progress.getFullPathName() << "\n";
        // Messages are pumped about every tenth of a second of audio, not after every block. At
        // 48000 Hz with blocks of 512 the first pump comes at 512 and sets the next mark to 5312,
        // which is reached at 5632.
        if (done >= nextPump)
        {
            hostkit::pumpMessages (o.fast ? 1 : 0);
            nextPump = done + (juce::int64) (rate / 10.0);
        }
    };

    hostkit::StreamReport report;
    if (o.editorCycles > 0)
    {
        std::atomic<bool> stop{ false };
        options.afterBlock = nullptr; // the message loop belongs to the window's thread now
        // Both callbacks are settled before the thread starts, because it reads options by
        // reference.
        options.shouldStop = [&stop] { return stop.load(); };
        std::thread audio ([&] { report = hostkit::streamThrough (plugin, input, options); });

        const bool ok = cycleEditor (plugin, o.editorCycles);
        // Done whether or not the editor worked: a std::thread destroyed while still joinable ends
        // the process. The join also makes report complete before this thread reads it.
        stop = true;
        audio.join();
        if (! ok)
            return 1;
    }
    else
    {
        report = hostkit::streamThrough (plugin, input, options);
    }
    if (progressFd >= 0)
        ::close (progressFd);
    std::cout << "Processed " << report.blocks << " blocks (" << report.samples << " samples) in "
              << juce::String (report.wallSeconds, 2) << " s; output "
              << (report.samplesChanged == 0 ? juce::String ("equals the input bit for bit")
                                             : juce::String (report.samplesChanged) + " samples differ from the input")
              << "\n";

    if (o.waitForNotice.isNotEmpty())
    {
        const auto waitStarted = juce::Time::getMillisecondCounterHiRes();
        // Pumping while waiting lets the plug-in's timers and queued calls run; a plain sleep
        // would hold them up. The limit is 600000 ms, or ten minutes, and the text is looked up
        // again afterwards because the loop also ends on the limit.
        while (! notices.contains (o.waitForNotice) && juce::Time::getMillisecondCounterHiRes() - waitStarted < 600000.0)
            hostkit::pumpMessages (50);
        std::cout << (notices.contains (o.waitForNotice) ? "The notice came after " : "No such notice in ")
                  << juce::String ((juce::Time::getMillisecondCounterHiRes() - waitStarted) / 1000.0, 1) << " s" << std::endl;
    }

    // Give the plug-in's 100 ms timer time to start the last automatic save, then
    // release it: it finishes any file it is writing before it goes away.
    hostkit::pumpMessages (400);
    // Taken after the last pump and before the release, since the state can only be asked of a
    // live instance.
    if (o.stateOut != juce::File())
    {
        const auto block = hostkit::getStateBlock (plugin);
        if (! o.stateOut.replaceWithData (block.getData(), block.getSize()))
            std::cerr << "Cannot write " << o.stateOut.getFullPathName() << "\n";
    }
    const auto releaseStarted = juce::Time::getMillisecondCounterHiRes();
    loaded.instance.reset();
    std::cout << "Releasing the plug-in took " << juce::String (juce::Time::getMillisecondCounterHiRes() - releaseStarted, 1)
              << " ms" << std::endl;

    // Listed only now, because releasing the plug-in may have completed a file.
    const auto after = hostkit::findCaptureFiles (folder);
    int written = 0;
    for (const auto& file : after)
    {
        if (before.count (file.getFullPathName()) != 0)
            continue;

        juce::AudioBuffer<float> audio;
        double fileRate = 0.0;
        int bits = 0;
        if (hostkit::readWavFile (file, audio, fileRate, bits))
            std::cout << "  wrote " << file.getFullPathName() << ": " << juce::String (audio.getNumSamples() / fileRate, 3)
                      << " s, " << audio.getNumChannels() << " channel(s), " << fileRate << " Hz, " << bits << "-bit\n";
        // Counts every new path, including one that readWavFile could not read and that therefore
        // has no line of its own.
        ++written;
    }
    std::cout << written << " capture file(s) written\n";

    struct rusage usage
    {
    };
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 turns it into the figure printed.
    std::cout << "Peak resident memory: " << usage.ru_maxrss / 1024 << " MB" << std::endl;

    return report.samplesChanged == 0 ? 0 : 2;
}
} // namespace

int main (int argc, char* argv[])
{
    // Must come before any other use of JUCE's message system and outlive run: it makes this
    // thread the message thread, which the pumping and the editor windows depend on.
    juce::ScopedJuceInitialiser_GUI juce;
    hostkit::installXErrorHandler();

    // Arguments arrive as UTF-8 bytes; JUCE would read a plain char* as Latin-1.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        // Checked before the conversion, because fromUTF8 expects valid bytes. A bad argument
        // stops the run before anything is loaded.
        if (! tapewell::isStrictUtf8 (argv[i], std::strlen (argv[i])))
        {
            std::cerr << "Argument " << i << " is not UTF-8\n";
            return 64;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }

    Options options;
    if (! parse (args, options))
    {
        printUsage();
        // Asking for help is a success, although parse returned false for it; other refusals give
        // 64.
        return args.contains ("--help") || args.contains ("-h") ? 0 : 64;
    }

    return run (options);
}
