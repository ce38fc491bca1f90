/*
 * Turns captured audio into a file that a drag can carry, and describes that audio in Broadcast
 * Wave fields and cue points. A drag starts by pinning the audio. A take already saved whole is
 * handed over at once, while other audio is written by a job run aside through the saves. That job
 * leaves its file in preparedDragExport, guarded by textMutex, and takePreparedDragExport gives it
 * out after the job has ended. writeDragExport follows the same path with a wait in the middle.
 */
#include "capture/CaptureConstants.h"
#include "plugin/PluginProcessor.h"
#include "status/StatusTexts.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using namespace tapewell;

CapturedAudio TapewellAudioProcessor::copyCapturedAudio()
{
    return captureStore.snapshot();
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
    // Rounding to whole milliseconds before splitting lets a carry reach the seconds and minutes:
    // 59.9996 s becomes 60000 ms and reads "0:01:00.000". At 48000 Hz, 178725888 samples are
    // 3723456 ms, which reads "1:02:03.456".
    const auto millis = (juce::int64) std::llround ((double) samples * 1000.0 / sampleRate);
    return juce::String (millis / 3600000) + ":" + juce::String ((millis / 60000) % 60).paddedLeft ('0', 2) + ":" +
           juce::String ((millis / 1000) % 60).paddedLeft ('0', 2) + "." + juce::String (millis % 1000).paddedLeft ('0', 3);
}
} // namespace

juce::StringPairArray TapewellAudioProcessor::captureMetadata (const CapturedAudio& audio) const
{
    const auto& span = audio.getSpan();
    // endFrame is one past the last sample: with endFrame 96000 and 48000 samples, the audio
    // starts at frame 48000. Cue offsets below are counted from here.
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
    // With the sample clock at 480000, a start clock of 384000 and a rate of 48000, the first
    // sample lies 2 seconds before now. A start clock below zero leaves the current time in place.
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
        // Keys count from 0 and identifiers from 1, so the first join gets "Cue0Identifier" = "1".
        // The label repeats the identifier to tie its text to the cue.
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
    // captureMetadata copies the name under the same lock.
    const juce::ScopedLock lock (textMutex);
    trackName = properties.name;
}

juce::File TapewellAudioProcessor::getDragExportFolder()
{
    return getSharedSettingsFile().getParentDirectory().getChildFile ("DragExports");
}

juce::File TapewellAudioProcessor::writeDragExport (const juce::String& prefixFieldText)
{
    auto file = beginDragExport (prefixFieldText);
    if (file == juce::File())
    {
        // The wait comes first because takePreparedDragExport returns nothing while the job runs.
        saves.waitForAside();
        file = takePreparedDragExport();
    }
    return file;
}

juce::File TapewellAudioProcessor::beginDragExport (const juce::String& prefixFieldText)
{
    // Stored before getNaming is asked below, so that the prefix is in place for this export.
    setFilenamePrefix (prefixFieldText);
    saves.waitForAside(); // one export at a time; the window never asks during one

    const bool autoMode = bufferLengthSeconds.load() == 0;
    auto audio = autoMode ? copyLastCompletedAutoCapture() : captureStore.snapshot();

    if (audio.isEmpty())
    {
        statusBoard.showLive (status::waitingToRecord, autoMode ? status::noAutoCaptureToDrag : status::noAudioToDrag, errorStands());
        return {};
    }

    // Saved whole already: the drag carries that file, with nothing written again.
    if (autoMode)
        if (const auto saved = saves.getFileOfLastCompletedTake (audio); saved != juce::File())
        {
            dragExportReady (saved);
            return saved;
        }

    // Written on a save worker; what is captured meanwhile is not in it.
    const auto naming = getNaming();
    auto metadata = captureMetadata (audio);
    {
        // Cleared before the job starts, so that a failed write cannot hand over the file of an
        // earlier drag.
        const juce::ScopedLock lock (textMutex);
        preparedDragExport = juce::File();
    }
    // The job owns its copies of the naming, metadata and audio, but holds the processor by a bare
    // pointer: the processor must outlive it.
    const bool started = saves.runAside (
        [this, naming, metadata, audio = std::move (audio)]
        {
            const auto folder = getDragExportFolder();
            const auto target = folder.getChildFile (naming.fileName (juce::Time::getCurrentTime()));
            juce::File written;
            juce::String whyNot;
            if (writeCapturedAudioToFile (naming.format, audio, target, &written, &whyNot, metadata))
            {
                dragExportReady (written);
                const juce::ScopedLock lock (textMutex);
                preparedDragExport = written;
                return;
            }

            // A failed save says more and stays; this one is told as a notice then.
            const auto notice = status::couldNotExportPrefix + folder.getFullPathName() + ": " + whyNot;
            if (saves.standingError.load() == StandingError::save)
                statusBoard.notices.post (notice);
            else
                saves.raiseError (StandingError::dragExport, status::exportError, status::couldNotPrepareDrag, notice);
        });
    if (! started)
        saves.raiseError (StandingError::dragExport, status::exportError, status::couldNotPrepareDrag,
                          status::couldNotExportPrefix + getDragExportFolder().getFullPathName() + ": no thread to write it");
    return {};
}

void TapewellAudioProcessor::dragExportReady (const juce::File& file)
{
    // The drag's own error ends first, so errorStands below reports only some other error that is
    // still standing.
    saves.endError (StandingError::dragExport);
    statusBoard.showLive (status::dragAudio, status::dropOntoTrack, errorStands());
    statusBoard.notices.post (status::dragReadyPrefix + file.getFileName());
}

bool TapewellAudioProcessor::isPreparingDragExport() const
{
    return saves.isAsideRunning();
}

juce::File TapewellAudioProcessor::takePreparedDragExport()
{
    if (saves.isAsideRunning())
        return {};
    const juce::ScopedLock lock (textMutex);
    // Handing the file out clears it, so a second call gets the default File.
    return std::exchange (preparedDragExport, juce::File());
}

bool TapewellAudioProcessor::hasAudioToDrag() const
{
    if (bufferLengthSeconds.load() != 0)
        return captureStore.getSamplesCaptured() > 0;

    // copyLastCompletedAutoCapture shares the take's memory, so asking this does not copy the
    // audio.
    return ! recordingActive.load() && ! copyLastCompletedAutoCapture().isEmpty();
}
