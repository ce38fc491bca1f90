#include "capture/CaptureConstants.h"
#include "plugin/PluginProcessor.h"
#include "util/Prefetch.h"
#include "status/StatusTexts.h"

#include <cmath>
#include <limits>
#include <new>

using namespace tapewell;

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

float peakOf (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.hasBeenCleared())
        return 0.0f;

    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), numSamples);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    // Infinite input is as loud as it gets; it must not poison the envelope.
    return std::isfinite (peak) ? peak : 1.0f;
}

// Copies count samples into the first destChannels channels; a destination channel
// beyond the source's last takes the last one, and a source without channels, or
// flagged as silent, gives silence.
void copyChannels (juce::AudioBuffer<float>& dest, int destChannels, int destStart, const juce::AudioBuffer<float>& source,
                   int sourceStart, int count) noexcept
{
    const int sourceChannels = source.getNumChannels();

    for (int ch = 0; ch < destChannels; ++ch)
    {
        if (sourceChannels == 0)
            dest.clear (ch, destStart, count);
        else
            dest.copyFrom (ch, destStart, source, juce::jmin (ch, sourceChannels - 1), sourceStart, count);
    }
}
} // namespace

void TapewellAudioProcessor::prefetchBlockState() const noexcept
{
    // After a period of other tracks' work this instance's state is out of the
    // cache; asked for at once, its misses overlap rather than come one by one.
    prefetchLines (&inputLevelDb, &blockDecay + 1);
    captureStore.prefetchBlockState();
    prefetchLines (&saves.saveInProgress, &saves.saveInProgress + 1);
}

void TapewellAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    prefetchBlockState();
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const double rate = currentSampleRate;

    // Measure
    const float peak = peakOf (buffer);
    const float peakDb = gainToDb (peak);
    // Values the audio thread alone writes go out with plain stores: a locked
    // exchange per value would cost each block more than its audio does.
    inputLevelDb.store (peakDb, std::memory_order_relaxed);

    if (peak >= levelEnvelope)
    {
        levelEnvelope = peak;
    }
    else
    {
        if (numSamples != decaySamples || rate != decaySampleRate)
        {
            decaySamples = numSamples;
            decaySampleRate = rate;
            blockDecay = decayOver (numSamples, rate);
        }
        const double next = (double) peak + ((double) levelEnvelope - (double) peak) * blockDecay;
        levelEnvelope = (float) juce::jmax (0.0, next);
    }
    const float envelopeDb = gainToDb (levelEnvelope);
    const float threshold = recordingThresholdDb.load();

    // Where this block lies: on the processor's own sample clock, and on the host's
    // timeline while its transport plays. A few numbers, no allocation.
    const auto clock = samplesProcessed.load (std::memory_order_relaxed);
    samplesProcessed.store (clock + numSamples, std::memory_order_relaxed);
    juce::int64 timeline = -1;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition(); position.hasValue() && position->getIsPlaying())
            if (const auto samples = position->getTimeInSamples(); samples.hasValue() && *samples >= 0)
                timeline = *samples;
    blockClock = clock;
    blockTimeline = timeline;

    const auto resets = gateResetRequests.load();
    if (resets != gateResetsDone)
    {
        gateResetsDone = resets;
        resetGate();
    }
    captureStore.beginBlock (isNonRealtime(), clock + numSamples);

    if (recordingMuted.load())
    {
        recordingActive = false;
        holdSamplesRemaining = 0;
        inTakeGap = false;
        gateOpen = false;
        captureStore.pauseTake();
        captureStore.finishBlock();
        publishStatus (status::muted, status::recordingMutedDetail);
        return;
    }

    // A new channel count empties the capture and starts the gate afresh.
    const int channels = juce::jlimit (1, CaptureStore::maxChannels, buffer.getNumChannels());
    if (channels != preRollChannels)
    {
        bufferChannels = channels;
        resetGate();
        preRollChannels = channels;
        captureStore.reshape (channels);
    }
    else if (channels != captureStore.getNumChannels())
    {
        captureStore.reshape (channels); // emptied elsewhere with another count
    }

    // Decide and write. The hold ends the take's sound; after it, quiet audio is
    // recorded tentatively: a loud block within the take gap makes it part of the
    // take, as played, and a gap that runs out lets it go and ends the take.
    const int holdSamples = samplesFor (capture::holdSeconds);
    const bool open = gateOpen.load();
    bool record = false, tentative = false;

    if (peakDb > threshold || (open && peakDb > threshold - capture::hysteresisDb))
    {
        if (! open && preRollSamples >= 1)
            flushPreRoll();
        if (inTakeGap)
            captureStore.commitTentative();
        inTakeGap = false;
        gateOpen.store (true, std::memory_order_release);
        holdSamplesRemaining = holdSamples;
        gapSamplesRemaining = samplesFor (takeGapSeconds.load (std::memory_order_relaxed));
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
        const bool silent = buffer.hasBeenCleared() || buffer.getNumChannels() == 0;
        const auto* const* source = silent ? nullptr : buffer.getArrayOfReadPointers();
        if (tentative)
            captureStore.appendTentative (source, buffer.getNumChannels(), numSamples, clock, timeline);
        else
            captureStore.append (source, buffer.getNumChannels(), numSamples, true, clock, timeline);
    }
    else
    {
        feedPreRoll (buffer, numSamples);
    }
    captureStore.finishBlock();

    // Publish
    recordingActive.store (record, std::memory_order_release);

    const bool cutShort = captureStore.getDroppedSamples() > 0;
    if (record)
        publishStatus (status::recording,
                       cutShort ? status::takeCutShort
                                : (tentative ? status::pauseInTake
                                             : (envelopeDb > threshold ? status::monitoringInput : status::capturingShortTail)));
    else if (! saves.saveInProgress.load())
        publishStatus (status::waitingToRecord, status::inputBelowThreshold);

    // Once per take, a notice that stays on screen for a while; the timer posts it.
    if (cutShort != takeCutShortTold)
    {
        takeCutShortTold = cutShort;
        if (cutShort)
            takeCutShortNoticeDue = true;
    }

    if (captureStore.consumeSaveDue())
        autoSaveRequested.store (true, std::memory_order_release);
}

