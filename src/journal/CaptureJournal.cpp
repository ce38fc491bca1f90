#include "journal/CaptureJournal.h"

#include "capture/CaptureConstants.h"
#include "journal/JournalRecovery.h"
#include "platform/Files.h"
#include "util/ProcessShared.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tapewell
{
namespace
{
// Makes the folder and those above it; 0, or the reason it cannot be (a file in
// the way reads as "Not a directory").
int createFolderFor (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return ENOENT;
    if (folder.isDirectory())
        return 0;
    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (const int error = createFolderFor (parent); error != 0)
            return error;
    if (platform::makeFolder (folder.getFullPathName().toRawUTF8(), true))
        return 0;
    const int error = errno;
    if (error == EEXIST)
        return folder.isDirectory() ? 0 : ENOTDIR;
    return error;
}

// Copies take frames [from, to) of audio, which ends at its span's endFrame, as
// interleaved samples; frame f goes to dest + (f - from) * channels. Frames the
// audio no longer holds are left as they are.
void copyFrames (const CapturedAudio& audio, juce::int64 from, juce::int64 to, float* dest)
{
    const auto& span = audio.getSpan();
    const int channels = span.numChannels;
    juce::int64 position = span.endFrame - audio.getNumSamples();
    audio.forEachRun (
        [&] (const float* const* data, int count)
        {
            const auto runStart = position;
            position += count;
            for (auto f = juce::jmax (from, runStart); f < juce::jmin (to, position); ++f)
                for (int ch = 0; ch < channels; ++ch)
                    dest[(f - from) * channels + ch] = data[ch][f - runStart];
            return position < to;
        });
}

std::atomic<std::uint64_t> syncCalls{ 0 }, bytesWritten{ 0 };
} // namespace

// The one thread that writes every journal of the process. Each pass runs every
// journal's cycle; then, at most once a second, the journals that wrote are
// synced together: one fdatasync for one journal, one syncfs for several on the
// same file system. So a process of 64 instances makes as few syncs as one.
class JournalWriterThread final : public ClientThread<CaptureJournal>
{
public:
    JournalWriterThread() : ClientThread ("Tapewell jrnl") { startThread(); }
    ~JournalWriterThread() override { stop(); }

private:
    int pass (const std::vector<CaptureJournal*>& journals) override
    {
        for (auto* journal : journals)
        {
            {
                const std::lock_guard<std::mutex> cycleLock (journal->cycleMutex);
                ++journal->cyclesStarted;
            }
            if (journal->journaling.load())
                journal->cycle();
        }

        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastSyncMs >= (juce::uint32) CaptureJournal::syncIntervalMs)
        {
            lastSyncMs = now;
            syncAll (journals);
        }

        for (auto* journal : journals)
        {
            {
                const std::lock_guard<std::mutex> cycleLock (journal->cycleMutex);
                ++journal->cyclesFinished;
            }
            journal->cycleDone.notify_all();
        }
        return CaptureJournal::cycleMs;
    }

    static void syncAll (const std::vector<CaptureJournal*>& journals)
    {
        // The journals that wrote, by the file system they are on.
        std::map<std::uint64_t, std::vector<CaptureJournal*>> byVolume;
        for (auto* journal : journals)
        {
            platform::FileStatus info;
            if (journal->needsSync() && platform::statusOf (journal->fd, info))
                byVolume[info.device].push_back (journal);
        }

        for (const auto& [volume, group] : byVolume)
        {
            const int fd = group.front()->fd;
            ++syncCalls; // counted as it is made: on a busy disk a syncfs can take seconds
            const bool ok = group.size() == 1 ? platform::syncFileData (fd) : platform::syncVolume (fd);
            const int error = errno;
            for (auto* journal : group)
                journal->synced (ok, error);
        }
    }

    juce::uint32 lastSyncMs = juce::Time::getMillisecondCounter();
};

std::uint64_t CaptureJournal::getSyncCount() noexcept
{
    return syncCalls.load();
}

