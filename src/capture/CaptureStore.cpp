/*
 * Keeps recorded audio as a chain of fixed-size blocks from a pool, either as a ring of set length
 * (capacity above 0) or, in Auto mode (capacity 0), as a take that grows until it closes. Each
 * write is an op: with the lock free it is applied at once, otherwise it is copied to a staging
 * area and replayed in order when a later try-lock succeeds, so the writer does not wait for the
 * lock. Ops move the chain's end, the tentative frames behind it and the timeline marks. Audio
 * leaves as spans, through completedFifo or by snapshot and detachTake. Within a block, beginBlock
 * comes first, then the ops, then finishBlock.
 */
#include "capture/CaptureStore.h"

#include <algorithm>

#include "capture/CaptureConstants.h"
#include "util/Prefetch.h"

#include <cmath>
#include <cstring>

namespace tapewell
{
namespace
{
// Enough ready memory for this long of recording, so a slow refill never shows.
constexpr double readyAheadSeconds = 1.0;

using ScopedTryLock = StoreLock::ScopedTryLockType;
using ScopedLock = StoreLock::ScopedLockType;
} // namespace

CaptureStore::CaptureStore (std::atomic<float>& progressOut, std::atomic<int>& progressSecondsOut)
    : pool (std::make_shared<CaptureBlockPool>())
    , progress (progressOut)
    , progressSeconds (progressSecondsOut)
    , staging ((size_t) stagingFloats, 0.0f) // written now, so its pages are resident
{
    // The argument is the member itself, which makes the assignment inside a harmless self-copy;
    // the call is here for the sizes derived from the defaults, which the first append needs.
    configure (config);
}

// Blocks are held in three places, and each is emptied: the queued spans, the live chain with its
// tentative end, and the single recycled block, which is in neither.
CaptureStore::~CaptureStore()
{
    discardCompleted();
    const ScopedLock scoped (lock);
    retireLive();
    pool->retire (recycled, 1);
    recycled = nullptr;
}

// Works out the sizes but leaves the chain alone. A change of channel count moves every channel
// within a block, so callers with a live chain retire it first, under the lock.
void CaptureStore::configure (const Config& newConfig)
{
    config = newConfig;
    // Zero, negative and NaN rates all fail the comparison and take the fallback.
    config.sampleRate = config.sampleRate > 0.0 ? config.sampleRate : capture::fallbackSampleRate;
    channels = juce::jlimit (1, maxChannels, config.numChannels);
    config.numChannels = channels;
    // Channels lie one after another inside a block, so channel ch starts at ch * framesPerBlock,
    // and twice the channels means half the frames.
    framesPerBlock = CaptureBlockPool::floatsPerBlock / channels;
    // Zero is the mark of Auto mode throughout; a ring of 10 s at 48000 Hz holds 480000 frames.
    capacity = config.lengthSeconds > 0 ? capture::samplesFor (config.lengthSeconds, config.sampleRate) : 0;
    autoStepSamples = capture::samplesFor (capture::autoStepSeconds, config.sampleRate);
    // Truncated: 0.008 s at 44100 Hz is 352.8, which gives 352 frames.
    fadeSamples = capture::samplesFor (capture::fadeOutSeconds, config.sampleRate);

    const double floatsPerSecond = config.sampleRate * channels;
    // One second's floats in blocks, rounded up, and two more: a second that fills 1.5 blocks asks
    // for 4.
    pool->setReadyTarget ((int) std::ceil (floatsPerSecond * readyAheadSeconds / CaptureBlockPool::floatsPerBlock) + 2);
}

// Empties the store under a new configuration. The old chain is retired before configure changes
// the layout its offsets were counted in.
void CaptureStore::reset (const Config& newConfig)
{
    const ScopedLock scoped (lock);
    retireLive();
    configure (newConfig);
    startNewTake();
    samplesSinceRestart = 0;
    handOverPending = false;
    // Ops staged before this point carry the old count, and applyStaged skips them; stage reads
    // the published copy because it runs without the lock.
    ++resetCount;
    resetCountPublished = resetCount;
    publish();
}

CaptureStore::Config CaptureStore::getConfig() const
{
    const ScopedLock scoped (lock);
    return config;
}

// Describes the committed chain, from headOffset in the first block to tailFill in the last;
// tentative frames lie beyond that end and are left out. The caller holds the lock.
CaptureSpan CaptureStore::spanOfCapture() const noexcept
{
    CaptureSpan span;
    span.first = head;
    span.firstOffset = headOffset;
    span.chainSamples = count;
    span.framesPerBlock = framesPerBlock;
    span.numChannels = channels;
    span.sampleRate = config.sampleRate;
    span.takeId = takeId;
    span.endFrame = takeFrames;
    span.takeClosed = ! takeOpen;
    span.endBlock = tail;
    span.endFill = tailFill;
    span.droppedSamples = droppedInTake;
    return span;
}

// A span for a reader that shares the blocks with the writer. applyClose later scales the newest
// frames in place, so a reader left on those could see them change. tailDest needs room for
// tailStride floats per channel, with a stride of at least tailCapacity().
CaptureSpan CaptureStore::liveSpan (int pin, float* tailDest, int tailStride) const noexcept
{
    auto span = spanOfCapture();
    span.pin = pin;

    // The samples a later fade could reach are copied; the rest is read in place.
    span.tailSamples = (int) juce::jmin (count, (juce::int64) tailCapacity());
    // With a tail capacity of 352, a count of 1000 leaves 648 frames to be read in place.
    span.chainSamples = count - span.tailSamples;
    span.tail = tailDest;
    span.tailStride = tailStride;

    juce::int64 position = 0;
    visitLast (span.tailSamples,
               [&] (CaptureBlock* block, int offset, int run)
               {
                   for (int ch = 0; ch < channels; ++ch)
                       std::memcpy (tailDest + ch * tailStride + position, block->samples + ch * framesPerBlock + offset,
                                    (size_t) run * sizeof (float));
                   position += run;
               });
    return span;
}

// Held to one block's frames because queueDueRing puts the copy into a single block.
int CaptureStore::tailCapacity() const noexcept
{
    return juce::jmin (fadeSamples, framesPerBlock);
}

// A span that hands the blocks themselves over. The caller must have dropped the tentative frames,
// and must start a new take before letting go of the lock, or two sides would use the same chain.
CaptureSpan CaptureStore::ownedSpan() const noexcept
{
    auto span = spanOfCapture();
    span.ownedBlocks = chainBlocks;
    span.isCompletedTake = true;
    return span;
}

CapturedAudio CaptureStore::snapshot()
{
    // The tail's memory is taken before the lock, for the store as it is now; a
    // store reshaped in between asks for more.
    std::vector<float> tailStorage;
    // The first pass finds no storage, since channels and stride are both at least 1, and goes on
    // to allocate; the second normally succeeds. Storage is sized for maxChannels, so a new
    // channel count alone needs no further pass, while a higher sample rate may.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        CaptureSpan span;
        {
            const ScopedLock scoped (lock);
            const int stride = tailCapacity();
            if (count < 1)
                return {};

            if ((size_t) (channels * stride) <= tailStorage.size())
            {
                // The pin is claimed under the same lock that reads head and tail, so the writer
                // cannot drop either block between the two. A failed claim ends the snapshot
                // without another try.
                const int pin = pool->claimPin (head->serial, tail->serial);
                if (pin < 0)
                    return {};
                span = liveSpan (pin, tailStorage.data(), stride);
            }
        }

        // numChannels tells a filled span from an untouched one. The storage is moved, not copied,
        // because span.tail points into its buffer.
        if (span.numChannels > 0)
            return CapturedAudio (pool, span, std::move (tailStorage));

        const auto rate = getConfig().sampleRate;
        tailStorage.assign ((size_t) (maxChannels * capture::samplesFor (capture::fadeOutSeconds, rate)), 0.0f);
    }
    return {};
}

