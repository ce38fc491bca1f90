#include "files/CaptureFileWriter.h"

#include "files/AbandonedFile.h"
#include "files/SampleConversion.h"
#include "files/Trash.h"
#include "platform/Files.h"
#include "platform/Threads.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
namespace platform = tapewell::platform;

constexpr int streamBufferBytes = 32768;
constexpr int maxNameAttempts = 100000;
constexpr int maxTempAttempts = 64;

// The longest name made from a prefix is the temporary one of a later attempt of
// a recovery: "." + prefix + "-recovered" + "_tw" + ".writing" + "-64" + ".flac".
// Numbered final names ("-100000_tw.flac") add less.
constexpr int maxPrefixBytes = 255 - (1 + 10 + 3 + 8 + 3 + 5);

// "Take_tw.wav" -> "Take-2_tw.wav"; the first attempt keeps the name as it is.
juce::String numberedName (const juce::String& name, int attempt)
{
    if (attempt <= 1)
        return name;

    const auto suffix = "-" + juce::String (attempt);
    if (tapewell::hasCaptureEnding (name))
    {
        const auto ending = name.fromLastOccurrenceOf ("_tw.", true, false);
        return name.dropLastCharacters (ending.length()) + suffix + ending;
    }

    const juce::File asFile (name);
    return asFile.getFileNameWithoutExtension() + suffix + asFile.getFileExtension();
}

// An open, exclusively locked temporary file. The lock tells a live writer's file
// from one left behind by a crash, which may be truncated and reused.
struct ClaimedTemporaryFile
{
    juce::File file;
    platform::Descriptor fd = platform::noFile;

    ClaimedTemporaryFile() = default;
    ClaimedTemporaryFile (const ClaimedTemporaryFile&) = delete;
    ClaimedTemporaryFile& operator= (const ClaimedTemporaryFile&) = delete;

    ~ClaimedTemporaryFile() { release (false); }

    bool claim (const juce::File& candidate)
    {
        const auto path = candidate.getFullPathName();
        const auto newFd = platform::openOrCreate (path.toRawUTF8());
        if (newFd < 0)
            return false;

        platform::FileStatus opened, named;
        const bool locked = platform::tryLockExclusive (newFd);

        // The path must still name the file we locked: a writer that finished may
        // have renamed it to its final name in the meantime.
        const bool same = locked && platform::statusOf (newFd, opened) && platform::statusOfPath (path.toRawUTF8(), named) &&
                          platform::sameFile (opened, named);

        if (! same || ! platform::truncateFile (newFd, 0))
        {
            platform::closeFile (newFd);
            return false;
        }

        file = candidate;
        fd = newFd;
        return true;
    }

    bool syncToDisk() const { return fd >= 0 && platform::syncFile (fd); }

    void release (bool keepFile)
    {
        if (fd < 0)
            return;
        if (! keepFile)
            platform::removeFile (file.getFullPathName().toRawUTF8());
        platform::closeFile (fd);
        fd = -1;
    }
};

// A save killed mid-write leaves its hidden temporary file behind, and default
// names change daily and per instance, so nothing would reuse it. Temporary files
// of ours that no live writer holds locked are removed when a save comes by.
void removeAbandonedTemporaryFiles (const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, ".*_tw.writing*.wav;.*_tw.writing*.flac"))
        if (const int fd = tapewell::openAbandonedFile (file); fd >= 0)
        {
            platform::removeFile (file.getFullPathName().toRawUTF8());
            platform::closeFile (fd);
        }
}

bool claimTemporaryFile (ClaimedTemporaryFile& temp, const juce::File& target)
{
    const auto stem = "." + target.getFileNameWithoutExtension() + ".writing";
    const auto extension = target.getFileExtension();
    for (int attempt = 1; attempt <= maxTempAttempts; ++attempt)
    {
        const auto name = attempt == 1 ? stem + extension : stem + "-" + juce::String (attempt) + extension;
        if (temp.claim (target.getSiblingFile (name)))
            return true;
    }
    return false;
}

using tapewell::SampleSource;

juce::Result failedWithErrno (int error)
{
    return juce::Result::fail (std::generic_category().message (error));
}

