#include "capture/CaptureGate.h"

#include "capture/CaptureConstants.h"

#include <cmath>

namespace tapewell
{
namespace
{
float gainToDb (float gain) noexcept
{
    if (! (gain > 0.0f))
        return capture::levelFloorDb;
    return juce::jmax (capture::levelFloorDb, 20.0f * std::log10 (gain));
}

double decayOver (int numSamples, double rate) noexcept
{
    return std::exp (-((double) numSamples / rate) / capture::envelopeReleaseSeconds);
}

float peakOf (const CaptureGate::Block& block) noexcept
{
    if (block.numSamples < 1 || block.channels == nullptr)
        return 0.0f;

    float peak = 0.0f;
    for (int ch = 0; ch < block.numChannels; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (block.channels[ch], block.numSamples);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    // Infinite input is as loud as it gets; it must not poison the envelope.
    return std::isfinite (peak) ? peak : 1.0f;
}
} // namespace

void CaptureGate::prepare (double rate, int samplesPerBlock, int numChannels)
{
    sampleRate = rate;
    levelEnvelope = 0.0f;
    decaySamples = juce::jmax (1, samplesPerBlock);
    decaySampleRate = rate;
    blockDecay = decayOver (decaySamples, decaySampleRate);
    [[maybe_unused]] volatile float warmed = gainToDb ((float) blockDecay); // and log10's code

    // Hosts prepare while they are not processing, so the audio thread's own
    // state is set here directly. Room for any channel count, so a change of
    // count between blocks needs no memory.
    preRollBuffer.setSize (CaptureStore::maxChannels, samplesFor (capture::preRollSeconds));
    preRollBuffer.clear();
    preRollChannels = juce::jlimit (1, CaptureStore::maxChannels, numChannels);
    reset();
    resetsDone = resetRequests.load();
}

float CaptureGate::measure (const Block& block) noexcept
{
    const float peak = peakOf (block);
    if (peak >= levelEnvelope)
    {
        levelEnvelope = peak;
    }
    else
    {
        if (block.numSamples != decaySamples || sampleRate != decaySampleRate)
        {
            decaySamples = block.numSamples;
            decaySampleRate = sampleRate;
            blockDecay = decayOver (block.numSamples, sampleRate);
        }
        const double next = (double) peak + ((double) levelEnvelope - (double) peak) * blockDecay;
        levelEnvelope = (float) juce::jmax (0.0, next);
    }
    return peak;
}

CaptureGate::Outcome CaptureGate::process (const Block& block, const Settings& settings) noexcept
{
    Outcome outcome;
    const int numSamples = block.numSamples;
    outcome.peakDb = gainToDb (measure (block));
    outcome.envelopeDb = gainToDb (levelEnvelope);
    blockClock = block.clock;
    blockTimeline = block.timeline;

    const auto resets = resetRequests.load();
    if (resets != resetsDone)
    {
        resetsDone = resets;
        reset();
    }
    captureStore.beginBlock (settings.mayWait, block.clock + numSamples);

    if (settings.muted)
    {
        holdSamplesRemaining = 0;
        inTakeGap = false;
        gateOpen = false;
        captureStore.pauseTake();
        captureStore.finishBlock();
        outcome.numChannels = captureStore.getNumChannels();
        return outcome;
    }

    // A new channel count empties the capture and starts the gate afresh.
    const int channels = juce::jlimit (1, CaptureStore::maxChannels, block.numChannels);
    if (channels != preRollChannels)
    {
        reset();
        preRollChannels = channels;
        captureStore.reshape (channels);
    }
    else if (channels != captureStore.getNumChannels())
    {
        captureStore.reshape (channels); // emptied elsewhere with another count
    }
    outcome.numChannels = channels;

    // Decide and write. The hold ends the take's sound; after it, quiet audio is
    // recorded tentatively: a loud block within the take gap makes it part of the
    // take, as played, and a gap that runs out lets it go and ends the take.
    const int holdSamples = samplesFor (capture::holdSeconds);
    const bool open = gateOpen.load();
    const float threshold = settings.thresholdDb;
    bool record = false, tentative = false;

    if (outcome.peakDb > threshold || (open && outcome.peakDb > threshold - capture::hysteresisDb))
    {
        if (! open && preRollSamples >= 1)
            flushPreRoll();
        if (inTakeGap)
            captureStore.commitTentative();
        inTakeGap = false;
        gateOpen.store (true, std::memory_order_release);
        holdSamplesRemaining = holdSamples;
        gapSamplesRemaining = samplesFor (settings.takeGapSeconds);
        record = true;
    }
    else if (open && ! inTakeGap && holdSamplesRemaining - numSamples > 0)
    {
        holdSamplesRemaining -= numSamples;
        gapSamplesRemaining -= numSamples;
        record = true;
    }
    else if (open && gapSamplesRemaining - numSamples > 0)
    {
        inTakeGap = true;
        holdSamplesRemaining = 0;
        gapSamplesRemaining -= numSamples;
        record = tentative = true;
    }
    else if (open)
    {
        gateOpen.store (false, std::memory_order_release);
        holdSamplesRemaining = 0;
        gapSamplesRemaining = 0;
        inTakeGap = false;
        captureStore.closeTake();
    }

    if (record)
    {
        if (tentative)
            captureStore.appendTentative (block.channels, block.numChannels, numSamples, block.clock, block.timeline);
        else
            captureStore.append (block.channels, block.numChannels, numSamples, true, block.clock, block.timeline);
    }
    else
    {
        feedPreRoll (block);
    }
    captureStore.finishBlock();

    outcome.record = record;
    outcome.tentative = tentative;
    return outcome;
}

void CaptureGate::requestReset() noexcept
{
    gateOpen = false; // at once for readers; the audio thread makes it so at its next block
    ++resetRequests;
}

void CaptureGate::reset()
{
    // A take waiting through a pause ends where its sound did; the pause goes.
    if (inTakeGap)
        captureStore.closeTake();
    gateOpen = false;
    holdSamplesRemaining = 0;
    gapSamplesRemaining = 0;
    inTakeGap = false;
    preRollWritePosition = preRollSamples = 0;
}

void CaptureGate::flushPreRoll()
{
    const int length = preRollBuffer.getNumSamples();
    const int start = (preRollWritePosition + length - preRollSamples) % length;
    const int first = juce::jmin (length - start, preRollSamples);

    // The pre-roll came just before this block, on both clocks.
    const auto clock = blockClock - preRollSamples;
    const auto timeline = blockTimeline >= preRollSamples ? blockTimeline - preRollSamples : -1;

    const float* pointers[CaptureStore::maxChannels] = {};
    auto appendFrom = [&] (int position, int count, juce::int64 offset)
    {
        for (int ch = 0; ch < preRollChannels; ++ch)
            pointers[ch] = preRollBuffer.getReadPointer (ch, position);
        captureStore.append (pointers, preRollChannels, count, false, clock + offset, timeline < 0 ? -1 : timeline + offset);
    };

    appendFrom (start, first, 0);
    if (preRollSamples > first)
        appendFrom (0, preRollSamples - first, first);
    preRollWritePosition = preRollSamples = 0;
}

void CaptureGate::feedPreRoll (const Block& block)
{
    const int length = preRollBuffer.getNumSamples();
    const int numSamples = block.numSamples;
    if (numSamples < 1 || length < 1)
        return;

    // A destination channel beyond the source's last takes the last one, and a
    // source without channels gives silence.
    const auto copy = [&] (int destStart, int sourceStart, int count)
    {
        for (int ch = 0; ch < preRollChannels; ++ch)
        {
            if (block.channels == nullptr || block.numChannels == 0)
                preRollBuffer.clear (ch, destStart, count);
            else
                preRollBuffer.copyFrom (ch, destStart, block.channels[juce::jmin (ch, block.numChannels - 1)] + sourceStart,
                                        count);
        }
    };

    if (numSamples >= length)
    {
        copy (0, numSamples - length, length);
        preRollWritePosition = 0;
        preRollSamples = length;
        return;
    }

    int sourcePos = 0;
    while (sourcePos < numSamples)
    {
        const int run = juce::jmin (length - preRollWritePosition, numSamples - sourcePos);
        copy (preRollWritePosition, sourcePos, run);
        sourcePos += run;
        preRollWritePosition = (preRollWritePosition + run) % length;
        preRollSamples = juce::jmin (preRollSamples + run, length);
    }
}

int CaptureGate::samplesFor (double seconds) const noexcept
{
    return capture::samplesFor (seconds, sampleRate);
}
} // namespace tapewell
