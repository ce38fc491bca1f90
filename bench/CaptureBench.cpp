// The real-time benchmark. It drives the processor the way a host does, with its
// audio thread at real-time priority where the system grants it, and reports
// block times as fractions of the block period, heap calls on the audio thread,
// how long a save holds up the calling thread, memory around the save of a long
// take, and ratios against plain floors measured in the same run. It judges
// nothing: the figures are for people.
#include "BenchSupport.h"
#include "editor/PluginEditor.h"
#include "null/NullPassThrough.h"
#include "plugin/PluginProcessor.h"
#include "standalone/RecorderCallback.h"
#include "state/SharedDefaults.h"
#include "support/AllocationCounter.h"
#include "support/AnnouncedDevice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace tapewell;

namespace
{
using namespace bench;

// The sections share one sound format, and ofPeriod() takes its percentages from periodMicros:
// 1,000,000 * 512 / 48,000 is about 10,666.7 us a block. recorderPeriods() and manyInstances() run
// shorter periods and work out their own length in microseconds, so ofPeriod() does not fit their
// figures.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int channels = 2;
constexpr double periodMicros = 1.0e6 * blockSize / sampleRate;

// Set by --quick. Each section reads it to choose fewer rounds, shorter runs or fewer files; what
// is measured stays the same.
bool quick = false;
// Divides the pacing period in autoTakes(): 10,666.7 us becomes about 106.7 us, so a 10 minute
// take is fed in about 6 s. The percentages printed there are still of the full, undivided period.
constexpr int takeSpeedUp = 100;
juce::String only; // one section: floor, takes, realtime, recorder or writer
// Filled by --takes. When it is not empty it replaces the default lengths of autoTakes(), and its
// last entry decides which length has its memory watched.
std::vector<int> takeMinutesChosen;
int repeats = 10; // runs of the journal-on QUICK SAVE loop and the recorder in the "stray" section

// Opens the counted stretch that heapCallsStop() closes. Call both on the audio thread and do any
// reserving of memory before this one, or the benchmark's own allocations end up in the figure.
// Without TAPEWELL_COUNTS_ALLOCATIONS it does nothing.
long heapCallsStart()
{
#if TAPEWELL_COUNTS_ALLOCATIONS
    allocation_counter::start();
#endif
    return 0;
}

// Returns text rather than a number so that a build without counting says so in the report, where
// a 0 would read as a measured result.
juce::String heapCallsStop()
{
#if TAPEWELL_COUNTS_ALLOCATIONS
    return juce::String (allocation_counter::stop());
#else
    return "not counted in this build";
#endif
}

// Runs work on a thread of its own at SCHED_FIFO 80 where it is granted.
bool realTimeGranted = false;
// Blocks until the work is done. The join is what lets callers pass lambdas that capture their
// locals by reference, and what makes results written on the thread, realTimeGranted among them,
// readable by the caller afterwards.
template <typename Work> void onAudioThread (Work&& work)
{
    std::thread thread (
        [&]
        {
            // The priority is raised from inside the new thread because the call acts on the
            // thread that makes it; the caller keeps its own priority. A refusal is no error: the
            // work runs all the same, and the report says "normal priority".
            realTimeGranted = raiseToRealTime();
            work();
        });
    thread.join();
}

// For 512-sample blocks: 1,066.7 us gives "1.067 ms (10.0 %)".
juce::String ofPeriod (double micros)
{
    return juce::String (micros / 1000.0, 3) + " ms (" + juce::String (100.0 * micros / periodMicros, 1) + " %)";
}

// Decimal megabytes, of 1,000,000 bytes: a minute of stereo float audio is 2,880,000 * 2 * 4 bytes
// and prints as "23.0 MB".
juce::String megabytes (double bytes)
{
    return juce::String (bytes / 1.0e6, 1) + " MB";
}

// Starts the kernel's count of peak resident memory again.
void resetPeakResident()
{
    // The count restarted here is the VmHWM line that autoTakes() reads after the save. If the
    // file cannot be opened nothing is reset, and that line still holds the highest value since
    // the process began or was last reset.
    const int fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, "5", 1);
        ::close (fd);
    }
}

// Continuous sound: a -12 dB tone, one second of it, read block by block.
class Tone
{
public:
    // The sound is computed ahead so that no sine is worked out while blocks are being timed. A
    // peak of 0.25 is about -12 dBFS, and 220 Hz fits a whole number of cycles into the one
    // second.
    Tone() : audio (channels, (int) sampleRate)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i,
                                 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));
    }

    // The next block, in a buffer made once.
    juce::AudioBuffer<float>& next()
    {
        // Copies afresh from the stored second on each call, so a caller may write into the
        // returned block, as processBlock() and the noise in writerAgainstPlainWrite() do, without
        // changing later blocks. The reference is to the same buffer each time, so its content
        // lasts until the next call.
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, position, blockSize);
        // Wrapping at the length less one block keeps each read inside the buffer. The modulus is
        // 48,000 - 512 = 47,488: after position 47,104 comes 47,616 % 47,488 = 128, and the
        // highest possible position, 47,487, still leaves a whole block.
        position = (position + blockSize) % (audio.getNumSamples() - blockSize);
        return block;
    }

private:
    juce::AudioBuffer<float> audio;
    juce::AudioBuffer<float> block{ channels, blockSize };
    int position = 0;
};

bool journalOn = true; // the crash journal of the processors made from here on

// A host transport that plays throughout, as the processor reads it every block.
struct PlayingTransport : juce::AudioPlayHead
{
    // Must be set before the first block, since getPosition() reads through it without a check.
    // makeProcessor() sets it before it installs the play head.
    const TapewellAudioProcessor* processor = nullptr;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        // The timeline starts one second in and moves on with the processor's own count of
        // samples, so the position agrees with the audio fed, however fast the section feeds it. A
        // relaxed load is enough for a plain counter that orders no other data.
        info.setTimeInSamples (48000 + processor->samplesProcessed.load (std::memory_order_relaxed));
        return info;
    }
};
// Holding pointers keeps each transport at its address when the vector grows, because the
// processors made earlier still hold that address as their play head. Entries are not removed.
std::vector<std::unique_ptr<PlayingTransport>> transports; // outlive the processors they serve