// JUCE's stream keeps the system's words for what went wrong, except after a
// short write, which on a full disk comes before any error.
juce::Result failedWithStream (const juce::FileOutputStream& stream)
{
    if (stream.getStatus().failed())
        return stream.getStatus();

    constexpr juce::int64 nearlyFull = 1 << 20;
    if (stream.getFile().getBytesFreeOnVolume() < nearlyFull)
        return failedWithErrno (ENOSPC);
    return juce::Result::fail ("write failed");
}

// Hands everything to a stream that stays with its owner: JUCE's writers delete
// the stream they are given.
class UnownedOutputStream final : public juce::OutputStream
{
public:
    explicit UnownedOutputStream (juce::OutputStream& out) : target (out) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

// JUCE's FLAC writer writes no comments: its encoder's metadata (the stream info
// and an empty VORBIS_COMMENT block) is held back until it is whole, then goes
// out with that block replaced by ours, as the last one. JUCE seeks back only to
// rewrite the stream info, which stays where it was.
class FlacCommentInserter final : public juce::OutputStream
{
public:
    FlacCommentInserter (juce::OutputStream& out, const juce::MemoryBlock& commentBody) : target (out), comments (commentBody) {}
    ~FlacCommentInserter() override { finishMetadata(); }

    void flush() override
    {
        finishMetadata();
        target.flush();
    }

    bool setPosition (juce::int64 position) override { return finishMetadata() && target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition() + (juce::int64) held.getSize(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (passing)
            return target.write (data, numBytes);
        held.append (data, numBytes);
        return ! metadataIsWhole() || finishMetadata();
    }

private:
    static constexpr size_t maxHeldBytes = 1 << 20;

    // Offsets of the held blocks: true once the last one is all there.
    bool metadataIsWhole()
    {
        const auto* bytes = static_cast<const std::uint8_t*> (held.getData());
        const auto size = held.getSize();
        if (size > maxHeldBytes)
            return true; // not what the encoder writes: passed on as it is
        if (size < 4)
            return false;
        for (size_t at = 4; at + 4 <= size;)
        {
            const auto length = ((size_t) bytes[at + 1] << 16) | ((size_t) bytes[at + 2] << 8) | (size_t) bytes[at + 3];
            if (at + 4 + length > size)
                return false;
            if ((bytes[at] & 0x80) != 0)
                return true;
            at += 4 + length;
        }
        return false;
    }

    bool finishMetadata()
    {
        if (passing)
            return ok;
        passing = true;

        const auto* bytes = static_cast<const std::uint8_t*> (held.getData());
        const auto size = held.getSize();
        if (size < 4 || std::memcmp (bytes, "fLaC", 4) != 0 || size > maxHeldBytes || comments.getSize() >= (1u << 24))
            return ok = target.write (held.getData(), size);

        juce::MemoryOutputStream out;
        out.write ("fLaC", 4);
        size_t at = 4;
        while (at + 4 <= size)
        {
            const auto type = bytes[at] & 0x7f;
            const bool last = (bytes[at] & 0x80) != 0;
            const auto length = ((size_t) bytes[at + 1] << 16) | ((size_t) bytes[at + 2] << 8) | (size_t) bytes[at + 3];
            if (at + 4 + length > size)
                break;
            if (type != 4)
            {
                out.writeByte ((char) type);
                out.write (bytes + at + 1, 3 + length);
            }
            at += 4 + length;
            if (last)
                break;
        }

        const auto commentBytes = (std::uint32_t) comments.getSize();
        out.writeByte ((char) (0x80 | 4));
        out.writeByte ((char) (commentBytes >> 16));
        out.writeByte ((char) (commentBytes >> 8));
        out.writeByte ((char) commentBytes);
        out << comments;
        out.write (bytes + at, size - at); // the first frames, when they came in the same write
        return ok = target.write (out.getData(), out.getDataSize());
    }

    juce::OutputStream& target;
    const juce::MemoryBlock comments;
    juce::MemoryBlock held;
    bool passing = false, ok = true;
};

// How a file's samples are laid out: integers of 2 or 3 bytes (the top bits of
// the left-justified value), or the 32-bit floats themselves.
enum class Packing
{
    int16,
    int24,
    float32
};

constexpr int bytesPer (Packing packing) noexcept
{
    return packing == Packing::int16 ? 2 : packing == Packing::int24 ? 3 : 4;
}

// Four bytes stored where two or three belong: the rest is overwritten by the
// next sample, and the piece's buffer has bytes to spare after the last.
template <Packing packing> inline void put (std::uint8_t* at, std::uint32_t value) noexcept
{
    if constexpr (packing == Packing::int16)
        value = (std::uint32_t) ((int) value >> 16);
    else if constexpr (packing == Packing::int24)
        value = (std::uint32_t) ((int) value >> 8);
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (at, &value, 4);
}

// Hands the file's bytes to a thread of its own, which writes them while the
// caller packs the next ones: copying into the page cache costs the kernel as
// much as packing costs us, and on two cores the two overlap. The caller packs
// straight into the piece being filled; pieces go out in order, and the first
// failure stops the rest and shows in the file stream's status.
class WriteBehind
{
public:
    explicit WriteBehind (juce::FileOutputStream& out) : target (out) {}
    ~WriteBehind() { drain(); }

