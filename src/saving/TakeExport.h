#pragma once

#include "capture/CapturedAudio.h"
#include "files/FileFormat.h"
#include "saving/TakeIndex.h"

namespace tapewell
{
// A stretch [from, to) of a take, in frames of the take, written to a new file
// through the crash-safe writer. A file's samples are copied as the integers
// they are, so the stretch is sample for sample the take's; audio still in
// memory (memory, for the live capture and audio kept after a failed save) is
// written as a save writes it. The Broadcast Wave fields are the take's, with
// the time reference and the wall-clock time moved by the stretch's offset, so a
// DAW that places files by time puts it where it was played.
struct TakeStretch
{
    TakeInfo take;
    CapturedAudio memory; // for takes not in a file
    juce::int64 from = 0, to = 0;
};

// A stretch of a file is written in that file's format, audio in memory in format.
juce::File writeTakeStretch (const TakeStretch& stretch, const juce::File& target, FileFormat format,
                             const juce::String& sessionId, const juce::String& trackName, juce::String& whyNot);
} // namespace tapewell