// Takes the whole take out of the store without copying a sample, even while it is open; the next
// append then begins a new one. With nothing committed it returns empty audio, but tentative
// frames and a pending hand-over are gone all the same.
CapturedAudio CaptureStore::detachTake()
{
    CaptureSpan span;
    {
        const ScopedLock scoped (lock);
        handOverPending = false;
        dropTentative();
        if (count < 1)
            return {};

        span = ownedSpan();
        startNewTake();
        publish();
    }
    progress.store (0.0f, std::memory_order_relaxed);
    progressSeconds.store (0, std::memory_order_relaxed);
    return CapturedAudio (pool, span);
}

// Runs without the store's lock, as the queue passes spans between the two sides by itself.
// Returns false and leaves audio as it was when the queue is empty.
bool CaptureStore::popCompleted (CapturedAudio& audio)
{
    CaptureSpan span;
    bool popped = false;
    // The span is copied out inside the read, because its slot may be written again once the read
    // ends with this statement.
    completedFifo.read (1).forEach (
        [&] (int index)
        {
            span = completed[(size_t) index];
            popped = true;
        });

    if (! popped)
        return false;

    // Makes room for another due ring; queueDueRing stops at a limit on this count.
    if (span.isDueRing)
        --dueRingsQueued;
    audio = CapturedAudio (pool, span);
    return true;
}

void CaptureStore::discardCompleted()
{
    for (CapturedAudio audio; popCompleted (audio);)
        audio = {};
}

void CaptureStore::restartProgress()
{
    const ScopedLock scoped (lock);
    restartProgressLocked();
}

// The caller holds the lock. A ring keeps its audio and only starts the count towards its next
// save again, while in Auto mode the take itself is emptied.
void CaptureStore::restartProgressLocked() noexcept
{
    samplesSinceRestart = 0;
    autoCaptureHasAudio = false;

    if (capacity > 0)
    {
        droppedInTake = 0;
        publish();
        progress.store (juce::jlimit (0.0f, 1.0f, (float) count / (float) capacity), std::memory_order_relaxed);
        progressSeconds.store (config.lengthSeconds, std::memory_order_relaxed);
        return;
    }

    retireLive();
    startNewTake();
    publish();
    progress.store (0.0f, std::memory_order_relaxed);
    progressSeconds.store (0, std::memory_order_relaxed);
}

