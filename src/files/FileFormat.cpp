/*
 * Keeps the facts about the capture formats in one table and translates capture metadata between
 * Broadcast Wave fields and Vorbis comments. Names, keys and button texts are looked up in that
 * table, while endings depend only on whether the format is FLAC. On the way out, fields become
 * comment strings and then a length-prefixed block; on the way back, the block is parsed into
 * strings and matched to fields through the same key table. The functions share only constant
 * tables, so they can be called in any order.
 */
#include "files/FileFormat.h"

#include "files/CaptureFileProbe.h"
#include "util/Utf8.h"

namespace tapewell
{
namespace
{
struct FormatFacts
{
    FileFormat format;
    const char* key;
    const char* name;
    const char* buttonText;
};

constexpr FormatFacts facts[] = {
    { FileFormat::wav16, "wav16", "16-bit WAV", "WAV 16" },          { FileFormat::wav24, "wav24", "24-bit WAV", "WAV 24" },
    { FileFormat::wav32f, "wav32f", "32-bit float WAV", "WAV 32f" }, { FileFormat::flac16, "flac16", "16-bit FLAC", "FLAC 16" },
    { FileFormat::flac24, "flac24", "24-bit FLAC", "FLAC 24" },
};

// A value without a row gets the wav24 row, so the reference is always valid. That fallback goes
// by position: keep wav24 second when rows are added or moved.
const FormatFacts& factsOf (FileFormat format)
{
    for (const auto& f : facts)
        if (f.format == format)
            return f;
    return facts[1];
}

// Broadcast Wave field and the Vorbis comment that carries it in a FLAC file.
struct CommentKey
{
    const char* broadcastWave;
    const char* comment;
};

const CommentKey commentKeys[] = {
    { juce::WavAudioFormat::bwavDescription, "DESCRIPTION" },
    { juce::WavAudioFormat::bwavOriginator, "ORIGINATOR" },
    { juce::WavAudioFormat::bwavOriginatorRef, "ORIGINATOR_REFERENCE" },
    { juce::WavAudioFormat::bwavOriginationDate, "ORIGINATION_DATE" },
    { juce::WavAudioFormat::bwavOriginationTime, "ORIGINATION_TIME" },
    { juce::WavAudioFormat::bwavTimeReference, "TIME_REFERENCE" },
};

} // namespace

// The caller must guarantee four readable bytes. Each byte is widened before its shift, as a top
// byte of 0x80 or more would not fit a signed int. Bytes 01 02 00 00 give 513.
static juce::uint32 readLittleEndian32 (const juce::uint8* at)
{
    return (juce::uint32) at[0] | ((juce::uint32) at[1] << 8) | ((juce::uint32) at[2] << 16) | ((juce::uint32) at[3] << 24);
}

// Reads the layout that encodeVorbisCommentBlock writes: vendor text, count, then comments, each
// text preceded by its byte length. A block cut short in its header gives an empty list; one cut
// short later keeps the comments read so far.
juce::StringArray parseVorbisComments (const juce::uint8* data, size_t size)
{
    juce::StringArray comments;
    size_t at = 0;
    const auto take32 = [&] (juce::uint32& value)
    {
        // at never passes size, so this subtraction cannot wrap. Lengths are likewise compared
        // with what is left, not added to at first, which could overflow.
        if (size - at < 4)
            return false;
        value = readLittleEndian32 (data + at);
        at += 4;
        return true;
    };

    juce::uint32 vendorBytes = 0, count = 0;
    if (! take32 (vendorBytes) || vendorBytes > size - at)
        return {};
    at += vendorBytes;
    if (! take32 (count))
        return {};

    // count comes from the data and may be far too large; the length checks end the loop when the
    // bytes run out.
    for (juce::uint32 i = 0; i < count; ++i)
    {
        juce::uint32 bytes = 0;
        if (! take32 (bytes) || bytes > size - at)
            break;
        const auto* text = reinterpret_cast<const char*> (data + at);
        if (isStrictUtf8 (text, bytes))
            comments.add (juce::String::fromUTF8 (text, (int) bytes));
        // Text that is not valid UTF-8 is dropped but still stepped over, so the next length is
        // read from the right place.
        at += bytes;
    }
    return comments;
}

// Must agree with captureEnding and hasCaptureEnding, or files would be written that a search with
// this pattern misses.
const char* const captureFilePattern = "*_tw.wav;*_tw.flac";

juce::String fileFormatKey (FileFormat format)
{
    return factsOf (format).key;
}

// The match is exact, including case; an unknown or empty key gives the factory format.
FileFormat fileFormatFromKey (const juce::String& key)
{
    for (const auto& f : facts)
        if (key == f.key)
            return f.format;
    return factoryFileFormat;
}

juce::String fileFormatName (FileFormat format)
{
    return factsOf (format).name;
}

juce::String fileFormatButtonText (FileFormat format)
{
    return factsOf (format).buttonText;
}

juce::String fileFormatExtension (FileFormat format)
{
    return isFlac (format) ? ".flac" : ".wav";
}

juce::String captureEnding (FileFormat format)
{
    return "_tw" + fileFormatExtension (format);
}

bool hasCaptureEnding (const juce::String& fileName)
{
    return fileName.endsWith ("_tw.wav") || fileName.endsWith ("_tw.flac");
}

std::unique_ptr<juce::AudioFormatReader> createCaptureFileReader (const juce::File& file)
{
    return openCaptureFile (file);
}

// Keys match in any case, and the first of several duplicates wins. Only the first "=" splits, so
// "DESCRIPTION=a=b" gives "a=b". Keys outside the table, such as DATE, are ignored.
juce::StringPairArray broadcastWaveFieldsOf (const juce::StringArray& comments)
{
    juce::StringPairArray values;
    for (const auto& comment : comments)
    {
        const auto key = comment.upToFirstOccurrenceOf ("=", false, false);
        for (const auto& k : commentKeys)
            if (key.equalsIgnoreCase (k.comment) && ! values.containsKey (k.broadcastWave))
                values.set (k.broadcastWave, comment.fromFirstOccurrenceOf ("=", false, false));
    }
    return values;
}

juce::StringPairArray readCaptureMetadata (const juce::File&, const juce::AudioFormatReader& reader)
{
    return reader.metadataValues;
}

// FLAC is told by the file's ending, the WAV kinds by the reader. Float is tested before the bit
// depth, which alone would make a 32-bit float file wav24.
FileFormat fileFormatOf (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (file.hasFileExtension (".flac"))
        return reader.bitsPerSample <= 16 ? FileFormat::flac16 : FileFormat::flac24;
    if (reader.usesFloatingPointData)
        return FileFormat::wav32f;
    return reader.bitsPerSample <= 16 ? FileFormat::wav16 : FileFormat::wav24;
}

juce::String percentEncodedPath (const juce::String& path)
{
    juce::String encoded;
    for (const auto c : path.toStdString())
    {
        // Works on UTF-8 bytes, so "é" becomes %C3%A9. Without the unsigned cast, a byte above
        // 0x7F could turn negative and print as eight hex digits.
        const auto byte = (unsigned char) c;
        if ((juce::CharacterFunctions::isLetterOrDigit ((char) byte) && byte < 0x80) || byte == '/' || byte == '-' ||
            byte == '.' || byte == '_' || byte == '~')
            encoded << (char) byte;
        else
            encoded << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return encoded;
}

juce::String cutToUtf8Bytes (const juce::String& text, int maxBytes)
{
    size_t bytes = 0;
    int characters = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++characters)
    {
        bytes += juce::CharPointer_UTF8::getBytesRequiredFor (p.getAndAdvance());
        // characters does not yet count the one that overflowed, so the cut falls before it and
        // never splits a character: "aéb" with a limit of 2 gives "a", as "é" would make 3 bytes.
        if (bytes > (size_t) maxBytes)
            return text.substring (0, characters);
    }
    return text;
}

juce::StringArray vorbisCommentsFor (const juce::StringPairArray& fields)
{
    // Each value cut to a size that keeps the block far inside what a reader
    // takes: a host's track name of megabytes must not cost the file its fields.
    juce::StringArray comments;
    for (const auto& k : commentKeys)
        if (fields.containsKey (k.broadcastWave))
            comments.add (juce::String (k.comment) + "=" + cutToUtf8Bytes (fields[k.broadcastWave], maxCommentValueBytes));

    // The common tag, so players and file browsers show the day too.
    if (const auto date = fields[juce::WavAudioFormat::bwavOriginationDate]; date.isNotEmpty())
        comments.add ("DATE=" + date);
    return comments;
}

juce::MemoryBlock encodeVorbisCommentBlock (const juce::StringArray& comments)
{
    juce::MemoryOutputStream out;
    const auto putText = [&out] (const juce::String& text)
    {
        // The prefix counts bytes, not characters, and writeInt stores it little-endian, as
        // parseVorbisComments expects.
        const auto bytes = text.getNumBytesAsUTF8();
        out.writeInt ((int) bytes);
        out.write (text.toRawUTF8(), bytes);
    };
    putText ("Tapewell");
    out.writeInt (comments.size());
    for (const auto& comment : comments)
        putText (comment);
    return out.getMemoryBlock();
}

} // namespace tapewell
