#include "processor/CaptureConstants.h"
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"

#include <cstring>
#include <system_error>

using namespace tapewell;

namespace
{
void copyRingInTimeOrder (const juce::AudioBuffer<float>& ring, int writePosition, int samplesCaptured,
                          juce::AudioBuffer<float>& dest) noexcept
{
    const int ringSize = ring.getNumSamples();
    if (samplesCaptured < 1 || ringSize < 1 || ring.getNumChannels() < 1)
        return;

    const int start = (writePosition + ringSize - samplesCaptured) % ringSize;
    const int first = juce::jmin (ringSize - start, samplesCaptured);

    for (int ch = 0; ch < ring.getNumChannels(); ++ch)
    {
        dest.copyFrom (ch, 0, ring, ch, start, first);
        if (samplesCaptured > first)
            dest.copyFrom (ch, first, ring, ch, 0, samplesCaptured - first);
    }
}
} // namespace

juce::AudioBuffer<float> TapewellAudioProcessor::copyCapturedAudio (bool emptyAfterCopy)
{
    juce::AudioBuffer<float> copy;

    // The memory is taken before the lock; the audio thread waits only for the copy.
    for (;;)
    {
        int channels = 0, capacity = 0;
        {
            const juce::ScopedLock lock (bufferMutex);
            channels = circularBuffer.getNumChannels();
            capacity = circularBuffer.getNumSamples();
        }
        copy.setSize (channels, capacity, false, false, true);

        const juce::ScopedLock lock (bufferMutex);
        if (circularBuffer.getNumChannels() != channels || samplesCaptured > capacity)
            continue; // reshaped in between: take the new size

        copy.setSize (channels, samplesCaptured, false, false, true);
        copyRingInTimeOrder (circularBuffer, writePosition, samplesCaptured, copy);

        lastCopyGeneration = captureGeneration;
        if (emptyAfterCopy && samplesCaptured > 0)
            restartBufferProgressAfterSave();

        return copy;
    }
}

juce::AudioBuffer<float> TapewellAudioProcessor::copyLastCompletedAutoCapture() const
{
    juce::AudioBuffer<float> copy;

    for (;;)
    {
        int channels = 0, samples = 0;
        {
            const juce::ScopedLock lock (bufferMutex);
            channels = lastCompletedAutoCapture.getNumChannels();
            samples = lastCompletedAutoCapture.getNumSamples();
        }
        copy.setSize (channels, samples, false, false, true);

        const juce::ScopedLock lock (bufferMutex);
        if (lastCompletedAutoCapture.getNumChannels() != channels || lastCompletedAutoCapture.getNumSamples() != samples)
            continue;

        copy.makeCopyOf (lastCompletedAutoCapture, true);
        return copy;
    }
}

void TapewellAudioProcessor::restartBufferProgressAfterSave()
{
    const juce::ScopedLock lock (bufferMutex);
    samplesSinceRestart = 0;
    autoCaptureHasAudio = false;

    const int lengthSeconds = bufferLengthSeconds.load();
    if (lengthSeconds != 0)
    {
        const int ringSize = circularBuffer.getNumSamples();
        bufferProgress = ringSize < 1 ? 0.0f : juce::jlimit (0.0f, 1.0f, (float) samplesCaptured / (float) ringSize);
        bufferProgressSeconds = lengthSeconds;
        return;
    }

    // Beyond samplesCaptured the linear buffer is silent already.
    if (! circularBuffer.hasBeenCleared())
        circularBuffer.clear (0, juce::jmin (samplesCaptured, circularBuffer.getNumSamples()));
    writePosition = samplesCaptured = 0;
    ++captureGeneration;
    bufferProgress = 0.0f;
    bufferProgressSeconds = 0;
}

void TapewellAudioProcessor::restartAfterQuickSave (int ringSamplesSaved, int copyGeneration)
{
    const juce::ScopedLock lock (bufferMutex);

    if (bufferLengthSeconds.load() != 0)
    {
        restartBufferProgressAfterSave();
        return;
    }

    // Auto mode: drop only what the file holds. A capture still running goes on
    // from what was recorded while the file was written.
    if (copyGeneration != captureGeneration || ringSamplesSaved <= 0)
        return;

    if (ringSamplesSaved >= samplesCaptured)
    {
        restartBufferProgressAfterSave();
        return;
    }

    const int remaining = samplesCaptured - ringSamplesSaved;
    for (int ch = 0; ch < circularBuffer.getNumChannels(); ++ch)
    {
        auto* data = circularBuffer.getWritePointer (ch);
        std::memmove (data, data + ringSamplesSaved, (size_t) remaining * sizeof (float));
        juce::FloatVectorOperations::clear (data + remaining, ringSamplesSaved);
    }

    samplesCaptured = writePosition = remaining;
    samplesSinceRestart = 0;
    autoCaptureHasAudio = true;
    ++captureGeneration;
    bufferProgress = juce::jlimit (0.0f, 1.0f, (float) samplesCaptured / (float) samplesFor (capture::autoStepSeconds));
    bufferProgressSeconds = 0;
}

