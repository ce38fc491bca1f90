#include "files/BroadcastWaveInfo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace tapewell
{
namespace
{
// "1:02:03.456" on the host's timeline.
juce::String timelineText (juce::int64 samples, double sampleRate)
{
    const auto millis = (juce::int64) std::llround ((double) samples * 1000.0 / sampleRate);
    return juce::String (millis / 3600000) + ":" + juce::String ((millis / 60000) % 60).paddedLeft ('0', 2) + ":" +
           juce::String ((millis / 1000) % 60).paddedLeft ('0', 2) + "." + juce::String (millis % 1000).paddedLeft ('0', 3);
}
} // namespace

juce::StringPairArray broadcastWaveInfo (const CapturedAudio& audio, const CaptureStore& store, const juce::String& track,
                                         const juce::String& session, juce::int64 clockNow)
{
    const auto& span = audio.getSpan();
    const auto first = span.endFrame - audio.getNumSamples();
    const auto timeline = store.timelineOf (span.takeId, first, span.endFrame);

    // The wall-clock time of the first sample, told back from the sample clock.
    auto firstSampleTime = juce::Time::getCurrentTime();
    if (timeline.start.clock >= 0 && span.sampleRate > 0.0)
        firstSampleTime = firstSampleTime - juce::RelativeTime ((double) (clockNow - timeline.start.clock) / span.sampleRate);

    // A timeline position only when the transport was playing at the first sample.
    auto values = juce::WavAudioFormat::createBWAVMetadata (track, "Tapewell", session, firstSampleTime,
                                                            juce::jmax ((juce::int64) 0, timeline.start.timeline), {});

    // A cue point where recording began again, labelled with where it came from.
    int cues = 0;
    for (const auto& join : timeline.joins)
    {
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
} // namespace tapewell
