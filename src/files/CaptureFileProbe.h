#pragma once

#include "files/ForeignFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tapewell
{
// What a capture file's header says, read by us with every count and size
// checked against the file's real size: a hostile header costs a few kilobytes
// of reading and nothing else. Lengths are what the file holds, whatever the
// header claims.
struct CaptureFacts
{
    bool flac = false;
    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::int64 frames = 0;     // the frames the file really holds
    bool whole = true;          // false when the header claims more than that
    juce::int64 dataOffset = 0; // WAV: where the first frame starts
    int bytesPerFrame = 0;      // WAV
    // The placement fields under JUCE's Broadcast Wave keys, whatever the format.
    juce::StringPairArray fields;
    // A WAV file's cue points, in order, with their labels: ours mark each join
    // with the timeline time it came from ("0:01:23.456"), or "Join".
    struct Cue
    {
        juce::uint32 id = 0;
        juce::int64 offset = 0;
        juce::String label;
    };
    std::vector<Cue> cues;
};

constexpr int maxCaptureChannels = 64;

// Reads what the open file says of itself; false when it is no well-formed WAV,
// RF64 or FLAC file (by its ending) of a shape Tapewell writes.
bool probeCaptureFile (const ForeignFile& file, CaptureFacts& facts);

// The file at a path opened safely and probed; with `expected`, only when it is
// still the file that was listed (an identity of zeros, as a take made by hand
// has, asks nothing). A reader that reads no more than the file
// holds: a WAV file through our own reader, a FLAC file through JUCE's over the
// same descriptor once its header is known sane. Null when it cannot be read.
std::unique_ptr<juce::AudioFormatReader> openCaptureFile (const juce::File& file, CaptureFacts* facts = nullptr,
                                                          const FileIdentity* expected = nullptr);
} // namespace tapewell