// A length of 0 selects Auto takes; 10 or 60 gives a ring of that many seconds. The processor
// comes back prepared for stereo at 48 kHz and 512 samples, with a transport that plays.
std::unique_ptr<TapewellAudioProcessor> makeProcessor (int lengthSeconds)
{
    // The defaults file is read when an instance is made.
    const auto settings = tapewell::sharedSettingsFile();
    // The whole settings file is replaced on each call, so the journal setting of one section does
    // not carry over to the next. It has to be written before the constructor below runs; changing
    // journalOn afterwards has no effect on a processor already made.
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText (journalOn ? "{}" : "{\"crashRecovery\": false}");

    auto processor = std::make_unique<TapewellAudioProcessor>();
    transports.push_back (std::make_unique<PlayingTransport>());
    transports.back()->processor = processor.get();
    processor->setPlayHead (transports.back().get());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor->setBusesLayout (layout);
    processor->applyBufferLength (lengthSeconds, true);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

// A save finishes on another thread, so wait here before counting, measuring or deleting the files
// it writes. There is no time limit.
void waitForSave (TapewellAudioProcessor& processor)
{
    while (processor.saves.saveInProgress.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Removes each .wav directly on the desktop, whoever wrote it. main() points HOME at a scratch
// folder before any section runs, and this function depends on that: called earlier, it would
// empty the user's real desktop.
void deleteCaptures()
{
    for (const auto& file :
         juce::File::getSpecialLocation (juce::File::userDesktopDirectory).findChildFiles (juce::File::findFiles, false, "*.wav"))
        file.deleteFile();
}

// The floor: what any capture has to do with a block, one findMinAndMax per
// channel and one copy into a ring.
struct Floor
{
    // 2,880,000 samples a channel. The constructor's clear() writes to all of it, so the timed
    // rounds do not pay for the kernel handing over fresh pages.
    juce::AudioBuffer<float> ring{ channels, (int) sampleRate * 60 };
    int position = 0;
    float peak = 0.0f;

    Floor() { ring.clear(); }

    void process (const juce::AudioBuffer<float>& block)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (ch), blockSize);
            // The range holds the lowest and the highest sample, so both ends count: a block from
            // -0.25 to 0.2 has a peak of 0.25.
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
            ring.copyFrom (ch, position, block, ch, 0, blockSize);
        }
        // Moves on once both channels are written, which keeps them aligned. Taking the ring's
        // length less one block as the modulus means a copy never has to be split: the highest
        // position is 2,879,487, and 512 more samples end at 2,879,999.
        position = (position + blockSize) % (ring.getNumSamples() - blockSize);
    }
};

