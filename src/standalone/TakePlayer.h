#pragma once

#include "saving/TakePlayback.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <thread>

namespace tapewell
{
// The standalone recorder's playback of a take or a stretch. A thread of its own
// reads the file (or the audio still in memory), at the device's rate, into a
// FIFO that the audio callback drains: the callback only copies samples and never
// waits, allocates or reads a file.
class TakePlayer final : public tapewell::TakePlayback
{
public:
    TakePlayer() = default;
    ~TakePlayer() override;

    // When the device starts (not on the audio thread): its rate, and room for a
    // second of audio.
    void prepare (double deviceSampleRate);

    bool play (const tapewell::TakeStretch& stretch) override;
    void stop() override;
    juce::int64 getPlayingFrame() const override;

    // Audio thread: adds what is due to the outputs. A mono take goes to every
    // output; a take with more channels than outputs loses the extra ones.
    void addTo (float* const* outputs, int numOutputs, int numSamples) noexcept;

    // Frames read ahead and waiting for the callback.
    int getFramesReady() const noexcept { return fifo.getNumReady(); }

    static constexpr int maxChannels = 8;

private:
    void fill (tapewell::TakeStretch stretch);

    double deviceRate = 48000.0;
    juce::AudioBuffer<float> fifoBuffer;
    juce::AbstractFifo fifo{ 1 };
    int channels = 0;
    double framesPerDeviceFrame = 1.0; // take frames a device frame moves on
    juce::int64 firstFrame = 0;

    std::thread reader;
    std::atomic<bool> active{ false }, busy{ false }, readerDone{ false }, stopReading{ false };
    std::atomic<juce::int64> deviceFramesHeard{ 0 };
};
} // namespace tapewell