    // Room for n bytes, and four to spare after them. A piece is handed over once
    // it holds pieceBytes, so each buffer grows once.
    std::uint8_t* space (size_t n)
    {
        if (filling.bytes.size() < filling.used + n + 4)
            filling.bytes.resize (juce::jmax (filling.used, pieceBytes) + n + 4);
        return filling.bytes.data() + filling.used;
    }

    // The n bytes put in space() belong to the file.
    bool commit (size_t n)
    {
        filling.used += n;
        return ! failed.load() && (filling.used < pieceBytes || handOver());
    }

    // Everything written, and the thread gone; false when a write failed.
    bool drain()
    {
        if (filling.used > 0 && ! failed.load())
        {
            if (worker.joinable())
                handOver();
            else
                writeHere(); // one piece or less: no thread for it
        }
        filling.used = 0;
        if (worker.joinable())
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }
            changed.notify_all();
            worker.join();
        }
        return ! failed.load();
    }

private:
    static constexpr size_t pieceBytes = 1 << 20;

    struct Piece
    {
        std::vector<std::uint8_t> bytes;
        size_t used = 0;
    };

    bool handOver()
    {
        if (! worker.joinable() && ! withoutThread)
        {
            try
            {
                worker = std::thread ([this] { run(); });
            }
            catch (const std::system_error&)
            {
                withoutThread = true; // none to be had: the caller writes, as before
            }
        }
        if (withoutThread)
            return writeHere();
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return ! pendingFull; });
        std::swap (pending, filling);
        pendingFull = true;
        lock.unlock();
        changed.notify_all();
        filling.used = 0;
        return ! failed.load();
    }

    void run()
    {
        platform::nameThisThread ("Tapewell write");
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [this] { return pendingFull || stopping; });
            if (! pendingFull)
                return;
            lock.unlock();
            if (! failed.load())
                writeOut (pending);
            lock.lock();
            pendingFull = false;
            changed.notify_all();
        }
    }

    bool writeHere()
    {
        writeOut (filling);
        filling.used = 0;
        return ! failed.load();
    }

    void writeOut (const Piece& piece)
    {
        if (! target.write (piece.bytes.data(), piece.used))
            failed = true;
    }

    juce::FileOutputStream& target;
    Piece filling, pending;
    std::mutex mutex;
    std::condition_variable changed;
    bool pendingFull = false, stopping = false, withoutThread = false;
    std::atomic<bool> failed{ false };
    std::thread worker;
};

