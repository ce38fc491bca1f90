#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tapewell
{
class CaptureBlockPool;
struct CaptureBlock;

// Where a stretch of captured audio lies in capture memory, and what keeps that
// memory from being reused while it is read. Plain data, so the audio thread can
// hand one over without allocating.
struct CaptureSpan
{
    CaptureBlock* first = nullptr; // the chain holding all but the last few samples
    int firstOffset = 0;
    juce::int64 chainSamples = 0;
    int framesPerBlock = 0;
    int numChannels = 0;
    double sampleRate = 0.0;

    // The last samples, copied: a fade at the end of a take may still change them
    // in the live capture. Planar, each channel tailStride apart; in a pool block
    // (tailCopy) when the audio thread made the copy.
    const float* tail = nullptr;
    int tailStride = 0;
    int tailSamples = 0;
    CaptureBlock* tailCopy = nullptr;

    int pin = -1;        // the pin that keeps a live capture's blocks, or -1
    int ownedBlocks = 0; // blocks of the chain this span owns (a completed take)

    // Where the live capture ended, so a save can drop what it wrote.
    std::uint64_t takeId = 0;
    juce::int64 endFrame = 0; // frames recorded into the take up to the span's end
    bool takeClosed = false;  // no fade can change the tail any more
    CaptureBlock* endBlock = nullptr;
    int endFill = 0;

    juce::int64 droppedSamples = 0; // recorded but lost for want of memory
    bool isCompletedTake = false;   // an Auto take closed by the gate, or taken as a whole
    bool isDueRing = false;         // a fixed-length ring, taken when its save fell due
};

// Captured audio, read straight from the memory it was recorded into. A cheap
// value: copies share the blocks, which return to the pool when the last copy is
// gone.
class CapturedAudio
{
public:
    CapturedAudio() = default;
    // Takes over the span's pin, blocks and tail copy, and the memory its tail
    // points into when that is not a pool block.
    CapturedAudio (std::shared_ptr<CaptureBlockPool> pool, const CaptureSpan& span, std::vector<float> tailStorage = {});

    int getNumChannels() const noexcept;
    juce::int64 getNumSamples() const noexcept;
    double getSampleRate() const noexcept;
    bool isEmpty() const noexcept { return getNumSamples() < 1 || getNumChannels() < 1; }
    const CaptureSpan& getSpan() const noexcept;

    // Calls writeRun with consecutive runs, oldest first, each channel's samples
    // contiguous; stops early, returning false, when writeRun does.
    using RunWriter = std::function<bool (const float* const* channels, int numSamples)>;
    bool forEachRun (const RunWriter& writeRun) const;

    juce::AudioBuffer<float> toAudioBuffer() const;

    // The same audio without holding a pin on a live capture: pins are few, and
    // audio kept for long (a failed save) must not use one up. Copies only then.
    CapturedAudio unpinned() const;

    bool sharesMemoryWith (const CapturedAudio& other) const noexcept { return holder != nullptr && holder == other.holder; }

private:
    struct Holder;
    std::shared_ptr<const Holder> holder;
};
} // namespace tapewell
