#pragma once

#include "processor/CaptureStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace tapewell
{
// The capture journal: a file per instance that holds, on disk, what the capture
// holds in memory and no save has written yet, so a host crash loses at most the
// last second. A writer thread copies from the capture's blocks; the audio thread
// never sees it.
//
// Layout: two copies of a state record (the newer valid one counts), then slots
// of one capture block each. A slot holds up to framesPerSlot frames of one take,
// interleaved 32-bit floats, with a checksum over its header and samples; a slot
// whose checksum fails (a torn write, a cut file) is left out on recovery.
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
constexpr int maxChannels = CaptureStore::maxChannels;
constexpr int maxTakes = 200; // in the state record
constexpr const char* fileSuffix = ".twj";

constexpr int framesPerSlot (int channels) noexcept
{
    return slotPayloadFloats / channels;
}

std::uint32_t crc32 (const void* data, size_t size, std::uint32_t crc = 0) noexcept;

// $XDG_STATE_HOME/Tapewell/journal, or ~/.local/state/Tapewell/journal.
juce::File defaultFolder();

// Where and under which names the owner's audio would have been saved.
struct Identity
{
    juce::String saveFolder, prefix, sessionId, trackName;
    int lengthSeconds = 10; // 0: Auto

    bool operator== (const Identity& other) const
    {
        return saveFolder == other.saveFolder && prefix == other.prefix && sessionId == other.sessionId &&
               trackName == other.trackName && lengthSeconds == other.lengthSeconds;
    }
    bool operator!= (const Identity& other) const { return ! operator== (other); }
};

// Frames of a take before keptFrom are saved, or were let go by the ring.
struct TakeState
{
    std::uint64_t takeId = 0;
    juce::int64 keptFrom = 0;
};

struct State
{
    std::uint64_t sequence = 0;
    Identity identity;
    std::vector<TakeState> takes;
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
    std::uint16_t reserved = 0;
    std::uint32_t checksum = 0;
};
static_assert (sizeof (SlotHeader) <= slotHeaderBytes);

std::uint32_t slotChecksum (const SlotHeader& header, const float* samples) noexcept;

// A contiguous stretch of audio found in a journal, ready to be written.
struct RecoveredCapture
{
    std::uint64_t takeId = 0;
    juce::int64 endFrame = 0;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;
};

struct Contents
{
    bool valid = false;
    State state;
    std::vector<RecoveredCapture> captures; // in the order recorded
};

// Reads a journal from an open file. Whatever is damaged is left out.
Contents read (int fd);
} // namespace journal

class CaptureJournal : private juce::Thread
{
public:
    using IdentitySource = std::function<journal::Identity()>;
    using Notify = std::function<void (const juce::String& notice)>;
    // Writes a recovered capture as the saves do; returns the file written.
    using CaptureWriter = std::function<juce::File (const journal::RecoveredCapture&, const journal::Identity&)>;

    // Starts the writer thread, which first recovers the journals of instances
    // that are gone. With journaling off, it only recovers.
    CaptureJournal (CaptureStore& store, const juce::File& folder, bool journaling, IdentitySource identity, CaptureWriter writer,
                    Notify notify);
    // A normal close: the journal goes with the instance.
    ~CaptureJournal() override;

    static constexpr int cycleMs = 250;
    static constexpr double ringMarginSeconds = 0.25; // kept beyond a ring's length, for a save falling due

    // Any thread.
    void takeCompleted (const CapturedAudio& take); // an Auto take handed over, its end final
    void saved (std::uint64_t takeId, juce::int64 throughFrame);
    // A save is writing a take from fromFrame on: until it ends, the journal keeps
    // those frames though a ring has moved past them.
    void holdForSave (std::uint64_t takeId, juce::int64 fromFrame);
    void releaseSaveHold();
    void discardAll();        // the capture was cleared
    void writeNow() noexcept; // wakes the writer
    bool isJournaling() const noexcept { return journaling.load(); }
    juce::File getFile() const { return file; }
    bool hasRecovered() const noexcept { return recoveryDone.load(); }
    // Until the writer has finished a cycle begun after the call; with the capture
    // as it is now written too, when asked.
    bool waitForCycle (int timeoutMs, bool withCapture = false);

    // Journals of instances that are gone: each is written out as capture files
    // and removed. Returns the number of files and the last folder written to.
    static std::pair<int, juce::File> recoverAbandoned (const juce::File& folder, const CaptureWriter& writer);

private:
    struct TakeRecord
    {
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 journaledEnd = 0;
        juce::int64 keptFrom = 0;
        std::map<juce::int64, int> slots; // slot of the take -> slot in the file
    };

    void run() override;
    void cycle();
    void writeFrames (std::uint64_t takeId, const CapturedAudio& audio, juce::int64 to);
    bool writeSlotRun (TakeRecord& take, std::uint64_t takeId, juce::int64 slotIndex, juce::int64 from, juce::int64 to,
                       const CapturedAudio& audio);
    void keepFrom (std::uint64_t takeId, juce::int64 frame);
    void dropTake (std::uint64_t takeId);
    int allocateSlot();
    void freeSlot (int slot);
    void writeState();
    bool pwriteAll (const void* data, size_t size, juce::int64 offset);
    void fail (int error);

    CaptureStore& store;
    juce::File folder, file;
    IdentitySource identitySource;
    CaptureWriter captureWriter;
    Notify notify;
    int fd = -1;
    std::atomic<bool> journaling{ false };
    std::atomic<bool> recoveryDone{ false };

    // Writer thread only.
    std::map<std::uint64_t, TakeRecord> takes;
    std::map<std::uint64_t, juce::int64> earlyKeeps; // saved marks for takes not written yet
    std::uint64_t liveTake = 0;
    std::vector<bool> slotInUse;
    std::vector<float> slotBuffer;
    std::uint64_t bufferTake = 0;
    juce::int64 bufferSlot = -1;
    journal::State writtenState;
    bool stateDirty = true, wroteSomething = false;
    juce::uint32 lastLiveWriteMs = 0;
    std::atomic<bool> captureRequested{ false };

    // Requests from other threads.
    std::mutex requestMutex;
    std::vector<CapturedAudio> completedTakes;
    std::vector<journal::TakeState> savedMarks;
    bool discardRequested = false;
    std::uint64_t heldTake = 0;
    juce::int64 heldFrom = -1;

    std::mutex cycleMutex;
    std::condition_variable cycleDone;
    std::uint64_t cyclesStarted = 0, cyclesFinished = 0;

    juce::WaitableEvent wake;

    JUCE_DECLARE_NON_COPYABLE (CaptureJournal)
};
} // namespace tapewell