std::uint64_t CaptureJournal::getBytesWritten() noexcept
{
    return bytesWritten.load();
}

void CaptureJournal::synced (bool ok, int error)
{
    wroteSomething = false;
    if (! ok)
        fail (error);
}

CaptureJournal::CaptureJournal (CaptureStore& storeToJournal, const juce::File& journalFolder, bool journalingOn,
                                IdentitySource identity, CaptureWriter writer, Notify notifyUser)
    : store (storeToJournal)
    , folder (journalFolder)
    , identitySource (std::move (identity))
    , captureWriter (std::move (writer))
    , notify (std::move (notifyUser))
{
    if (journalingOn)
    {
        fd = createLocked();
        if (fd >= 0)
            journaling = true;
        else
            fail (errno);
    }

    // Journals of instances that are gone are recovered on a thread of their own,
    // which neither this constructor nor the destructor waits for.
    if (folder != juce::File())
    {
        recovery = JournalRecovery::getShared();
        if (notify)
            recoveryListener = recovery->addListener (notify);
        recoveryTicket = recovery->request (folder, captureWriter);
    }

    if (journaling.load())
    {
        writerThread = getProcessShared<JournalWriterThread>();
        writerThread->add (*this);
    }
}

// Named at random; the lock, held for the instance's life, is what tells a live
// journal from an abandoned one. It is taken before the journal has its name, so
// no recovery ever finds it unlocked.
int CaptureJournal::createLocked()
{
    if (const auto made = createFolderFor (folder); made != 0)
    {
        errno = made;
        return -1;
    }

    const auto name = juce::Uuid().toString();
    file = folder.getChildFile (name + journal::fileSuffix);
    const auto temporary = folder.getChildFile (name + JournalRecovery::newFileSuffix);
    const auto* temporaryPath = temporary.getFullPathName().toRawUTF8();

    const auto newFd = platform::createExclusive (temporaryPath, true);
    if (newFd < 0)
        return -1;
    if (! platform::tryLockExclusive (newFd) || ! platform::renameReplacing (temporaryPath, file.getFullPathName().toRawUTF8()))
    {
        const int error = errno;
        platform::removeFile (temporaryPath);
        platform::closeFile (newFd);
        errno = error;
        return -1;
    }
    return newFd;
}

CaptureJournal::~CaptureJournal()
{
    if (recovery != nullptr)
        recovery->removeListener (recoveryListener);

    if (writerThread != nullptr)
        writerThread->remove (*this);

    if (fd >= 0)
    {
        platform::removeFile (file.getFullPathName().toRawUTF8());
        platform::closeFile (fd);
    }
}

void CaptureJournal::takeCompleted (const CapturedAudio& take)
{
    if (! journaling.load() || take.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        completedTakes.push_back (take);
    }
    writeNow();
}

void CaptureJournal::saved (std::uint64_t takeId, juce::int64 throughFrame)
{
    if (! journaling.load())
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        savedMarks.push_back ({ takeId, throughFrame });
    }
    writeNow();
}

void CaptureJournal::landing (std::uint64_t takeId, juce::int64 throughFrame, const juce::File& hidden)
{
    journal::Landing mark;
    if (! journaling.load() || ! journal::landingOf (hidden, takeId, throughFrame, mark))
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        landings.push_back (mark);
    }
    // In the file before the move; it reaches the disk with the next grouped sync,
    // so a power cut in between, or a writer slower than the timeout, may still
    // bring the take back twice, never lose it.
    waitForCycle (2000);
}

void CaptureJournal::holdForSave (std::uint64_t takeId, juce::int64 fromFrame)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    heldTake = takeId;
    heldFrom = fromFrame;
}

void CaptureJournal::releaseSaveHold()
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    heldFrom = -1;
}

void CaptureJournal::discardAll()
{
    if (! journaling.load())
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        discardRequested = true;
        completedTakes.clear();
        savedMarks.clear();
    }
    writeNow();
}

