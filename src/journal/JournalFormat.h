#pragma once

#include "files/FileFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tapewell
{
// The capture journal's file, on its own so that tools and tests can read and
// write it without the plug-in.
//
// Layout: two copies of a state record (the newer valid one counts), then slots
// of one capture block each. A slot holds up to framesPerSlot frames of one take,
// interleaved, in the form the saved file will hold them (24-bit or 16-bit
// integers, or 32-bit floats; files written before hold floats), with a checksum
// over its header and samples; a slot whose checksum fails (a torn write, a cut
// file) is left out on recovery.
namespace journal
{
constexpr std::uint32_t stateMagic = 0x5357'4a54; // "TJWS"
constexpr std::uint32_t slotMagic = 0x4257'4a54;  // "TJWB"
constexpr std::uint32_t formatVersion = 1;
constexpr int stateBytes = 16384;
constexpr juce::int64 slotsOffset = 2 * stateBytes;
constexpr int slotHeaderBytes = 64;
constexpr int slotPayloadFloats = 16384; // 64 KiB: under 0.35 s of audio at 48 kHz
constexpr juce::int64 slotBytes = slotHeaderBytes + (juce::int64) slotPayloadFloats * (juce::int64) sizeof (float);
constexpr int maxChannels = 8;
constexpr int maxTakes = 200; // in the state record
constexpr const char* fileSuffix = ".twj";

constexpr int framesPerSlot (int channels) noexcept
{
    return slotPayloadFloats / channels;
}

std::uint32_t crc32 (const void* data, size_t size, std::uint32_t crc = 0) noexcept;

// The system's words for an errno value, as notices give them.
juce::String describeError (int error);

// $XDG_STATE_HOME/Tapewell/journal, or ~/.local/state/Tapewell/journal.
juce::File defaultFolder();

// Where and under which names the owner's audio would have been saved.
struct Identity
{
    juce::String saveFolder, prefix, sessionId, trackName;
    int lengthSeconds = 10; // 0: Auto
    FileFormat format = factoryFileFormat;
    juce::String subfolder; // of the save folder, when saves go into folders per project and date

    bool operator== (const Identity& other) const
    {
        return saveFolder == other.saveFolder && prefix == other.prefix && sessionId == other.sessionId &&
               trackName == other.trackName && lengthSeconds == other.lengthSeconds && format == other.format &&
               subfolder == other.subfolder;
    }
    bool operator!= (const Identity& other) const { return ! operator== (other); }
};

// Frames of a take before keptFrom are saved, or were let go by the ring.
struct TakeState
{
    std::uint64_t takeId = 0;
    juce::int64 keptFrom = 0;
    juce::int64 startMs = 0; // the wall-clock time of the take's first frame, in ms since 1970; 0 if unknown
};

// A synced file about to be moved from its hidden name onto its own. Recorded
// before the move, so a crash between the move and the saved mark cannot bring
// the audio back a second time: finding the file under another name in its folder
// (same inode, device, size and modification time, so a reused inode is not taken
// for it) proves the move was made, and the take saved through throughFrame.
struct Landing
{
    std::uint64_t takeId = 0;
    juce::int64 throughFrame = 0;
    juce::String folder, hiddenName;
    std::uint64_t device = 0, inode = 0;
    juce::int64 size = 0, modifiedNs = 0;
};
constexpr int maxLandings = 8; // in the state record; the oldest go first

// The landing of file (not yet moved), or false when it cannot be told.
bool landingOf (const juce::File& file, std::uint64_t takeId, juce::int64 throughFrame, Landing& landing);
bool hasLanded (const Landing& landing);

struct State
{
    std::uint64_t sequence = 0;
    Identity identity;
    std::vector<TakeState> takes;
    std::vector<Landing> landings;
};

juce::MemoryBlock encodeState (const State& state);
bool decodeState (const void* data, size_t size, State& state);

// The header of a slot, as stored.
struct SlotHeader
{
    std::uint32_t magic = slotMagic;
    std::uint32_t frames = 0;
    std::uint64_t takeId = 0;
    juce::int64 startFrame = 0;
    double sampleRate = 0.0;
    std::uint16_t channels = 0;
    std::uint16_t encoding = 0; // a SampleEncoding; 0 in files written before there was a choice
    std::uint32_t checksum = 0;
};
static_assert (sizeof (SlotHeader) <= slotHeaderBytes);

// How a slot's samples are stored. Integers are the top bits of what JUCE's
// writers make of a float, little-endian, so a recovery writes them unchanged.
enum class SampleEncoding : std::uint16_t
{
    float32 = 0,
    int24 = 1,
    int16 = 2
};
constexpr int bytesPerSample (SampleEncoding encoding) noexcept
{
    return encoding == SampleEncoding::int24 ? 3 : encoding == SampleEncoding::int16 ? 2 : 4;
}
constexpr SampleEncoding encodingFor (FileFormat format) noexcept
{
    return isFloat (format)               ? SampleEncoding::float32
           : bitsPerSample (format) == 16 ? SampleEncoding::int16
                                          : SampleEncoding::int24;
}
// Stores samples [0, count) of channel-interleaved floats in the encoding.
void encodeSamples (SampleEncoding encoding, const float* samples, size_t count, std::uint8_t* dest) noexcept;
// The slot's samples as left-justified integers (JUCE's readers' form), or for
// float32 as the floats' own bits.
void decodeSamples (SampleEncoding encoding, const std::uint8_t* bytes, size_t count, std::int32_t* dest) noexcept;

// Over the header and the slot's frames * channels samples as stored.
std::uint32_t slotChecksum (const SlotHeader& header, const void* samples) noexcept;

// A contiguous stretch of audio found in a journal, streamed slot by slot to
// whoever writes it, so recovering a take of any length takes one slot of memory.
struct RecoveredCapture
{
    std::uint64_t takeId = 0;
    juce::int64 startFrame = 0, endFrame = 0;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 takeStartMs = 0; // the wall-clock time of the take's frame 0, when the journal knows it

    // The wall-clock time of the first frame; now when the journal did not tell.
    juce::Time getStartTime() const
    {
        if (takeStartMs <= 0 || sampleRate <= 0.0)
            return juce::Time::getCurrentTime();
        return juce::Time (takeStartMs + (juce::int64) ((double) startFrame * 1000.0 / sampleRate));
    }

    // Hands the frames in order to sink, a slot's worth at a time; false when a
    // slot no longer reads or the sink said stop. Frames journaled as integers go
    // to integerSink unchanged (left-justified, as JUCE's readers hand them over),
    // or as floats to sink when it is empty.
    using Sink = std::function<bool (const float* const* channels, int numFrames)>;
    using IntegerSink = std::function<bool (const int* const* channels, int numFrames)>;
    std::function<bool (const Sink&, const IntegerSink&)> read;
    // When set, the writer calls it with the synced file just before moving it into place.
    std::function<void (const juce::File& hidden)> beforeItLands;

    juce::int64 getNumFrames() const noexcept { return endFrame - startFrame; }
};

} // namespace journal
} // namespace tapewell