// Lets go of what a save has written while recording may have gone on. In Auto mode with 1000 of
// 1500 frames saved, the last 500 stay and become a take of their own.
void CaptureStore::dropSaved (const CapturedAudio& saved)
{
    const ScopedLock scoped (lock);
    const auto& span = saved.getSpan();

    // A fixed ring keeps its audio; in Auto mode a take other than the one saved
    // is not this save's to drop.
    if (capacity > 0)
    {
        restartProgressLocked();
        return;
    }
    if (span.takeId != takeId || span.endBlock == nullptr || count < 1)
        return;

    const auto savedSamples = saved.getNumSamples();
    // Nothing was committed after the save's snapshot, so the whole take can go.
    if (savedSamples >= count)
    {
        restartProgressLocked();
        return;
    }

    // A take's serials are consecutive, so the saved end lies that many blocks on.
    const int before = (int) (span.endBlock->serial - head->serial);
    // If the head has serial 5 and the saved end lies in block 8, blocks 5, 6 and 7 go and block 8
    // becomes the head. An end still in the head block retires nothing.
    pool->retire (before > 0 ? head : nullptr, before);
    head = span.endBlock;
    headOffset = span.endFill;
    chainBlocks -= before;
    count -= savedSamples;

    // A save that ended exactly at a block's end leaves no kept frame in that block, so the head
    // moves on to the next one.
    if (headOffset == framesPerBlock && head != tail)
    {
        auto* old = head;
        head = head->next;
        headOffset = 0;
        --chainBlocks;
        pool->retire (old, 1);
    }

    samplesSinceRestart = 0;
    // The remainder counts as sound, so that closing the take queues it for saving too.
    autoCaptureHasAudio = true;
    droppedInTake = 0;

    // What is kept counts as a take of its own from here, and keeps its place on
    // the timeline.
    const auto oldTake = takeId++;
    // The number of frames gone from the front of the take. With takeFrames 1500 and 500 kept, it
    // is 1000, and a mark at frame 1200 moves to 200.
    const auto shift = takeFrames - count;
    TimelineMark lastBefore;
    for (auto& mark : marks)
    {
        if (mark.takeId != oldTake)
            continue;
        if (mark.frame >= shift)
        {
            mark.takeId = takeId;
            mark.frame -= shift;
        }
        else if (mark.frame >= lastBefore.frame)
        {
            // The latest mark before the cut still tells the time of the first kept frame, so it
            // is remembered here and counted on below.
            lastBefore = mark;
        }
    }
    if (lastBefore.takeId == oldTake && lastBefore.clock >= 0)
    {
        const auto since = shift - lastBefore.frame;
        // Frame 0 of the new take gets its own mark: one from old frame 0 at clock 5000, cut at
        // 1000, becomes clock 6000. A timeline of -1 stays -1, as there is no position to count
        // from.
        marks[(size_t) (marksWritten++ % markCapacity)] = { takeId, 0, lastBefore.clock + since,
                                                            lastBefore.timeline < 0 ? -1 : lastBefore.timeline + since, false };
    }
    takeFrames = count;
    publish();
    progress.store (juce::jlimit (0.0f, 1.0f, (float) count / (float) autoStepSamples), std::memory_order_relaxed);
    progressSeconds.store (0, std::memory_order_relaxed);
}

// Comes before the block's ops, since takeBlock reads mayWait when they need memory. A negative
// clock leaves the published one as it was.
void CaptureStore::beginBlock (bool mayWaitForMemory, juce::int64 clock) noexcept
{
    mayWait = mayWaitForMemory;
    if (clock >= 0)
        clockPublished.store (clock, std::memory_order_relaxed);
}

void CaptureStore::append (const float* const* source, int sourceChannels, int numSamples, bool takeHasAudio, juce::int64 clock,
                           juce::int64 timeline) noexcept
{
    performAppend (StagedOp::Kind::append, source, sourceChannels, numSamples, takeHasAudio, clock, timeline);
}

void CaptureStore::appendTentative (const float* const* source, int sourceChannels, int numSamples, juce::int64 clock,
                                    juce::int64 timeline) noexcept
{
    performAppend (StagedOp::Kind::appendTentative, source, sourceChannels, numSamples, false, clock, timeline);
}

void CaptureStore::performAppend (StagedOp::Kind kind, const float* const* source, int sourceChannels, int numSamples,
                                  bool takeHasAudio, juce::int64 clock, juce::int64 timeline) noexcept
{
    StagedOp op;
    op.kind = kind;
    op.numSamples = numSamples;
    op.takeHasAudio = takeHasAudio;
    op.clock = clock;
    op.timeline = timeline;
    perform (op, source, sourceChannels);
}

void CaptureStore::commitTentative() noexcept
{
    StagedOp op;
    op.kind = StagedOp::Kind::commit;
    perform (op, nullptr, 0);
}

void CaptureStore::closeTake() noexcept
{
    StagedOp op;
    op.kind = StagedOp::Kind::close;
    perform (op, nullptr, 0);
}

void CaptureStore::pauseTake() noexcept
{
    StagedOp op;
    op.kind = StagedOp::Kind::pause;
    perform (op, nullptr, 0);
}

