#pragma once

#include "capture/CaptureStore.h"
#include "journal/JournalFormat.h"
#include "platform/Files.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tapewell
{
// The capture journal: a file per instance that holds, on disk, what the capture
// holds in memory and no save has written yet, so a host crash loses at most the
// last second. One writer thread serves every instance in the process, copying
// from the capture's blocks (the audio thread never sees it), and syncs the
// journals together, once a second. Its file's layout is in JournalFormat.h.
static_assert (journal::maxChannels == CaptureStore::maxChannels);

class JournalRecovery;
class JournalWriterThread;

class CaptureJournal
{
public:
    using IdentitySource = std::function<journal::Identity()>;
    using Notify = std::function<void (const juce::String& notice)>;
    // Writes a recovered capture as the saves do: the file written, or a default
    // File with the reason.
    using CaptureWriter =
        std::function<juce::File (const journal::RecoveredCapture&, const journal::Identity&, juce::String& whyNot)>;

    // Asks the shared recovery thread for the journals of instances that are gone
    // (without waiting for it), and starts the writer thread when journaling.
    CaptureJournal (CaptureStore& store, const juce::File& folder, bool journaling, IdentitySource identity, CaptureWriter writer,
                    Notify notify);
    // A normal close: the journal goes with the instance.
    ~CaptureJournal();

    static constexpr int cycleMs = 250;
    // Written data reaches the disk at most this long after it was written: with
    // the cycle, a power cut loses at most 1.25 s.
    static constexpr int syncIntervalMs = 1000;
    // Syncs made by the process's journals since it started (fdatasync or syncfs),
    // and the bytes they wrote.
    static std::uint64_t getSyncCount() noexcept;
    static std::uint64_t getBytesWritten() noexcept;
    // Free space the journal leaves for saves beyond what its audio takes as a file.
    static constexpr juce::int64 spareBytesForSaves = juce::int64 (1) << 20;
    static constexpr double ringMarginSeconds = 0.25; // kept beyond a ring's length, for a save falling due

    // Any thread.
    void takeCompleted (const CapturedAudio& take); // an Auto take handed over, its end final
    void saved (std::uint64_t takeId, juce::int64 throughFrame);
    // A save's synced file (hidden) is about to be moved into place: written into
    // the journal before the call returns, so a host crash before the saved mark
    // still counts the take as saved through throughFrame once the file is found.
    void landing (std::uint64_t takeId, juce::int64 throughFrame, const juce::File& hidden);
    // A save is writing a take from fromFrame on: until it ends, the journal keeps
    // those frames though a ring has moved past them.
    void holdForSave (std::uint64_t takeId, juce::int64 fromFrame);
    void releaseSaveHold();
    void discardAll();        // the capture was cleared
    void writeNow() noexcept; // wakes the writer
    bool isJournaling() const noexcept { return journaling.load(); }
    juce::File getFile() const { return file; }
    bool hasRecovered() const noexcept;
    // Until the writer has finished a cycle begun after the call; with the capture
    // as it is now written too, when asked.
    bool waitForCycle (int timeoutMs, bool withCapture = false);

private:
    struct TakeRecord
    {
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 journaledEnd = 0;
        juce::int64 keptFrom = 0;
        juce::int64 startMs = 0;          // wall-clock time of frame 0
        juce::int64 placedFrom = -1;      // the kept frame startMs was last told from, by the sample clock
        std::map<juce::int64, int> slots; // slot of the take -> slot in the file
    };

    friend class JournalWriterThread;
    void cycle(); // on the writer thread
    bool needsSync() const noexcept { return wroteSomething && journaling.load() && fd >= 0; }
    void synced (bool ok, int error);
    void writeFrames (std::uint64_t takeId, const CapturedAudio& audio, juce::int64 to);
    void encodeFrames (const CapturedAudio& audio, juce::int64 from, juce::int64 to, int channels, std::uint8_t* dest);
    bool writeSlotRun (TakeRecord& take, std::uint64_t takeId, juce::int64 slotIndex, juce::int64 from, juce::int64 to,
                       const CapturedAudio& audio);
    void keepFrom (std::uint64_t takeId, juce::int64 frame);
    // The wall-clock time of a take's frame 0 that puts its first kept frame where
    // it was played, told by the sample clock: silences a ring left out count too.
    void placeInTime (std::uint64_t takeId, TakeRecord& take);
    void dropTake (std::uint64_t takeId);
    int allocateSlot();
    void freeSlot (int slot);
    void writeState();
    bool pwriteAll (const void* data, size_t size, juce::int64 offset);
    bool leavesRoomForSaves();
    void fail (int error, const juce::String& why = {});
    int createLocked();

    CaptureStore& store;
    juce::File folder, file;
    IdentitySource identitySource;
    CaptureWriter captureWriter;
    Notify notify;
    platform::Descriptor fd = platform::noFile;
    std::atomic<bool> journaling{ false };
    std::shared_ptr<JournalRecovery> recovery;
    std::uint64_t recoveryTicket = 0;
    int recoveryListener = 0;

    // The writer thread only.
    std::map<std::uint64_t, TakeRecord> takes;
    std::map<std::uint64_t, juce::int64> earlyKeeps; // saved marks for takes not written yet
    std::uint64_t liveTake = 0;
    std::vector<bool> slotInUse;
    std::vector<std::uint8_t> slotBuffer; // the slot being written, as stored
    std::vector<float> scratch;
    journal::SampleEncoding bufferEncoding = journal::SampleEncoding::int24;
    std::uint64_t bufferTake = 0;
    juce::int64 bufferSlot = -1;
    journal::State writtenState;
    bool stateDirty = true, wroteSomething = false;
    bool failureTold = false; // writer thread, or the constructor before it starts
    juce::uint32 lastLiveWriteMs = 0;
    // The sample clock as last seen moving, and the wall-clock time it was seen at.
    juce::int64 anchorClock = -1, anchorMs = 0;
    std::atomic<bool> captureRequested{ false };

    // Requests from other threads.
    std::mutex requestMutex;
    std::vector<CapturedAudio> completedTakes;
    std::vector<journal::TakeState> savedMarks;
    std::vector<journal::Landing> landings;
    bool discardRequested = false;
    std::uint64_t heldTake = 0;
    juce::int64 heldFrom = -1;

    std::mutex cycleMutex;
    std::condition_variable cycleDone;
    std::uint64_t cyclesStarted = 0, cyclesFinished = 0;

    std::shared_ptr<JournalWriterThread> writerThread; // while journaling

    JUCE_DECLARE_NON_COPYABLE (CaptureJournal)
};
} // namespace tapewell
