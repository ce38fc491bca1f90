#pragma once

#include "capture/CaptureBlockPool.h"
#include "capture/CapturedAudio.h"
#include "capture/StoreLock.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tapewell
{
// The live capture: a chain of pool blocks, oldest first. With a fixed length it
// is a ring that drops its oldest samples as new ones come; in Auto mode it is
// one take that grows a block at a time. Either way the audio thread's work per
// block does not depend on how much has been captured.
//
// The audio thread writes; other threads take what was captured without copying
// it: a running capture is pinned (its blocks stay as they are while read, the
// ring moving on into fresh blocks), a finished take is handed over whole.
// Other threads hold the store's lock for a few pointer operations only, and the
// audio thread never waits for it: when it is taken, the audio thread's writes
// are queued and carried out, in order, by its next call that gets in.
class CaptureStore
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int completedCapacity = 32;
    static constexpr int stagingFloats = 65536;
    static constexpr int stagedOpCapacity = 256;

    struct Config
    {
        double sampleRate = 44100.0;
        int numChannels = 2;
        int lengthSeconds = 10; // 0: Auto
    };

    // The store keeps the published progress values current.
    CaptureStore (std::atomic<float>& progress, std::atomic<int>& progressSeconds);
    ~CaptureStore();

    CaptureBlockPool& getPool() noexcept { return *pool; }

    // Off the audio thread.
    void reset (const Config& config); // empties the capture; its memory returns to the pool
    Config getConfig() const;
    CapturedAudio snapshot();                 // the capture as it is now, pinned
    CapturedAudio detachTake();               // Auto: the running take, handed over; a new one starts
    bool popCompleted (CapturedAudio& audio); // what the audio thread handed over, oldest first
    void discardCompleted();
    void restartProgress();                      // after a save: countdown again, or (Auto) an empty take
    void dropSaved (const CapturedAudio& saved); // after a save of a running Auto take: keep what came since

    // Where a take's frames came from: from frame on, they follow on from the
    // processor's sample clock (and the host's timeline, when it was playing).
    // A join is where recording began again after a stretch was left out.
    struct TimelineMark
    {
        std::uint64_t takeId = 0;
        juce::int64 frame = 0, clock = -1, timeline = -1;
        bool join = false;
    };
    struct Timeline
    {
        TimelineMark start;              // for the first frame asked about; clock -1 when unknown
        std::vector<TimelineMark> joins; // after it, before the end
    };
    Timeline timelineOf (std::uint64_t takeId, juce::int64 fromFrame, juce::int64 toFrame) const;
    static constexpr int markCapacity = 1024;

    // Any thread.
    juce::int64 getSamplesCaptured() const noexcept { return samplesPublished.load(); }
    int getNumChannels() const noexcept { return channelsPublished.load(); }
    bool hasCompleted() const noexcept { return completedFifo.getNumReady() > 0; }
    // A finished take that found the queue full, still in the capture.
    bool hasTakeWaiting() const noexcept { return handOverPending.load(); }
    juce::int64 getDroppedSamples() const noexcept { return droppedPublished.load(); } // in the running take or ring
    juce::int64 getLatestClock() const noexcept { return clockPublished.load (std::memory_order_relaxed); }

    // Audio thread. A null source, or one without channels, records silence;
    // channel c records source channel c, or the last one when there are fewer.
    // clock: the processor's count of samples processed by the block's end, which
    // tells other threads how far the sample clock has gone (-1: not known).
    void beginBlock (bool mayWaitForMemory, juce::int64 clock = -1) noexcept;
    // clock: the processor's count of samples processed at the first one appended;
    // timeline: the host's playing position there, or -1 when unknown or stopped.
    void append (const float* const* source, int sourceChannels, int numSamples, bool takeHasAudio, juce::int64 clock = -1,
                 juce::int64 timeline = -1) noexcept;
    // Quiet audio inside a take, recorded as it comes but held back: it joins the
    // capture at commitTentative(), and a close, pause or reshape lets it go.
    // Until then nothing reads it, counts it or saves it, and a ring keeps its length.
    void appendTentative (const float* const* source, int sourceChannels, int numSamples, juce::int64 clock = -1,
                          juce::int64 timeline = -1) noexcept;
    void commitTentative() noexcept;
    void closeTake() noexcept; // lets tentative audio go, fades the end; in Auto mode hands the take over
    void pauseTake() noexcept; // mute: the take stays, but does not count as audio until more is recorded
    void reshape (int numChannels) noexcept;
    void finishBlock() noexcept;
    // Asks for the fields every block touches, ahead of the block.
    void prefetchBlockState() const noexcept;
    bool consumeSaveDue() noexcept; // a take was handed over or a ring's save fell due since the last call

private:
    struct StagedOp
    {
        enum class Kind
        {
            append,
            appendTentative,
            commit,
            close,
            pause,
            reshape
        };
        Kind kind = Kind::append;
        int numSamples = 0;
        int numChannels = 0;
        int stagingOffset = 0;
        bool takeHasAudio = false;
        std::uint32_t resetCount = 0;
        juce::int64 clock = -1, timeline = -1;
    };

    void perform (const StagedOp& op, const float* const* source, int sourceChannels) noexcept;
    void performAppend (StagedOp::Kind kind, const float* const* source, int sourceChannels, int numSamples, bool takeHasAudio,
                        juce::int64 clock, juce::int64 timeline) noexcept;
    void apply (const StagedOp& op, const float* const* source, int sourceChannels) noexcept;
    void configure (const Config& config);
    void restartProgressLocked() noexcept;
    void applyAppend (const float* const* source, int sourceChannels, int numSamples, bool takeHasAudio) noexcept;
    void applyTentative (const float* const* source, int sourceChannels, int numSamples) noexcept;
    void applyCommit() noexcept;
    void dropTentative() noexcept;
    bool advanceRing (int frames) noexcept; // true when a save fell due
    void publishProgress (bool ringDue) noexcept;
    void writeFrames (CaptureBlock* block, int offset, const float* const* source, int sourceChannels, int from,
                      int numSamples) noexcept;
    void noteTime (juce::int64 clock, juce::int64 timeline, bool join, juce::int64 frame) noexcept;
    void applyClose() noexcept;
    void applyReshape (int numChannels) noexcept;
    void applyStaged() noexcept;
    void stage (const StagedOp& op, const float* const* source, int sourceChannels) noexcept;
    CaptureBlock* takeBlock() noexcept;
    bool addBlock() noexcept;
    void dropOldest (juce::int64 samples) noexcept;
    void releaseDropped (CaptureBlock* block) noexcept;
    void retireLive() noexcept;
    void startNewTake() noexcept;
    CaptureSpan spanOfCapture() const noexcept;
    CaptureSpan liveSpan (int pin, float* tail, int tailStride) const noexcept;
    int tailCapacity() const noexcept;
    CaptureSpan ownedSpan() const noexcept;
    void queueTake() noexcept;
    void queueDueRing() noexcept;
    void prefetchNextWrite (int numSamples) const noexcept;
    template <typename Visit> void visitLast (juce::int64 numSamples, Visit&& visit) const noexcept;
    void publish() noexcept;

    std::shared_ptr<CaptureBlockPool> pool;
    std::atomic<float>& progress;
    std::atomic<int>& progressSeconds;
    StoreLock lock;

    // Under lock.
    Config config;
    int channels = 2;
    int framesPerBlock = CaptureBlockPool::floatsPerBlock / 2;
    juce::int64 capacity = 0; // ring length; 0 in Auto mode
    int autoStepSamples = 1;
    int fadeSamples = 1;
    CaptureBlock* head = nullptr;
    CaptureBlock* tail = nullptr;
    int headOffset = 0;
    int tailFill = 0;
    int chainBlocks = 0;
    juce::int64 count = 0;
    juce::int64 samplesSinceRestart = 0;
    juce::int64 droppedInTake = 0;
    bool autoCaptureHasAudio = false;
    bool takeOpen = false;
    std::uint64_t nextSerial = 0;
    std::uint64_t takeId = 1;
    juce::int64 takeFrames = 0; // recorded into this take so far, those a ring let go included
    // Tentative frames follow the capture's end (tail, tailFill) in the same
    // chain, in tentativeBlocks more blocks, up to tentativeEnd.
    juce::int64 tentative = 0;
    int tentativeBlocks = 0;
    CaptureBlock* tentativeEnd = nullptr;
    int tentativeEndFill = 0;
    std::uint64_t marksWritten = 0; // into marks, below
    std::uint32_t resetCount = 0;

    juce::AbstractFifo completedFifo{ completedCapacity + 1 }; // a FIFO holds one less than its size
    std::atomic<int> dueRingsQueued{ 0 };
    std::atomic<bool> handOverPending{ false };

    // Audio thread only.
    CaptureBlock* recycled = nullptr; // a dropped ring block, reused before the pool's
    bool mayWait = false;
    bool saveDue = false;
    int numStagedOps = 0;
    std::vector<float> staging;
    int stagingUsed = 0;
    int stagedChannels = 2; // what the capture will have when the queue is carried out
    juce::int64 stagingDropped = 0;

    std::atomic<juce::int64> samplesPublished{ 0 };
    std::atomic<juce::int64> clockPublished{ -1 };
    std::atomic<juce::int64> droppedPublished{ 0 };
    std::atomic<int> channelsPublished{ 2 };
    std::atomic<std::uint32_t> resetCountPublished{ 0 };

    // The arrays come last: the audio thread touches every field above in each
    // block, and kept together they are a few cache lines rather than many.
    std::array<TimelineMark, markCapacity> marks{};             // under lock
    std::array<CaptureSpan, completedCapacity + 1> completed{}; // under lock
    std::array<StagedOp, stagedOpCapacity> stagedOps{};         // audio thread only

    friend class CaptureStoreTest; // holds the lock to show what the audio thread does meanwhile

    JUCE_DECLARE_NON_COPYABLE (CaptureStore)
};
} // namespace tapewell