void CaptureStore::reshape (int numChannels) noexcept
{
    StagedOp op;
    op.kind = StagedOp::Kind::reshape;
    op.numChannels = numChannels;
    perform (op, nullptr, 0);
}

// Ops left from earlier go first, so the chain sees them in the order they were made. When the
// lock is taken the samples are copied, as the source pointers are only relied on during this
// call.
void CaptureStore::perform (const StagedOp& op, const float* const* source, int sourceChannels) noexcept
{
    const ScopedTryLock scoped (lock);
    if (scoped.isLocked())
    {
        applyStaged();
        apply (op, source, sourceChannels);
        return;
    }

    stage (op, source, sourceChannels);
    // The chain still has its old channel count until the replay, but samples staged after this op
    // must already be laid out for the new one.
    if (op.kind == StagedOp::Kind::reshape)
        stagedChannels = juce::jlimit (1, maxChannels, op.numChannels);
}

// The caller holds the lock. Time marks are noted before the frames are written, while takeFrames
// and tentative still give the position of the op's first frame.
void CaptureStore::apply (const StagedOp& op, const float* const* source, int sourceChannels) noexcept
{
    switch (op.kind)
    {
    case StagedOp::Kind::append:
        // Tentative frames begin right at tailFill, where the append would otherwise write over
        // them.
        applyCommit();
        if (op.numSamples > 0)
            noteTime (op.clock, op.timeline, ! takeOpen && takeFrames > 0, takeFrames);
        applyAppend (source, sourceChannels, op.numSamples, op.takeHasAudio);
        break;
    case StagedOp::Kind::appendTentative:
        if (op.numSamples > 0)
            noteTime (op.clock, op.timeline, false, takeFrames + tentative);
        applyTentative (source, sourceChannels, op.numSamples);
        break;
    case StagedOp::Kind::commit:
        applyCommit();
        break;
    case StagedOp::Kind::close:
        applyClose();
        break;
    // Unlike a close, this neither fades nor queues the take. Its frames stay, and an append that
    // follows in the same take is marked as a join.
    case StagedOp::Kind::pause:
        dropTentative();
        autoCaptureHasAudio = false;
        takeOpen = false;
        break;
    case StagedOp::Kind::reshape:
        applyReshape (op.numChannels);
        break;
    }
}

// The block's second chance at the lock. The first test keeps the usual case, with nothing left
// over, from touching the lock at all; if the lock is still taken, the ops wait for the next
// block.
void CaptureStore::finishBlock() noexcept
{
    if (numStagedOps == 0 && stagingDropped == 0 && ! handOverPending.load (std::memory_order_relaxed))
        return;

    const ScopedTryLock scoped (lock);
    if (! scoped.isLocked())
        return;

    applyStaged();
    // Retries a take that found the queue full. One that has opened again in the meantime is still
    // growing, so it waits until it closes.
    if (handOverPending.load() && ! takeOpen && count > 0)
        queueTake();
}

// Reading clears the flag, so two saves that fall due between calls are reported as one.
bool CaptureStore::consumeSaveDue() noexcept
{
    const bool due = saveDue;
    saveDue = false;
    return due;
}

void CaptureStore::stage (const StagedOp& op, const float* const* source, int sourceChannels) noexcept
{
    auto staged = op;
    // Ties the op to the capture as it is now; a reset before the replay makes the two counts
    // differ.
    staged.resetCount = resetCountPublished.load();

    const bool carriesSamples = op.kind == StagedOp::Kind::append || op.kind == StagedOp::Kind::appendTentative;
    if (carriesSamples && op.numSamples > 0)
    {
        staged.numChannels = stagedChannels;
        const int floats = staged.numChannels * op.numSamples;
        // A block that does not fit is left out whole, not cut short, and its length is added to
        // the dropped count at the next replay.
        if (numStagedOps == stagedOpCapacity || stagingUsed + floats > stagingFloats)
        {
            stagingDropped += op.numSamples;
            return;
        }

        staged.stagingOffset = stagingUsed;
        for (int ch = 0; ch < staged.numChannels; ++ch)
        {
            // With 512 floats used, two channels of 256 samples start at 512 and 768, and the next
            // op's samples at 1024.
            auto* dest = staging.data() + stagingUsed + ch * op.numSamples;
            const float* from = (source != nullptr && sourceChannels > 0) ? source[juce::jmin (ch, sourceChannels - 1)] : nullptr;
            if (from != nullptr)
                std::memcpy (dest, from, (size_t) op.numSamples * sizeof (float));
            else
                std::memset (dest, 0, (size_t) op.numSamples * sizeof (float));
        }
        stagingUsed += floats;
    }
    else if (numStagedOps == stagedOpCapacity)
    {
        return; // only a long-held lock gets here; the next block repeats what matters
    }

    stagedOps[(size_t) numStagedOps++] = staged;
}

