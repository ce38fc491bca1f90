/*
 * Turns one journaled capture into an audio file: folder, name and metadata come from the owner's
 * identity, then writeStreamToFile calls back for the audio, which goes from the capture to the
 * sink without being gathered here.
 */
#include "journal/RecoveredCaptureWriter.h"

#include "files/CaptureFileWriter.h"
#include "status/StatusTexts.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace tapewell
{
juce::File writeRecoveredCapture (const journal::RecoveredCapture& capture, const journal::Identity& owner, juce::String& whyNot)
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // juce::File expects an absolute path, so an empty or relative saveFolder gives way to the
    // desktop before a File is made from it.
    const auto chosen = juce::File::isAbsolutePath (owner.saveFolder) ? juce::File (owner.saveFolder) : desktop;
    // Named and dated by when it was played, as a save would have been.
    const auto startTime = capture.getStartTime();
    const auto name = makeCaptureFileName (owner.prefix, owner.sessionId, startTime, owner.trackName,
                                           status::recoveredInfix + captureEnding (owner.format));
    // The 0 is the time reference in samples: only the date and time fields carry the start.
    const auto metadata =
        juce::WavAudioFormat::createBWAVMetadata (owner.trackName, "Tapewell", owner.sessionId, startTime, 0, {});
    // Journaled integers are written as they are, unless the file holds floats.
    const auto streamed = [&capture, &owner] (tapewell::SampleSink& sink)
    {
        journal::RecoveredCapture::IntegerSink integers;
        // Left unset for float formats, so read has just the float callback to deliver through.
        if (! isFloat (owner.format))
            integers = [&sink] (const int* const* channels, int numFrames) { return sink.writeIntegers (channels, numFrames); };
        return capture.read (
            [&sink] (const float* const* channels, int numFrames) { return sink.writeFloats (channels, numFrames); }, integers);
    };

    juce::File written;
    // An existing folder can still refuse the write, so the desktop gets a second attempt; the
    // first success returns.
    for (const auto& folder : { chosen.isDirectory() ? chosen : desktop, desktop })
        if (writeStreamToFile (owner.format, capture.channels, capture.sampleRate, capture.getNumFrames(), streamed,
                               folder.getChildFile (owner.subfolder).getChildFile (name), &written, &whyNot, metadata,
                               capture.beforeItLands))
            return written;
    return juce::File();
}
} // namespace tapewell
