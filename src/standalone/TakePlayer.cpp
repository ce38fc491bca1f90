/*
 * Plays a stretch of a take by having a reader thread resample it into a FIFO that the audio
 * callback empties into the outputs. Starting a stretch first ends the one before, so there is one
 * reader at a time. Atomic flags tie the two threads together: one lets the callback in, one shows
 * it is inside, one asks the reader to quit and one says the reader has finished.
 */
#include "standalone/TakePlayer.h"

#include "files/CaptureFileProbe.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace tapewell
{
TakePlayer::~TakePlayer()
{
    stop();
}

void TakePlayer::prepare (double deviceSampleRate)
{
    // The reader and the callback both use the buffer, so neither may be running while it is
    // resized.
    stop();
    deviceRate = deviceSampleRate > 0.0 ? deviceSampleRate : 48000.0;
    fifoBuffer.setSize (maxChannels, (int) deviceRate);
    fifo.setTotalSize (fifoBuffer.getNumSamples());
}

bool TakePlayer::play (const tapewell::TakeStretch& stretch)
{
    stop();
    const auto& take = stretch.take;
    const bool inMemory = take.file == juce::File();
    if (stretch.to <= stretch.from || take.channels < 1 || take.sampleRate <= 0.0 ||
        (inMemory ? stretch.memory.isEmpty() : ! take.file.existsAsFile()))
        return false;

    // Playback asked for before a device has started still needs a buffer, made here for the
    // default rate.
    if (fifoBuffer.getNumSamples() < 1)
        prepare (deviceRate);
    fifo.reset();
    channels = juce::jmin (take.channels, maxChannels);
    framesPerDeviceFrame = take.sampleRate / deviceRate;
    firstFrame = stretch.from;
    deviceFramesHeard = 0;
    stopReading = false;
    readerDone = false;
    // Set after the fields above, because the callback reads them as soon as it sees this flag.
    active = true;
    reader = std::thread (
        [this, stretch]
        {
            juce::Thread::setCurrentThreadName ("Tapewell player");
            fill (stretch);
        });
    return true;
}

void TakePlayer::stop()
{
    // The order matters: clearing the flag turns new callbacks away, the wait lets a running one
    // leave, and the join ends the reader. Only then does nobody use the FIFO, so that it can be
    // reset.
    active = false;
    stopReading = true;
    while (busy.load())
        std::this_thread::yield(); // the callback that is reading now: a few copies
    if (reader.joinable())
        reader.join();
    fifo.reset();
}

juce::int64 TakePlayer::getPlayingFrame() const
{
    if (! active.load())
        return -1;
    // A 24000 Hz take on a 48000 Hz device moves 0.5 take frames per device frame, so 48000 frames
    // heard put it 24000 past the start.
    return firstFrame + (juce::int64) std::floor ((double) deviceFramesHeard.load() * framesPerDeviceFrame);
}

void TakePlayer::addTo (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (! active.load())
        return;
    busy = true;
    // Checked again after raising busy: either this sees that stop() has cleared the flag, or
    // stop() sees busy and waits.
    if (active.load() && channels > 0)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (numSamples, start1, size1, start2, size2);
        for (int c = 0; c < numOutputs; ++c)
        {
            // Outputs beyond the take's channels repeat its last one.
            const int source = juce::jmin (c, channels - 1);
            if (size1 > 0)
                juce::FloatVectorOperations::add (outputs[c], fifoBuffer.getReadPointer (source, start1), size1);
            if (size2 > 0)
                juce::FloatVectorOperations::add (outputs[c] + size1, fifoBuffer.getReadPointer (source, start2), size2);
        }
        fifo.finishedRead (size1 + size2);
        // Counts only frames delivered, so the position stands still while the FIFO is empty.
        deviceFramesHeard += size1 + size2;
        if (readerDone.load() && fifo.getNumReady() == 0)
            active = false; // played to the end
    }
    busy = false;
}

void TakePlayer::fill (tapewell::TakeStretch stretch)
{
    // Linear interpolation to the device's rate: a device frame at `position` in
    // the take's frames, counted from the last frame of the previous run (-1).
    const double step = framesPerDeviceFrame;
    double position = 0.0;
    float previous[maxChannels] = {};
    juce::AudioBuffer<float> out (channels, 1024);
    int outCount = 0;

    // Moves the resampled frames into the FIFO, sleeping while it is full; false means playback
    // was stopped.
    const auto flush = [&]
    {
        int written = 0;
        while (written < outCount)
        {
            if (stopReading.load())
                return false;
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToWrite (outCount - written, start1, size1, start2, size2);
            if (size1 + size2 == 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                continue;
            }
            for (int ch = 0; ch < channels; ++ch)
            {
                fifoBuffer.copyFrom (ch, start1, out, ch, written, size1);
                if (size2 > 0)
                    fifoBuffer.copyFrom (ch, start2, out, ch, written + size1, size2);
            }
            fifo.finishedWrite (size1 + size2);
            written += size1 + size2;
        }
        outCount = 0;
        return true;
    };

    const auto sink = [&] (const float* const* in, int n)
    {
        // Positions past the last frame wait for the next run, which holds their right-hand
        // neighbour. At step 0.5 with 4 frames, 3.5 is left over and becomes -0.5, halfway between
        // the saved previous frame and the next run's first.
        while (position <= (double) (n - 1))
        {
            const auto whole = (int) std::floor (position);
            const auto fraction = (float) (position - whole);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float a = whole < 0 ? previous[ch] : in[ch][whole];
                // At exactly the last frame the fraction is 0, and reading one frame further would
                // leave the run.
                const float b = fraction > 0.0f ? in[ch][whole + 1] : a;
                out.setSample (ch, outCount, a + fraction * (b - a));
            }
            position += step;
            if (++outCount == out.getNumSamples() && ! flush())
                return false;
        }
        position -= n;
        for (int ch = 0; ch < channels; ++ch)
            previous[ch] = in[ch][n - 1];
        return ! stopReading.load();
    };

    const auto from = stretch.from, to = stretch.to;
    if (stretch.take.file != juce::File())
    {
        const auto file = tapewell::openCaptureFile (stretch.take.file, nullptr, &stretch.take.identity);
        if (file != nullptr)
        {
            juce::AudioBuffer<float> chunk ((int) file->numChannels, 8192);
            for (auto at = from; at < juce::jmin (to, file->lengthInSamples);)
            {
                const int n = (int) juce::jmin ((juce::int64) chunk.getNumSamples(), to - at);
                if (! file->read (&chunk, 0, n, at, true, true) || ! sink (chunk.getArrayOfReadPointers(), n))
                    break;
                at += n;
            }
        }
    }
    else
    {
        // Audio in memory is read in order from its start: what is before the stretch is passed over.
        juce::int64 at = 0;
        const float* pointers[maxChannels] = {};
        stretch.memory.forEachRun (
            [&] (const float* const* in, int n)
            {
                // For a stretch from 1000 to 1500, a run covering 600 to 1200 gives its last 200
                // frames, starting 400 in.
                const auto runFrom = juce::jmax (at, from), runTo = juce::jmin (at + n, to);
                bool goOn = true;
                if (runTo > runFrom)
                {
                    for (int ch = 0; ch < channels; ++ch)
                        pointers[ch] = in[ch] + (runFrom - at);
                    goOn = sink (pointers, (int) (runTo - runFrom));
                }
                at += n;
                return goOn && at < to;
            });
    }
    // Sends the last, partly filled block before readerDone is set; the other way round, the
    // callback could find the FIFO empty and end early.
    flush();
    readerDone = true;
}
} // namespace tapewell
