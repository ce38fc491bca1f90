// N instances of the built Tapewell VST3 bundle in one process, hosted through
// JUCE's VST3 hosting as a DAW hosts them, against as many instances of a null
// JUCE pass-through VST3 bundle, and of one that keeps a copy of each block, in
// the same process and the same periods: what a session of N tracks pays for
// Tapewell above what any JUCE plug-in, and any capture, costs.
// A plain program: it reports, it asserts nothing.
#include "BenchSupport.h"
#include "HostKit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using namespace bench;

constexpr double sampleRate = 48000.0;
constexpr int period = 128;
constexpr int channels = 2;
// At 128 samples and 48 kHz this is about 2666.7 microseconds, the time within which a real host
// would need all its tracks processed.
constexpr double periodUs = 1.0e6 * period / sampleRate;

struct Bundle
{
    juce::PluginDescription description;

    // Scans the bundle once and keeps its first description. Finding none ends the process with
    // status 1, so make() can rely on a filled description.
    explicit Bundle (const juce::File& file)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, file.getFullPathName());
        if (found.isEmpty())
        {
            say ("No VST3 plug-in in " + file.getFullPathName());
            std::exit (1);
        }
        // Copied because found owns its descriptions and deletes them on return.
        description = *found.getFirst();
    }

    // What a host does for each track of a project it opens: make, lay out, prepare.
    std::unique_ptr<juce::AudioPluginInstance> make() const
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, sampleRate, period, error);
        if (instance == nullptr)
        {
            say ("Could not make " + description.name + ": " + error);
            std::exit (1);
        }
        // The stereo layout, rate and block size go in before prepareToPlay, so the plug-in
        // prepares for the format that processBlock will be given.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        instance->setBusesLayout (layout);
        instance->setRateAndBufferSizeDetails (sampleRate, period);
        instance->prepareToPlay (sampleRate, period);
        return instance;
    }
};

using Instances = std::vector<std::unique_ptr<juce::AudioPluginInstance>>;

// Makes n instances; returns the time it took and what the process holds more.
std::pair<double, double> load (const Bundle& bundle, int n, Instances& into)
{
    // The caller passes n of at least 1, since the growth in resident memory is divided by it. The
    // result is total microseconds first, then bytes per instance.
    const auto resident = residentBytes();
    const auto start = nowMicros();
    for (int i = 0; i < n; ++i)
        into.push_back (bundle.make());
    const auto micros = nowMicros() - start;
    // The clock has already stopped, so this half second of message handling is not in the load
    // time. Memory that the instances claim during it is still counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    return { micros, (residentBytes() - resident) / n };
}

juce::String ratio (double a, double b)
{
    // A divisor of 0.005 or less would give a huge or meaningless ratio, so a dash is printed
    // instead. 3.0 against 1.5 gives 2.00x.
    return b > 0.005 ? juce::String (a / b, 2) + "x" : juce::String ("-");
}
} // namespace

