/*
 * Keeps captured audio readable for as long as some copy of it exists, and walks it in time order.
 * The constructor moves the pool, span and optional tail storage into one shared holder, whose
 * destructor gives everything back when the last copy goes. Both copying methods read through
 * forEachRun, which visits the block chain and then the tail, so the two parts come out as one
 * stretch.
 */
#include "capture/CapturedAudio.h"

#include "capture/CaptureBlockPool.h"

#include <algorithm>
#include <limits>

namespace tapewell
{
struct CapturedAudio::Holder
{
    std::shared_ptr<CaptureBlockPool> pool;
    CaptureSpan span;
    std::vector<float> tailStorage;

    ~Holder()
    {
        pool->retire (span.first, span.ownedBlocks);
        pool->retire (span.tailCopy, 1);
        pool->releasePin (span.pin);
    }
};

namespace
{
// Stands in when there is no holder, so the getters need no null checks: no channels, no samples.
const CaptureSpan emptySpan;
constexpr int maxRunChannels = 64;
} // namespace

CapturedAudio::CapturedAudio (std::shared_ptr<CaptureBlockPool> pool, const CaptureSpan& span, std::vector<float> tailStorage)
{
    if (pool == nullptr)
        return;
    auto h = std::make_shared<Holder>();
    h->pool = std::move (pool);
    h->span = span;
    h->tailStorage = std::move (tailStorage);
    // The pointer is taken only after the move, from the vector the holder now keeps. Without
    // storage, the span's own tail pointer stands.
    if (! h->tailStorage.empty())
        h->span.tail = h->tailStorage.data();
    holder = std::move (h);
}

const CaptureSpan& CapturedAudio::getSpan() const noexcept
{
    return holder != nullptr ? holder->span : emptySpan;
}

int CapturedAudio::getNumChannels() const noexcept
{
    return getSpan().numChannels;
}

juce::int64 CapturedAudio::getNumSamples() const noexcept
{
    const auto& s = getSpan();
    return s.chainSamples + s.tailSamples;
}

double CapturedAudio::getSampleRate() const noexcept
{
    return getSpan().sampleRate;
}

bool CapturedAudio::forEachRun (const RunWriter& writeRun) const
{
    const auto& s = getSpan();
    const int channels = juce::jmin (s.numChannels, maxRunChannels);
    if (channels < 1)
        return true;

    const float* pointers[maxRunChannels] = {};
    // Channels lie one after another, stride apart: with a stride of 1000, channel 1 at offset 200
    // starts at sample 1200.
    auto runFrom = [&] (const float* samples, int stride, int offset, int count)
    {
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = samples + ch * stride + offset;
        return writeRun (pointers, count);
    };

    const CaptureBlock* block = s.first;
    int offset = s.firstOffset;
    // With 1000 frames per block, a first offset of 900 and 1500 chain samples, the runs are 100,
    // 1000 and 400.
    for (juce::int64 left = s.chainSamples; left > 0 && block != nullptr;)
    {
        const int run = (int) juce::jmin ((juce::int64) (s.framesPerBlock - offset), left);
        if (run > 0 && ! runFrom (block->samples, s.framesPerBlock, offset, run))
            return false;
        left -= run;
        // The last block's link may be changing under a live capture: only follow
        // links inside the span.
        if (left > 0)
        {
            block = block->next;
            offset = 0;
        }
    }

    return s.tailSamples < 1 || s.tail == nullptr || runFrom (s.tail, s.tailStride, 0, s.tailSamples);
}

juce::AudioBuffer<float> CapturedAudio::toAudioBuffer() const
{
    juce::AudioBuffer<float> audio (getNumChannels(), (int) getNumSamples());
    int position = 0;
    forEachRun (
        [&] (const float* const* channels, int numSamples)
        {
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.copyFrom (ch, position, channels[ch], numSamples);
            position += numSamples;
            return true;
        });
    return audio;
}

CapturedAudio CapturedAudio::unpinned() const
{
    const auto& s = getSpan();
    // Without a pin, sharing the holder is enough. The length limit is there because a span's tail
    // length and stride are ints.
    if (s.pin < 0 || isEmpty() || getNumSamples() > std::numeric_limits<int>::max())
        return *this;

    // One planar copy, held as the span's tail.
    const int numSamples = (int) getNumSamples();
    std::vector<float> copy ((size_t) s.numChannels * (size_t) numSamples);
    int position = 0;
    forEachRun (
        [&] (const float* const* channels, int count)
        {
            for (int ch = 0; ch < s.numChannels; ++ch)
                std::copy (channels[ch], channels[ch] + count,
                           copy.data() + (size_t) ch * (size_t) numSamples + (size_t) position);
            position += count;
            return true;
        });

    // The block pointers, pin and owned count keep their defaults, so the copy holds nothing in
    // the pool. The take's id and end frame still go along, to tell which part of the take this
    // was.
    CaptureSpan owned;
    owned.numChannels = s.numChannels;
    owned.sampleRate = s.sampleRate;
    owned.framesPerBlock = s.framesPerBlock;
    owned.tailStride = numSamples;
    owned.tailSamples = numSamples;
    owned.droppedSamples = s.droppedSamples;
    owned.isCompletedTake = s.isCompletedTake;
    owned.isDueRing = s.isDueRing;
    owned.takeId = s.takeId;
    owned.endFrame = s.endFrame;
    owned.takeClosed = s.takeClosed;
    return CapturedAudio (holder->pool, owned, std::move (copy));
}
} // namespace tapewell