// Samples packed straight into the file's interleaved bytes, a piece at a time:
// the same bytes as JUCE's writer, without its two passes of conversion. A float
// file keeps the captured samples as they are, above full scale included.
template <Packing packing> class PackedSink final : public tapewell::SampleSink
{
public:
    PackedSink (WriteBehind& out, int channels, juce::uint64 maxBytes)
        : stream (out)
        , numChannels (channels)
        , limit (maxBytes)
        , integers (packing == Packing::float32 ? 0 : (size_t) framesPerPiece * (size_t) channels)
    {
    }

    bool writeFloats (const float* const* channels, int numSamples) override
    {
        if constexpr (packing == Packing::float32)
        {
            return pack (numSamples,
                         [channels] (int ch, int i)
                         {
                             std::uint32_t bits;
                             std::memcpy (&bits, channels[ch] + i, 4);
                             return bits;
                         });
        }
        else
        {
            // A piece of each channel turned into integers in one pass, then packed.
            for (int done = 0; done < numSamples;)
            {
                const int n = juce::jmin (framesPerPiece, numSamples - done);
                for (int ch = 0; ch < numChannels; ++ch)
                    tapewell::toLeftJustified (channels[ch] + done, integers.data() + (size_t) ch * framesPerPiece, (size_t) n);
                const auto* converted = integers.data();
                if constexpr (packing == Packing::int16 && ! juce::ByteOrder::isBigEndian())
                {
                    if (numChannels == 2)
                    {
                        if (! packStereo16 (converted, converted + framesPerPiece, n))
                            return false;
                        done += n;
                        continue;
                    }
                }
                if (! pack (n, [converted] (int ch, int i)
                            { return (std::uint32_t) converted[(size_t) ch * framesPerPiece + (size_t) i]; }))
                    return false;
                done += n;
            }
            return true;
        }
    }

    // Integers as JUCE's readers hand them over: left-justified, or for a float
    // file the floats' own bits.
    bool writeIntegers (const int* const* channels, int numSamples) override
    {
        return pack (numSamples, [channels] (int ch, int i) { return (std::uint32_t) channels[ch][i]; });
    }

    juce::uint64 bytesWritten = 0;

private:
    static constexpr int bytesPerSample = bytesPer (packing);

    // A 16-bit stereo frame is the top halves of its two integers, four bytes the
    // compiler packs many at a time.
    bool packStereo16 (const std::int32_t* left, const std::int32_t* right, int numSamples)
    {
        const auto size = (size_t) numSamples * 4;
        if (bytesWritten + size > limit)
            return false;
        auto* at = stream.space (size);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto frame = ((std::uint32_t) left[i] >> 16) | ((std::uint32_t) right[i] & 0xffff0000u);
            std::memcpy (at + (size_t) i * 4, &frame, 4);
        }
        if (! stream.commit (size))
            return false;
        bytesWritten += size;
        return true;
    }

    template <typename Sample> bool pack (int numSamples, Sample&& sampleAt)
    {
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (framesPerPiece, numSamples - done);
            const auto size = (size_t) n * (size_t) numChannels * bytesPerSample;
            if (bytesWritten + size > limit)
                return false;
            auto* at = stream.space (size);
            if (numChannels == 2) // the usual case, without the inner loop
            {
                for (int i = done; i < done + n; ++i, at += 2 * bytesPerSample)
                {
                    put<packing> (at, sampleAt (0, i));
                    put<packing> (at + bytesPerSample, sampleAt (1, i));
                }
            }
            else
            {
                for (int i = done; i < done + n; ++i)
                    for (int ch = 0; ch < numChannels; ++ch, at += bytesPerSample)
                        put<packing> (at, sampleAt (ch, i));
            }
            if (! stream.commit (size))
                return false;
            bytesWritten += size;
            done += n;
        }
        return true;
    }

    static constexpr int framesPerPiece = 16384;
    WriteBehind& stream;
    const int numChannels;
    const juce::uint64 limit;
    std::vector<std::int32_t> integers; // a piece of each channel, converted
};

// The other way, through JUCE's writer itself.
class JuceWriterSink final : public tapewell::SampleSink
{
public:
    JuceWriterSink (juce::AudioFormatWriter& w, int channels) : writer (w), numChannels (channels) {}

    bool writeFloats (const float* const* channels, int numSamples) override
    {
        return writer.writeFromFloatArrays (channels, numChannels, numSamples);
    }

    bool writeIntegers (const int* const* channels, int numSamples) override
    {
        return writer.write (const_cast<const int**> (channels), numSamples);
    }

private:
    juce::AudioFormatWriter& writer;
    const int numChannels;
};