// The caller holds the lock. The queue is cleared only after the loop, since the ops point into
// the staging memory while they are applied.
void CaptureStore::applyStaged() noexcept
{
    if (stagingDropped > 0)
    {
        droppedInTake += stagingDropped;
        stagingDropped = 0;
        publish();
    }

    for (int i = 0; i < numStagedOps; ++i)
    {
        const auto& op = stagedOps[(size_t) i];
        if (op.resetCount != resetCount)
            continue; // the capture it belonged to was emptied meanwhile

        // Queued samples lie channel after channel from the op's offset.
        const float* pointers[maxChannels] = {};
        const bool carriesSamples = op.kind == StagedOp::Kind::append || op.kind == StagedOp::Kind::appendTentative;
        for (int ch = 0; carriesSamples && ch < op.numChannels && ch < maxChannels; ++ch)
            pointers[ch] = staging.data() + op.stagingOffset + ch * op.numSamples;
        apply (op, pointers, op.numChannels);
    }

    numStagedOps = 0;
    stagingUsed = 0;
    // A replayed reshape, or a reset from elsewhere, may have changed the channel count, so later
    // staging starts from the store's own again.
    stagedChannels = channels;
}

// The recycled block comes first, so a full ring can go on writing into the memory it has just
// dropped. Callers count the samples as dropped when this returns nullptr.
CaptureBlock* CaptureStore::takeBlock() noexcept
{
    if (recycled != nullptr)
        return std::exchange (recycled, nullptr);
    if (auto* block = pool->take())
        return block;
    // Offline rendering has no deadline: wait for memory rather than drop audio.
    return mayWait ? pool->allocate() : nullptr;
}

// Links an empty block behind the tail. No tentative blocks may hang there, as tail->next is
// overwritten: appends commit them first, and applyTentative calls this only for an empty chain.
bool CaptureStore::addBlock() noexcept
{
    auto* block = takeBlock();
    if (block == nullptr)
        return false;

    block->next = nullptr;
    block->previous = tail;
    block->serial = ++nextSerial;

    if (tail != nullptr)
        tail->next = block;
    else
        head = block, headOffset = 0;

    tail = block;
    tailFill = 0;
    ++chainBlocks;
    return true;
}

// Marks lie in a ring of markCapacity entries, and marksWritten counts on past its size, so the
// oldest are overwritten. A negative clock means the time is unknown and leaves no mark.
void CaptureStore::noteTime (juce::int64 clock, juce::int64 timeline, bool join, juce::int64 frame) noexcept
{
    if (clock < 0)
        return;

    // A mark only where the frames stop following on from the last one.
    if (marksWritten > 0 && ! join)
    {
        // After a mark at frame 0 and clock 1000, frame 512 at clock 1512 needs no new one, but at
        // clock 2000 it does. The host's timeline has to follow on as well, or be absent both
        // times.
        const auto& last = marks[(size_t) ((marksWritten - 1) % markCapacity)];
        const auto since = frame - last.frame;
        if (last.takeId == takeId && last.clock + since == clock &&
            (last.timeline < 0 ? timeline < 0 : last.timeline + since == timeline))
            return;
    }

    marks[(size_t) (marksWritten % markCapacity)] = { takeId, frame, clock, timeline, join };
    ++marksWritten;
}

CaptureStore::Timeline CaptureStore::timelineOf (std::uint64_t id, juce::int64 fromFrame, juce::int64 toFrame) const
{
    Timeline result;
    const ScopedLock scoped (lock);
    // Older marks have been overwritten, so the walk covers at most the last markCapacity, oldest
    // first.
    const auto kept = juce::jmin (marksWritten, (std::uint64_t) markCapacity);
    for (auto i = marksWritten - kept; i < marksWritten; ++i)
    {
        const auto& mark = marks[(size_t) (i % markCapacity)];
        if (mark.takeId != id)
            continue;
        // The start is the latest mark at or before fromFrame; of two on the same frame, the newer
        // wins. Without one, start.clock stays negative and nothing is counted on.
        if (mark.frame <= fromFrame && (result.start.clock < 0 || mark.frame >= result.start.frame))
            result.start = mark;
        else if (mark.frame < toFrame && mark.join)
            result.joins.push_back (mark);
    }

    std::sort (result.joins.begin(), result.joins.end(),
               [] (const TimelineMark& a, const TimelineMark& b) { return a.frame < b.frame; });

    // Counted on to the first frame asked about.
    if (result.start.clock >= 0)
    {
        // A start mark at frame 100 and clock 5000, asked about from frame 300, gives clock 5200.
        const auto since = fromFrame - result.start.frame;
        result.start.clock += since;
        if (result.start.timeline >= 0)
            result.start.timeline += since;
        result.start.frame = fromFrame;
    }
    return result;
}

// Fills each channel of the chain whatever the source has: missing channels repeat the source's
// last one, and no source at all writes silence. The run must fit in the block from offset on.
void CaptureStore::writeFrames (CaptureBlock* block, int offset, const float* const* source, int sourceChannels, int from,
                                int numSamples) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* dest = block->samples + ch * framesPerBlock + offset;
        const float* origin = (source != nullptr && sourceChannels > 0) ? source[juce::jmin (ch, sourceChannels - 1)] : nullptr;
        if (origin != nullptr)
            std::memcpy (dest, origin + from, (size_t) numSamples * sizeof (float));
        else
            std::memset (dest, 0, (size_t) numSamples * sizeof (float));
    }
}

