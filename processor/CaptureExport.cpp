#include "processor/CaptureConstants.h"
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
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

namespace
{
// "1:02:03.456" on the host's timeline.
juce::String timelineText (juce::int64 samples, double sampleRate)
{
    // Rounded to the nearest millisecond before it is split, so the fields agree with each other.
    // At 48 kHz, 178725888 samples are 3723456 ms: 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3
    // seconds and 456 ms.
    const auto millis = (juce::int64) std::llround ((double) samples * 1000.0 / sampleRate);
    return juce::String (millis / 3600000) + ":" + juce::String ((millis / 60000) % 60).paddedLeft ('0', 2) + ":" +
           juce::String ((millis / 1000) % 60).paddedLeft ('0', 2) + "." + juce::String (millis % 1000).paddedLeft ('0', 3);
}
} // namespace

juce::StringPairArray TapewellAudioProcessor::captureMetadata (const CapturedAudio& audio) const
{
    const auto& span = audio.getSpan();
    // The take's frame number of the file's first sample. A span ending at frame 480000 with 96000
    // samples starts at 384000, so a join at frame 400000 becomes a cue at offset 16000 in the
    // file.
    const auto first = span.endFrame - audio.getNumSamples();
    const auto timeline = captureStore.timelineOf (span.takeId, first, span.endFrame);

    juce::String track, session;
    {
        const juce::ScopedLock lock (textMutex);
        track = trackName;
        session = defaultSessionId;
    }

    // The wall-clock time of the first sample, told back from the sample clock.
    auto firstSampleTime = juce::Time::getCurrentTime();
    // A negative clock means no known start, and the current time then stands. Otherwise, a first
    // sample 96000 samples back at 48 kHz is dated two seconds ago.
    if (timeline.start.clock >= 0 && span.sampleRate > 0.0)
        firstSampleTime =
            firstSampleTime - juce::RelativeTime ((double) (samplesProcessed.load() - timeline.start.clock) / span.sampleRate);

    // A timeline position only when the transport was playing at the first sample.
    auto values = juce::WavAudioFormat::createBWAVMetadata (track, "Tapewell", session, firstSampleTime,
                                                            juce::jmax ((juce::int64) 0, timeline.start.timeline), {});

    // A cue point where recording began again, labelled with where it came from.
    int cues = 0;
    for (const auto& join : timeline.joins)
    {
        // Keys count from 0 but identifiers from 1: the first join sets Cue0Identifier and
        // CueLabel0Identifier both to "1", and that shared value ties the label to its cue.
        const auto id = juce::String (cues + 1);
        values.set ("Cue" + juce::String (cues) + "Identifier", id);
        values.set ("Cue" + juce::String (cues) + "Offset", juce::String (join.frame - first));
        values.set ("CueLabel" + juce::String (cues) + "Identifier", id);
        values.set ("CueLabel" + juce::String (cues) + "Text",
                    join.timeline >= 0 ? timelineText (join.timeline, span.sampleRate) : juce::String ("Join"));
        ++cues;
    }
    if (cues > 0)
    {
        values.set ("NumCuePoints", juce::String (cues));
        values.set ("NumCueLabels", juce::String (cues));
    }
    return values;
}

void TapewellAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock lock (textMutex);
    trackName = properties.name;
}