// JUCE's header for a file of no samples: its chunks (fmt, bext, cue, LIST and
// the padding that leaves room for RF64) do not depend on the length, which only
// the RIFF and data sizes carry. Empty when it is not laid out that way.
juce::MemoryBlock emptyWavHeader (int numChannels, double sampleRate, int bits, const juce::StringPairArray& metadata)
{
    juce::MemoryBlock header;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (header, false), sampleRate, (unsigned int) numChannels, bits, metadata, 0));
        if (writer == nullptr)
            return {};
    }
    const auto size = header.getSize();
    const auto* data = static_cast<const char*> (header.getData());
    const bool laidOut = size >= 44 && std::memcmp (data, "RIFF", 4) == 0 && std::memcmp (data + size - 8, "data", 4) == 0 &&
                         juce::ByteOrder::littleEndianInt (data + size - 4) == 0 &&
                         (juce::ByteOrder::littleEndianInt (data + 4) & 1) == 0;
    return laidOut ? header : juce::MemoryBlock();
}

// Writes through one of JUCE's writers; it takes the stream over.
juce::Result writeWithJuce (juce::AudioFormat& audioFormat, int bits, int numChannels, double sampleRate,
                            const SampleSource& writeSamples, juce::OutputStream* stream, const juce::FileOutputStream& file,
                            const juce::StringPairArray& metadata)
{
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat.createWriterFor (stream, sampleRate, (unsigned int) numChannels, bits, metadata, 0));
    if (writer == nullptr)
    {
        delete stream;
        return juce::Result::fail ("no " + audioFormat.getFormatName() + " writer for this format");
    }

    // A full disk shows up only when the last buffered bytes are written.
    JuceWriterSink sink (*writer, numChannels);
    const bool written = writeSamples (sink);
    writer->flush();
    writer.reset(); // the header or the stream info goes in now
    if (! written || file.getStatus().failed())
        return failedWithStream (file);
    return juce::Result::ok();
}

template <Packing packing>
juce::Result writePacked (const juce::MemoryBlock& header, int numChannels, const SampleSource& writeSamples,
                          juce::FileOutputStream& stream, juce::uint64 dataLimit)
{
    if (! stream.write (header.getData(), header.getSize()))
        return failedWithStream (stream);
    WriteBehind behind (stream);
    PackedSink<packing> sink (behind, numChannels, dataLimit);
    const bool written = writeSamples (sink);
    if (! behind.drain() || ! written)
        return failedWithStream (stream);

    const auto dataBytes = sink.bytesWritten;
    const auto pad = dataBytes & 1;
    const auto riffSize = juce::ByteOrder::littleEndianInt (header.begin() + 4) + dataBytes + pad;
    if ((pad != 0 && ! stream.writeByte (0)) || ! stream.setPosition (4) || ! stream.writeInt ((int) (juce::uint32) riffSize) ||
        ! stream.setPosition ((juce::int64) header.getSize() - 4) || ! stream.writeInt ((int) (juce::uint32) dataBytes))
        return failedWithStream (stream);
    return juce::Result::ok();
}

// Writes the numFrames frames that writeSamples hands over into file.
juce::Result writeWav (tapewell::FileFormat format, int numChannels, double sampleRate, juce::int64 numFrames,
                       const SampleSource& writeSamples, juce::FileOutputStream& stream, const juce::StringPairArray& metadata)
{
    const int bits = tapewell::bitsPerSample (format);
    const auto packing = bits == 16 ? Packing::int16 : bits == 24 ? Packing::int24 : Packing::float32;

    // A file past 4 GB needs JUCE's RF64 header, which its own writer makes.
    const auto header = emptyWavHeader (numChannels, sampleRate, bits, metadata);
    const auto dataLimit = (juce::uint64) 0xffffffffu - header.getSize() - 1;
    const auto expectedBytes =
        (juce::uint64) juce::jmax ((juce::int64) 0, numFrames) * (juce::uint64) numChannels * (juce::uint64) bytesPer (packing);
    if (header.isEmpty() || expectedBytes > dataLimit)
    {
        juce::WavAudioFormat wav;
        auto* unowned = new UnownedOutputStream (stream);
        return writeWithJuce (wav, bits, numChannels, sampleRate, writeSamples, unowned, stream, metadata);
    }

    switch (packing)
    {
    case Packing::int16:
        return writePacked<Packing::int16> (header, numChannels, writeSamples, stream, dataLimit);
    case Packing::int24:
        return writePacked<Packing::int24> (header, numChannels, writeSamples, stream, dataLimit);
    case Packing::float32:
        return writePacked<Packing::float32> (header, numChannels, writeSamples, stream, dataLimit);
    }
    return juce::Result::fail ("unknown format");
}

