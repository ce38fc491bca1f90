#include "processor/AbandonedFile.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#if ! (JUCE_LINUX || JUCE_BSD || JUCE_MAC)
    #error "The WAV writer's exclusive create and no-replace rename are written for POSIX systems"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int maxNameAttempts = 100000;
const juce::String captureEnding{ "_tw.wav" };
constexpr int maxTempAttempts = 64;

// The longest name made from a prefix is the temporary one of a later attempt of
// a recovery: "." + prefix + "-recovered" + "_tw" + ".writing" + "-64" + ".wav".
// Numbered final names ("-100000_tw.wav") add less.
constexpr int maxPrefixBytes = 255 - (1 + 10 + 3 + 8 + 3 + 4);

// "Take_tw.wav" -> "Take-2_tw.wav"; the first attempt keeps the name as it is.
juce::String numberedName (const juce::String& name, int attempt)
{
    if (attempt <= 1)
        return name;

    const auto suffix = "-" + juce::String (attempt);
    if (name.endsWith (captureEnding))
        return name.dropLastCharacters (captureEnding.length()) + suffix + captureEnding;

    const juce::File asFile (name);
    return asFile.getFileNameWithoutExtension() + suffix + asFile.getFileExtension();
}

// An open, exclusively locked temporary file. The lock tells a live writer's file
// from one left behind by a crash, which may be truncated and reused.
struct ClaimedTemporaryFile
{
    juce::File file;
    int fd = -1;

    ClaimedTemporaryFile() = default;
    ClaimedTemporaryFile (const ClaimedTemporaryFile&) = delete;
    ClaimedTemporaryFile& operator= (const ClaimedTemporaryFile&) = delete;

    ~ClaimedTemporaryFile() { release (false); }

    bool claim (const juce::File& candidate)
    {
        const auto path = candidate.getFullPathName();
        const int newFd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (newFd < 0)
            return false;

        struct stat opened
        {
        }, named{};
        const bool locked = ::flock (newFd, LOCK_EX | LOCK_NB) == 0;

        // The path must still name the file we locked: a writer that finished may
        // have renamed it to its final name in the meantime.
        const bool same = locked && ::fstat (newFd, &opened) == 0 && ::stat (path.toRawUTF8(), &named) == 0 &&
                          opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;

        if (! same || ::ftruncate (newFd, 0) != 0)
        {
            ::close (newFd);
            return false;
        }

        file = candidate;
        fd = newFd;
        return true;
    }

    bool syncToDisk() const { return fd >= 0 && ::fsync (fd) == 0; }

    void release (bool keepFile)
    {
        if (fd < 0)
            return;
        if (! keepFile)
            ::unlink (file.getFullPathName().toRawUTF8());
        ::close (fd);
        fd = -1;
    }
};

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* dest = to.getFullPathName().toRawUTF8();

#if JUCE_LINUX
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, dest, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif

    // File systems without a no-replace rename: a hard link also refuses to replace.
    if (::link (source, dest) == 0)
    {
        ::unlink (source);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK)
        return false;

    // Neither (FAT and exFAT through FUSE, some network mounts): claim the name with
    // an exclusive create, which fails on any file that is there, then move the
    // finished file onto our own empty claim.
    const int claim = ::open (dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0)
        return false;
    ::close (claim);

    if (::rename (source, dest) == 0)
        return true;

    const int error = errno;
    ::unlink (dest);
    errno = error;
    return false;
}

void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// A save killed mid-write leaves its hidden temporary file behind, and default
// names change daily and per instance, so nothing would reuse it. Temporary files
// of ours that no live writer holds locked are removed when a save comes by.
void removeAbandonedTemporaryFiles (const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, ".*_tw.writing*.wav"))
        if (const int fd = tapewell::openAbandonedFile (file); fd >= 0)
        {
            ::unlink (file.getFullPathName().toRawUTF8());
            ::close (fd);
        }
}

bool claimTemporaryFile (ClaimedTemporaryFile& temp, const juce::File& target)
{
    const auto stem = "." + target.getFileNameWithoutExtension() + ".writing";
    for (int attempt = 1; attempt <= maxTempAttempts; ++attempt)
    {
        const auto name = attempt == 1 ? stem + ".wav" : stem + "-" + juce::String (attempt) + ".wav";
        if (temp.claim (target.getSiblingFile (name)))
            return true;
    }
    return false;
}

using SampleSource = TapewellAudioProcessor::SampleSource;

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

constexpr int bitsPerSample = 24;
constexpr int bytesPerSample = bitsPerSample / 8;

// JUCE's writer turns a float into a left-justified 32-bit integer this way, and
// keeps the top 24 bits of it.
inline int asInt32LikeJuce (float sample) noexcept
{
    const double value = sample;
    if (value <= -1.0)
        return std::numeric_limits<int>::min();
    if (value >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt (std::numeric_limits<int>::max() * value);
}

// Four bytes stored where three belong: the fourth is overwritten by the next
// sample, and the piece's buffer has a byte to spare after the last.
inline void put24 (std::uint8_t* at, int leftJustified) noexcept
{
    const auto value = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) (leftJustified >> 8));
    std::memcpy (at, &value, 4);
}

