/*
 * Parses capture headers by hand and builds readers that stay within the file's real length.
 * openCaptureFile opens the path once and probes that handle; the probe picks the WAV or FLAC
 * parser by the file's ending and fills a CaptureFacts, which then sets up the reader. WAV samples
 * are decoded here by CaptureWavReader, FLAC ones by JUCE on a stream from the same ForeignFile.
 * The probe has to succeed before its facts are used: a parser that returns false may leave them
 * half filled.
 */
#include "files/CaptureFileProbe.h"

#include "files/FileFormat.h"
#include "util/Utf8.h"

#include <cstring>

namespace tapewell
{
namespace
{
constexpr int maxChunks = 1024;                // a file of ours has five or six
constexpr juce::uint32 maxBextBytes = 1 << 20; // ours: 602 and a short coding history
constexpr int maxFlacMetadataBlocks = 128;
constexpr juce::int64 maxCommentBlockBytes = 1 << 20;
constexpr juce::int64 maxFlacFramesPerByte = 4096; // a constant FLAC frame still takes a few bytes per block
constexpr juce::uint32 maxCues = 1024;             // a take of ours has one a join
constexpr size_t maxLabelBytes = 256;

juce::uint16 le16 (const juce::uint8* p)
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}
juce::uint32 le32 (const juce::uint8* p)
{
    // Each byte is widened to unsigned before its shift: a top byte of 0x80 or more shifted as a
    // plain int would reach the sign bit.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}
juce::uint64 le64 (const juce::uint8* p)
{
    return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32);
}

bool readExactly (const ForeignFile& file, juce::int64 at, void* into, size_t bytes)
{
    // A short read counts as a failure, so callers don't parse a partly filled buffer.
    return file.readAt (at, into, bytes) == bytes;
}

// A fixed-size text field of the bext chunk, up to its first NUL; empty unless strict UTF-8.
juce::String bextText (const juce::uint8* field, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (field);
    // A field that fills its whole width has no NUL; find then returns the end and the length is
    // size.
    const auto length = (size_t) (std::find (text, text + size, '\0') - text);
    return isStrictUtf8 (text, length) ? juce::String::fromUTF8 (text, (int) length) : juce::String();
}

void readBext (const juce::uint8* b, size_t size, juce::StringPairArray& fields)
{
    // The five text fields take 256 + 32 + 32 + 10 + 8 = 338 bytes and the 64-bit time reference
    // ends at 346. A shorter chunk sets no field at all.
    if (size < 346) // up to the time reference
        return;
    fields.set (juce::WavAudioFormat::bwavDescription, bextText (b, 256));
    fields.set (juce::WavAudioFormat::bwavOriginator, bextText (b + 256, 32));
    fields.set (juce::WavAudioFormat::bwavOriginatorRef, bextText (b + 288, 32));
    fields.set (juce::WavAudioFormat::bwavOriginationDate, bextText (b + 320, 10));
    fields.set (juce::WavAudioFormat::bwavOriginationTime, bextText (b + 330, 8));
    // The top bit is masked off so that the signed value can't come out negative.
    fields.set (juce::WavAudioFormat::bwavTimeReference, juce::String ((juce::int64) (le64 (b + 338) & 0x7fffffffffffffffull)));
}

// The cue points of a 'cue ' chunk: no more of them than the chunk holds.
void readCues (const ForeignFile& file, juce::int64 body, juce::int64 length, CaptureFacts& facts)
{
    juce::uint8 count[4];
    if (length < 4 || ! readExactly (file, body, count, 4))
        return;
    // The claimed count is cut to the 24-byte records that fit: a 52-byte chunk claiming a million
    // cues yields (52 - 4) / 24 = 2.
    const auto n = (size_t) juce::jmin ((juce::int64) le32 (count), (length - 4) / 24, (juce::int64) maxCues);
    std::vector<juce::uint8> records (n * 24);
    if (n == 0 || ! readExactly (file, body + 4, records.data(), records.size()))
        return;
    // A record starts with the cue's id and ends with its sample offset, at byte 20. The label
    // stays empty until probeWav has walked all chunks, as the labels may come before or after the
    // cues.
    for (size_t i = 0; i < n; ++i)
        facts.cues.push_back ({ le32 (&records[i * 24]), (juce::int64) le32 (&records[i * 24 + 20]), {} });
}

using CueLabels = std::vector<std::pair<juce::uint32, juce::String>>;

// The labels of a LIST 'adtl' chunk, by the cue each names.
void readCueLabels (const ForeignFile& file, juce::int64 body, juce::int64 length, CueLabels& labels)
{
    juce::uint8 type[4];
    if (length < 4 || ! readExactly (file, body, type, 4) || std::memcmp (type, "adtl", 4) != 0)
        return;
    auto at = body + 4;
    const auto end = body + length;
    for (juce::uint32 k = 0; k < maxCues && at + 8 <= end; ++k)
    {
        juce::uint8 header[12];
        if (! readExactly (file, at, header, 8))
            return;
        const juce::int64 size = le32 (header + 4);
        // A size that runs past the list ends the walk; labels already collected are kept.
        if (size > end - at - 8)
            return;
        // A label's first four bytes are the id of its cue, so its text starts 12 bytes in and is
        // size - 4 long.
        if (std::memcmp (header, "labl", 4) == 0 && size >= 4 && readExactly (file, at + 8, header + 8, 4))
        {
            const auto id = le32 (header + 8);
            juce::uint8 text[maxLabelBytes];
            const auto n = (size_t) juce::jmin ((juce::int64) maxLabelBytes, size - 4);
            if (readExactly (file, at + 12, text, n))
                labels.emplace_back (id, bextText (text, n));
        }
        // Chunks are padded to an even length: a size of 7 advances by 8 + 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
}

// Walks the chunks from byte 12, going by the file's real size and not the RIFF size, and judges
// the format after the walk, so that fmt may come before or after data.
bool probeWav (const ForeignFile& file, CaptureFacts& facts)
{
    juce::uint8 head[12];
    if (! readExactly (file, 0, head, sizeof (head)) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    const bool rf64 = std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0;
    if (! rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return false;

    const auto size = file.size();
    // A dataBytes of -1 means no data chunk was seen, which is an error; 0 is a data chunk without
    // samples.
    juce::int64 at = 12, dataBytes = -1;
    juce::uint64 ds64DataBytes = 0;
    bool haveDs64 = false, haveFmt = false;
    int formatTag = 0, blockAlign = 0;
    CueLabels labels;

    for (int chunk = 0; chunk < maxChunks && at + 8 <= size; ++chunk)
    {
        juce::uint8 header[8];
        if (! readExactly (file, at, header, sizeof (header)))
            return false;
        const auto body = at + 8, available = size - body;
        juce::int64 length = le32 (header + 4);

        if (std::memcmp (header, "data", 4) == 0)
        {
            // In RF64 this length is a marker: the real one is in the ds64 chunk, which must have
            // come earlier.
            if (rf64 && length == 0xffffffff)
            {
                if (! haveDs64)
                    return false;
                // The clamp keeps a huge 64-bit length from turning negative in the cast; it is
                // cut to the file's real size below.
                length = (juce::int64) juce::jmin (ds64DataBytes, (juce::uint64) std::numeric_limits<juce::int64>::max() / 2);
            }
            facts.dataOffset = body;
            dataBytes = juce::jmin (length, available); // never more than the file holds
            facts.whole = length <= available;
            // Data that reaches or passes the end leaves nothing to walk. A file cut short is
            // accepted here with whole set to false, while any other chunk running past the end
            // fails the probe.
            if (length >= available)
                break;
            at = body + length + (length & 1);
            continue;
        }
        if (length > available)
            return false;

        if (std::memcmp (header, "ds64", 4) == 0 && length >= 28)
        {
            juce::uint8 ds64[28];
            if (! readExactly (file, body, ds64, sizeof (ds64)))
                return false;
            ds64DataBytes = le64 (ds64 + 8);
            haveDs64 = true;
        }
        else if (std::memcmp (header, "fmt ", 4) == 0 && length >= 16)
        {
            // Zeroed because a plain fmt chunk may fill just the first 16 of the 40 bytes.
            juce::uint8 fmt[40] = {};
            if (! readExactly (file, body, fmt, (size_t) juce::jmin ((juce::int64) sizeof (fmt), length)))
                return false;
            formatTag = le16 (fmt);
            facts.channels = le16 (fmt + 2);
            facts.sampleRate = (double) le32 (fmt + 4);
            blockAlign = le16 (fmt + 12);
            facts.bitsPerSample = le16 (fmt + 14);
            // The subformat's first two bytes, at 24, hold the real tag. A chunk too short for it
            // gives 0, which the shape check refuses.
            if (formatTag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the subformat's tag
                formatTag = length >= 40 ? le16 (fmt + 24) : 0;
            haveFmt = true;
        }
        else if (std::memcmp (header, "bext", 4) == 0)
        {
            if (length > maxBextBytes)
                return false;
            juce::uint8 bext[346];
            // The fields end at byte 346, so the coding history after them is not read.
            const auto n = (size_t) juce::jmin ((juce::int64) sizeof (bext), length);
            if (! readExactly (file, body, bext, n))
                return false;
            readBext (bext, n, facts.fields);
        }
        else if (std::memcmp (header, "cue ", 4) == 0)
            readCues (file, body, length, facts);
        else if (std::memcmp (header, "LIST", 4) == 0)
            readCueLabels (file, body, length, labels);
        at = body + length + (length & 1);
    }

    if (! haveFmt || dataBytes < 0)
        return false;
    facts.floatingPoint = formatTag == 3;
    const bool shapeOk =
        (formatTag == 1 && (facts.bitsPerSample == 16 || facts.bitsPerSample == 24 || facts.bitsPerSample == 32)) ||
        (formatTag == 3 && facts.bitsPerSample == 32);
    // The block size must match the shape, 6 bytes for 24-bit stereo. That keeps the division
    // below from dividing by zero and CaptureWavReader's reads within its buffer.
    if (! shapeOk || facts.channels < 1 || facts.channels > maxCaptureChannels || facts.sampleRate < 1000.0 ||
        facts.sampleRate > 1.0e6 || blockAlign != facts.channels * facts.bitsPerSample / 8)
        return false;
    facts.bytesPerFrame = blockAlign;
    // A partial last frame is dropped: 1003 bytes at 6 a frame give 167 frames.
    facts.frames = dataBytes / blockAlign;
    // If several labels name the same cue, the last one in the file wins.
    for (auto& cue : facts.cues)
        for (const auto& [id, label] : labels)
            if (cue.id == id)
                cue.label = label;
    // Stable, so cues at the same offset keep the file's order.
    std::stable_sort (facts.cues.begin(), facts.cues.end(), [] (const auto& a, const auto& b) { return a.offset < b.offset; });
    return true;
}

bool probeFlac (const ForeignFile& file, CaptureFacts& facts)
{
    juce::uint8 magic[4];
    if (! readExactly (file, 0, magic, 4) || std::memcmp (magic, "fLaC", 4) != 0)
        return false;

    const auto size = file.size();
    juce::int64 at = 4;
    bool haveStreamInfo = false, last = false;
    for (int block = 0; block < maxFlacMetadataBlocks && ! last; ++block)
    {
        juce::uint8 header[4];
        if (! readExactly (file, at, header, 4))
            return false;
        last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const juce::int64 length = ((juce::int64) header[1] << 16) | ((juce::int64) header[2] << 8) | header[3];
        const auto body = at + 4;
        // Stream info must be the first block and appear once; type 127 is invalid. A body past
        // the end makes size - body negative, which fails the length test too.
        if (length > size - body || type == 127 || (block == 0) != (type == 0))
            return false;

        if (type == 0)
        {
            juce::uint8 info[34];
            if (length != 34 || ! readExactly (file, body, info, sizeof (info)))
                return false;
            // Eight big-endian bytes pack 20 bits of sample rate, 3 of channels less one, 5 of bit
            // depth less one and 36 of frame count. Stored values of 1 and 15 thus mean stereo at
            // 16 bits.
            const auto packed = ((juce::uint64) info[10] << 56) | ((juce::uint64) info[11] << 48) |
                                ((juce::uint64) info[12] << 40) | ((juce::uint64) info[13] << 32) |
                                ((juce::uint64) info[14] << 24) | ((juce::uint64) info[15] << 16) |
                                ((juce::uint64) info[16] << 8) | (juce::uint64) info[17];
            facts.sampleRate = (double) (packed >> 44);
            facts.channels = (int) ((packed >> 41) & 7) + 1;
            facts.bitsPerSample = (int) ((packed >> 36) & 31) + 1;
            facts.frames = (juce::int64) (packed & 0xfffffffffull);
            haveStreamInfo = true;
        }
        else if (type == 4 && length <= maxCommentBlockBytes)
        {
            juce::HeapBlock<juce::uint8> comments ((size_t) length);
            if (! readExactly (file, body, comments.get(), (size_t) length))
                return false;
            // Turned into the same Broadcast Wave keys that readBext sets, so callers needn't care
            // about the format. A comment block over the limit is skipped, not refused.
            facts.fields = broadcastWaveFieldsOf (parseVorbisComments (comments.get(), (size_t) length));
        }
        at = body + length;
    }

    // The first frame follows the metadata: a stream of zeros is no FLAC file,
    // and libFLAC would read all of it looking for one.
    juce::uint8 sync[2];
    // last is still false when the block limit ended the loop. A frame starts with 0xff and then
    // 0xf8 or 0xf9, the low bit being the blocking strategy.
    if (! last || ! haveStreamInfo || ! readExactly (file, at, sync, 2) || sync[0] != 0xff || (sync[1] & 0xfe) != 0xf8)
        return false;
    // A frame count of 0 means unknown in FLAC and is refused. Rate and channels need no upper
    // check, as their bit widths cap them at 1048575 and 8.
    if (facts.sampleRate < 1000.0 || facts.bitsPerSample < 8 || facts.bitsPerSample > 24 || facts.frames <= 0)
        return false;
    // whole has to be settled before frames is cut: 1000 bytes of audio allow at most 4096000
    // frames, and a larger claim is lowered to that.
    facts.whole = facts.frames <= (size - at) * maxFlacFramesPerByte;
    facts.frames = juce::jmin (facts.frames, (size - at) * maxFlacFramesPerByte);
    facts.flac = true;
    return true;
}

// Reads the frames of a WAV file as JUCE's WAV reader gives them: integers
// left-justified in 32 bits, a float file's floats as their bits.
class CaptureWavReader final : public juce::AudioFormatReader
{
public:
    // The base class gets no stream; samples come through the shared file, which this reader keeps
    // alive.
    CaptureWavReader (std::shared_ptr<ForeignFile> source, const CaptureFacts& facts)
        : juce::AudioFormatReader (nullptr, "WAV file")
        , file (std::move (source))
        , dataOffset (facts.dataOffset)
        , bytesPerFrame (facts.bytesPerFrame)
    {
        sampleRate = facts.sampleRate;
        bitsPerSample = (unsigned int) facts.bitsPerSample;
        lengthInSamples = facts.frames;
        numChannels = (unsigned int) facts.channels;
        usesFloatingPointData = facts.floatingPoint;
        metadataValues = facts.fields;
    }

    bool readSamples (int* const* dest, int numDest, int startInDest, juce::int64 startInFile, int numSamples) override
    {
        // Zeroes what lies past the end and lowers numSamples, passed by reference, to what is
        // left, so the loop may not run at all.
        clearSamplesBeyondAvailableLength (dest, numDest, startInDest, startInFile, numSamples, lengthInSamples);
        const int bytesPerSample = (int) bitsPerSample / 8;
        while (numSamples > 0)
        {
            const int n = juce::jmin (numSamples, framesPerRead);
            const auto bytes = (size_t) n * (size_t) bytesPerFrame;
            const auto got = file->readAt (dataOffset + startInFile * bytesPerFrame, raw, bytes);
            // Bytes that can't be read become silence, and the call still succeeds.
            if (got < bytes)
                std::memset (raw + got, 0, bytes - got);
            for (int ch = 0; ch < numDest; ++ch)
            {
                auto* out = dest[ch];
                // Callers may pass null for a channel they don't want.
                if (out == nullptr)
                    continue;
                out += startInDest;
                if (ch >= (int) numChannels)
                {
                    std::memset (out, 0, (size_t) n * sizeof (int));
                    continue;
                }
                const auto* in = raw + ch * bytesPerSample;
                // Samples move to the top of the int: 16-bit 0x1234 becomes 0x12340000 and 24-bit
                // fills bits 8 to 31. Four-byte samples, floats included, keep their bits.
                for (int i = 0; i < n; ++i, in += bytesPerFrame)
                    out[i] =
                        bytesPerSample == 2 ? (int) (juce::uint32) ((juce::uint32) le16 (in) << 16)
                        : bytesPerSample == 3
                            ? (int) (((juce::uint32) in[0] << 8) | ((juce::uint32) in[1] << 16) | ((juce::uint32) in[2] << 24))
                            : (int) le32 (in);
            }
            numSamples -= n;
            startInDest += n;
            startInFile += n;
        }
        return true;
    }

private:
    static constexpr int framesPerRead = 1024;
    std::shared_ptr<ForeignFile> file;
    juce::int64 dataOffset;
    int bytesPerFrame;
    // Room for 1024 frames at the widest shape probeWav accepts, 64 channels of 4 bytes. Calls
    // share it, so one reader can't serve two threads at once.
    juce::uint8 raw[framesPerRead * maxCaptureChannels * 4];
};
} // namespace

bool probeCaptureFile (const ForeignFile& file, CaptureFacts& facts)
{
    // Cleared first, so nothing from an earlier probe remains and cues don't pile up.
    facts = {};
    return file.file().hasFileExtension (".flac") ? probeFlac (file, facts) : probeWav (file, facts);
}

std::unique_ptr<juce::AudioFormatReader> openCaptureFile (const juce::File& path, CaptureFacts* factsOut,
                                                          const FileIdentity* expected)
{
    const auto file = ForeignFile::open (path);
    CaptureFacts facts;
    // The identity is compared on the file already open, before its header is parsed, so the file
    // checked is the one read.
    if (file == nullptr || (expected != nullptr && expected->inode != 0 && file->identity() != *expected) ||
        ! probeCaptureFile (*file, facts))
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (facts.flac)
    {
        juce::FlacAudioFormat flac;
        // The format takes over the released stream, and true has it deleted if no reader can be
        // made.
        reader.reset (flac.createReaderFor (file->createStream().release(), true));
        // JUCE must agree with the probe on channels and rate, since callers may rely on the facts
        // handed out with the reader.
        if (reader == nullptr || (int) reader->numChannels != facts.channels || reader->sampleRate != facts.sampleRate)
            return {};
        reader->lengthInSamples = juce::jmin (reader->lengthInSamples, facts.frames);
        reader->metadataValues = facts.fields;
    }
    else
    {
        reader = std::make_unique<CaptureWavReader> (file, facts);
    }
    // Filled in on success alone; after a null return the caller's facts are as they were.
    if (factsOut != nullptr)
        *factsOut = facts;
    return reader;
}
} // namespace tapewell
