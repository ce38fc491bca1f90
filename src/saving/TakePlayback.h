#pragma once

#include "saving/TakeExport.h"

namespace tapewell
{
// Plays a take, or a stretch of one, to whoever listens. Only the standalone
// recorder has one: a plug-in never adds sound to its track's output.
class TakePlayback
{
public:
    virtual ~TakePlayback() = default;
    // Starts the stretch from its beginning; false when it cannot be read.
    virtual bool play (const TakeStretch& stretch) = 0;
    virtual void stop() = 0;
    // The frame of the take being heard, or -1 when nothing plays.
    virtual juce::int64 getPlayingFrame() const = 0;
};
} // namespace tapewell