void CaptureJournal::writeNow() noexcept
{
    if (writerThread != nullptr)
        writerThread->signal();
}

bool CaptureJournal::waitForCycle (int timeoutMs, bool withCapture)
{
    if (writerThread == nullptr)
        return true; // nothing is journaled
    if (withCapture)
        captureRequested = true;
    std::unique_lock<std::mutex> lock (cycleMutex);
    const auto target = cyclesStarted + 1; // one under way may have missed what came before the call
    writerThread->signal();
    return cycleDone.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return cyclesFinished >= target; });
}

bool CaptureJournal::hasRecovered() const noexcept
{
    return recovery == nullptr || recovery->isDone (recoveryTicket);
}

void CaptureJournal::cycle()
{
    std::vector<CapturedAudio> completed;
    std::vector<journal::TakeState> marks;
    bool discard = false;
    std::uint64_t holdTake = 0;
    juce::int64 holdFrom = -1;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        holdTake = heldTake;
        holdFrom = heldFrom;
        completed.swap (completedTakes);
        marks.swap (savedMarks);
        for (auto& landing : landings)
            writtenState.landings.push_back (std::move (landing));
        if (! landings.empty())
            stateDirty = true;
        landings.clear();
        discard = std::exchange (discardRequested, false);
    }

    if (journaling.load() && ! leavesRoomForSaves())
        fail (ENOSPC, "the disk is nearly full, and its space is kept for saves");

    if (const auto latest = store.getLatestClock(); latest != anchorClock)
    {
        anchorClock = latest;
        anchorMs = juce::Time::currentTimeMillis();
    }

    const auto identity = identitySource();
    if (identity != writtenState.identity)
    {
        writtenState.identity = identity;
        stateDirty = true;
    }

    if (discard)
    {
        earlyKeeps.clear();
        writtenState.landings.clear();
    }
    if (discard)
        while (! takes.empty())
            dropTake (takes.begin()->first);

    // A handed-over take is final to its last sample, fade included.
    for (const auto& take : completed)
        writeFrames (take.getSpan().takeId, take, take.getSpan().endFrame);

    // The live capture, up to where a fade can no longer change it; four times a
    // second, however often a save wakes the writer.
    const auto now = juce::Time::getMillisecondCounter();
    const bool liveDue = now - lastLiveWriteMs >= (juce::uint32) cycleMs - 10u || discard || captureRequested.exchange (false);
    const auto live = liveDue ? store.snapshot() : CapturedAudio();
    if (liveDue)
        lastLiveWriteMs = now;
    if (! live.isEmpty())
    {
        const auto& span = live.getSpan();
        if (span.takeId != liveTake)
        {
            // A ring's earlier take was emptied with the capture; an Auto take
            // waits for its save, unless that is done.
            std::vector<std::uint64_t> done;
            for (const auto& [takeId, take] : takes)
                if (takeId != span.takeId && (identity.lengthSeconds > 0 || take.keptFrom >= take.journaledEnd))
                    done.push_back (takeId);
            for (const auto takeId : done)
                dropTake (takeId);
            liveTake = span.takeId;
        }
        // What the ring let go is freed first, so the new frames reuse its slots.
        if (identity.lengthSeconds > 0)
        {
            auto from =
                span.endFrame - (juce::int64) capture::samplesFor (identity.lengthSeconds + ringMarginSeconds, span.sampleRate);
            if (holdFrom >= 0 && holdTake == span.takeId)
                from = juce::jmin (from, holdFrom);
            keepFrom (span.takeId, from);
        }
        writeFrames (span.takeId, live, span.takeClosed ? span.endFrame : span.endFrame - span.tailSamples);
        if (const auto found = takes.find (span.takeId); found != takes.end())
            placeInTime (span.takeId, found->second);
    }

    for (const auto& mark : marks)
        keepFrom (mark.takeId, mark.keptFrom);

    if (stateDirty && journaling.load())
        writeState();
}