// Counts a run towards the next save and trims the ring to its capacity first, so a ring that
// falls due holds no more than its set length. Returns true when a save fell due.
bool CaptureStore::advanceRing (int frames) noexcept
{
    samplesSinceRestart += frames;
    if (count > capacity)
        dropOldest (count - capacity);
    if (samplesSinceRestart < capacity)
        return false;
    samplesSinceRestart = 0;
    queueDueRing();
    return true;
}

// Pre-roll comes with takeHasAudio false, so on its own it does not make an Auto take worth
// saving.
void CaptureStore::applyAppend (const float* const* source, int sourceChannels, int numSamples, bool takeHasAudio) noexcept
{
    const bool isAuto = capacity == 0;
    if (isAuto && takeHasAudio)
        autoCaptureHasAudio = true;
    if (numSamples <= 0)
        return;

    takeOpen = true;
    bool dueNow = false;
    int written = 0;

    while (written < numSamples)
    {
        if ((tail == nullptr || tailFill == framesPerBlock) && ! addBlock())
            break;

        // With 100 samples to go before a save, a block of 256 is written as 100, the ring is
        // queued, and then the other 156 follow.
        int run = juce::jmin (framesPerBlock - tailFill, numSamples - written);
        if (! isAuto) // stop exactly where a save falls due, so saved rings follow on without a gap
            run = (int) juce::jmin ((juce::int64) run, juce::jmax ((juce::int64) 1, capacity - samplesSinceRestart));

        writeFrames (tail, tailFill, source, sourceChannels, written, run);
        tailFill += run;
        count += run;
        takeFrames += run;
        written += run;

        if (! isAuto && advanceRing (run))
            dueNow = true;
    }

    // Nonzero only when no block could be had: the rest of the input is lost, but counted.
    droppedInTake += numSamples - written;
    publish();
    prefetchNextWrite (numSamples);
    publishProgress (dueNow);
}

// Writes behind the committed end without moving tail, tailFill, count or takeFrames, so spans do
// not show these frames. Their own end is kept in tentativeEnd and tentativeEndFill, and added
// blocks count in tentativeBlocks until a commit.
void CaptureStore::applyTentative (const float* const* source, int sourceChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // An empty capture gets its first block, empty, so tentative frames follow its end.
    if (tail == nullptr && ! addBlock())
    {
        droppedInTake += numSamples;
        publish();
        return;
    }

    auto* block = tentative > 0 ? tentativeEnd : tail;
    int fill = tentative > 0 ? tentativeEndFill : tailFill;
    int written = 0;
    while (written < numSamples)
    {
        if (fill == framesPerBlock)
        {
            // addBlock will not do here, because it would move the tail and so commit the frames.
            auto* next = takeBlock();
            if (next == nullptr)
                break;
            next->next = nullptr;
            next->previous = block;
            next->serial = ++nextSerial;
            block->next = next;
            block = next;
            fill = 0;
            ++tentativeBlocks;
        }

        const int run = juce::jmin (framesPerBlock - fill, numSamples - written);
        writeFrames (block, fill, source, sourceChannels, written, run);
        fill += run;
        written += run;
    }

    tentative += written;
    tentativeEnd = block;
    tentativeEndFill = fill;
    if (written < numSamples)
    {
        droppedInTake += numSamples - written;
        publish();
    }
}

void CaptureStore::applyCommit() noexcept
{
    if (tentative < 1)
        return;

    // As if appended now: the frames are in place, the capture's end moves over
    // them, and a ring drops and falls due where it would have.
    const bool isAuto = capacity == 0;
    bool dueNow = false;
    auto left = tentative;
    tentative = 0;
    while (left > 0)
    {
        // The next block is already linked and filled; stepping into it only moves it from the
        // tentative count to the chain's.
        if (tailFill == framesPerBlock)
        {
            tail = tail->next;
            tailFill = 0;
            ++chainBlocks;
            --tentativeBlocks;
        }

        int run = (int) juce::jmin ((juce::int64) (framesPerBlock - tailFill), left);
        if (! isAuto)
            run = (int) juce::jmin ((juce::int64) run, juce::jmax ((juce::int64) 1, capacity - samplesSinceRestart));
        tailFill += run;
        count += run;
        takeFrames += run;
        left -= run;

        if (! isAuto && advanceRing (run))
            dueNow = true;
    }

    tentativeEnd = nullptr;
    tentativeEndFill = 0;
    takeOpen = true;
    publish();
    publishProgress (dueNow);
}

// Frames that share the tail block need no work, as the next write goes over them; only the blocks
// behind it are retired. Dropping blocks 8 and 9 behind a tail of 7 makes 8 the next serial again,
// which dropSaved needs when it takes a difference of serials as a number of blocks.
void CaptureStore::dropTentative() noexcept
{
    if (tentativeBlocks > 0)
    {
        pool->retire (tail->next, tentativeBlocks);
        tail->next = nullptr;
    }
    if (tail != nullptr)
        nextSerial = tail->serial; // a take's serials stay consecutive
    tentative = 0;
    tentativeBlocks = 0;
    tentativeEnd = nullptr;
    tentativeEndFill = 0;

    // Marks noted for frames that are gone are the newest ones.
    while (marksWritten > 0)
    {
        const auto& mark = marks[(size_t) ((marksWritten - 1) % markCapacity)];
        // Stops at the first mark that belongs to a kept frame or another take; a mark exactly at
        // takeFrames is for the first frame that went.
        if (mark.takeId != takeId || mark.frame < takeFrames)
            break;
        --marksWritten;
    }
}