// Samples packed straight into the file's interleaved 24-bit bytes, a piece at a
// time: the same bytes as JUCE's writer, without its two passes of conversion.
class Packed24Sink final : public tapewell::SampleSink
{
public:
    Packed24Sink (juce::OutputStream& out, int channels, juce::uint64 maxBytes)
        : stream (out)
        , numChannels (channels)
        , limit (maxBytes)
        , bytes ((size_t) framesPerPiece * (size_t) channels * bytesPerSample + 1)
    {
    }

    bool writeFloats (const float* const* channels, int numSamples) override
    {
        return pack (numSamples, [channels] (int ch, int i) { return asInt32LikeJuce (channels[ch][i]); });
    }

    bool writeIntegers (const int* const* channels, int numSamples) override
    {
        return pack (numSamples, [channels] (int ch, int i) { return channels[ch][i]; });
    }

    juce::uint64 bytesWritten = 0;

private:
    template <typename Sample> bool pack (int numSamples, Sample&& sampleAt)
    {
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (framesPerPiece, numSamples - done);
            const auto size = (size_t) n * (size_t) numChannels * bytesPerSample;
            if (bytesWritten + size > limit)
                return false;
            auto* at = bytes.data();
            for (int i = done; i < done + n; ++i)
                for (int ch = 0; ch < numChannels; ++ch, at += bytesPerSample)
                    put24 (at, sampleAt (ch, i));
            if (! stream.write (bytes.data(), size))
                return false;
            bytesWritten += size;
            done += n;
        }
        return true;
    }

    static constexpr int framesPerPiece = 16384;
    juce::OutputStream& stream;
    const int numChannels;
    const juce::uint64 limit;
    std::vector<std::uint8_t> bytes;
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
juce::MemoryBlock emptyWavHeader (int numChannels, double sampleRate, const juce::StringPairArray& metadata)
{
    juce::MemoryBlock header;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (header, false), sampleRate, (unsigned int) numChannels, bitsPerSample, metadata, 0));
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

juce::Result writeWithJuce (int numChannels, double sampleRate, const SampleSource& writeSamples,
                            std::unique_ptr<juce::FileOutputStream> stream, const juce::StringPairArray& metadata)
{
    auto* rawStream = stream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (rawStream, sampleRate, (unsigned int) numChannels, bitsPerSample, metadata, 0));
    if (writer == nullptr)
        return juce::Result::fail ("no WAV writer for this format");
    stream.release(); // the writer owns it now

    // A full disk shows up only when the last buffered bytes are written.
    JuceWriterSink sink (*writer, numChannels);
    if (! writeSamples (sink) || ! writer->flush() || rawStream->getStatus().failed())
        return failedWithStream (*rawStream);

    writer.reset();
    return juce::Result::ok();
}

// Writes the numFrames frames that writeSamples hands over into file.
juce::Result writeWav (int numChannels, double sampleRate, juce::int64 numFrames, const SampleSource& writeSamples,
                       const juce::File& file, const juce::StringPairArray& metadata)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, streamBufferBytes);
    if (stream->failedToOpen() || stream->getStatus().failed())
        return failedWithStream (*stream);

    // A file past 4 GB needs JUCE's RF64 header, which its own writer makes.
    const auto header = emptyWavHeader (numChannels, sampleRate, metadata);
    const auto dataLimit = (juce::uint64) 0xffffffffu - header.getSize() - 1;
    const auto expectedBytes =
        (juce::uint64) juce::jmax ((juce::int64) 0, numFrames) * (juce::uint64) numChannels * bytesPerSample;
    if (header.isEmpty() || expectedBytes > dataLimit)
        return writeWithJuce (numChannels, sampleRate, writeSamples, std::move (stream), metadata);

    Packed24Sink sink (*stream, numChannels, dataLimit);
    if (! stream->write (header.getData(), header.getSize()) || ! writeSamples (sink))
        return failedWithStream (*stream);

    const auto dataBytes = sink.bytesWritten;
    const auto pad = dataBytes & 1;
    const auto riffSize = juce::ByteOrder::littleEndianInt (header.begin() + 4) + dataBytes + pad;
    if ((pad != 0 && ! stream->writeByte (0)) || ! stream->setPosition (4) ||
        ! stream->writeInt ((int) (juce::uint32) riffSize) || ! stream->setPosition ((juce::int64) header.getSize() - 4) ||
        ! stream->writeInt ((int) (juce::uint32) dataBytes))
        return failedWithStream (*stream);

    stream->flush();
    if (stream->getStatus().failed())
        return failedWithStream (*stream);
    return juce::Result::ok();
}

