#pragma once

#include "capture/CaptureStore.h"
#include "capture/CapturedAudio.h"

#include <juce_core/juce_core.h>

namespace tapewell
{
// What a capture's file says of it beside its samples: the Broadcast Wave
// fields (the track as its description, the session as its reference, when its
// first sample was played, and where on the host's timeline while the
// transport played) and a cue point at every join, labelled with its timeline
// time. clockNow is the store's sample clock now, which dates the first sample.
juce::StringPairArray broadcastWaveInfo (const CapturedAudio& audio, const CaptureStore& store, const juce::String& trackName,
                                         const juce::String& sessionId, juce::int64 clockNow);
} // namespace tapewell