// In Auto mode progress fills over one ten-second step and then stays at 1, with no seconds shown.
// A ring counts down to its next save.
void CaptureStore::publishProgress (bool ringDue) noexcept
{
    if (capacity == 0)
    {
        progress.store (juce::jlimit (0.0f, 1.0f, (float) count / (float) autoStepSamples), std::memory_order_relaxed);
        progressSeconds.store (0, std::memory_order_relaxed);
        return;
    }

    progress.store (juce::jlimit (0.0f, 1.0f, (float) count / (float) capacity), std::memory_order_relaxed);
    const auto samplesLeft = juce::jmax ((juce::int64) 1, capacity - samplesSinceRestart);
    // Rounded up: a 10 s ring at 48000 Hz with 100000 samples counted has 380000 left, about 7.9
    // s, and shows 8.
    const int secondsLeft = (int) std::ceil ((double) samplesLeft / config.sampleRate);
    progressSeconds.store (ringDue ? config.lengthSeconds : juce::jmax (1, juce::jmin (config.lengthSeconds, secondsLeft)),
                           std::memory_order_relaxed);
}

void CaptureStore::prefetchBlockState() const noexcept
{
    // The range runs from one member to another, so it depends on the order in which the class
    // declares them; a member moved outside it is no longer fetched.
    prefetchLines (&pool, &resetCountPublished + 1);
}

void CaptureStore::prefetchNextWrite (int numSamples) const noexcept
{
    // Capture memory written a minute ago, or never, is out of the cache. Asking
    // for where the next block goes now lets it arrive meanwhile, rather than the
    // next block's writes waiting on memory a period from now.
    constexpr int mostFrames = 1024;
    const auto* end = tentative > 0 ? tentativeEnd : tail;
    const int endFill = tentative > 0 ? tentativeEndFill : tailFill;
    // A full or missing end block means the next write opens a new one. Only the recycled block is
    // known in advance, so without it there is nothing to ask for.
    const auto* block = end != nullptr && endFill < framesPerBlock ? end : recycled;
    if (block == nullptr)
        return;

    const int start = block == end ? endFill : 0;
    // Takes the next block to be as long as this one, and stops at the end of the capture block.
    const int bytes = juce::jmin (numSamples, framesPerBlock - start, mostFrames) * (int) sizeof (float);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* from = reinterpret_cast<const char*> (block->samples + ch * framesPerBlock + start);
        prefetchLines (from, from + bytes);
    }
}

// Walks back from the tail to where the frames begin, then visits them oldest first. numSamples
// must not exceed count: a dropped block stays in its successor's previous pointer, so walking
// back past the head would reach memory the chain no longer owns.
template <typename Visit> void CaptureStore::visitLast (juce::int64 numSamples, Visit&& visit) const noexcept
{
    if (numSamples < 1)
        return;

    auto* block = tail;
    juce::int64 left = numSamples;
    int end = tailFill;
    while (left > end)
    {
        left -= end;
        block = block->previous;
        end = framesPerBlock;
    }

    // With blocks of 1000 frames and 200 in the tail, the last 500 begin at offset 700 of the
    // block before: runs of 300 and 200.
    int offset = end - (int) left;
    for (juce::int64 done = 0; done < numSamples;)
    {
        const int available = (block == tail ? tailFill : framesPerBlock) - offset;
        const int run = (int) juce::jmin ((juce::int64) available, numSamples - done);
        visit (block, offset, run);
        done += run;
        if (done < numSamples)
        {
            block = block->next;
            offset = 0;
        }
    }
}

void CaptureStore::applyClose() noexcept
{
    // Goes first, so that the fade falls on the last frames the take keeps.
    dropTentative();
    const auto fade =
        capacity > 0 ? juce::jmin (count, (juce::int64) fadeSamples, capacity) : juce::jmin (count, (juce::int64) fadeSamples);
    // The gain divides by fade - 1, so a single frame cannot be faded. Five frames get 1, 0.75,
    // 0.5, 0.25 and 0.
    if (fade >= 2)
    {
        // The oldest of the faded samples keeps its value, the newest becomes 0.
        int index = 0;
        visitLast (fade,
                   [&] (CaptureBlock* block, int offset, int run)
                   {
                       for (int ch = 0; ch < channels; ++ch)
                       {
                           auto* data = block->samples + ch * framesPerBlock + offset;
                           for (int i = 0; i < run; ++i)
                               data[i] *= 1.0f - (float) (index + i) / (float) (fade - 1);
                       }
                       index += run;
                   });
    }

    takeOpen = false;
    // A ring's saves fall due by length, in advanceRing, so closing a take in it ends with the
    // fade.
    if (capacity > 0)
        return;

    const bool due = count > 0 && autoCaptureHasAudio;
    autoCaptureHasAudio = false;
    progressSeconds.store (0, std::memory_order_relaxed);
    if (due)
    {
        saveDue = true;
        queueTake();
    }
}