int main (int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--quick")
            quick = true;
        else
        {
            std::printf ("usage: TapewellHostedBench [--quick]\n");
            return 2;
        }
    }

    // Declared before every plug-in instance, so it is destroyed after them and JUCE is still
    // running while they close.
    const juce::ScopedJuceInitialiser_GUI juce;
    // The environment has to change before the first bundle is loaded below, so that whatever
    // looks up HOME from then on finds this temporary folder and not the user's own.
    juce::TemporaryFile home (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tapewell-hosted-bench"));
    home.getFile().getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_STATE_HOME");
    ::unsetenv ("XDG_CONFIG_HOME");

    const Bundle tapewell (hostkit::defaultBundle());
    const Bundle floor (juce::File (TAPEWELL_FLOOR_BUNDLE));
    const Bundle null (juce::File (TAPEWELL_NULL_BUNDLE));

    // A DAW has each library loaded before the project's tracks are made.
    Instances warm;
    // These three stay alive until the end of main, which keeps the libraries loaded between
    // rounds. Their memory and threads are already in each round's starting figures, so they are
    // not charged to it.
    for (const auto* bundle : { &tapewell, &floor, &null })
        warm.push_back (bundle->make());

    const double seconds = quick ? 2.0 : 20.0;
    const double onSeconds = 1.2, cycleSeconds = 2.0;
    say (juce::String ("N instances of the Tapewell VST3 bundle against N of a null JUCE pass-through VST3 bundle and N of "
                       "a floor bundle (the same pass-through keeping each block in a 60 s ring: the least any capture "
                       "does)") +
         (quick ? " (one short pass)" : "") + ", one process, JUCE's VST3 hosting, 48 kHz stereo, 128-sample periods (" +
         juce::String (periodUs / 1000.0, 3) + " ms), " + juce::String (seconds, 0) +
         " s at real-time pace; each track has bursts of " + juce::String (onSeconds, 1) + " s every " +
         juce::String (cycleSeconds, 1) + " s, so Auto takes open, close and save all along");

    const int cycleSamples = (int) (cycleSeconds * sampleRate);
    juce::AudioBuffer<float> cycle (channels, cycleSamples + period);
    cycle.clear();
    // The tone fills the first 57600 of the cycle's 96000 samples; the rest stays silent from the
    // clear above.
    for (int i = 0; i < (int) (onSeconds * sampleRate); ++i)
        for (int ch = 0; ch < channels; ++ch)
            cycle.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));
    // The cycle's first period is repeated after its end, so a copy may start at any position
    // below 96000 and still read 128 samples without wrapping.
    for (int ch = 0; ch < channels; ++ch)
        cycle.copyFrom (ch, cycleSamples, cycle, ch, 0, period);

    // One bundle's share of a round. The load and close times are in microseconds and resident is
    // bytes per instance; the report converts them.
    struct Chain
    {
        const Bundle* bundle = nullptr;
        Instances instances;
        std::vector<juce::AudioBuffer<float>> buffers;
        BlockTimes times;
        double load = 0.0, resident = 0.0, close = 0.0;
    };

    for (const int n : { 1, 8, 32, 64 })
    {
        const auto threadsBefore = countThreads();
        std::array<Chain, 3> chains; // Tapewell, floor, null
        chains[0].bundle = &tapewell;
        chains[1].bundle = &floor;
        chains[2].bundle = &null;
        // 7500 periods for the 20 s run, 750 for the quick one.
        const auto periods = (juce::int64) (seconds * sampleRate / period);
        for (auto& chain : chains)
        {
            std::tie (chain.load, chain.resident) = load (*chain.bundle, n, chain.instances);
            chain.buffers.assign ((size_t) n, juce::AudioBuffer<float> (channels, period));
            // Each chain records one time per period, so this reservation keeps push_back from
            // allocating on the audio thread.
            chain.times.micros.reserve ((size_t) periods);
        }
        // Covers the instances of all three chains together.
        const auto threadsIdle = countThreads() - threadsBefore;

        std::atomic<bool> running{ true };
        bool realTime = false;
        const auto stolenBefore = stolenMilliseconds();
        int late = 0;

        std::thread audio (
            [&]
            {
                tapewell::platform::nameThisThread ("bench audio");
                realTime = raiseToRealTime();
                juce::MidiBuffer midi;
                Pacer pacer (periodUs);
                for (juce::int64 p = 0; p < periods; ++p)
                {
                    pacer.waitForNextBlock();

                    for (auto& chain : chains)
                        for (int i = 0; i < n; ++i)
                        {
                            // Spreads the tracks evenly over the cycle so their bursts do not all
                            // start at once. With n = 8 they lie 12000 samples apart: track 7 in
                            // period 1 starts at 128 + 84000 = 84128.
                            const auto at = (int) ((p * period + (juce::int64) i * cycleSamples / n) % cycleSamples);
                            for (int ch = 0; ch < channels; ++ch)
                                chain.buffers[(size_t) i].copyFrom (ch, 0, cycle, ch, at, period);
                        }

                    // Taking turns at going first, so no chain always meets the caches another left.
                    for (size_t k = 0; k < chains.size(); ++k)
                    {
                        // Period 0 runs the chains as 0, 1, 2, period 1 as 1, 2, 0 and period 2 as
                        // 2, 0, 1.
                        auto& chain = chains[(k + (size_t) p) % chains.size()];
                        const auto t0 = nowMicros();
                        for (int i = 0; i < n; ++i)
                            chain.instances[(size_t) i]->processBlock (chain.buffers[(size_t) i], midi);
                        chain.times.micros.push_back ((float) (nowMicros() - t0));
                    }

                    // Measured after all three chains have run, so a late period cannot be put
                    // down to one bundle.
                    if (nowMicros() > pacer.deadlineMicros() + periodUs)
                        ++late;
                }
                running = false;
            });

        // The host's message thread, where the instances' timers run.
        int threadsMost = 0;
        while (running.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            // Sampled between 50 ms slices, so a shorter peak can be missed. The count can include
            // the bench's own audio thread.
            threadsMost = juce::jmax (threadsMost, countThreads() - threadsBefore);
        }
        // The audio thread writes realTime, late and the block times without locks, so they are
        // read only after this join.
        audio.join();
        const auto stolen = stolenMilliseconds() - stolenBefore;

        for (auto& chain : chains)
        {
            const auto start = nowMicros();
            // Each chain is destroyed on its own clock, and before the next N takes its starting
            // memory and thread counts.
            chain.instances.clear();
            chain.close = nowMicros() - start;
        }

        const auto& [ours, floorChain, nullChain] = chains;
        // The ratios use the unrounded values. 30, 20 and 10 with one decimal read as 30.0 (floor
        // 20.0, null 10.0: 3.00x the null's, 1.50x the floor's).
        const auto against = [] (double value, double floorValue, double nullValue, int decimals)
        {
            return juce::String (value, decimals) + " (floor " + juce::String (floorValue, decimals) + ", null " +
                   juce::String (nullValue, decimals) + ": " + ratio (value, nullValue) + " the null's, " +
                   ratio (value, floorValue) + " the floor's)";
        };
        say ("  N = " + juce::String (n) + (realTime ? "" : " (audio thread at normal priority)") + ": chain median us " +
             against (ours.times.percentile (0.5), floorChain.times.percentile (0.5), nullChain.times.percentile (0.5), 1) +
             "; 99.9th us " +
             against (ours.times.percentile (0.999), floorChain.times.percentile (0.999), nullChain.times.percentile (0.999), 1) +
             "; worst ms " +
             against (ours.times.worst() / 1000.0, floorChain.times.worst() / 1000.0, nullChain.times.worst() / 1000.0, 3) +
             "; " + juce::String (late) + " periods finished late" + stolenMeanwhile (stolen));
        say ("         make and prepare ms " +
             against (ours.load / 1000.0, floorChain.load / 1000.0, nullChain.load / 1000.0, 2) +
             "; resident MB per instance idle " +
             against (ours.resident / 1.0e6, floorChain.resident / 1.0e6, nullChain.resident / 1.0e6, 2) + "; threads +" +
             juce::String (threadsIdle) + " idle, at most +" + juce::String (threadsMost) + " running; close ms " +
             against (ours.close / 1000.0, floorChain.close / 1000.0, nullChain.close / 1000.0, 1));
    }

    // The last instances close before their home folder is deleted.
    warm.clear();
    home.getFile().deleteRecursively();
    return 0;
}