void TapewellAudioProcessor::publishStatus (const juce::String& banner, const juce::String& detail)
{
    // Other threads hold the texts while they format and allocate. The audio
    // thread never waits for them: it writes the texts again with the next block.
    // Texts it already wrote, that no one changed since, it leaves alone.
    if (&banner == publishedBanner && &detail == publishedDetail &&
        statusVersion.load (std::memory_order_acquire) == publishedVersion)
        return;

    const juce::ScopedTryLock lock (textMutex);
    if (lock.isLocked() && setStatus (banner, detail))
    {
        publishedBanner = &banner;
        publishedDetail = &detail;
        publishedVersion = statusVersion.load (std::memory_order_relaxed);
    }
    else
    {
        publishedBanner = publishedDetail = nullptr;
    }
}

void TapewellAudioProcessor::resetGate()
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

void TapewellAudioProcessor::requestGateReset()
{
    gateOpen = false; // at once for readers; the audio thread makes it so at its next block
    ++gateResetRequests;
}

void TapewellAudioProcessor::flushPreRoll()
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

void TapewellAudioProcessor::feedPreRoll (const juce::AudioBuffer<float>& source, int numSamples)
{
    const int length = preRollBuffer.getNumSamples();
    if (numSamples < 1 || length < 1)
        return;

    if (numSamples >= length)
    {
        copyChannels (preRollBuffer, preRollChannels, 0, source, numSamples - length, length);
        preRollWritePosition = 0;
        preRollSamples = length;
        return;
    }

    int sourcePos = 0;
    while (sourcePos < numSamples)
    {
        const int run = juce::jmin (length - preRollWritePosition, numSamples - sourcePos);
        copyChannels (preRollBuffer, preRollChannels, preRollWritePosition, source, sourcePos, run);
        sourcePos += run;
        preRollWritePosition = (preRollWritePosition + run) % length;
        preRollSamples = juce::jmin (preRollSamples + run, length);
    }
}

void TapewellAudioProcessor::resizeCircularBuffer (int numChannels, int seconds)
{
    const int channels = juce::jmax (1, numChannels);
    const int lengthSeconds = bufferLengthSeconds.load();

    bufferChannels = channels;
    captureStore.reset ({ currentSampleRate, channels, lengthSeconds == 0 ? 0 : juce::jmax (1, seconds) });
    captureStore.getPool().maintain(); // ready memory for the new rate and channel count before the next block
    bufferProgress = 0.0f;
    bufferProgressSeconds = lengthSeconds != 0 ? seconds : 0;
}

void TapewellAudioProcessor::clearCaptureBuffer()
{
    autoSaveRequested = false;
    recordingActive = false;

    captureStore.discardCompleted();
    captureStore.reset (captureStore.getConfig());
    requestGateReset();
    // Audio kept from failed saves goes too: the user let it go.
    saves.clear();
    if (journal != nullptr)
        journal->discardAll();
    bufferProgress = 0.0f;
    bufferProgressSeconds = bufferLengthSeconds.load();

    const juce::ScopedLock lock (textMutex);
    statusText = status::waitingToRecord;
    statusDetailText = status::recordingBufferReset;
    statusVersion.fetch_add (1, std::memory_order_release);
    notices.post (status::bufferCleared);
}

// The meter's maths run here first, for the block length the host announced: the
// first block then neither faults in the maths library's code nor works out the
// decay.
void TapewellAudioProcessor::warmLevelMeter (int samplesPerBlock)
{
    decaySamples = juce::jmax (1, samplesPerBlock);
    decaySampleRate = currentSampleRate;
    blockDecay = decayOver (decaySamples, decaySampleRate);
    [[maybe_unused]] volatile float warmed = gainToDb ((float) blockDecay); // and log10's code
}