// Through a hidden temporary file that is synced and then moved onto a free name.
juce::Result writeCaptureFile (int numChannels, double sampleRate, juce::int64 numFrames, const SampleSource& writeSamples,
                               const juce::File& target, juce::File* writtenFile, const juce::StringPairArray& metadata)
{
    if (numChannels < 1 || target.getFullPathName().isEmpty())
        return juce::Result::fail ("nothing to write");

    const auto folder = target.getParentDirectory();
    if (const auto made = folder.createDirectory(); made.failed())
        return made;

    removeAbandonedTemporaryFiles (folder);

    ClaimedTemporaryFile temp;
    if (! claimTemporaryFile (temp, target))
        return failedWithErrno (errno);

    if (const auto written = writeWav (numChannels, sampleRate, numFrames, writeSamples, temp.file, metadata); written.failed())
        return written;
    if (! temp.syncToDisk())
        return failedWithErrno (errno);

    // Never replace: an earlier take, or another instance's file of the same name,
    // stays; this one takes the next free number.
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const auto candidate = target.getSiblingFile (numberedName (target.getFileName(), attempt));
        if (candidate.exists())
            continue;

        if (renameWithoutReplacing (temp.file, candidate))
        {
            temp.release (true);
            syncFolder (folder);
            if (writtenFile != nullptr)
                *writtenFile = candidate;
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

bool TapewellAudioProcessor::writeAudioBufferToWavFile (const juce::AudioBuffer<float>& audio, double sampleRate,
                                                        const juce::File& target, juce::File* writtenFile, juce::String* whyNot,
                                                        const juce::StringPairArray& metadata) const
{
    if (audio.getNumSamples() < 1)
        return reportOutcome (juce::Result::fail ("nothing to write"), whyNot);

    return reportOutcome (writeCaptureFile (
                              audio.getNumChannels(), sampleRate, audio.getNumSamples(),
                              [&] (tapewell::SampleSink& sink)
                              { return sink.writeFloats (audio.getArrayOfReadPointers(), audio.getNumSamples()); },
                              target, writtenFile, metadata),
                          whyNot);
}

bool TapewellAudioProcessor::writeStreamToWavFile (int numChannels, double sampleRate, juce::int64 numFrames,
                                                   const SampleSource& source, const juce::File& target, juce::File* writtenFile,
                                                   juce::String* whyNot, const juce::StringPairArray& metadata)
{
    return reportOutcome (writeCaptureFile (numChannels, sampleRate, numFrames, source, target, writtenFile, metadata), whyNot);
}

bool TapewellAudioProcessor::writeCapturedAudioToWavFile (const tapewell::CapturedAudio& audio, const juce::File& target,
                                                          juce::File* writtenFile, juce::String* whyNot,
                                                          const juce::StringPairArray& metadata)
{
    if (audio.isEmpty())
        return reportOutcome (juce::Result::fail ("nothing to write"), whyNot);

    return reportOutcome (writeCaptureFile (
                              audio.getNumChannels(), audio.getSampleRate(), audio.getNumSamples(),
                              [&] (tapewell::SampleSink& sink)
                              {
                                  return audio.forEachRun ([&] (const float* const* channels, int numSamples)
                                                           { return sink.writeFloats (channels, numSamples); });
                              },
                              target, writtenFile, metadata),
                          whyNot);
}

juce::String TapewellAudioProcessor::sanitiseFilenamePart (const juce::String& text)
{
    return cleanNamePart (text, maxPrefixBytes);
}

juce::String TapewellAudioProcessor::cleanNamePart (const juce::String& text, int maxBytes)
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
    cleaned = cutToBytes (cleaned, maxBytes);

    while (cleaned.endsWithChar ('_'))
        cleaned = cleaned.dropLastCharacters (1);

    return cleaned;
}

juce::String TapewellAudioProcessor::makeCaptureFileName (const juce::String& prefix, const juce::String& sessionId,
                                                          juce::Time startTime, const juce::String& trackName,
                                                          const juce::String& ending)
{
    // The prefix's limit leaves room for "-recovered" and the temporary names.
    const auto cleanedPrefix = sanitiseFilenamePart (prefix);
    if (cleanedPrefix.isNotEmpty())
        return cleanedPrefix + ending;

    // Named after the host's track when it tells it; the date and id ("_2026-01-31_
    // 0c9f3a", 18 bytes) still fit the name's 255 bytes.
    const auto id = isValidDefaultSessionId (sessionId) ? sessionId.trim().toLowerCase() : createDefaultSessionId();
    auto stem = cleanNamePart (trackName, maxPrefixBytes - 18);
    if (stem.isEmpty())
        stem = "Tapewell";
    return stem + "_" + startTime.formatted ("%Y-%m-%d") + "_" + id + ending;
}

juce::String TapewellAudioProcessor::cutToBytes (const juce::String& text, int maxBytes)
{
    size_t bytes = 0;
    int characters = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++characters)
    {
        bytes += juce::CharPointer_UTF8::getBytesRequiredFor (p.getAndAdvance());
        if (bytes > (size_t) maxBytes)
            return text.substring (0, characters);
    }
    return text;
}
