/*
 * Records the plugin's input behind a level gate. For each block, processBlock measures the peak,
 * decides under bufferMutex whether to record it, and passes it to writeToCapture or, when the
 * gate stays shut, to feedPreRoll, whose contents are written ahead of the block that next opens
 * the gate. With a length of zero seconds (Auto) the capture grows in a line and falls due when
 * closeGate ends it; with a fixed length it is a ring that falls due each time the target count is
 * reached. The block fields set at the start of a block steer both helpers, and blockCaptureDue
 * carries their answer back.
 */
#include "processor/CaptureConstants.h"
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"

#include <cmath>
#include <limits>
#include <new>

using namespace tapewell;

namespace
{
float gainToDb (float gain) noexcept
{
    // Written as a negation so that NaN takes the floor too, along with zero and negative gains
    // that have no logarithm.
    if (! (gain > 0.0f))
        return capture::levelFloorDb;
    return juce::jmax (capture::levelFloorDb, 20.0f * std::log10 (gain));
}

float peakOf (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.hasBeenCleared())
        return 0.0f;

    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // Both ends of the range count, since a wave can swing further down than up: -0.8 to 0.5
        // gives a peak of 0.8.
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), numSamples);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    // Infinite input is as loud as it gets; it must not poison the envelope.
    return std::isfinite (peak) ? peak : 1.0f;
}

// Copies count samples, channel for channel; a destination channel beyond the
// source's last takes the last one, and a source without channels gives silence.
void copyChannels (juce::AudioBuffer<float>& dest, int destStart, const juce::AudioBuffer<float>& source, int sourceStart,
                   int count) noexcept
{
    const int sourceChannels = source.getNumChannels();

    for (int ch = 0; ch < dest.getNumChannels(); ++ch)
    {
        if (sourceChannels == 0)
            dest.clear (ch, destStart, count);
        else
            dest.copyFrom (ch, destStart, source, juce::jmin (ch, sourceChannels - 1), sourceStart, count);
    }
}
} // namespace

void TapewellAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const double rate = currentSampleRate;

    // Measure
    const float peak = peakOf (buffer);
    const float peakDb = gainToDb (peak);
    inputLevelDb = peakDb;

    // The envelope jumps up at once and falls exponentially towards the current peak.
    if (peak >= levelEnvelope)
    {
        levelEnvelope = peak;
    }
    else
    {
        // Taking the block's duration into the exponent keeps the release independent of the
        // host's block size: two blocks of 256 decay as much as one of 512. After one release time
        // of silence, an envelope of 1.0 has dropped to about 0.37.
        const double decay = std::exp (-((double) numSamples / rate) / capture::envelopeReleaseSeconds);
        const double next = (double) peak + ((double) levelEnvelope - (double) peak) * decay;
        levelEnvelope = (float) juce::jmax (0.0, next);
    }
    const float envelopeDb = gainToDb (levelEnvelope);
    const float threshold = recordingThresholdDb.load();

    // Muting shuts the gate directly, not through closeGate, so there is no fade and no save falls
    // due. Samples already captured stay where they are.
    if (recordingMuted.load())
    {
        recordingActive = false;
        {
            const juce::ScopedLock lock (bufferMutex);
            holdSamplesRemaining = 0;
            autoCaptureHasAudio = false;
            gateOpen = false;
        }
        setStatus (status::muted, status::recordingMutedDetail);
        return;
    }

    // Decide and write
    blockLengthSeconds = bufferLengthSeconds.load();
    blockIsAuto = blockLengthSeconds == 0;
    blockTargetSamples = blockIsAuto ? 0 : samplesFor ((double) blockLengthSeconds);
    blockCaptureDue = false;
    bool recorded = false;

    {
        const juce::ScopedLock lock (bufferMutex);
        const int channels = juce::jmax (1, buffer.getNumChannels());

        // A new channel count discards the capture, because old and new samples cannot share one
        // layout. A changed length alone does not trigger this.
        if (circularBuffer.getNumChannels() != channels || circularBuffer.getNumSamples() == 0)
        {
            bufferChannels = channels;
            circularBuffer.setSize (channels, samplesFor (blockIsAuto ? capture::autoStepSeconds : blockLengthSeconds));
            circularBuffer.clear();
            writePosition = samplesCaptured = samplesSinceRestart = 0;
            autoCaptureHasAudio = gateOpen = false;
            holdSamplesRemaining = 0;
            ++captureGeneration;
        }

        const int preRollLength = samplesFor (capture::preRollSeconds);
        if (preRollBuffer.getNumChannels() != channels || preRollBuffer.getNumSamples() != preRollLength)
        {
            preRollBuffer.setSize (channels, preRollLength);
            preRollBuffer.clear();
            preRollWritePosition = preRollSamples = 0;
        }

        const int holdSamples = samplesFor (capture::holdSeconds);
        bool record = false;

        // The gate follows the peak of this block; the slower envelope only chooses the status
        // text further down.
        if (peakDb > threshold)
        {
            if (! gateOpen && preRollSamples >= 1)
            {
                // Finds the oldest pre-roll sample in the ring. With a length of 100, write
                // position 30 and 50 samples held, start is 80: 20 samples are written from there,
                // then the other 30 from index 0.
                const int start = (preRollWritePosition + preRollLength - preRollSamples) % preRollLength;
                const int first = juce::jmin (preRollLength - start, preRollSamples);
                writeToCapture (preRollBuffer, start, first);
                if (preRollSamples > first)
                    writeToCapture (preRollBuffer, 0, preRollSamples - first);
                // Emptied once written, or the same audio would be recorded again at the next
                // opening.
                preRollWritePosition = preRollSamples = 0;
            }
            gateOpen = true;
            holdSamplesRemaining = holdSamples;
            record = true;
        }
        else if (gateOpen && peakDb > threshold - capture::hysteresisDb)
        {
            // A level inside the hysteresis band keeps an open gate open and renews the hold, but
            // cannot open a closed one.
            holdSamplesRemaining = holdSamples;
            record = true;
        }
        else if (gateOpen && holdSamplesRemaining - numSamples > 0)
        {
            // The hold is spent in whole blocks. With 1000 samples left and blocks of 512, the
            // first quiet block is recorded and leaves 488; the second closes the gate and goes to
            // the pre-roll instead.
            holdSamplesRemaining -= numSamples;
            record = true;
        }
        else if (gateOpen)
        {
            closeGate();
        }

        if (record)
        {
            if (blockIsAuto)
                autoCaptureHasAudio = true;
            writeToCapture (buffer, 0, numSamples);
            recorded = true;
        }
        else
        {
            feedPreRoll (buffer, numSamples);
        }
    }

    // Publish
    recordingActive = recorded;

    if (recorded)
        setStatus (status::recording, envelopeDb > threshold ? status::monitoringInput : status::capturingShortTail);
    else if (! saveInProgress.load())
        setStatus (status::waitingToRecord, status::inputBelowThreshold);

    if (blockCaptureDue)
        autoSaveRequested = true;
}