void CaptureJournal::writeFrames (std::uint64_t takeId, const CapturedAudio& audio, juce::int64 to)
{
    const auto& span = audio.getSpan();
    auto& take = takes[takeId];
    if (take.channels == 0)
    {
        take.channels = span.numChannels;
        take.sampleRate = span.sampleRate;
        take.journaledEnd = take.keptFrom = span.endFrame - audio.getNumSamples();
        // Without the sample clock: the capture's newest frame is close to now, and
        // the take began that long ago.
        take.startMs = juce::Time::currentTimeMillis() - (juce::int64) ((double) span.endFrame * 1000.0 / span.sampleRate);
        if (const auto early = earlyKeeps.find (takeId); early != earlyKeeps.end())
        {
            take.keptFrom = take.journaledEnd = juce::jmax (take.keptFrom, early->second);
            earlyKeeps.erase (early);
        }
        placeInTime (takeId, take);
        stateDirty = true;
    }
    if (take.channels != span.numChannels || take.sampleRate != span.sampleRate)
        return;

    const auto perSlot = journal::framesPerSlot (take.channels);
    auto from = juce::jmax (take.journaledEnd, take.keptFrom, span.endFrame - audio.getNumSamples());
    while (from < to && journaling.load())
    {
        const auto index = from / perSlot;
        const auto runEnd = juce::jmin (to, (index + 1) * perSlot);
        if (! writeSlotRun (take, takeId, index, from, runEnd, audio))
            return;
        from = runEnd;
        take.journaledEnd = runEnd;
    }
}

bool CaptureJournal::writeSlotRun (TakeRecord& take, std::uint64_t takeId, juce::int64 slotIndex, juce::int64 from,
                                   juce::int64 to, const CapturedAudio& audio)
{
    const int channels = take.channels;
    const auto slotStart = slotIndex * journal::framesPerSlot (channels);

    // Made when first needed: an instance that never records keeps no buffer.
    if (slotBuffer.empty())
        slotBuffer.resize ((size_t) journal::slotPayloadFloats * sizeof (float));

    // Each slot keeps the form it was begun in; the earlier frames come from the
    // capture when the buffer held another slot, and the slot is written whole.
    bool wholeSlot = false;
    if (bufferTake != takeId || bufferSlot != slotIndex)
    {
        bufferEncoding = journal::encodingFor (writtenState.identity.format);
        std::fill (slotBuffer.begin(), slotBuffer.end(), (std::uint8_t) 0);
        encodeFrames (audio, slotStart, from, channels, slotBuffer.data());
        bufferTake = takeId;
        bufferSlot = slotIndex;
        wholeSlot = true;
    }
    const auto frameBytes = (juce::int64) channels * journal::bytesPerSample (bufferEncoding);
    encodeFrames (audio, from, to, channels, slotBuffer.data() + (from - slotStart) * frameBytes);

    auto found = take.slots.find (slotIndex);
    if (found == take.slots.end())
    {
        found = take.slots.emplace (slotIndex, allocateSlot()).first;
        wholeSlot = true;
    }
    const auto offset = journal::slotsOffset + (juce::int64) found->second * journal::slotBytes;

    journal::SlotHeader header;
    header.frames = (std::uint32_t) (to - slotStart);
    header.takeId = takeId;
    header.startFrame = slotStart;
    header.sampleRate = take.sampleRate;
    header.channels = (std::uint16_t) channels;
    header.encoding = (std::uint16_t) bufferEncoding;
    header.checksum = journal::slotChecksum (header, slotBuffer.data());

    // The samples first: until the header names them, the slot reads as before.
    const auto firstNew = wholeSlot ? slotStart : from;
    std::array<char, journal::slotHeaderBytes> headerBytes{};
    std::memcpy (headerBytes.data(), &header, sizeof (header));
    if (! pwriteAll (slotBuffer.data() + (firstNew - slotStart) * frameBytes, (size_t) ((to - firstNew) * frameBytes),
                     offset + journal::slotHeaderBytes + (firstNew - slotStart) * frameBytes) ||
        ! pwriteAll (headerBytes.data(), headerBytes.size(), offset))
        return false;

    wroteSomething = true;
    return true;
}

