#pragma once

#include "capture/CapturedAudio.h"
#include "capture/SampleSink.h"
#include "files/FileFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

// The file writer and the file names: handed what they write, they need no
// processor. Any thread but the audio thread.
namespace tapewell
{
// Called with the synced hidden file just before it is moved onto its name.
using BeforeItLands = std::function<void (const juce::File& hidden)>;
// Hands the frames over to the sink as they are written; false stops the write.
using SampleSource = std::function<bool (SampleSink&)>;

// Writes a capture file in the format (24-bit WAV unless told otherwise). Never
// replaces an existing file: when the target's name is taken, "-2", "-3", ... go
// before the "_tw.wav" ending. The name that was written goes to writtenFile; on
// failure, the system's reason to whyNot. metadata goes into the file's chunks
// (Broadcast Wave, cue points), or into a FLAC file's Vorbis comments. The
// target's ending becomes the format's.
bool writeCapturedAudioToFile (FileFormat format, const CapturedAudio& audio, const juce::File& target,
                               juce::File* writtenFile = nullptr, juce::String* whyNot = nullptr,
                               const juce::StringPairArray& metadata = {}, const BeforeItLands& beforeItLands = {});
// The same, with numFrames frames handed over by source.
bool writeStreamToFile (FileFormat format, int numChannels, double sampleRate, juce::int64 numFrames, const SampleSource& source,
                        const juce::File& target, juce::File* writtenFile = nullptr, juce::String* whyNot = nullptr,
                        const juce::StringPairArray& metadata = {}, const BeforeItLands& beforeItLands = {});
// The same from a buffer.
bool writeAudioBufferToFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                             juce::File* writtenFile = nullptr, juce::String* whyNot = nullptr,
                             const juce::StringPairArray& metadata = {}, FileFormat format = factoryFileFormat);
// Moves a file onto target's name, or the next free one, never replacing a file
// and never leaving part of one under a final name: across file systems it is
// copied to a hidden name and synced first, and the source goes last.
bool moveFileWithoutReplacing (const juce::File& source, const juce::File& target, juce::File* landed = nullptr,
                               juce::String* whyNot = nullptr);

// A prefix or track name made fit for a file name.
juce::String sanitiseFilenamePart (const juce::String& text);
// "<project or track>/<date>" under the save folder, named after the prefix,
// else the host's track, else "Tapewell".
juce::String makeSessionSubfolder (const juce::String& prefix, const juce::String& trackName, juce::Time time);
// ending is "_tw.wav" (or the format's), or one with more before it ("-recovered_tw.wav").
juce::String makeCaptureFileName (const juce::String& prefix, const juce::String& sessionId, juce::Time startTime,
                                  const juce::String& trackName = {}, const juce::String& ending = "_tw.wav");
// Six lowercase hex digits, an instance's id in its file names and metadata.
bool isValidSessionId (const juce::String& id);
juce::String createSessionId();
} // namespace tapewell
