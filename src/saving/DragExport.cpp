/*
 * Writes captured audio to a file for dragging, on a save worker, and hands that file over once.
 * begin queues the job through the pipeline's aside slot; the job stores its result in prepared
 * under the lock, and take collects it when the job is over. Success and failure both meet the
 * standing error shared with ordinary saves, so a failed save is not hidden by an export.
 */
#include "saving/DragExport.h"

#include "files/CaptureFileWriter.h"
#include "state/SharedDefaults.h"
#include "status/StatusTexts.h"

namespace tapewell
{
juce::File DragExport::folder()
{
    return sharedSettingsFile().getParentDirectory().getChildFile ("DragExports");
}

void DragExport::begin (CapturedAudio audio, const SaveOwner::Naming& naming, const juce::StringPairArray& metadata)
{
    using StandingError = SavePipeline::StandingError;
    {
        // Released before runAside, which waits for an earlier export: that job needs this lock to
        // store its file, so holding it here would deadlock.
        const juce::ScopedLock held (lock);
        prepared = juce::File();
    }
    const bool started = saves.runAside (
        [this, naming, metadata, audio = std::move (audio)]
        {
            const auto target = folder().getChildFile (naming.fileName (juce::Time::getCurrentTime()));
            juce::File written;
            juce::String whyNot;
            if (writeCapturedAudioToFile (naming.format, audio, target, &written, &whyNot, metadata))
            {
                ready (written);
                const juce::ScopedLock held (lock);
                prepared = written;
                return;
            }

            // A failed save says more and stays; this one is told as a notice then.
            const auto notice = status::couldNotExportPrefix + folder().getFullPathName() + ": " + whyNot;
            if (saves.standingError.load() == StandingError::save)
                board.notices.post (notice);
            else
                saves.raiseError (StandingError::dragExport, status::exportError, status::couldNotPrepareDrag, notice);
        });
    if (! started)
        saves.raiseError (StandingError::dragExport, status::exportError, status::couldNotPrepareDrag,
                          status::couldNotExportPrefix + folder().getFullPathName() + ": no thread to write it");
}

juce::File DragExport::take()
{
    // The job counts as running until it has returned, so a caller can ask again without blocking.
    if (saves.isAsideRunning())
        return {};
    const juce::ScopedLock held (lock);
    return std::exchange (prepared, juce::File());
}

void DragExport::ready (const juce::File& file)
{
    // Clears a drag-export error only; a failed save still stands and is passed on below.
    saves.endError (SavePipeline::StandingError::dragExport);
    board.showLive (status::dragAudio, status::dropOntoTrack, saves.standingError.load() != SavePipeline::StandingError::none);
    board.notices.post (status::dragReadyPrefix + file.getFileName());
}
} // namespace tapewell