// JUCE's FLAC writer, with the placement fields as Vorbis comments.
juce::Result writeFlac (tapewell::FileFormat format, int numChannels, double sampleRate, const SampleSource& writeSamples,
                        juce::FileOutputStream& stream, const juce::StringPairArray& metadata)
{
    juce::FlacAudioFormat flac;
    auto* withComments =
        new FlacCommentInserter (stream, tapewell::encodeVorbisCommentBlock (tapewell::vorbisCommentsFor (metadata)));
    return writeWithJuce (flac, tapewell::bitsPerSample (format), numChannels, sampleRate, writeSamples, withComments, stream,
                          {});
}

juce::Result writeAudioFile (tapewell::FileFormat format, int numChannels, double sampleRate, juce::int64 numFrames,
                             const SampleSource& writeSamples, const juce::File& file, const juce::StringPairArray& metadata)
{
    juce::FileOutputStream stream (file, streamBufferBytes);
    if (stream.failedToOpen() || stream.getStatus().failed())
        return failedWithStream (stream);

    const auto result = tapewell::isFlac (format)
                            ? writeFlac (format, numChannels, sampleRate, writeSamples, stream, metadata)
                            : writeWav (format, numChannels, sampleRate, numFrames, writeSamples, stream, metadata);
    if (result.failed())
        return result;
    stream.flush();
    if (stream.getStatus().failed())
        return failedWithStream (stream);
    return juce::Result::ok();
}

// Through a hidden temporary file that is synced and then moved onto a free name.
// The file's ending is the format's, whatever the name given.
juce::Result writeCaptureFile (tapewell::FileFormat format, int numChannels, double sampleRate, juce::int64 numFrames,
                               const SampleSource& writeSamples, const juce::File& givenTarget, juce::File* writtenFile,
                               const juce::StringPairArray& metadata, const tapewell::BeforeItLands& beforeItLands = {})
{
    if (numChannels < 1 || givenTarget.getFullPathName().isEmpty())
        return juce::Result::fail ("nothing to write");

    const auto target = givenTarget.withFileExtension (tapewell::fileFormatExtension (format));

    const auto folder = target.getParentDirectory();
    if (const auto made = folder.createDirectory(); made.failed())
        return made;

    removeAbandonedTemporaryFiles (folder);

    ClaimedTemporaryFile temp;
    if (! claimTemporaryFile (temp, target))
        return failedWithErrno (errno);

    if (const auto written = writeAudioFile (format, numChannels, sampleRate, numFrames, writeSamples, temp.file, metadata);
        written.failed())
        return written;
    if (! temp.syncToDisk())
        return failedWithErrno (errno);
    if (beforeItLands)
        beforeItLands (temp.file);

    // Never replace: an earlier take, or another instance's file of the same name,
    // stays; this one takes the next free number.
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const auto candidate = target.getSiblingFile (numberedName (target.getFileName(), attempt));
        // A name whose file is in the trash stays its own, so undoing the move finds it free.
        if (candidate.exists() || tapewell::trash::holdsFileFrom (candidate))
            continue;

        if (platform::moveWithoutReplacing (temp.file.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()))
        {
            temp.release (true);
            platform::syncFolder (folder.getFullPathName().toRawUTF8());
            if (writtenFile != nullptr)
                *writtenFile = candidate;
            return juce::Result::ok();
        }

        if (errno != EEXIST)
            return failedWithErrno (errno);
    }

    return juce::Result::fail ("no free file name");
}