// Expects bufferMutex to be held and the block fields to be set.
void TapewellAudioProcessor::closeGate()
{
    const int length = circularBuffer.getNumSamples();
    const int fade = juce::jmin (samplesCaptured, samplesFor (capture::fadeOutSeconds), length);

    // A fade of one sample would divide by zero below.
    if (fade >= 2)
    {
        for (int ch = 0; ch < circularBuffer.getNumChannels(); ++ch)
        {
            auto* data = circularBuffer.getWritePointer (ch);
            // Fades the newest samples, which end just before writePosition and may wrap. With
            // length 100, position 10 and a fade of 20, it runs from index 90 at full gain to
            // index 9 at zero.
            for (int i = 0; i < fade; ++i)
                data[(writePosition + length - fade + i) % length] *= 1.0f - (float) i / (float) (fade - 1);
        }
    }

    gateOpen = false;
    holdSamplesRemaining = 0;

    if (blockIsAuto)
    {
        blockCaptureDue = samplesCaptured > 0 && autoCaptureHasAudio;
        autoCaptureHasAudio = false;
        bufferProgressSeconds = 0;
    }
}

void TapewellAudioProcessor::feedPreRoll (const juce::AudioBuffer<float>& source, int numSamples)
{
    const int length = preRollBuffer.getNumSamples();
    if (numSamples < 1 || length < 1)
        return;

    // Only the newest samples of such a block fit. Position 0 with a full count then marks index 0
    // as the oldest, as processBlock expects.
    if (numSamples >= length)
    {
        copyChannels (preRollBuffer, 0, source, numSamples - length, length);
        preRollWritePosition = 0;
        preRollSamples = length;
        return;
    }

    int sourcePos = 0;
    while (sourcePos < numSamples)
    {
        const int run = juce::jmin (length - preRollWritePosition, numSamples - sourcePos);
        copyChannels (preRollBuffer, preRollWritePosition, source, sourcePos, run);
        sourcePos += run;
        preRollWritePosition = (preRollWritePosition + run) % length;
        preRollSamples = juce::jmin (preRollSamples + run, length);
    }
}