std::vector<CapturedAudio> TapewellAudioProcessor::copyUnsavedAudio() const
{
    const juce::ScopedLock lock (bufferMutex);
    return unsavedAudio;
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

    auto job = std::make_unique<SaveJob>();
    job->clearCount = clearCount.load();
    {
        // Audio that failed to save earlier goes first, unless this is the same.
        const juce::ScopedLock lock (bufferMutex);
        for (auto& unsaved : unsavedAudio)
            if (! unsaved.sharesMemoryWith (audio))
                job->retries.push_back (std::move (unsaved));
        unsavedAudio.clear();
    }

    juce::File folder;
    juce::String prefix, sessionId, track;
    {
        const juce::ScopedLock lock (textMutex);
        folder = saveLocation;
        prefix = filenamePrefix;
        sessionId = defaultSessionId;
        track = trackName;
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

    const auto target = folder.getChildFile (makeCaptureFileName (prefix, sessionId, juce::Time::getCurrentTime(), track));

    if ((audio.isEmpty() && job->retries.empty()) || target.getFullPathName().isEmpty())
    {
        bool dropped = false;
        keepUnsaved (std::move (job->retries), job->clearCount, dropped);
        saveInProgress = false;
        return;
    }

    // A finished Auto take stays for DRAG TO TRACK and QUICK SAVE, sharing its
    // memory; the journal keeps it, its final samples included, until it is saved.
    if (isAutoSave && audio.getSpan().isCompletedTake)
    {
        if (journal != nullptr)
            journal->takeCompleted (audio);
        const juce::ScopedLock lock (bufferMutex);
        lastCompletedAutoCapture = audio;
        lastCompletedAutoCaptureFile = juce::File();
    }

    if (saveThread != nullptr && saveThread->joinable())
        saveThread->join();

    // A running Auto take that fails to save is still in the capture.
    const auto& span = audio.getSpan();
    job->keepIfFailed = ! (autoMode && ! span.isCompletedTake && ! span.isDueRing);
    job->processor = this;
    job->audio = std::move (audio);
    job->target = target;
    job->fallback = desktop.getChildFile (target.getFileName());
    job->unusableFolder = unusableFolder;
    job->isAutoSave = isAutoSave;

    // The journal keeps what is being saved until the save is over.
    if (journal != nullptr && ! job->audio.isEmpty())
        journal->holdForSave (job->audio.getSpan().takeId, job->audio.getSpan().endFrame - job->audio.getNumSamples());

    // What the job carries, in case no thread can be made for it.
    auto carried = job->retries;
    if (job->keepIfFailed && ! job->audio.isEmpty())
        carried.push_back (job->audio);
    const auto clearCountOfJob = job->clearCount;

    try
    {
        saveThread = std::make_unique<std::thread> (&TapewellAudioProcessor::runSaveJob, std::move (job));
    }
    catch (const std::system_error&)
    {
        saveThread.reset();
        if (journal != nullptr)
            journal->releaseSaveHold();
        for (auto& held : carried)
            held = held.unpinned();
        bool dropped = false;
        keepUnsaved (std::move (carried), clearCountOfJob, dropped);
        raiseError (StandingError::save, status::saveError, status::couldNotWriteWav,
                    status::couldNotSavePrefix + target.getFileName() + ": no thread to write it");
        saveInProgress = false;
    }
}

void TapewellAudioProcessor::runSaveJob (std::unique_ptr<SaveJob> job)
{
    auto& processor = *job->processor;
    const auto chosenFolder = job->target.getParentDirectory();
    const bool canFallBack = chosenFolder != job->fallback.getParentDirectory();

    // Earlier failures first, oldest first, then this save's own audio. Each file
    // tries the chosen folder, then the desktop.
    std::vector<CapturedAudio> failed;
    juce::File lastWritten;
    juce::String failedName, whyNot;
    bool ownAudioSaved = false, desktopFailedToo = false;

    const auto saveOne = [&] (const CapturedAudio& audio, bool keepIfFailed)
    {
        juce::File written;
        juce::String reason;
        const auto metadata = processor.captureMetadata (audio);
        bool ok = processor.writeCapturedAudioToWavFile (audio, job->target, &written, &reason, metadata);
        if (! ok && canFallBack)
        {
            job->unusableFolder = chosenFolder;
            ok = processor.writeCapturedAudioToWavFile (audio, job->fallback, &written, nullptr, metadata);
            desktopFailedToo = ! ok;
        }

        if (ok)
        {
            lastWritten = written;
            processor.takeIndex.addWrittenFile (written);
            {
                // The last Auto take saved whole: DRAG TO TRACK carries this file.
                const juce::ScopedLock lock (processor.bufferMutex);
                const auto& last = processor.lastCompletedAutoCapture;
                if (audio.sharesMemoryWith (last) && audio.getNumSamples() == last.getNumSamples())
                    processor.lastCompletedAutoCaptureFile = written;
            }
            if (processor.journal != nullptr)
                processor.journal->saved (audio.getSpan().takeId, audio.getSpan().endFrame);
            return true;
        }

        failedName = job->target.getFileName();
        whyNot = reason;
        if (keepIfFailed)
            failed.push_back (audio.unpinned());
        return false;
    };

    for (const auto& retry : job->retries)
        saveOne (retry, true);
    job->retries.clear();
    if (! job->audio.isEmpty())
        ownAudioSaved = saveOne (job->audio, job->keepIfFailed);

    // What was saved is out of the journal before anyone hears of it, so a crash
    // from here on never brings it back as a recovery.
    if (processor.journal != nullptr)
    {
        processor.journal->releaseSaveHold();
        if (lastWritten != juce::File())
            processor.journal->waitForCycle (2000);
    }

    bool droppedOldest = false;
    const bool anyFailed = failedName.isNotEmpty();
    processor.keepUnsaved (std::move (failed), job->clearCount, droppedOldest);

    {
        const juce::ScopedLock lock (processor.textMutex);

        if (lastWritten != juce::File())
        {
            processor.lastSaveTimeText = juce::Time::getCurrentTime().formatted ("%H:%M:%S");
            processor.lastSavedFile = lastWritten;
        }

        if (anyFailed)
        {
            auto notice = status::couldNotSavePrefix + failedName + " to " + chosenFolder.getFullPathName();
            if (desktopFailedToo)
                notice << status::orToTheDesktop;
            notice << ": " << whyNot;
            notice << (droppedOldest ? status::unsavedDroppedSuffix : status::unsavedKeptSuffix);
            processor.raiseError (StandingError::save, status::saveError, status::couldNotWriteWav, notice);
        }
        else
        {
            processor.standingError = StandingError::none;
            if (processor.recordingMuted.load())
                processor.setStatus (status::muted, status::recordingMutedDetail);
            else if (processor.recordingActive.load())
                processor.setStatus (status::recording, status::monitoringInput);
            else
                processor.setStatus (status::waitingToRecord, status::inputBelowThreshold);

            auto notice = (job->isAutoSave ? status::autoSavedToPrefix : status::savedToPrefix) +
                          lastWritten.getParentDirectory().getFileName() + "/" + lastWritten.getFileName();
            if (job->unusableFolder != juce::File())
                notice << status::folderUnusableInfix << job->unusableFolder.getFullPathName();
            processor.notices.post (notice);
        }

        // An automatic save was restarted by the audio thread when it fell due
        // (fixed length) or when the take ended (Auto); restarting again would
        // drop what came meanwhile. After a QUICK SAVE a running Auto take keeps
        // only what came after the saved part.
        if (ownAudioSaved && ! job->isAutoSave)
        {
            // What a running Auto take keeps is a take of its own from here, and
            // the journal writes it again as such.
            if (! job->keepIfFailed && processor.journal != nullptr)
                processor.journal->saved (job->audio.getSpan().takeId, std::numeric_limits<juce::int64>::max());
            processor.captureStore.dropSaved (job->audio);
        }
    }

    // The blocks go back to the pool before the next save can start.
    job.reset();
    processor.saveInProgress = false;
}

void TapewellAudioProcessor::keepUnsaved (std::vector<CapturedAudio> audio, std::uint32_t clearCountOfJob, bool& droppedOldest)
{
    const juce::ScopedLock lock (bufferMutex);

    // CLEAR BUFFER since the save began: the user let it go.
    if (clearCountOfJob != clearCount.load())
        return;

    for (auto& a : audio)
        unsavedAudio.push_back (std::move (a));

    // Bounded, so a disk that stays full cannot take the host's memory with it.
    const auto bytesOf = [] (const CapturedAudio& a)
    { return a.getNumSamples() * a.getNumChannels() * (juce::int64) sizeof (float); };
    juce::int64 total = 0;
    for (const auto& a : unsavedAudio)
        total += bytesOf (a);
    while (total > maxUnsavedBytes && unsavedAudio.size() > 1)
    {
        total -= bytesOf (unsavedAudio.front());
        unsavedAudio.erase (unsavedAudio.begin());
        droppedOldest = true;
    }
}

void TapewellAudioProcessor::raiseError (StandingError kind, const juce::String& banner, const juce::String& detail,
                                         const juce::String& notice)
{
    const juce::ScopedLock lock (textMutex);
    standingError = kind;
    statusText = banner;
    statusDetailText = detail;
    notices.post (notice);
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
        setStatus (status::waitingToRecord, autoMode ? status::noAutoCaptureToDrag : status::noAudioToDrag);
        return {};
    }

    const auto folder = getDragExportFolder();
    const auto startTime = juce::Time::getCurrentTime();
    juce::String prefix, sessionId, track;
    {
        const juce::ScopedLock lock (textMutex);
        prefix = filenamePrefix;
        sessionId = defaultSessionId;
        track = trackName;
    }
    const auto target = folder.getChildFile (makeCaptureFileName (prefix, sessionId, startTime, track));

    // Saved whole already: the drag carries that file, with nothing written again.
    juce::File written;
    if (autoMode)
    {
        const juce::ScopedLock lock (bufferMutex);
        if (lastCompletedAutoCaptureFile.existsAsFile() && lastCompletedAutoCapture.sharesMemoryWith (audio))
            written = lastCompletedAutoCaptureFile;
    }

    juce::String whyNot;
    const bool ok =
        written != juce::File() || writeCapturedAudioToWavFile (audio, target, &written, &whyNot, captureMetadata (audio));

    const juce::ScopedLock lock (textMutex);
    if (! ok)
    {
        // A failed save says more and stays; this one is told as a notice then.
        const auto notice = status::couldNotExportPrefix + folder.getFullPathName() + ": " + whyNot;
        if (standingError.load() == StandingError::save)
            notices.post (notice);
        else
            raiseError (StandingError::dragExport, status::exportError, status::couldNotPrepareDrag, notice);
        return {};
    }

    auto expected = StandingError::dragExport;
    standingError.compare_exchange_strong (expected, StandingError::none);
    setStatus (status::dragAudio, status::dropOntoTrack);
    notices.post (status::dragReadyPrefix + written.getFileName());
    return written;
}

bool TapewellAudioProcessor::hasAudioToDrag() const
{
    if (bufferLengthSeconds.load() != 0)
        return captureStore.getSamplesCaptured() > 0;

    // Auto mode offers completed takes only. The flag is tested first, which spares the copy while
    // recording.
    return ! recordingActive.load() && ! copyLastCompletedAutoCapture().isEmpty();
}