// Take frames [from, to) of audio, in the buffer's encoding, at dest.
void CaptureJournal::encodeFrames (const CapturedAudio& audio, juce::int64 from, juce::int64 to, int channels, std::uint8_t* dest)
{
    if (to <= from)
        return;
    const auto count = (size_t) (to - from) * (size_t) channels;
    scratch.assign (count, 0.0f);
    copyFrames (audio, from, to, scratch.data());
    journal::encodeSamples (bufferEncoding, scratch.data(), count, dest);
}

void CaptureJournal::keepFrom (std::uint64_t takeId, juce::int64 frame)
{
    auto found = takes.find (takeId);
    if (found == takes.end())
    {
        // Saved before the writer first met it: remembered for when it does.
        if (earlyKeeps.size() < 64)
            earlyKeeps[takeId] = juce::jmax (earlyKeeps[takeId], frame);
        return;
    }
    if (frame <= found->second.keptFrom)
        return;

    auto& take = found->second;
    take.keptFrom = frame;
    stateDirty = true;

    // Slots wholly before it go; a finished take that is all saved goes whole.
    const auto perSlot = journal::framesPerSlot (take.channels);
    for (auto it = take.slots.begin(); it != take.slots.end() && (it->first + 1) * perSlot <= frame;)
    {
        freeSlot (it->second);
        if (bufferTake == takeId && bufferSlot == it->first)
            bufferSlot = -1;
        it = take.slots.erase (it);
    }
    if (takeId != liveTake && frame >= take.journaledEnd)
        dropTake (takeId);
}

void CaptureJournal::placeInTime (std::uint64_t takeId, TakeRecord& take)
{
    if (anchorClock < 0 || take.sampleRate <= 0.0)
        return;
    const auto mark = store.timelineOf (takeId, take.keptFrom, take.keptFrom + 1).start;
    if (mark.clock < 0 || mark.clock > anchorClock)
        return;

    const auto playedMs = anchorMs - (juce::int64) ((double) (anchorClock - mark.clock) * 1000.0 / take.sampleRate);
    const auto startMs = playedMs - (juce::int64) ((double) take.keptFrom * 1000.0 / take.sampleRate);
    // A frame placed once moves only when the sample clock and the wall clock have
    // drifted apart by more than a block's jitter: an offline render runs faster
    // than real time, and the newest anchor dates the audio a crash would leave.
    const bool placedBefore = take.placedFrom == take.keptFrom;
    take.placedFrom = take.keptFrom;
    if (std::abs (startMs - take.startMs) > (placedBefore ? 1000 : 5))
    {
        take.startMs = startMs;
        stateDirty = true;
    }
}

void CaptureJournal::dropTake (std::uint64_t takeId)
{
    auto found = takes.find (takeId);
    if (found == takes.end())
        return;
    for (const auto& slot : found->second.slots)
        freeSlot (slot.second);
    if (bufferTake == takeId)
        bufferSlot = -1;
    takes.erase (found);
    stateDirty = true;
}

int CaptureJournal::allocateSlot()
{
    for (size_t i = 0; i < slotInUse.size(); ++i)
        if (! slotInUse[i])
        {
            slotInUse[i] = true;
            return (int) i;
        }
    slotInUse.push_back (true);
    return (int) slotInUse.size() - 1;
}