void TapewellAudioProcessor::saveBufferAsync (bool isAutoSave)
{
    if (saveInProgress.exchange (true))
        return;

    const int lengthSeconds = bufferLengthSeconds.load();
    const bool isAutoCapture = isAutoSave && lengthSeconds == 0;
    const bool fromRing = isAutoSave || lengthSeconds != 0 || recordingActive.load();

    auto audio = fromRing ? copyCapturedAudio (isAutoCapture) : copyLastCompletedAutoCapture();
    const int copyGeneration = lastCopyGeneration;
    const double sampleRate = currentSampleRate;

    juce::File folder;
    juce::String prefix, sessionId;
    {
        const juce::ScopedLock lock (textMutex);
        folder = saveLocation;
        prefix = filenamePrefix;
        sessionId = defaultSessionId;
    }

    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    const auto target = folder.getChildFile (makeCaptureFileName (prefix, sessionId, juce::Time::getCurrentTime()));

    if (audio.getNumSamples() < 1 || target.getFullPathName().isEmpty())
    {
        saveInProgress = false;
        return;
    }

    if (isAutoCapture)
    {
        juce::AudioBuffer<float> kept (audio); // allocated before the lock
        const juce::ScopedLock lock (bufferMutex);
        std::swap (lastCompletedAutoCapture, kept);
    }

    if (saveThread != nullptr && saveThread->joinable())
        saveThread->join();

    auto job = std::make_unique<SaveJob>();
    job->processor = this;
    job->ringSamplesSaved = fromRing ? audio.getNumSamples() : 0;
    job->copyGeneration = copyGeneration;
    job->audio = std::move (audio);
    job->sampleRate = sampleRate;
    job->target = target;
    job->isAutoSave = isAutoSave;
    job->isAutoCapture = isAutoCapture;

    try
    {
        saveThread = std::make_unique<std::thread> (&TapewellAudioProcessor::runSaveJob, std::move (job));
    }
    catch (const std::system_error&)
    {
        saveThread.reset();
        setStatus (status::saveError, status::couldNotWriteWav);
        saveInProgress = false;
    }
}

void TapewellAudioProcessor::runSaveJob (std::unique_ptr<SaveJob> job)
{
    auto& processor = *job->processor;
    juce::File written;
    const bool ok = processor.writeAudioBufferToWavFile (job->audio, job->sampleRate, job->target, &written);

    {
        const juce::ScopedLock lock (processor.textMutex);

        if (! ok)
            processor.setStatus (status::saveError, status::couldNotWriteWav);
        else if (processor.recordingMuted.load())
            processor.setStatus (status::muted, status::recordingMutedDetail);
        else if (processor.recordingActive.load())
            processor.setStatus (status::recording, status::monitoringInput);
        else
            processor.setStatus (status::waitingToRecord, status::inputBelowThreshold);

        if (ok)
        {
            // An automatic save was restarted by the audio thread (fixed length) or
            // at the copy (Auto); restarting again would drop what came meanwhile.
            if (! job->isAutoSave)
                processor.restartAfterQuickSave (job->ringSamplesSaved, job->copyGeneration);

            processor.lastSaveTimeText = juce::Time::getCurrentTime().formatted ("%H:%M:%S");
            processor.lastSavedFile = written;
            processor.lastSaveMessage = (job->isAutoSave ? status::autoSavedToPrefix : status::savedToPrefix) +
                                        written.getParentDirectory().getFileName() + "/" + written.getFileName();
        }
    }

    processor.saveInProgress = false;
}

juce::File TapewellAudioProcessor::getDragExportFolder()
{
    return getSharedSettingsFile().getParentDirectory().getChildFile ("DragExports");
}

juce::File TapewellAudioProcessor::writeDragExport (const juce::String& prefixFieldText)
{
    setFilenamePrefix (prefixFieldText);

    const bool autoMode = bufferLengthSeconds.load() == 0;
    const auto audio = autoMode ? copyLastCompletedAutoCapture() : copyCapturedAudio();

    if (audio.getNumSamples() < 1)
    {
        const juce::ScopedLock lock (textMutex);
        statusText = status::waitingToRecord;
        statusDetailText = autoMode ? status::noAutoCaptureToDrag : status::noAudioToDrag;
        return {};
    }

    const auto folder = getDragExportFolder();
    folder.createDirectory();

    const auto startTime = juce::Time::getCurrentTime();
    juce::String prefix, sessionId;
    {
        const juce::ScopedLock lock (textMutex);
        prefix = filenamePrefix;
        sessionId = defaultSessionId;
    }
    const auto target = folder.getChildFile (makeCaptureFileName (prefix, sessionId, startTime));

    juce::File written;
    const bool ok = writeAudioBufferToWavFile (audio, currentSampleRate, target, &written);

    const juce::ScopedLock lock (textMutex);
    if (! ok)
    {
        statusText = status::exportError;
        statusDetailText = status::couldNotPrepareDrag;
        return {};
    }

    statusText = status::dragAudio;
    statusDetailText = status::dropOntoTrack;
    lastSaveMessage = status::dragReadyPrefix + written.getFileName();
    return written;
}

bool TapewellAudioProcessor::hasAudioToDrag() const
{
    const bool autoMode = bufferLengthSeconds.load() == 0;
    if (autoMode && recordingActive.load())
        return false;

    const juce::ScopedLock lock (bufferMutex);
    return (autoMode ? lastCompletedAutoCapture.getNumSamples() : samplesCaptured) > 0;
}
