#pragma once

#include "saving/SavePipeline.h"
#include "status/StatusBoard.h"

#include <juce_core/juce_core.h>

namespace tapewell
{
// What DRAG TO TRACK carries, written to a new file of its own in the drag-export
// folder on a save worker, and handed over once. The folder is private to
// Tapewell and never emptied: a DAW may keep referring to a dropped file where
// it lies. Any thread but the audio thread.
class DragExport
{
public:
    DragExport (SavePipeline& pipeline, StatusBoard& statusBoard) : saves (pipeline), board (statusBoard) {}

    static juce::File folder();

    // Starts writing audio; what is captured meanwhile is not in it. A failure
    // is raised as the standing error, or told as a notice while a failed save stands.
    void begin (CapturedAudio audio, const SaveOwner::Naming& naming, const juce::StringPairArray& metadata);
    // The file written, once; the default File while it is written or after a failure.
    juce::File take();
    // A file is ready to drag: written now, or a saved take's own.
    void ready (const juce::File& file);

private:
    SavePipeline& saves;
    StatusBoard& board;
    juce::CriticalSection lock;
    juce::File prepared;
};
} // namespace tapewell
