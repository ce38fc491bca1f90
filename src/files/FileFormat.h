#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tapewell
{
// What a capture file is written as. The keys are what state blocks and the
// defaults file store.
enum class FileFormat
{
    wav16,
    wav24,
    wav32f,
    flac16,
    flac24
};

constexpr FileFormat factoryFileFormat = FileFormat::wav24; // what files were before there was a choice
constexpr FileFormat allFileFormats[] = { FileFormat::wav16, FileFormat::wav24, FileFormat::wav32f, FileFormat::flac16,
                                          FileFormat::flac24 };

juce::String fileFormatKey (FileFormat format);         // "wav24"
FileFormat fileFormatFromKey (const juce::String& key); // unknown or missing: the default
juce::String fileFormatName (FileFormat format);        // "24-bit WAV", "32-bit float WAV", "16-bit FLAC"
juce::String fileFormatButtonText (FileFormat format);  // "WAV 24", "WAV 32f", "FLAC 16"
juce::String fileFormatExtension (FileFormat format);   // ".wav" or ".flac"
juce::String captureEnding (FileFormat format);         // "_tw.wav" or "_tw.flac"
constexpr bool isFlac (FileFormat format) noexcept
{
    return format == FileFormat::flac16 || format == FileFormat::flac24;
}
constexpr bool isFloat (FileFormat format) noexcept
{
    return format == FileFormat::wav32f;
}
constexpr int bitsPerSample (FileFormat format) noexcept
{
    return format == FileFormat::wav16 || format == FileFormat::flac16 ? 16 : format == FileFormat::wav32f ? 32 : 24;
}

// Whether a file name ends as one of our capture files does, in any format.
bool hasCaptureEnding (const juce::String& fileName);
// The wildcard that finds capture files of every format.
extern const char* const captureFilePattern;

// A reader for a capture file of any format, chosen by its ending, that reads
// no more than the file holds (see CaptureFileProbe.h).
std::unique_ptr<juce::AudioFormatReader> createCaptureFileReader (const juce::File& file);

// The placement fields of a capture file, under JUCE's Broadcast Wave keys
// whatever the format: a WAV file's bext chunk, a FLAC file's Vorbis comments.
juce::StringPairArray readCaptureMetadata (const juce::File& file, const juce::AudioFormatReader& reader);

// The format a file was written in, when it is one of ours.
FileFormat fileFormatOf (const juce::File& file, const juce::AudioFormatReader& reader);

// A path as a URL spells it: every byte but the unreserved ones and the slashes
// percent-encoded ("/My take" -> "/My%20take").
juce::String percentEncodedPath (const juce::String& path);

// The text cut to at most maxBytes of UTF-8, never inside a character.
juce::String cutToUtf8Bytes (const juce::String& text, int maxBytes);

// Vorbis comments ("KEY=value") that carry the Broadcast Wave fields in a FLAC
// file, each value cut to maxCommentValueBytes.
constexpr int maxCommentValueBytes = 4096;
juce::StringArray vorbisCommentsFor (const juce::StringPairArray& broadcastWaveFields);
// The comments of a VORBIS_COMMENT block's body; those not strict UTF-8 are left out.
juce::StringArray parseVorbisComments (const juce::uint8* data, size_t size);
// The Broadcast Wave fields that Vorbis comments carry, the first of each key.
juce::StringPairArray broadcastWaveFieldsOf (const juce::StringArray& comments);
// A VORBIS_COMMENT metadata block's body.
juce::MemoryBlock encodeVorbisCommentBlock (const juce::StringArray& comments);
} // namespace tapewell