// Each round times the floor and then the processor in the same thread, so a change in the
// machine's speed during the run touches both. The medians then set aside rounds that were
// disturbed. The round counts, 5 and 21, are odd, so the element at size / 2 is the true middle
// one.
void processBlockAgainstTheFloor()
{
    const int rounds = quick ? 5 : 21;
    const int blocksPerRound = quick ? 500 : 2000;
    say ("processBlock against the floor (findMinAndMax per channel + one memcpy into a ring), median of " +
         juce::String (rounds) + " interleaved rounds of " + juce::String (blocksPerRound) + " blocks");

    struct Case
    {
        const char* name;
        int lengthSeconds;
        // False feeds silence, so the gate stays closed and the case shows what an idle instance
        // costs.
        bool sound;
    };
    const Case cases[] = { { "gate open, 10 s ring", 10, true },
                           { "gate open, 60 s ring", 60, true },
                           { "silence, gate closed", 60, false },
                           { "Auto take", 0, true } };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor (c.lengthSeconds);
        // Capture memory is made ready on this thread before the clock starts. The rounds feed
        // blocks flat out, far faster than real time, so the usual reserve would not last.
        processor->captureStore.getPool().setReadyTarget (64);
        processor->captureStore.getPool().maintain();
        Tone tone;
        Floor floor;
        juce::AudioBuffer<float> silence (channels, blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        std::vector<double> floorRounds, caseRounds;

        onAudioThread (
            [&]
            {
                for (int round = 0; round < rounds; ++round)
                {
                    auto start = nowMicros();
                    // Drawing the tone block lies inside this timing and also inside the
                    // processor's for the cases with sound, so its cost is on both sides of the
                    // ratio. The silence case only takes a reference to a buffer made earlier.
                    for (int i = 0; i < blocksPerRound; ++i)
                        floor.process (tone.next());
                    floorRounds.push_back ((nowMicros() - start) / blocksPerRound);

                    start = nowMicros();
                    for (int i = 0; i < blocksPerRound; ++i)
                    {
                        auto& block = c.sound ? tone.next() : silence;
                        processor->processBlock (block, midi);
                    }
                    caseRounds.push_back ((nowMicros() - start) / blocksPerRound);
                    // A pause outside both timings. A SCHED_FIFO thread working flat out can keep
                    // ordinary threads off its CPU, and the processor's background work needs a
                    // turn between rounds.
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });

        std::sort (floorRounds.begin(), floorRounds.end());
        std::sort (caseRounds.begin(), caseRounds.end());
        const double floorMedian = floorRounds[floorRounds.size() / 2], caseMedian = caseRounds[caseRounds.size() / 2];
        say (juce::String ("  ") + c.name + ": " + juce::String (caseMedian, 3) + " us per block, floor " +
             juce::String (floorMedian, 3) + " us: " + juce::String (caseMedian / floorMedian, 2) + "x the floor");
    }
}

struct SaveCall
{
    juce::String what;
    double seconds = 0.0;
    double micros = 0.0;
};
// autoTakes() and quickSaveLoop() add to this as they run, and main() prints it as one table after
// them. There, seconds is the length of the audio saved and micros is how long saveBufferAsync()
// kept its caller, not how long the save took.
std::vector<SaveCall> saveCalls;

// Counts for the calling thread alone, so it has to be called on the thread being measured;
// SlowestBlock::time() does so on the audio thread.
rusage threadUsage()
{
    rusage usage{};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage;
}

// The calling thread's time on a CPU, to the nanosecond (its rusage times move
// only at the scheduler's ticks).
double cpuMicros()
{
    timespec t{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
}

// What the kernel counted for a thread over its slowest block: time on a CPU,
// page faults, and switches away from it (waits, and preemptions).
struct SlowestBlock
{
    double onCpuUs = 0.0, startedAt = 0.0; // CLOCK_MONOTONIC, to line it up with a trace
    long faults = 0, switches = 0;
    int cpu = -1;
    // number is the position of the slowest block among those timed, so the first block is 1; it
    // stays 0, and cpu stays -1, if none was timed.
    juce::int64 blocks = 0, number = 0; // the slowest's, from 1

    // Runs f and returns how long it took, keeping the counts when it is the
    // slowest so far.
    template <typename F> double time (F&& f, double slowestSoFar)
    {
        // The kernel's counts are read outside the wall clock readings, so their cost is not in
        // the returned time. On a processor clock that differs little from the wall time the block
        // ran without waiting; a much smaller onCpuUs means that the thread was off the CPU for
        // the rest.
        const auto before = threadUsage();
        const auto cpuBefore = cpuMicros();
        const auto start = nowMicros();
        f();
        const auto took = nowMicros() - start;
        const auto cpuAfter = cpuMicros();
        const auto after = threadUsage();
        ++blocks;
        // Callers pass the worst time of their BlockTimes, which is 0.0 while it is empty, so the
        // first block is recorded. That argument is worked out before the call, so searching the
        // earlier times is not part of the measurement.
        if (took > slowestSoFar)
        {
            number = blocks;
            startedAt = start;
            // The CPU the thread is on just after the block; if it was moved during the block,
            // this is where it ended up.
            cpu = ::sched_getcpu();
            onCpuUs = cpuAfter - cpuBefore;
            faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
            // Voluntary switches, where the thread waited for something, and involuntary ones,
            // where it was preempted, are added together. A slow block with 0 switches and 0
            // faults spent its time running.
            switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
        }
        return took;
    }

    juce::String describe() const
    {
        return "; the worst block (number " + juce::String (number) + ", from " + juce::String (startedAt / 1.0e6, 6) +
               " s of CLOCK_MONOTONIC, on CPU " + juce::String (cpu) + ") had " + juce::String (onCpuUs / 1000.0, 3) +
               " ms on a CPU, " + juce::String (faults) + " page faults, " + juce::String (switches) + " context switches";
    }
};

// Feeds one take of each length to the same processor, then saves it. If a block's cost grew with
// the take, it would show in the longer takes and in the figures by tenth; if the save copied the
// take, it would show in the memory figures.
void autoTakes()
{
    auto minutes = quick ? std::vector<int>{ 1, 2, 3 } : std::vector<int>{ 10, 30, 60 };
    if (! takeMinutesChosen.empty())
        minutes = takeMinutesChosen;
    say ("\nAuto takes of continuous sound, fed at " + juce::String (takeSpeedUp) +
         " times real time (flat out, the feed would outrun the thread that readies capture memory, which is "
         "sized for real time, and the audio thread would rightly drop)");

    auto processor = makeProcessor (0);
    Tone tone;
    juce::AudioBuffer<float> silence (channels, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    // The number of stereo frames that fill one piece of capture memory; the loop below uses it to
    // tell when a block moves on to a new piece.
    const int framesPerBlock = tapewell::CaptureBlockPool::floatsPerBlock / channels;

    for (int takeMinutes : minutes)
    {
        // The take of the previous length is dropped first, then the reserve is filled and given
        // 200 ms to settle, so that baseline holds the reserve but not an older take.
        processor->clearCaptureBuffer();
        processor->captureStore.getPool().setReadyTarget (64); // a second of audio ahead, at this speed
        processor->captureStore.getPool().maintain();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const double baseline = residentBytes();

        // 10 minutes are 600 * 48,000 / 512 = 56,250 blocks, and 60 minutes are 337,500.
        const auto blocks = (juce::int64) (takeMinutes * 60.0 * sampleRate / blockSize);
        BlockTimes times;
        // Reserved before the audio thread starts, so that add() does not allocate inside the
        // counted stretch and show up as a heap call of the processor.
        times.micros.reserve ((size_t) blocks + 64);
        std::vector<double> newBlockWorstByTenth (10, 0.0);
        juce::String heapCalls;
        SlowestBlock slowest;
        const auto stolenBefore = stolenMilliseconds();

        onAudioThread (
            [&]
            {
                heapCallsStart();
                Pacer pacer (periodMicros / takeSpeedUp);
                for (juce::int64 b = 0; b < blocks; ++b)
                {
                    pacer.waitForNextBlock();
                    auto& block = tone.next();
                    // Read before the block so that the piece it starts in can be compared with
                    // the one it ends in. If a piece held 1,024 frames, going from 512 to 1,024
                    // would pass from piece 0 to piece 1, so a block that exactly fills a piece
                    // counts too.
                    const auto before = processor->captureStore.getSamplesCaptured();
                    const auto took = slowest.time ([&] { processor->processBlock (block, midi); }, times.worst());
                    times.add (took);

                    // A block that took a new piece of capture memory.
                    if (before / framesPerBlock != (before + blockSize) / framesPerBlock)
                    {
                        // b stays below blocks, so the index runs from 0 to 9: of 56,250 blocks,
                        // number 5,625 is the first in tenth 1, and the last, 56,249, gives
                        // 562,490 / 56,250 = 9.
                        auto& worst = newBlockWorstByTenth[(size_t) (b * 10 / blocks)];
                        worst = std::max (worst, took);
                    }
                }
                // 40 blocks are about 0.43 s of silence. They are left out of the block times but
                // lie inside the heap count, so handing over the take is checked for allocations
                // as well.
                for (int i = 0; i < 40; ++i)
                    processor->processBlock (silence, midi); // the gate closes: the take is handed over
                heapCalls = heapCallsStop();
            });

        say ("  " + juce::String (takeMinutes) + " min (" + juce::String (blocks) + " blocks, audio thread " +
             (realTimeGranted ? "SCHED_FIFO 80" : "normal priority") + "): worst " + ofPeriod (times.worst()) +
             ", 99.9th percentile " + ofPeriod (times.percentile (0.999)) + ", heap calls on the audio thread: " + heapCalls +
             stolenMeanwhile (stolenMilliseconds() - stolenBefore) + slowest.describe());

        // A tenth in which no block reached a new piece prints as 0.0.
        juce::String byTenth;
        for (size_t t = 0; t < newBlockWorstByTenth.size(); ++t)
            byTenth << (t == 0 ? "" : ", ") << juce::String (newBlockWorstByTenth[t], 1);
        say ("    worst block taking new memory, by tenth of the take (us): " + byTenth);

        // The save hands the finished take to the worker; memory is watched meanwhile.
        const bool watchMemory = takeMinutes == minutes.back();
        // Restarted right before the save, so that the peak read afterwards belongs to the save
        // and not to the recording or to an earlier take.
        if (watchMemory)
            resetPeakResident();
        const auto start = nowMicros();
        processor->saveBufferAsync (true);
        const auto took = nowMicros() - start;
        double peak = residentBytes();
        while (processor->saves.saveInProgress.load())
        {
            peak = std::max (peak, residentBytes());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        // The loop looks every 5 ms and can miss a short rise in memory; the kernel's own
        // high-water mark does not. It is given in kilobytes, hence the 1024.
        peak = std::max (peak, 1024.0 * (double) statusKilobytes ("VmHWM"));

        const auto taken = processor->copyLastCompletedAutoCapture().getNumSamples();
        const auto dropped = processor->copyLastCompletedAutoCapture().getSpan().droppedSamples;
        const double takeBytes = (double) taken * channels * sizeof (float);
        // The length comes from what the processor holds as its last completed take, not from the
        // minutes asked for, so dropped or trailing samples are reflected in the table.
        saveCalls.push_back ({ "Auto take of " + juce::String (takeMinutes) + " min", (double) taken / sampleRate, took });
        say ("    saved " + juce::String ((double) taken / sampleRate / 60.0, 2) + " min (" + megabytes (takeBytes) +
             " of audio, " + juce::String (dropped) + " samples dropped); saveBufferAsync returned in " +
             juce::String (took / 1000.0, 3) + " ms");

        if (watchMemory)
        {
            // The large reserve was there for the accelerated feed, so the target is lowered
            // before memory is read as idle. The idle reading has to come before
            // clearCaptureBuffer(), because the difference between the two shows what the kept
            // take occupies.
            processor->captureStore.getPool().setReadyTarget (5);
            processor->captureStore.getPool().maintain();
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const double idle = residentBytes();
            processor->clearCaptureBuffer();
            processor->captureStore.getPool().maintain();
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const double cleared = residentBytes();
            say ("    memory: " + megabytes (baseline) + " resident before the take; during its save at most " +
                 megabytes (peak - baseline) + " more (" + juce::String ((peak - baseline) / takeBytes, 3) +
                 "x the take); idle afterwards " + megabytes (idle - baseline) + " more (" +
                 juce::String ((idle - baseline) / takeBytes, 3) + "x, the take kept for DRAG TO TRACK); after CLEAR BUFFER " +
                 megabytes (cleared - baseline) + " more");
        }
        deleteCaptures();
    }
}

// Runs `process` once a period on an audio thread of its own (SCHED_FIFO where
// granted), after `prepare` for the same period, timing `process` alone and
// counting its heap calls, while this thread runs `meanwhile` until the periods end.
struct PacedRun
{
    BlockTimes times;
    juce::String heapCalls;
    juce::int64 stolenMs = 0; // CPU time the hypervisor took from this machine meanwhile
    SlowestBlock slowest;
};

// Two threads are nested here. onAudioThread() blocks whoever calls it, so it is called from the
// helper thread, which leaves this thread free to play the message thread. prepare and process
// both run on the audio thread and may share variables without locks; anything they share with
// meanwhile needs its own synchronisation.
template <typename Prepare, typename Process, typename Meanwhile>
PacedRun runPaced (double periodUs, juce::int64 periods, Prepare&& prepare, Process&& process, Meanwhile&& meanwhile)
{
    PacedRun run;
    std::atomic<bool> running{ true };
    std::thread audio (
        [&]
        {
            onAudioThread (
                [&]
                {
                    // Before heapCallsStart(), so that this allocation is not counted.
                    run.times.micros.reserve ((size_t) periods);
                    Pacer pacer (periodUs);
                    heapCallsStart();
                    for (juce::int64 p = 0; p < periods; ++p)
                    {
                        pacer.waitForNextBlock();
                        // Runs after the wake-up but before the clock is read, so the input a
                        // block needs can be fetched without adding to its time. It does lie
                        // inside the heap count, so it should not allocate.
                        prepare (p);
                        run.times.add (run.slowest.time (process, run.times.worst()));
                    }
                    run.heapCalls = heapCallsStop();
                });
            // Set once the audio thread has been joined. The loop below notices it between two
            // calls of meanwhile, so a long meanwhile delays the return but not the measurement.
            running = false;
        });

    const auto stealBefore = stolenMilliseconds();
    while (running.load())
        meanwhile();
    audio.join();
    run.stolenMs = stolenMilliseconds() - stealBefore;
    return run;
}

// Measures whether saving, the journal or a busy message thread disturbs the audio thread. The
// runs without saves give the figures that the others are compared with.
void quickSaveLoop (bool busyMessageThread, bool withSaves)
{
    const double seconds = quick ? 3.0 : (withSaves ? 60.0 : 20.0);
    auto processor = makeProcessor (60);
    Tone tone;
    juce::MidiBuffer midi;
    // 61 s make 5,718 blocks, or 2,927,616 samples, a little more than the 2,880,000 of the ring,
    // so the first save already meets a full one. maintain() is called after each block because
    // this feed runs faster than real time.
    for (int i = 0; i < (int) (61.0 * sampleRate / blockSize); ++i)
    {
        processor->processBlock (tone.next(), midi); // a full 60 s ring first
        processor->captureStore.getPool().maintain();
    }

    int saves = 0;
    BlockTimes calls;
    // Carries the block from prepare to process, so that drawing the tone is not timed. Both run
    // on the audio thread, so a plain pointer is enough.
    juce::AudioBuffer<float>* block = nullptr;
    const auto run = runPaced (
        periodMicros, (juce::int64) (seconds * sampleRate / blockSize), [&] (juce::int64) { block = &tone.next(); },
        [&] { processor->processBlock (*block, midi); },
        [&]
        {
            // A new save starts once the last has finished, so saves follow each other for the
            // whole run without overlapping. The files of the last one are deleted first, outside
            // the timing, to keep the disk from filling up.
            if (withSaves && ! processor->saves.saveInProgress.load())
            {
                deleteCaptures();
                const auto start = nowMicros();
                processor->saveBufferAsync (false);
                calls.add (nowMicros() - start);
                ++saves;
            }

            // A busy message thread: it works flat out between saves.
            if (busyMessageThread)
                for (const auto until = nowMicros() + 1000.0; nowMicros() < until;)
                    ;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    const auto& times = run.times;
    // The last save may still be writing; deleting before it ends would leave its file behind for
    // the next section.
    waitForSave (*processor);
    deleteCaptures();

    juce::String what = withSaves ? "QUICK SAVE of a full 60 s ring, repeated" : "no saves";
    if (busyMessageThread)
        what << ", message thread busy";
    what << (journalOn ? ", journal on" : ", journal off");
    say ("  " + what + ", " + juce::String (seconds, 0) + " s at real-time pace (" +
         (realTimeGranted ? "SCHED_FIFO 80" : "normal priority") + "): worst " + ofPeriod (times.worst()) +
         ", 99.9th percentile " + ofPeriod (times.percentile (0.999)) + ", " + juce::String ((int) times.over (1000.0)) + " of " +
         juce::String ((int) times.micros.size()) + " blocks over 1 ms, heap calls on the audio thread: " + run.heapCalls +
         (withSaves ? ", " + juce::String (saves) + " saves" : juce::String()) + stolenMeanwhile (run.stolenMs) +
         run.slowest.describe());
    if (withSaves)
    {
        const auto ring = "60 s ring" + juce::String (busyMessageThread ? ", message thread busy" : "") +
                          (journalOn ? ", journal on" : ", journal off");
        // The median shows the usual hold on the calling thread and the worst shows the longest.
        // Both are listed under the ring's full 60 s, for comparison with the Auto takes of other
        // lengths.
        saveCalls.push_back ({ ring + ", median", 60.0, calls.percentile (0.5) });
        saveCalls.push_back ({ ring + ", worst", 60.0, calls.worst() });
    }
}

// The standalone recorder's audio path, as a JACK or ALSA period drives it: the
// device callback, JUCE's processor player and the processor, at 256 samples a
// period, with a take ending and being saved every second.
void recorderPeriods()
{
    constexpr int period = 256;
    const double periodUs = 1.0e6 * period / sampleRate;
    const double seconds = quick ? 3.0 : 60.0;
    // The number of saves is found at the end by counting the .wav files on the desktop, so it has
    // to be empty at the start.
    deleteCaptures(); // what earlier sections' processors saved as they closed
    auto processor = makeProcessor (0);
    processor->captureStore.getPool().setReadyTarget (64);
    processor->captureStore.getPool().maintain();

    juce::AudioProcessorPlayer player;
    RecorderCallback callback (player);
    AnnouncedDevice device (period);
    player.setProcessor (processor.get());
    callback.audioDeviceAboutToStart (&device);

    // 0.4 s of tone, 0.6 s of silence, the shortest take gap: one take a second.
    processor->applyTakeGap (tapewell::capture::minTakeGapSeconds, true);
    // One second of input, played in a loop: the first 19,200 samples hold the tone and the rest
    // stays silent, so that each pass brings one take to an end.
    juce::AudioBuffer<float> input (channels, (int) sampleRate), output (channels, period);
    input.clear();
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < (int) (sampleRate * 0.4); ++i)
            input.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));

    const float* in[channels] = {};
    const auto run = runPaced (
        periodUs, (juce::int64) (seconds * sampleRate / period),
        [&] (juce::int64 p)
        {
            // The product is formed in 64 bits before the remainder. Period 187 gives 47,872,
            // which the jmin below pulls back to 47,744 so that 256 samples can still be read;
            // both lie in the silence, so nothing audible changes. Period 188 gives 128, back in
            // the tone.
            const auto offset = (int) ((p * period) % (juce::int64) sampleRate);
            for (int ch = 0; ch < channels; ++ch)
                in[ch] = input.getReadPointer (ch, juce::jmin (offset, input.getNumSamples() - period));
        },
        [&] { callback.audioDeviceIOCallbackWithContext (in, channels, output.getArrayOfWritePointers(), channels, period, {}); },
        [&]
        {
            // The processor's 100 ms timer, as the message thread runs it.
            processor->timerCallback();
            // In the real application this interval comes from a timer; here this thread calls it
            // by hand, so takes that end are noticed at about the usual rate.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        });
    const auto& times = run.times;
    // By now runPaced() has joined the audio thread, so no callback can be under way while the
    // device is stopped and the player lets go of the processor.
    callback.audioDeviceStopped();
    player.setProcessor (nullptr);
    waitForSave (*processor);
    const auto saves = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                           .findChildFiles (juce::File::findFiles, false, "*.wav")
                           .size();
    deleteCaptures();

    say ("\nThe standalone recorder's audio path (device callback, processor player, processor), 256-sample periods");
    say ("  " + juce::String (seconds, 0) + " s at real-time pace (" + (realTimeGranted ? "SCHED_FIFO 80" : "normal priority") +
         "), a take saved every second (" + juce::String (saves) + " saves): worst " + juce::String (times.worst() / 1000.0, 3) +
         " ms (" + juce::String (100.0 * times.worst() / periodUs, 1) + " % of the " + juce::String (periodUs / 1000.0, 2) +
         " ms period), 99.9th percentile " + juce::String (times.percentile (0.999) / 1000.0, 3) + " ms, median " +
         juce::String (times.percentile (0.5) / 1000.0, 4) + " ms, " + juce::String ((int) times.over (1000.0)) + " of " +
         juce::String ((int) times.micros.size()) + " periods over 1 ms, heap calls on the audio thread: " + run.heapCalls +
         stolenMeanwhile (run.stolenMs) + run.slowest.describe());
}

// Compares each format's writer with the least that putting the same number of bytes safely on
// disk costs. The two alternate within a round, so changes in the disk's speed reach both, and the
// odd round counts give a true median.
void writerAgainstPlainWrite()
{
    const double seconds = quick ? 10.0 : 60.0;
    const int rounds = quick ? 3 : 7;
    say ("\nThe writer in each format against write() + fsync of the same number of bytes, " + juce::String (seconds, 0) +
         " s of stereo (a 220 Hz tone at -12 dBFS under noise at -26 dBFS), median of " + juce::String (rounds) +
         " rounds (journal off: its writer would still be busy with the same audio)");

    // Only the writer and the plain write take turns on the disk and the cores.
    const bool journalWasOn = std::exchange (journalOn, false);
    // The flag matters only while the processor is being made, so it can be put back straight
    // away; later sections then get the setting they expect.
    auto processor = makeProcessor (60);
    journalOn = journalWasOn;
    Tone tone;
    // A fixed seed gives the same noise on each run, so that compressing formats meet the same
    // material. It is scaled to peaks of 0.05, about -26 dBFS.
    juce::Random noise (1);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) (seconds * sampleRate / blockSize); ++i)
    {
        auto& block = tone.next();
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < blockSize; ++k)
                block.addSample (ch, k, 0.05f * (noise.nextFloat() * 2.0f - 1.0f));
        processor->processBlock (block, midi);
        processor->captureStore.getPool().maintain();
    }
    // Copied once, so each format and each round writes exactly the same samples.
    const auto audio = processor->copyCapturedAudio();
    const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // Taken from the captured length, not from the seconds asked for: in a quick run 10 s come to
    // 937 whole blocks, or 479,744 samples, slightly less than 10 s.
    const auto minutes = (double) audio.getNumSamples() / sampleRate / 60.0;

    for (const auto format : tapewell::allFileFormats)
    {
        std::vector<double> writer, plain;
        juce::int64 bytes = 0;
        for (int round = 0; round < rounds; ++round)
        {
            juce::File written;
            auto start = nowMicros();
            tapewell::writeCapturedAudioToFile (format, audio, folder.getChildFile ("bench_tw.wav"), &written);
            writer.push_back (nowMicros() - start);
            // The size is that of the file the writer says it wrote, and it sets how much the
            // plain write below has to write.
            bytes = written.getSize();
            deleteCaptures();

            // Allocated and filled before the clock starts, so the plain figure covers the file
            // work alone.
            std::vector<char> data ((size_t) bytes, 1);
            const auto path = folder.getChildFile ("plain.raw").getFullPathName();
            start = nowMicros();
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            for (size_t done = 0; done < data.size();)
            {
                // write() may accept fewer bytes than it is given, so the loop goes on from where
                // it stopped; it gives up on an error or when nothing was taken.
                const auto n = ::write (fd, data.data() + done, data.size() - done);
                if (n <= 0)
                    break;
                done += (size_t) n;
            }
            ::fsync (fd);
            ::close (fd);
            // Read after fsync and close but before the file is removed, so the time includes
            // reaching the disk and not the tidying up.
            plain.push_back (nowMicros() - start);
            ::unlink (path.toRawUTF8());
        }

        std::sort (writer.begin(), writer.end());
        std::sort (plain.begin(), plain.end());
        const double w = writer[writer.size() / 2], p = plain[plain.size() / 2];
        say ("  " + tapewell::fileFormatName (format).paddedRight (' ', 17) + juce::String ((double) bytes / 1.0e6 / minutes, 1) +
             " MB a minute; writer " + juce::String (w / 1000.0, 1) + " ms, plain " + juce::String (p / 1000.0, 1) +
             " ms: " + juce::String (w / p, 2) + "x the plain write");
    }
}

// User and system time of all threads of the process together. Over a run it is divided by the
// seconds elapsed, so 0.05 means 5 % of one core, and several busy threads can take it above 100
// %.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec +
           (double) usage.ru_stime.tv_usec / 1.0e6;
}

// What the kernel says this process has caused to be sent to storage since it began; callers
// subtract two readings. Matching the start of the line keeps out cancelled_write_bytes. It
// returns 0 when the file or the line cannot be read.
juce::int64 diskBytesWritten()
{
    const auto text = juce::File ("/proc/self/io").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith ("write_bytes:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

// N instances on N tracks of one session: one real-time thread calls every
// instance once per 128-sample period, at real-time pace, each track with its
// own bursts (so gates open and close and Auto takes are saved); the same number
// of null pass-through processors run in the same periods, timed apart.
void manyInstances()
{
    const int period = 128;
    const double periodUs = 1.0e6 * period / sampleRate;
    const double seconds = quick ? 3.0 : 20.0;
    const double onSeconds = 1.2, cycleSeconds = 2.0;
    say ("\nN instances in one process, 48 kHz stereo, 128-sample periods (" + juce::String (periodUs / 1000.0, 3) + " ms), " +
         juce::String (seconds, 0) + " s at real-time pace, Auto takes of " + juce::String (onSeconds, 1) + " s every " +
         juce::String (cycleSeconds, 1) + " s per track, against as many null JUCE pass-through processors in the same periods");

    // The processors below are made without makeProcessor(), so the settings are written here. An
    // empty object is what makeProcessor() writes for journal on, whatever journalOn says at this
    // point.
    auto settings = tapewell::sharedSettingsFile();
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("{}");

    // One cycle of the bursts; track i reads it from its own offset.
    const int cycleSamples = (int) (cycleSeconds * sampleRate);
    // One period longer than the cycle, with the start repeated at the end, so that a track can
    // read 128 samples in one copy from any offset. The highest offset, 95,999, ends at 96,127 of
    // 96,128 samples.
    juce::AudioBuffer<float> cycle (channels, cycleSamples + period);
    cycle.clear();
    for (int i = 0; i < (int) (onSeconds * sampleRate); ++i)
        for (int ch = 0; ch < channels; ++ch)
            cycle.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));
    for (int ch = 0; ch < channels; ++ch)
        cycle.copyFrom (ch, cycleSamples, cycle, ch, 0, period);

    for (const int n : { 1, 8, 32, 64 })
    {
        // The files saved during this round are added up later, so none may be left from the round
        // before.
        deleteCaptures();
        // Readings from before anything is made; what the instances add is found by subtracting
        // these.
        const auto threadsBefore = countThreads();
        const auto residentBefore = residentBytes();

        auto start = nowMicros();
        double constructing = 0.0;
        std::vector<std::unique_ptr<TapewellAudioProcessor>> tapewells;
        for (int i = 0; i < n; ++i)
        {
            const auto made = nowMicros();
            auto processor = std::make_unique<TapewellAudioProcessor>();
            // Constructors are added up apart from the layout and prepare calls, because a host
            // that scans or loads a session pays for them separately.
            constructing += nowMicros() - made;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor->setBusesLayout (layout);
            processor->applyBufferLength (0, true);
            processor->applyTakeGap (tapewell::capture::minTakeGapSeconds, true); // the 0.8 s silences end takes
            processor->prepareToPlay (sampleRate, period);
            tapewells.push_back (std::move (processor));
        }
        const auto tapewellLoad = nowMicros() - start;

        start = nowMicros();
        std::vector<std::unique_ptr<NullPassThrough>> nulls;
        for (int i = 0; i < n; ++i)
        {
            nulls.push_back (std::make_unique<NullPassThrough>());
            nulls.back()->prepareToPlay (sampleRate, period);
        }
        const auto nullLoad = nowMicros() - start;

        // Gives threads started by the constructors time to settle before they and the memory are
        // counted as idle.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto threadsIdle = countThreads() - threadsBefore;
        const auto residentIdle = (residentBytes() - residentBefore) / n;

        std::vector<juce::AudioBuffer<float>> buffers ((size_t) n, juce::AudioBuffer<float> (channels, period)),
            nullBuffers = buffers;
        juce::MidiBuffer midi;
        BlockTimes chain, nullChain;
        const auto periods = (juce::int64) (seconds * sampleRate / period);
        chain.micros.reserve ((size_t) periods);
        nullChain.micros.reserve ((size_t) periods);

        // The counters below run for the whole process, over all instances and earlier rounds, so
        // each is read just before the audio starts and subtracted after it ends.
        const auto cpuBefore = cpuSeconds();
        const auto stolenBefore = stolenMilliseconds();
        const auto diskBefore = diskBytesWritten();
        const auto journalBefore = tapewell::CaptureJournal::getBytesWritten();
        const auto syncsBefore = tapewell::CaptureJournal::getSyncCount();
        std::atomic<bool> running{ true };
        juce::String heapCalls;
        SlowestBlock slowest;
        std::thread audio (
            [&]
            {
                onAudioThread (
                    [&]
                    {
                        Pacer pacer (periodUs);
                        heapCallsStart();
                        for (juce::int64 p = 0; p < periods; ++p)
                        {
                            pacer.waitForNextBlock();
                            for (int i = 0; i < n; ++i)
                            {
                                // Spreads the tracks evenly over the cycle so that their gates do
                                // not all open in the same period. With 8 instances each starts
                                // 96,000 / 8 = 12,000 samples, or 0.25 s, after the one before;
                                // with 64 the step is 1,500 samples.
                                const auto at = (int) ((p * period + (juce::int64) i * cycleSamples / n) % cycleSamples);
                                for (int ch = 0; ch < channels; ++ch)
                                {
                                    buffers[(size_t) i].copyFrom (ch, 0, cycle, ch, at, period);
                                    nullBuffers[(size_t) i].copyFrom (ch, 0, cycle, ch, at, period);
                                }
                            }
                            // One time covers all n instances, as a host has to finish the whole
                            // chain within the period. The copies above are done beforehand and
                            // are not in it.
                            chain.add (slowest.time (
                                [&]
                                {
                                    for (int i = 0; i < n; ++i)
                                        tapewells[(size_t) i]->processBlock (buffers[(size_t) i], midi);
                                },
                                chain.worst()));
                            // The null processors run after the others in the same period, so both
                            // chains see the same state of the machine, and their time does not
                            // enter the first figure.
                            const auto t1 = nowMicros();
                            for (int i = 0; i < n; ++i)
                                nulls[(size_t) i]->processBlock (nullBuffers[(size_t) i], midi);
                            nullChain.add (nowMicros() - t1);
                        }
                        heapCalls = heapCallsStop();
                    });
                running = false;
            });

        // The message thread: each instance's 100 ms timer.
        int threadsMost = 0;
        while (running.load())
        {
            for (auto& processor : tapewells)
                processor->timerCallback();
            // Sampled about every 100 ms, so a thread that starts and ends between two looks may
            // not be seen.
            threadsMost = juce::jmax (threadsMost, countThreads() - threadsBefore);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        audio.join();
        const auto cpu = (cpuSeconds() - cpuBefore) / seconds;
        const auto stolen = stolenMilliseconds() - stolenBefore;
        const auto disk = (double) (diskBytesWritten() - diskBefore) / seconds;
        const auto journalBytes = (double) (tapewell::CaptureJournal::getBytesWritten() - journalBefore);
        const auto syncs = (double) (tapewell::CaptureJournal::getSyncCount() - syncsBefore) / seconds;
        // Read before the wait for the saves, while the instances still hold what recording needs.
        const auto residentRecording = (residentBytes() - residentBefore) / n;
        for (auto& processor : tapewells)
            waitForSave (*processor);
        // Added up before the processors are closed, since closing can save a file too, which
        // would distort the comparison with the journal's bytes.
        double savedBytes = 0.0;
        for (const auto& file : juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                                    .findChildFiles (juce::File::findFiles, false, "*.wav"))
            savedBytes += (double) file.getSize();

        // The saves under way have been waited for, so this is the time of the destructors and not
        // of leftover writing.
        start = nowMicros();
        tapewells.clear();
        const auto tapewellClose = nowMicros() - start;

        // The lower bound keeps a null time of zero from causing a division by zero.
        const auto ratio = [] (double a, double b) { return juce::String (a / juce::jmax (b, 1.0e-9), 2) + "x"; };
        say ("  N = " + juce::String (n) + ": chain median " + juce::String (chain.percentile (0.5), 1) + " us (null " +
             juce::String (nullChain.percentile (0.5), 1) + " us, " + ratio (chain.percentile (0.5), nullChain.percentile (0.5)) +
             "), 99.9th " + juce::String (chain.percentile (0.999), 1) + " us (null " +
             juce::String (nullChain.percentile (0.999), 1) + " us, " +
             ratio (chain.percentile (0.999), nullChain.percentile (0.999)) + "), worst " +
             juce::String (chain.worst() / 1000.0, 3) + " ms (null " + juce::String (nullChain.worst() / 1000.0, 3) + " ms), " +
             juce::String ((int) chain.over (periodUs)) + " periods over their time; heap calls " + heapCalls +
             stolenMeanwhile (stolen) + slowest.describe());
        say ("         process CPU " + juce::String (100.0 * cpu, 1) + " % of a core; threads +" + juce::String (threadsIdle) +
             " idle, at most +" + juce::String (threadsMost) + " running; resident " + megabytes (residentIdle) +
             " per instance idle, " + megabytes (residentRecording) + " recording; disk " + megabytes (disk) +
             "/s (the journal " + juce::String (journalBytes / juce::jmax (1.0, savedBytes), 2) +
             "x the bytes of the files saved meanwhile), journal syncs " + juce::String (syncs, 2) + "/s");
        say ("         make and prepare " + juce::String (tapewellLoad / 1000.0, 2) + " ms, of which the constructors " +
             juce::String (constructing / 1000.0, 2) + " ms (null " + juce::String (nullLoad / 1000.0, 2) + " ms, " +
             ratio (tapewellLoad, nullLoad) + "), close " + juce::String (tapewellClose / 1000.0, 1) + " ms");
    }
    deleteCaptures();
}

// The TAKES view opened over a session folder of many files: the longest the
// message thread is held by opening it, by the window's polls while the index
// fills in the background and by painting it, and how long until the visible
// rows' overviews are read. Then DRAG TO TRACK of a long Auto take saved whole.
void takesView()
{
    const int files = quick ? 100 : 1000;
    const double dragMinutes = quick ? 1.0 : 60.0;
    say ("\nThe TAKES view over " + juce::String (files) + " files of the session (2 s takes)");

    auto processor = makeProcessor (0);
    juce::String session;
    {
        // The session id is shared with other threads, so it is copied under the lock and the copy
        // is used from then on.
        const juce::ScopedLock lock (processor->textMutex);
        session = processor->defaultSessionId;
    }
    const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    {
        Tone tone;
        juce::AudioBuffer<float> take (channels, (int) (2 * sampleRate));
        for (int done = 0; done < take.getNumSamples(); done += blockSize)
            for (int ch = 0; ch < channels; ++ch)
                take.copyFrom (ch, done, tone.next(), ch, 0, juce::jmin (blockSize, take.getNumSamples() - done));
        // The files carry this processor's own session id, so that the view can take them for
        // takes of the current session.
        const auto metadata =
            juce::WavAudioFormat::createBWAVMetadata ({}, "Tapewell", session, juce::Time::getCurrentTime(), 0, {});
        const auto first = folder.getChildFile ("Take0_tw.wav");
        tapewell::writeAudioBufferToFile (take, sampleRate, first, nullptr, nullptr, metadata);
        // One file is encoded and the others are copies of it, which keeps the preparation short
        // even for 1,000 files.
        for (int i = 1; i < files; ++i)
            first.copyFileTo (folder.getChildFile ("Take" + juce::String (i) + "_tw.wav"));
    }

    double longest = 0.0, longestPoll = 0.0, longestPaint = 0.0;
    // Times a call as the message thread would be held by it and keeps the longest of all. opened
    // is read right after the first use, so it is the time of opening the view alone.
    const auto held = [&longest] (const std::function<void()>& call)
    {
        const auto start = nowMicros();
        call();
        const auto took = nowMicros() - start;
        longest = juce::jmax (longest, took);
        return took;
    };
    TapewellAudioProcessorEditor editor (*processor);
    held ([&] { editor.setTakesVisible (true); });
    const auto opened = longest;
    auto& view = *editor.takesView;
    // An image in memory lets the editor be painted in full without a window on a screen.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    const auto started = nowMicros();
    // -1 stands for "not reached yet". The loop ends when overviews is set, or after 600 ticks,
    // whose pauses alone come to about 20 s.
    double listed = -1.0, overviews = -1.0;
    for (int tick = 0; tick < 600 && overviews < 0.0; ++tick)
    {
        longestPoll = juce::jmax (longestPoll, held ([&] { editor.timerCallback(); }));
        longestPaint = juce::jmax (longestPaint, held (
                                                     [&]
                                                     {
                                                         juce::Graphics g (image);
                                                         editor.paintEntireComponent (g, true);
                                                     }));
        if (listed < 0.0 && view.getNumTakes() >= files)
            listed = nowMicros() - started;
        // Rows are not looked at until all files are listed, because the top rows may still change
        // before that. Then the first five are checked; a row without a file counts as read, since
        // there is nothing on disk to read for it.
        bool allRead = listed >= 0.0;
        const auto takes = processor->listTakes();
        for (size_t row = 0; row < juce::jmin ((size_t) 5, takes.size()); ++row)
            allRead = allRead && (takes[row].file == juce::File() || view.isOverviewRead (takes[row].file));
        if (allRead)
            overviews = nowMicros() - started;
        juce::Thread::sleep (33);
    }
    say ("  opening the view held the message thread " + juce::String (opened / 1000.0, 2) + " ms; the longest poll " +
         juce::String (longestPoll / 1000.0, 2) + " ms, paint " + juce::String (longestPaint / 1000.0, 2) + " ms; all " +
         juce::String (files) + " listed after " + juce::String (listed / 1000.0, 0) +
         " ms, the visible rows' overviews read after " + juce::String (overviews / 1000.0, 0) + " ms; overviews hold " +
         juce::String (3600.0 * sampleRate / TakesView::samplesPerOverviewPoint * channels * 2 / 1.0e6, 2) +
         " MB per hour of stereo audio");
    editor.setTakesVisible (false);
    deleteCaptures();
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*_tw.wav"))
        file.deleteFile();

    // An Auto take saved whole, then dragged.
    processor = makeProcessor (0);
    Tone tone;
    juce::MidiBuffer midi;
    // Fed flat out, so maintain() is called after each block to keep capture memory ahead of a
    // take that may last an hour.
    for (int i = 0; i < (int) (dragMinutes * 60.0 * sampleRate / blockSize); ++i)
    {
        processor->processBlock (tone.next(), midi);
        processor->captureStore.getPool().maintain();
    }
    juce::AudioBuffer<float> quiet (channels, blockSize);
    quiet.clear();
    // The silence ends the take, and the timer call after it lets the processor act on that as it
    // would in a host. The wait that follows gives up after about 10 minutes.
    for (int i = 0; i < 40; ++i)
        processor->processBlock (quiet, midi);
    processor->timerCallback();
    for (int i = 0; i < 60000 && processor->saves.saveInProgress.load(); ++i)
        juce::Thread::sleep (10);
    const auto start = nowMicros();
    const auto dragged = processor->writeDragExport ({});
    say ("  DRAG TO TRACK of a saved " + juce::String (dragMinutes, 0) + " min Auto take held the message thread " +
         juce::String ((nowMicros() - start) / 1000.0, 2) + " ms (" + dragged.getFileName() + ")");
    // The processor goes first because closing it can write a file, which deleteCaptures() then
    // removes.
    processor.reset();
    deleteCaptures();

    // A full 60 s ring, which no save has written: the export is written aside,
    // and the window's calls (the press, then its polls until the file is ready) are timed.
    processor = makeProcessor (60);
    for (int i = 0; i < (int) (61.0 * sampleRate / blockSize); ++i)
    {
        processor->processBlock (tone.next(), midi);
        processor->captureStore.getPool().maintain();
    }
    const auto pressStart = nowMicros();
    processor->beginDragExport ({});
    // Starts with the press itself; each poll below may raise it. The pauses between polls are
    // left out, since the message thread is free during them.
    double longestHold = nowMicros() - pressStart;
    const auto writeStart = nowMicros();
    juce::File prepared;
    while (prepared == juce::File())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (33));
        const auto pollStart = nowMicros();
        if (! processor->isPreparingDragExport())
            prepared = processor->takePreparedDragExport();
        longestHold = juce::jmax (longestHold, nowMicros() - pollStart);
        // Preparation has ended but there is no file, so the export failed. Without this check the
        // loop would go on for ever.
        if (prepared == juce::File() && ! processor->isPreparingDragExport())
            break;
    }
    say ("  DRAG TO TRACK of an unsaved 60 s ring: the message thread's longest hold " + juce::String (longestHold / 1000.0, 3) +
         " ms; the file was ready after " + juce::String ((nowMicros() - writeStart) / 1000.0, 0) + " ms (" +
         prepared.getFileName() + ")");
    processor.reset();
    deleteCaptures();
    // deleteCaptures() looks at the desktop alone, so the folder of the exports is emptied
    // separately.
    for (const auto& file : DragExport::folder().findChildFiles (juce::File::findFiles, false, "*"))
        file.deleteFile();
}
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        // An option that needs a value but stands last fails its i + 1 check and ends in the usage
        // text with exit code 2. Numbers are raised to at least 1, so "--takes 5,0,20" gives 5, 1
        // and 20, and text that is no number counts as 1.
        const juce::String arg (argv[i]);
        if (arg == "--quick")
            quick = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeats = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--takes" && i + 1 < argc)
            for (const auto& m : juce::StringArray::fromTokens (argv[++i], ",", {}))
                takeMinutesChosen.push_back (juce::jmax (1, m.getIntValue()));
        else
        {
            std::printf (
                "usage: TapewellBench [--quick] [--only floor|takes|realtime|recorder|writer|instances|takes-view|stray] "
                "[--takes MIN,MIN,...] [--repeat N]\n");
            return 2;
        }
    }
    // With no --only each section runs except "stray", which compares the name itself. A name that
    // matches nothing runs no section and is not reported as an error.
    auto runs = [] (const char* section) { return only.isEmpty() || only == section; };

    // Has to live until the end of main(), since the processors and the editor use JUCE's message
    // manager and timers.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Everything the sections write to the desktop goes into this scratch home. HOME must be
    // changed before the first section, because they delete .wav files from the desktop as they
    // go.
    juce::TemporaryFile home (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tapewell-bench"));
    home.getFile().getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_STATE_HOME"); // the journal goes under this home too

    say (juce::String ("Tapewell real-time benchmark") + (quick ? " (one short pass)" : "") +
         ": 48 kHz stereo, transport playing, " + juce::String (blockSize) + "-sample blocks, period " +
         juce::String (periodMicros / 1000.0, 3) + " ms");

    if (runs ("floor"))
        processBlockAgainstTheFloor();
    if (runs ("takes"))
        autoTakes();

    if (runs ("realtime"))
    {
        say ("\nBlock times at real-time pace, without and with the crash journal");
        // quickSaveLoop() makes a new processor on each call, and that is when the flag takes
        // effect, so it is set before each group of runs. It is left on for the sections that
        // follow.
        journalOn = false;
        quickSaveLoop (false, false);
        quickSaveLoop (false, true);
        journalOn = true;
        quickSaveLoop (false, false);
        quickSaveLoop (false, true);
        quickSaveLoop (true, true);
    }

    if (runs ("recorder"))
        recorderPeriods();

    // Asked for by name only: the sections where single slow blocks were seen, run again and again.
    if (only == "stray")
    {
        say ("\nThe journal-on QUICK SAVE loop and the recorder section, " + juce::String (repeats) + " runs of each");
        journalOn = true;
        for (int run = 0; run < repeats; ++run)
        {
            quickSaveLoop (false, true);
            recorderPeriods();
        }
    }

    // Comes after the sections that fill the table; if none of them was asked for, the heading is
    // left out as well.
    if (! saveCalls.empty())
    {
        say ("\nsaveBufferAsync on the calling thread, against the capture's length");
        for (const auto& call : saveCalls)
            say ("  " + call.what + " (" + juce::String ((int) std::lround (call.seconds)) +
                 " s of audio): " + juce::String (call.micros / 1000.0, 3) + " ms");
    }

    if (runs ("writer"))
        writerAgainstPlainWrite();
    if (runs ("instances"))
        manyInstances();

    if (runs ("takes-view"))
        takesView();

    // The scratch home is a folder with content, which has to be removed recursively.
    home.getFile().deleteRecursively();
    return 0;
}