// Hands the blocks over instead of copying them, and leaves the store with an empty take.
void CaptureStore::queueTake() noexcept
{
    // Only a closed or paused take comes here, and either let its tentative audio go.
    bool queued = false;
    // With the queue full the lambda does not run, and queued stays false.
    completedFifo.write (1).forEach (
        [&] (int index)
        {
            completed[(size_t) index] = ownedSpan();
            queued = true;
        });

    // With nowhere to put it, the take stays and the next one follows it in the
    // same file, as before; it goes as soon as there is room.
    handOverPending = ! queued;
    if (! queued)
        return;

    // The reader may already have the span, so from here the blocks are not the store's to touch;
    // startNewTake only forgets them.
    startNewTake();
    publish();
    progress.store (0.0f, std::memory_order_relaxed);
    progressSeconds.store (0, std::memory_order_relaxed);
}

// The ring goes on recording after this, so its span shares the blocks under a pin and does not
// own them. saveDue is set before the early returns, so a ring that cannot be queued is still
// reported.
void CaptureStore::queueDueRing() noexcept
{
    saveDue = true;

    // Two pins stay free for saves and exports started from the window. Whatever
    // cannot be queued here, the processor's timer takes from the ring instead.
    if (count < 1 || completedFifo.getFreeSpace() < 1 || dueRingsQueued.load() >= CaptureBlockPool::maxPins - 2)
        return;

    const int pin = pool->claimPin (head->serial, tail->serial);
    if (pin < 0)
        return;

    // The copied tail needs memory of its own, and a block from the pool holds it with the same
    // channel layout as the chain.
    auto* tailCopy = takeBlock();
    if (tailCopy == nullptr)
    {
        // No span carries the pin yet, so nobody else would release it.
        pool->releasePin (pin);
        return;
    }

    tailCopy->serial = 0; // a copy never joins a capture, so no pin covers it
    auto span = liveSpan (pin, tailCopy->samples, framesPerBlock);
    span.tailCopy = tailCopy;
    span.isDueRing = true;
    droppedInTake = 0; // told with this ring; the next one starts afresh
    // Raised before the span is queued, because popCompleted may lower it as soon as the span is
    // there.
    ++dueRingsQueued;
    completedFifo.write (1).forEach ([&] (int index) { completed[(size_t) index] = span; });
}

// With blocks of 1000 frames and headOffset 900, dropping 256 gives 1156: one block goes and the
// offset becomes 156. The tail stays even when it is used up, as it is the block being written.
void CaptureStore::dropOldest (juce::int64 samples) noexcept
{
    headOffset += (int) samples;
    count -= samples;
    while (headOffset >= framesPerBlock && head != tail)
    {
        auto* old = head;
        head = head->next;
        headOffset -= framesPerBlock;
        --chainBlocks;
        releaseDropped (old);
    }
}

void CaptureStore::releaseDropped (CaptureBlock* block) noexcept
{
    // A block a reader still reads waits in the pool until it is done; any other
    // is written again at once.
    if (recycled == nullptr && ! pool->isPinned (block->serial))
        recycled = block;
    else
        pool->retire (block, 1);
}

// An unchanged count keeps the audio; another one empties the store. resetCount stays as it is, so
// samples staged after the reshape still apply in the same replay.
void CaptureStore::applyReshape (int numChannels) noexcept
{
    const int wanted = juce::jlimit (1, maxChannels, numChannels);
    if (wanted == channels)
        return;

    retireLive();
    auto changed = config;
    changed.numChannels = wanted;
    configure (changed);
    startNewTake();
    samplesSinceRestart = 0;
    stagedChannels = channels;
    publish();
}

// Tentative blocks are linked behind the tail, so one call retires both parts. The remaining
// tentative state is left for startNewTake.
void CaptureStore::retireLive() noexcept
{
    pool->retire (head, chainBlocks + tentativeBlocks);
    tentativeBlocks = 0;
    head = tail = nullptr;
    headOffset = tailFill = chainBlocks = 0;
    count = 0;
}

// Only forgets the chain, so its blocks must have been retired or handed over before. Frames count
// from 0 again, and the new takeId keeps marks of earlier takes from matching them.
void CaptureStore::startNewTake() noexcept
{
    head = tail = nullptr;
    headOffset = tailFill = chainBlocks = 0;
    count = 0;
    droppedInTake = 0;
    autoCaptureHasAudio = false;
    takeOpen = false;
    ++takeId;
    takeFrames = 0;
    tentative = 0;
    tentativeBlocks = 0; // retired with the chain, or dropped before it was handed over
    tentativeEnd = nullptr;
    tentativeEndFill = 0;
}

// Called under the lock after these values change. They are three separate stores, so a reader may
// see a new count beside an old channel number.
void CaptureStore::publish() noexcept
{
    // Plain release stores: other threads read these, only this one writes.
    samplesPublished.store (count, std::memory_order_release);
    droppedPublished.store (droppedInTake, std::memory_order_release);
    channelsPublished.store (channels, std::memory_order_release);
}
} // namespace tapewell