void TapewellAudioProcessor::writeToCapture (const juce::AudioBuffer<float>& source, int start, int count)
{
    if (count <= 0 || circularBuffer.getNumSamples() == 0)
        return;

    if (blockIsAuto)
    {
        const int autoStep = samplesFor (capture::autoStepSeconds);
        const int length = circularBuffer.getNumSamples();

        // Summed in 64 bits, since a long Auto capture could overflow an int here.
        if ((juce::int64) samplesCaptured + count > length)
        {
            // Growing by at least one step avoids reallocating for every block. With a step and
            // length of 1000, 900 captured and 200 to add, the new length is 2000, not 1100.
            const juce::int64 wanted = juce::jmax ((juce::int64) samplesCaptured + count, (juce::int64) length + autoStep);
            const auto grown = (int) juce::jmin (wanted, (juce::int64) std::numeric_limits<int>::max() - 4);

            try
            {
                circularBuffer.setSize (bufferChannels, grown, true, true);
            }
            catch (const std::bad_alloc&)
            {
                // Keep what fits; the rest of this block is lost rather than the host.
            }
        }

        count = juce::jmin (count, circularBuffer.getNumSamples() - samplesCaptured);
        if (count <= 0)
            return;

        // Auto never wraps, so the write position is simply the number of samples captured.
        writePosition = samplesCaptured;
        copyChannels (circularBuffer, writePosition, source, start, count);
        writePosition += count;
        samplesCaptured = juce::jmin (samplesCaptured + count, circularBuffer.getNumSamples());

        bufferProgress = juce::jlimit (0.0f, 1.0f, (float) samplesCaptured / (float) autoStep);
        bufferProgressSeconds = 0;
        return;
    }

    const int length = circularBuffer.getNumSamples();
    int sourcePos = start;
    int remaining = count;

    while (remaining > 0)
    {
        const int run = juce::jmin (length - writePosition, remaining);
        copyChannels (circularBuffer, writePosition, source, sourcePos, run);
        writePosition = (writePosition + run) % length;
        samplesCaptured = juce::jmin (samplesCaptured + run, length);
        // Goes on counting after samplesCaptured has stopped at the ring's length, so later
        // captures still fall due.
        samplesSinceRestart += run;
        sourcePos += run;
        remaining -= run;
    }

    bufferProgress = juce::jlimit (0.0f, 1.0f, (float) samplesCaptured / (float) length);

    const int samplesLeft = juce::jmax (1, blockTargetSamples - samplesSinceRestart);
    // Rounded up: 60000 samples left at 48000 Hz show as 2 seconds.
    const int secondsLeft = (int) std::ceil ((double) samplesLeft / currentSampleRate);
    bufferProgressSeconds = juce::jmax (1, juce::jmin (blockLengthSeconds, secondsLeft));

    if (samplesSinceRestart >= blockTargetSamples)
    {
        // The overshoot counts towards the next capture: with a target of 1000, a count of 1100
        // restarts at 100.
        samplesSinceRestart %= blockTargetSamples;
        bufferProgressSeconds = blockLengthSeconds;
        blockCaptureDue = true;
    }
}

void TapewellAudioProcessor::resizeCircularBuffer (int numChannels, int seconds)
{
    const int channels = juce::jmax (1, numChannels);
    const int length = juce::jmax (1, (int) (currentSampleRate * (double) juce::jmax (1, seconds)));

    // Allocated before the lock, so the audio thread never waits for the pages.
    juce::AudioBuffer<float> replacement;
    const bool reallocate = [&]
    {
        const juce::ScopedLock lock (bufferMutex);
        return circularBuffer.getNumChannels() != channels || circularBuffer.getNumSamples() != length;
    }();
    if (reallocate)
    {
        replacement.setSize (channels, length);
        replacement.clear();
    }

    const juce::ScopedLock lock (bufferMutex);
    bufferChannels = channels;

    // Checked again because processBlock may have resized the buffer between the two locks.
    if (circularBuffer.getNumChannels() != channels || circularBuffer.getNumSamples() != length)
    {
        // After the swap, replacement holds the old memory. It is declared before the lock, so it
        // is freed only once the lock is released.
        if (replacement.getNumChannels() == channels && replacement.getNumSamples() == length)
            std::swap (circularBuffer, replacement);
        else
            circularBuffer.setSize (channels, length);
    }

    circularBuffer.clear();
    writePosition = samplesCaptured = samplesSinceRestart = 0;
    autoCaptureHasAudio = false;
    ++captureGeneration;
    bufferProgress = 0.0f;
    bufferProgressSeconds = bufferLengthSeconds.load() != 0 ? seconds : 0;
}

void TapewellAudioProcessor::clearCaptureBuffer()
{
    autoSaveRequested = false;
    recordingActive = false;

    {
        const juce::ScopedLock lock (bufferMutex);
        circularBuffer.clear();
        preRollBuffer.clear();
        lastCompletedAutoCapture.setSize (bufferChannels, 0);
        autoCaptureHasAudio = gateOpen = false;
        writePosition = samplesCaptured = samplesSinceRestart = 0;
        preRollWritePosition = preRollSamples = holdSamplesRemaining = 0;
        ++captureGeneration;
        bufferProgress = 0.0f;
        bufferProgressSeconds = bufferLengthSeconds.load();
    }

    // Taken after bufferMutex is released, so the two locks are not held together here.
    const juce::ScopedLock lock (textMutex);
    statusText = status::waitingToRecord;
    statusDetailText = status::recordingBufferReset;
    lastSaveMessage = status::bufferCleared;
}