// Onto the first free name from target's on: a file already there is never
// replaced, and a name whose file is in the trash stays its own.
juce::Result landOnFreeName (const juce::File& hidden, const juce::File& target, juce::File* landed)
{
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const auto candidate = target.getSiblingFile (numberedName (target.getFileName(), attempt));
        if (candidate.exists() || tapewell::trash::holdsFileFrom (candidate))
            continue;
        if (platform::moveWithoutReplacing (hidden.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()))
        {
            platform::syncFolder (target.getParentDirectory().getFullPathName().toRawUTF8());
            if (landed != nullptr)
                *landed = candidate;
            return juce::Result::ok();
        }
        if (errno != EEXIST)
            return failedWithErrno (errno);
    }
    return juce::Result::fail ("no free file name");
}

bool reportOutcome (const juce::Result& result, juce::String* whyNot)
{
    if (whyNot != nullptr)
        *whyNot = result.getErrorMessage();
    return result.wasOk();
}
} // namespace

bool tapewell::moveFileWithoutReplacing (const juce::File& source, const juce::File& target, juce::File* landed,
                                         juce::String* whyNot)
{
    const auto folder = target.getParentDirectory();
    if (const auto made = folder.createDirectory(); made.failed())
        return reportOutcome (made, whyNot);

    // On one file system the file itself moves, at once and whole.
    platform::FileStatus from, into;
    if (! platform::statusOfPath (source.getFullPathName().toRawUTF8(), from) || ! from.regular)
        return reportOutcome (failedWithErrno (errno == 0 ? EINVAL : errno), whyNot);
    if (platform::statusOfPath (folder.getFullPathName().toRawUTF8(), into) && into.device == from.device)
        return reportOutcome (landOnFreeName (source, target, landed), whyNot);

    // Across file systems: copied under a hidden name, synced, and only then given
    // a free name; the source goes last. A kill leaves a hidden file at most.
    ClaimedTemporaryFile temp;
    if (! claimTemporaryFile (temp, target))
        return reportOutcome (failedWithErrno (errno), whyNot);
    const auto in = platform::openForReading (source.getFullPathName().toRawUTF8());
    if (in < 0)
        return reportOutcome (failedWithErrno (errno), whyNot);
    std::vector<char> piece (1 << 20);
    bool copied = true;
    for (std::int64_t n; copied && (n = platform::readSome (in, piece.data(), piece.size())) != 0;)
    {
        if (n < 0)
        {
            copied = false;
            continue;
        }
        for (std::int64_t done = 0; copied && done < n;)
        {
            const auto w = platform::writeSome (temp.fd, piece.data() + done, (size_t) (n - done));
            copied = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    const int error = errno;
    platform::closeFile (in);
    if (! copied)
        return reportOutcome (failedWithErrno (error), whyNot);
    if (! temp.syncToDisk())
        return reportOutcome (failedWithErrno (errno), whyNot);
    const auto result = landOnFreeName (temp.file, target, landed);
    if (result.failed())
        return reportOutcome (result, whyNot);
    temp.release (true);
    platform::removeFile (source.getFullPathName().toRawUTF8());
    return true;
}

bool tapewell::writeAudioBufferToFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                                       juce::File* writtenFile, juce::String* whyNot, const juce::StringPairArray& metadata,
                                       tapewell::FileFormat format)
{
    if (audio.getNumSamples() < 1)
        return reportOutcome (juce::Result::fail ("nothing to write"), whyNot);

    return reportOutcome (writeCaptureFile (
                              format, audio.getNumChannels(), sampleRate, audio.getNumSamples(),
                              [&] (tapewell::SampleSink& sink)
                              { return sink.writeFloats (audio.getArrayOfReadPointers(), audio.getNumSamples()); },
                              target, writtenFile, metadata),
                          whyNot);
}

bool tapewell::writeStreamToFile (tapewell::FileFormat format, int numChannels, double sampleRate, juce::int64 numFrames,
                                  const SampleSource& source, const juce::File& target, juce::File* writtenFile,
                                  juce::String* whyNot, const juce::StringPairArray& metadata, const BeforeItLands& beforeItLands)
{
    return reportOutcome (
        writeCaptureFile (format, numChannels, sampleRate, numFrames, source, target, writtenFile, metadata, beforeItLands),
        whyNot);
}

bool tapewell::writeCapturedAudioToFile (tapewell::FileFormat format, const tapewell::CapturedAudio& audio,
                                         const juce::File& target, juce::File* writtenFile, juce::String* whyNot,
                                         const juce::StringPairArray& metadata, const BeforeItLands& beforeItLands)
{
    if (audio.isEmpty())
        return reportOutcome (juce::Result::fail ("nothing to write"), whyNot);

    return reportOutcome (writeCaptureFile (
                              format, audio.getNumChannels(), audio.getSampleRate(), audio.getNumSamples(),
                              [&] (tapewell::SampleSink& sink)
                              {
                                  return audio.forEachRun ([&] (const float* const* channels, int numSamples)
                                                           { return sink.writeFloats (channels, numSamples); });
                              },
                              target, writtenFile, metadata, beforeItLands),
                          whyNot);
}

namespace
{
juce::String cleanNamePart (const juce::String& text, int maxBytes)
{
    auto cleaned = text.trim();

    for (auto c : juce::String (" /\\:;*?\"<>|"))
        cleaned = cleaned.replaceCharacter (c, '_');

    // Control characters (a newline, a tab, ESC) have no place in a file name.
    juce::String visible;
    for (auto p = cleaned.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        visible += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) ? (juce::juce_wchar) '_' : c;
    }
    cleaned = visible;

    while (cleaned.contains ("__"))
        cleaned = cleaned.replace ("__", "_");

    // A leading "~" would name the home folder, a leading "." a hidden file.
    while (cleaned.startsWithChar ('_') || cleaned.startsWithChar ('.') || cleaned.startsWithChar ('~'))
        cleaned = cleaned.substring (1);

    // Every name the writer makes from it, temporary names included, fits a file
    // name's 255 bytes; the cut falls between characters.
    cleaned = tapewell::cutToUtf8Bytes (cleaned, maxBytes);

    while (cleaned.endsWithChar ('_'))
        cleaned = cleaned.dropLastCharacters (1);

    return cleaned;
}
} // namespace

