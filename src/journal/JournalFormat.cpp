/*
 * Turns the journal's state record and audio samples into bytes and back, with checksums that tell
 * a whole record from a torn one. encodeState puts a 16-byte header before its payload, and
 * decodeState checks header and checksum before it reads a payload field. landingOf notes a file's
 * identity before a move, and hasLanded later looks for it under another name. slotChecksum runs
 * over samples in their stored form, so encodeSamples comes before it when writing and
 * decodeSamples after it when reading.
 */
#include "journal/JournalFormat.h"
#include "files/SampleConversion.h"
#include "platform/Files.h"
#include "util/Utf8.h"

#include <array>
#include <cstring>
#include <limits>
#include <system_error>

namespace tapewell
{
namespace journal
{
// Passing an earlier result as crc continues it, because the inversion at the end is undone at the
// start: crc32 (b, n, crc32 (a, m)) is the checksum of a followed by b. slotChecksum relies on
// this.
std::uint32_t crc32 (const void* data, size_t size, std::uint32_t crc) noexcept
{
    // The usual CRC-32, eight bytes a step ("slicing by 8"): the journal writer
    // checksums every byte of audio it writes.
    static const auto tables = []
    {
        std::array<std::array<std::uint32_t, 256>, 8> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table k holds the effect of a byte with k more bytes behind it: each entry is the one
        // from table k - 1 pushed through a zero byte. Table 0 has to be complete first.
        for (std::uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = t[0][t[k - 1][i] & 0xffu] ^ (t[k - 1][i] >> 8);
        return t;
    }();

    crc = ~crc;
    const auto* p = static_cast<const unsigned char*> (data);
    for (; size >= 8; size -= 8, p += 8)
    {
        // Built from single bytes, so neither the machine's byte order nor the alignment of data
        // matters. The running CRC is four bytes wide and goes into the first four of the eight.
        const auto low =
            crc ^ ((std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24);
        // The first byte has seven behind it and uses table 7; the eighth has none and uses table
        // 0.
        crc = tables[7][low & 0xffu] ^ tables[6][(low >> 8) & 0xffu] ^ tables[5][(low >> 16) & 0xffu] ^ tables[4][low >> 24] ^
              tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]];
    }
    for (; size-- > 0; ++p)
        crc = tables[0][(crc ^ *p) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

juce::String describeError (int error)
{
    return juce::String (std::generic_category().message (error));
}

juce::File defaultFolder()
{
    // An unset, empty or relative value falls back to the folder under the home directory; a
    // relative one would depend on the host's working directory.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto base = juce::File::isAbsolutePath (xdg)
                          ? juce::File (xdg)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return base.getChildFile ("Tapewell").getChildFile ("journal");
}

namespace
{
void writeText (juce::MemoryOutputStream& out, const juce::String& text)
{
    // The length counts UTF-8 bytes, not characters, and no terminator is written: "é" becomes the
    // number 2 and two bytes.
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    out.writeInt ((int) size);
    out.write (utf8, size);
}

bool readText (juce::MemoryInputStream& in, juce::String& text)
{
    const int size = in.readInt();
    // Checked before anything is allocated, so a damaged length cannot ask for more memory than
    // the record holds.
    if (size < 0 || size > in.getNumBytesRemaining())
        return false;
    if (size == 0)
    {
        text = {};
        return true;
    }
    juce::MemoryBlock bytes ((size_t) size);
    if (in.read (bytes.getData(), size) != size || ! isStrictUtf8 (static_cast<const char*> (bytes.getData()), (size_t) size))
        return false;
    text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), size);
    return true;
}

constexpr int stateHeaderBytes = 16; // magic, version, payload size, checksum

// A journal is read back from disk: its subfolder must stay below the folder it
// is joined to, as "<name>/<date>" always does.
bool isPlainSubfolder (const juce::String& path)
{
    // An empty path gives no parts and passes. "Song/Monday" passes too; "Song/.." fails on the
    // leading dot, "/Song" and "Song/" on an empty part, "a/b/c" on the count.
    const auto parts = juce::StringArray::fromTokens (path, "/", {});
    if (parts.size() > 2)
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.startsWithChar ('.') || part.startsWithChar ('~') || part.containsAnyOf ("\\:"))
            return false;
    return true;
}
} // namespace

// decodeState reads these fields by position, so their order and widths are the file format and a
// new field has to go at the end. The result may be larger than stateBytes; the caller compares
// before writing it.
juce::MemoryBlock encodeState (const State& state)
{
    juce::MemoryOutputStream payload;
    payload.writeInt64 ((juce::int64) state.sequence);
    writeText (payload, state.identity.saveFolder);
    writeText (payload, state.identity.prefix);
    writeText (payload, state.identity.sessionId);
    writeText (payload, state.identity.trackName);
    payload.writeInt (state.identity.lengthSeconds);
    const auto count = juce::jmin ((int) state.takes.size(), maxTakes);
    payload.writeInt (count);
    for (int i = 0; i < count; ++i)
    {
        payload.writeInt64 ((juce::int64) state.takes[(size_t) i].takeId);
        payload.writeInt64 (state.takes[(size_t) i].keptFrom);
    }
    // Added after the first files were written: a reader that does not know it
    // stops before it.
    for (int i = 0; i < count; ++i)
        payload.writeInt64 (state.takes[(size_t) i].startMs);
    // Added later still, the same way: what a recovered file is written as, and where.
    writeText (payload, fileFormatKey (state.identity.format));
    writeText (payload, state.identity.subfolder);
    // And files on their way into place.
    const auto landings = juce::jmin ((int) state.landings.size(), maxLandings);
    payload.writeInt (landings);
    // Skips from the front, so the newest stay: with 10 landings, entries 2 to 9 are written.
    for (auto i = state.landings.size() - (size_t) landings; i < state.landings.size(); ++i)
    {
        const auto& landing = state.landings[i];
        payload.writeInt64 ((juce::int64) landing.takeId);
        payload.writeInt64 (landing.throughFrame);
        writeText (payload, landing.folder);
        writeText (payload, landing.hiddenName);
        payload.writeInt64 ((juce::int64) landing.device);
        payload.writeInt64 ((juce::int64) landing.inode);
        payload.writeInt64 (landing.size);
        payload.writeInt64 (landing.modifiedNs);
    }

    juce::MemoryOutputStream out;
    out.writeInt ((int) stateMagic);
    out.writeInt ((int) formatVersion);
    out.writeInt ((int) payload.getDataSize());
    out.writeInt ((int) crc32 (payload.getData(), payload.getDataSize()));
    out << payload.getMemoryBlock();
    return out.getMemoryBlock();
}

// On failure the caller's state is untouched, as the fields are gathered in a local first. Bytes
// after the payload are ignored, so a whole fixed-size copy can be passed.
bool decodeState (const void* data, size_t size, State& state)
{
    juce::MemoryInputStream in (data, size, false);
    // The size test comes first, so the subtraction below cannot wrap. The reads advance the
    // stream, so magic has to be read before version.
    if (size < (size_t) stateHeaderBytes || (std::uint32_t) in.readInt() != stateMagic ||
        (std::uint32_t) in.readInt() != formatVersion)
        return false;

    const int payloadSize = in.readInt();
    const auto checksum = (std::uint32_t) in.readInt();
    if (payloadSize < 0 || (size_t) payloadSize > size - (size_t) stateHeaderBytes ||
        crc32 (static_cast<const char*> (data) + stateHeaderBytes, (size_t) payloadSize) != checksum)
        return false;

    juce::MemoryInputStream payload (static_cast<const char*> (data) + stateHeaderBytes, (size_t) payloadSize, false);
    State decoded;
    decoded.sequence = (std::uint64_t) payload.readInt64();
    if (! readText (payload, decoded.identity.saveFolder) || ! readText (payload, decoded.identity.prefix) ||
        ! readText (payload, decoded.identity.sessionId) || ! readText (payload, decoded.identity.trackName))
        return false;
    decoded.identity.lengthSeconds = payload.readInt();
    const int count = payload.readInt();
    // Each take needs 16 bytes here, an id and a frame: a count of 3 is refused with fewer than 48
    // bytes left.
    if (count < 0 || count > maxTakes || payload.getNumBytesRemaining() < (juce::int64) count * 16)
        return false;
    for (int i = 0; i < count; ++i)
    {
        TakeState take;
        take.takeId = (std::uint64_t) payload.readInt64();
        take.keptFrom = payload.readInt64();
        decoded.takes.push_back (take);
    }
    if (payload.getNumBytesRemaining() >= (juce::int64) count * 8)
        for (auto& take : decoded.takes)
            take.startMs = juce::jmax ((juce::int64) 0, payload.readInt64());

    // A journal from before these knew only 24-bit WAV files in the save folder.
    juce::String formatKey, subfolder;
    if (payload.getNumBytesRemaining() > 0 && readText (payload, formatKey) && readText (payload, subfolder))
    {
        decoded.identity.format = fileFormatFromKey (formatKey);
        decoded.identity.subfolder = isPlainSubfolder (subfolder) ? subfolder : juce::String();
    }
    if (payload.getNumBytesRemaining() >= 4)
    {
        const int landings = payload.readInt();
        for (int i = 0; i < juce::jmin (landings, maxLandings); ++i)
        {
            Landing landing;
            landing.takeId = (std::uint64_t) payload.readInt64();
            landing.throughFrame = payload.readInt64();
            // The four numbers that follow take 32 bytes. A landing cut short ends the list, but
            // those before it are kept.
            if (! readText (payload, landing.folder) || ! readText (payload, landing.hiddenName) ||
                payload.getNumBytesRemaining() < 32)
                break;
            landing.device = (std::uint64_t) payload.readInt64();
            landing.inode = (std::uint64_t) payload.readInt64();
            landing.size = payload.readInt64();
            landing.modifiedNs = payload.readInt64();
            decoded.landings.push_back (landing);
        }
    }
    state = std::move (decoded);
    return true;
}

// Has to run after the file's last write and before its move, because hasLanded compares size and
// modification time as well as the inode. landing is left as it was when this returns false.
bool landingOf (const juce::File& file, std::uint64_t takeId, juce::int64 throughFrame, Landing& landing)
{
    platform::FileStatus info;
    if (! platform::statusOfPath (file.getFullPathName().toRawUTF8(), info) || ! info.regular)
        return false;
    landing.takeId = takeId;
    landing.throughFrame = throughFrame;
    landing.folder = file.getParentDirectory().getFullPathName();
    landing.hiddenName = file.getFileName();
    landing.device = info.device;
    landing.inode = info.inode;
    landing.size = (juce::int64) info.size;
    landing.modifiedNs = (juce::int64) info.modifiedNs;
    return true;
}

// A folder that cannot be opened counts as not landed, so the audio is recovered again rather than
// dropped.
bool hasLanded (const Landing& landing)
{
    const auto folder = platform::openFolder (landing.folder.toRawUTF8());
    if (folder < 0)
        return false;
    bool found = false;
    platform::forEachEntry (folder,
                            [&] (const platform::FolderEntry& entry)
                            {
                                // The hidden name still there means the move never happened.
                                if (entry.inode != landing.inode || landing.hiddenName == juce::String::fromUTF8 (entry.name))
                                    return true;
                                platform::FileStatus info;
                                found = platform::statusOfEntry (entry, info) && info.regular && info.device == landing.device &&
                                        info.inode == landing.inode && (juce::int64) info.size == landing.size &&
                                        (juce::int64) info.modifiedNs == landing.modifiedNs;
                                return ! found;
                            });
    return found;
}

std::uint32_t slotChecksum (const SlotHeader& header, const void* samples) noexcept
{
    // The field that holds the result counts as zero, so writer and reader get the same value
    // whatever it contains. The fields fill the header's 40 bytes without padding, so no stray
    // bytes enter the sum.
    auto copy = header;
    copy.checksum = 0;
    const auto crc = crc32 (&copy, sizeof (copy));
    const auto encoding = (SampleEncoding) header.encoding;
    // Continues from the header's CRC. The header decides how much is read from samples, so its
    // numbers have to be plausible already: 100 stereo frames of int24 are 600 bytes.
    return crc32 (samples, (size_t) header.frames * header.channels * (size_t) bytesPerSample (encoding), crc);
}

void encodeSamples (SampleEncoding encoding, const float* samples, size_t count, std::uint8_t* dest) noexcept
{
    switch (encoding)
    {
    case SampleEncoding::float32:
        for (size_t i = 0; i < count; ++i, dest += 4)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, 4);
            bits = juce::ByteOrder::swapIfBigEndian (bits);
            std::memcpy (dest, &bits, 4);
        }
        break;
    case SampleEncoding::int24:
    case SampleEncoding::int16:
    {
        const int shift = encoding == SampleEncoding::int24 ? 8 : 16;
        const size_t width = encoding == SampleEncoding::int24 ? 3 : 2;
        // Converts in pieces on the stack, so nothing is allocated here: 600 samples go as 256,
        // 256 and 88.
        std::int32_t integers[256];
        for (size_t done = 0; done < count;)
        {
            const auto n = std::min (count - done, std::size (integers));
            toLeftJustified (samples + done, integers, n);
            for (size_t i = 0; i < n; ++i, dest += width)
            {
                // Drops the low bits and stores the rest low byte first: 0x12345678 becomes 56 34
                // 12 as int24 and 34 12 as int16.
                const auto value = (std::uint32_t) (integers[i] >> shift);
                dest[0] = (std::uint8_t) value;
                dest[1] = (std::uint8_t) (value >> 8);
                if (width == 3)
                    dest[2] = (std::uint8_t) (value >> 16);
            }
            done += n;
        }
        break;
    }
    }
}

void decodeSamples (SampleEncoding encoding, const std::uint8_t* bytes, size_t count, std::int32_t* dest) noexcept
{
    switch (encoding)
    {
    case SampleEncoding::float32:
        for (size_t i = 0; i < count; ++i, bytes += 4)
            dest[i] = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes);
        break;
    case SampleEncoding::int24:
        // Shifted as unsigned, so the sign bit reaches the top without signed overflow: bytes 56
        // 34 12 become 0x12345600, and 00 00 80 the lowest negative value.
        for (size_t i = 0; i < count; ++i, bytes += 3)
            dest[i] = (std::int32_t) ((std::uint32_t) juce::ByteOrder::littleEndian24Bit (bytes) << 8);
        break;
    case SampleEncoding::int16:
        for (size_t i = 0; i < count; ++i, bytes += 2)
            dest[i] = (std::int32_t) ((std::uint32_t) juce::ByteOrder::littleEndianShort (bytes) << 16);
        break;
    }
}

} // namespace journal
} // namespace tapewell
