#pragma once

#include "capture/CaptureStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace tapewell
{
// The level gate: block by block it measures the input, decides what of it a
// take keeps and writes that to the capture store. Loud audio opens a take,
// with the pre-roll that came before it; the hold keeps the take's tail; quiet
// after the hold is kept tentatively, and joins the take when sound comes back
// within the take gap, else goes.
//
// process, mute and prepare belong to the audio thread (prepare while no block
// runs); requestReset and isOpen may be called from any thread.
class CaptureGate
{
public:
    explicit CaptureGate (CaptureStore& store) : captureStore (store) {}

    // Room for the pre-roll of the most channels a capture can have, and the
    // meter's maths run once for the block length the host announced: the first
    // block then neither faults in the maths library's code nor works out the decay.
    void prepare (double sampleRate, int samplesPerBlock, int numChannels);

    struct Block
    {
        const float* const* channels = nullptr; // nullptr: silence
        int numChannels = 0;
        int numSamples = 0;
        juce::int64 clock = 0;     // the block's first sample on the processor's clock
        juce::int64 timeline = -1; // and on the host's timeline, -1 while it is not playing
    };
    struct Settings
    {
        float thresholdDb = -60.0f;
        double takeGapSeconds = 2.0;
        bool muted = false;
        bool mayWait = false; // an offline render, which may wait for the store
    };
    struct Outcome
    {
        float peakDb = 0.0f, envelopeDb = 0.0f;
        bool record = false;    // the block went into a take
        bool tentative = false; // as a pause the take may still let go
        int numChannels = 0;    // of the capture, after this block
    };
    Outcome process (const Block& block, const Settings& settings) noexcept;

    void requestReset() noexcept;
    bool isOpen() const noexcept { return gateOpen.load (std::memory_order_acquire); }

private:
    CaptureStore& captureStore;
    std::atomic<bool> gateOpen{ false };
    std::atomic<std::uint32_t> resetRequests{ 0 };
    std::uint32_t resetsDone = 0;

    double sampleRate = 44100.0;
    float levelEnvelope = 0.0f;
    int holdSamplesRemaining = 0;
    juce::int64 gapSamplesRemaining = 0;            // until the take ends, counted from the last loud block
    bool inTakeGap = false;                         // the hold is over: quiet audio is recorded tentatively
    juce::int64 blockClock = 0, blockTimeline = -1; // of the block being processed
    // The envelope's decay over a block, for the block length it was worked out for.
    int decaySamples = -1;
    double decaySampleRate = 0.0, blockDecay = 0.0;

    juce::AudioBuffer<float> preRollBuffer; // room for the most channels a capture can have
    int preRollChannels = 0;
    int preRollWritePosition = 0;
    int preRollSamples = 0;

    float measure (const Block& block) noexcept;
    void reset();
    void flushPreRoll();
    void feedPreRoll (const Block& block);
    int samplesFor (double seconds) const noexcept;
};
} // namespace tapewell