juce::String tapewell::sanitiseFilenamePart (const juce::String& text)
{
    return cleanNamePart (text, maxPrefixBytes);
}

juce::String tapewell::makeCaptureFileName (const juce::String& prefix, const juce::String& sessionId, juce::Time startTime,
                                            const juce::String& trackName, const juce::String& ending)
{
    // The prefix's limit leaves room for "-recovered" and the temporary names.
    const auto cleanedPrefix = sanitiseFilenamePart (prefix);
    if (cleanedPrefix.isNotEmpty())
        return cleanedPrefix + ending;

    // Named after the host's track when it tells it; the date and id ("_2026-01-31_
    // 0c9f3a", 18 bytes) still fit the name's 255 bytes.
    const auto id = isValidSessionId (sessionId) ? sessionId.trim().toLowerCase() : createSessionId();
    auto stem = cleanNamePart (trackName, maxPrefixBytes - 18);
    if (stem.isEmpty())
        stem = "Tapewell";
    return stem + "_" + startTime.formatted ("%Y-%m-%d") + "_" + id + ending;
}

juce::String tapewell::makeSessionSubfolder (const juce::String& prefix, const juce::String& trackName, juce::Time time)
{
    auto name = sanitiseFilenamePart (prefix);
    if (name.isEmpty())
        name = sanitiseFilenamePart (trackName);
    if (name.isEmpty())
        name = "Tapewell";
    return name + "/" + time.formatted ("%Y-%m-%d");
}

bool tapewell::isValidSessionId (const juce::String& id)
{
    const auto cleaned = id.trim().toLowerCase();
    return cleaned.length() == 6 && cleaned.containsOnly ("0123456789abcdef");
}

juce::String tapewell::createSessionId()
{
    // One generator per thread, so no lock is needed.
    thread_local juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();

    juce::String id;
    for (int i = 0; i < 6; ++i)
        id += juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);
    return id;
}
