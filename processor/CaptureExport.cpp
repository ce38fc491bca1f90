#include "processor/CaptureConstants.h"
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"

#include <system_error>

using namespace tapewell;

CapturedAudio TapewellAudioProcessor::copyCapturedAudio()
{
    return captureStore.snapshot();
}

CapturedAudio TapewellAudioProcessor::copyLastCompletedAutoCapture() const
{
    const juce::ScopedLock lock (bufferMutex);
    return lastCompletedAutoCapture;
}

void TapewellAudioProcessor::restartBufferProgressAfterSave()
{
    captureStore.restartProgress();
}

void TapewellAudioProcessor::saveBufferAsync (bool isAutoSave)
{
    if (saveInProgress.exchange (true))
        return;

    // Nothing here copies audio: a running capture is pinned, a finished take was
    // handed over whole by the audio thread where it ended.
    const bool autoMode = bufferLengthSeconds.load() == 0;
    CapturedAudio audio;
    if (isAutoSave)
    {
        if (! captureStore.popCompleted (audio))
            audio = autoMode ? captureStore.detachTake() : captureStore.snapshot();
    }
    else
    {
        audio = (! autoMode || recordingActive.load()) ? captureStore.snapshot() : copyLastCompletedAutoCapture();
    }

    juce::File folder;
    juce::String prefix, sessionId;
    {
        const juce::ScopedLock lock (textMutex);
        folder = saveLocation;
        prefix = filenamePrefix;
        sessionId = defaultSessionId;
    }

    // A folder that is gone, or cannot be written (the worker finds out), gives
    // way to the desktop, and the notice says so.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    juce::File unusableFolder;
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        if (folder.getFullPathName().isNotEmpty() && folder != desktop)
            unusableFolder = folder;
        folder = desktop;
    }

    const auto target = folder.getChildFile (makeCaptureFileName (prefix, sessionId, juce::Time::getCurrentTime()));

    if (audio.isEmpty() || target.getFullPathName().isEmpty())
    {
        saveInProgress = false;
        return;
    }

    // A finished Auto take stays for DRAG TO TRACK and QUICK SAVE, sharing its memory.
    if (isAutoSave && audio.getSpan().isCompletedTake)
    {
        const juce::ScopedLock lock (bufferMutex);
        lastCompletedAutoCapture = audio;
    }

    if (saveThread != nullptr && saveThread->joinable())
        saveThread->join();

    auto job = std::make_unique<SaveJob>();
    job->processor = this;
    job->audio = std::move (audio);
    job->target = target;
    job->fallback = desktop.getChildFile (target.getFileName());
    job->unusableFolder = unusableFolder;
    job->isAutoSave = isAutoSave;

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
    bool ok = processor.writeCapturedAudioToWavFile (job->audio, job->target, &written);
    if (! ok && job->target.getParentDirectory() != job->fallback.getParentDirectory())
    {
        job->unusableFolder = job->target.getParentDirectory();
        ok = processor.writeCapturedAudioToWavFile (job->audio, job->fallback, &written);
    }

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
            // An automatic save was restarted by the audio thread when it fell due
            // (fixed length) or when the take ended (Auto); restarting again would
            // drop what came meanwhile. After a QUICK SAVE a running Auto take keeps
            // only what came after the saved part.
            if (! job->isAutoSave)
                processor.captureStore.dropSaved (job->audio);

            processor.lastSaveTimeText = juce::Time::getCurrentTime().formatted ("%H:%M:%S");
            processor.lastSavedFile = written;
            processor.lastSaveMessage = (job->isAutoSave ? status::autoSavedToPrefix : status::savedToPrefix) +
                                        written.getParentDirectory().getFileName() + "/" + written.getFileName();
            if (job->unusableFolder != juce::File())
                processor.lastSaveMessage << status::folderUnusableInfix << job->unusableFolder.getFullPathName();
        }
    }

    // The blocks go back to the pool before the next save can start.
    job.reset();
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
    const auto audio = autoMode ? copyLastCompletedAutoCapture() : captureStore.snapshot();

    if (audio.isEmpty())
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
    const bool ok = writeCapturedAudioToWavFile (audio, target, &written);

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
    if (bufferLengthSeconds.load() != 0)
        return captureStore.getSamplesCaptured() > 0;

    return ! recordingActive.load() && ! copyLastCompletedAutoCapture().isEmpty();
}