void CaptureJournal::freeSlot (int slot)
{
    // Wiped, so a recovery never takes it for audio of a take it no longer holds.
    const std::array<char, journal::slotHeaderBytes> zeros{};
    pwriteAll (zeros.data(), zeros.size(), journal::slotsOffset + (juce::int64) slot * journal::slotBytes);
    slotInUse[(size_t) slot] = false;
    wroteSomething = true;

    // The file shrinks back when its last slots are free.
    auto used = slotInUse.size();
    while (used > 0 && ! slotInUse[used - 1])
        --used;
    if (used < slotInUse.size())
    {
        slotInUse.resize (used);
        if (fd >= 0 && journaling.load() &&
            ! platform::truncateFile (fd, journal::slotsOffset + (juce::int64) used * journal::slotBytes))
            fail (errno);
    }
}

void CaptureJournal::writeState()
{
    writtenState.takes.clear();
    for (const auto& [takeId, take] : takes)
        writtenState.takes.push_back ({ takeId, take.keptFrom, take.startMs });
    ++writtenState.sequence;

    // A landing is needed until its take's saved mark is written. It may come
    // before the writer has met the take, so one for a take it does not hold stays.
    auto& pending = writtenState.landings;
    pending.erase (std::remove_if (pending.begin(), pending.end(),
                                   [this] (const journal::Landing& landing)
                                   {
                                       const auto take = takes.find (landing.takeId);
                                       return take != takes.end() && take->second.keptFrom >= landing.throughFrame;
                                   }),
                   pending.end());
    if (pending.size() > (size_t) journal::maxLandings)
        pending.erase (pending.begin(), pending.end() - journal::maxLandings);

    // Two copies, written in turn: a torn write leaves the other. A state that
    // cannot be written whole would leave recovery with an old one: the journal
    // stops. Landings give way first: without them a crash at the wrong moment
    // brings a take back twice, never loses it.
    auto bytes = journal::encodeState (writtenState);
    while (bytes.getSize() > (size_t) journal::stateBytes && ! pending.empty())
    {
        pending.erase (pending.begin());
        bytes = journal::encodeState (writtenState);
    }
    if (bytes.getSize() > (size_t) journal::stateBytes || writtenState.takes.size() > (size_t) journal::maxTakes)
    {
        fail (EFBIG, "its record of the takes does not fit");
        return;
    }
    if (pwriteAll (bytes.getData(), bytes.getSize(), (juce::int64) (writtenState.sequence % 2) * journal::stateBytes))
    {
        stateDirty = false;
        wroteSomething = true;
    }
}

bool CaptureJournal::pwriteAll (const void* data, size_t size, juce::int64 offset)
{
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = platform::writeAt (fd, bytes, size, offset);
        if (n <= 0)
        {
            fail (n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        size -= (size_t) n;
        offset += n;
        tapewell::bytesWritten += (std::uint64_t) n;
    }
    return true;
}

void CaptureJournal::fail (int error, const juce::String& why)
{
    // Recording goes on in memory; the user hears it once. The file goes at once:
    // saves would no longer be marked in it, and a crash would bring their audio
    // back a second time. Emptied first, so a full disk gets its space back even
    // while something still holds it open.
    journaling = false;
    if (fd >= 0)
    {
        platform::truncateFile (fd, 0);
        platform::removeFile (file.getFullPathName().toRawUTF8());
        platform::closeFile (fd);
        fd = -1;
    }
    if (! std::exchange (failureTold, true) && notify)
        notify ("Crash protection off - could not write the journal in " + folder.getFullPathName() + ": " +
                (why.isNotEmpty() ? why : journal::describeError (error)));
}

// The journal gives way before the saves do: it stops while the disk can still
// take what it holds as a file, and a little more.
bool CaptureJournal::leavesRoomForSaves()
{
    std::int64_t freeBytes = 0;
    if (! platform::freeSpace (fd, freeBytes))
        return true;

    juce::int64 fileBytes = 0; // what saving the journaled audio takes, at 24 bits
    for (const auto& [takeId, take] : takes)
        fileBytes += juce::jmax ((juce::int64) 0, take.journaledEnd - take.keptFrom) * take.channels * 3;
    // The next cycle's slots come on top.
    return freeBytes >= fileBytes + spareBytesForSaves + 2 * journal::slotBytes;
}

} // namespace tapewell
