/*
 * Keeps captured audio in a file on disk, so that the next start can write out what a crash left
 * unsaved. Callers only queue requests under requestMutex. One writer thread first recovers
 * abandoned journals, then in each cycle() takes the queue, stores new frames through
 * writeFrames() and writeSlotRun(), frees saved ones through keepFrom(), and ends with the state
 * and a sync. The file holds two state copies, written in turn, and fixed-size checksummed slots,
 * which journal::read() turns back into captures. A normal shutdown deletes the file.
 */
#include "processor/CaptureJournal.h"

#include "processor/AbandonedFile.h"

#include "processor/CaptureConstants.h"
#include "processor/Utf8.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tapewell
{
namespace journal
{
// Can be chained: the inversion on entry undoes the one on the previous return, so passing the
// result for one block as crc for the next gives the checksum of both blocks joined.
// slotChecksum() relies on this.
std::uint32_t crc32 (const void* data, size_t size, std::uint32_t crc) noexcept
{
    // Built on the first call only; the language makes that initialisation thread-safe.
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();

    crc = ~crc;
    for (const auto* p = static_cast<const unsigned char*> (data); size-- > 0; ++p)
        crc = table[(crc ^ *p) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

juce::File defaultFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    // An unset or relative value is not used; the folder under the home directory takes its place.
    const auto base = juce::File::isAbsolutePath (xdg)
                          ? juce::File (xdg)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return base.getChildFile ("Tapewell").getChildFile ("journal");
}

namespace
{
// The length goes first and counts UTF-8 bytes, not characters, with no terminator: "é" is stored
// as the number 2 and two bytes.
void writeText (juce::MemoryOutputStream& out, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    out.writeInt ((int) size);
    out.write (utf8, size);
}

bool readText (juce::MemoryInputStream& in, juce::String& text)
{
    const int size = in.readInt();
    // Checked before the allocation, so a damaged length can neither ask for a huge block nor read
    // past the payload.
    if (size < 0 || size > in.getNumBytesRemaining())
        return false;
    juce::MemoryBlock bytes ((size_t) size);
    if (in.read (bytes.getData(), size) != size || ! isStrictUtf8 (static_cast<const char*> (bytes.getData()), (size_t) size))
        return false;
    text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), size);
    return true;
}

constexpr int stateHeaderBytes = 16; // magic, version, payload size, checksum
} // namespace

// The checksum covers the payload, not the 16 header bytes before it. With four empty texts the
// payload is 8 + 4 * 4 + 4 + 4 = 32 bytes, and each take adds 16, so a state with one take comes
// to 64 bytes with its header.
juce::MemoryBlock encodeState (const State& state)
{
    juce::MemoryOutputStream payload;
    payload.writeInt64 ((juce::int64) state.sequence);
    writeText (payload, state.identity.saveFolder);
    writeText (payload, state.identity.prefix);
    writeText (payload, state.identity.sessionId);
    writeText (payload, state.identity.trackName);
    payload.writeInt (state.identity.lengthSeconds);
    // decodeState() refuses a count above maxTakes, so takes past that limit are left out here
    // rather than making the whole state unreadable.
    const auto count = juce::jmin ((int) state.takes.size(), maxTakes);
    payload.writeInt (count);
    for (int i = 0; i < count; ++i)
    {
        payload.writeInt64 ((juce::int64) state.takes[(size_t) i].takeId);
        payload.writeInt64 (state.takes[(size_t) i].keptFrom);
    }

    juce::MemoryOutputStream out;
    out.writeInt ((int) stateMagic);
    out.writeInt ((int) formatVersion);
    out.writeInt ((int) payload.getDataSize());
    out.writeInt ((int) crc32 (payload.getData(), payload.getDataSize()));
    out << payload.getMemoryBlock();
    return out.getMemoryBlock();
}

// Fills state only when everything decodes; on false the caller's object is untouched. Bytes after
// the payload are ignored, because read() passes the whole fixed-size area and a state usually
// fills just part of it.
bool decodeState (const void* data, size_t size, State& state)
{
    juce::MemoryInputStream in (data, size, false);
    if (size < (size_t) stateHeaderBytes || (std::uint32_t) in.readInt() != stateMagic ||
        (std::uint32_t) in.readInt() != formatVersion)
        return false;

    const int payloadSize = in.readInt();
    const auto checksum = (std::uint32_t) in.readInt();
    // The size is held against the data at hand before crc32() walks that many bytes.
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
    // Each take is two 64-bit numbers, 16 bytes. Checking the room once here means the loop below
    // cannot run off the end.
    if (count < 0 || count > maxTakes || payload.getNumBytesRemaining() < (juce::int64) count * 16)
        return false;
    for (int i = 0; i < count; ++i)
    {
        TakeState take;
        take.takeId = (std::uint64_t) payload.readInt64();
        take.keptFrom = payload.readInt64();
        decoded.takes.push_back (take);
    }
    state = std::move (decoded);
    return true;
}

// The checksum field counts as zero, so the result is the same before the field is filled in, as
// in writeSlotRun(), and after it is read back. It covers every frame the header names, not just
// those written last.
std::uint32_t slotChecksum (const SlotHeader& header, const float* samples) noexcept
{
    auto copy = header;
    copy.checksum = 0;
    const auto crc = crc32 (&copy, sizeof (copy));
    return crc32 (samples, (size_t) header.frames * header.channels * sizeof (float), crc);
}

namespace
{
// Reads on after a short or interrupted read. Reaching the end of the file before size bytes
// counts as failure.
bool preadAll (int fd, void* data, size_t size, juce::int64 offset)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto n = ::pread (fd, bytes, size, (off_t) offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
        offset += n;
    }
    return true;
}

// Only the header and place of a slot that passed its checks. The samples are read again when a
// capture is put together, so the search holds the audio of one slot at a time.
struct FoundSlot
{
    SlotHeader header;
    juce::int64 offset = 0;
};
} // namespace

// Works in two passes: it first finds the slots that check out, then joins neighbours into
// captures. Without a whole state copy it returns with valid false and no captures. The descriptor
// stays open and belongs to the caller.
Contents read (int fd)
{
    Contents contents;
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return contents;

    // The newer of the two state copies that reads whole.
    std::vector<char> stateData ((size_t) stateBytes);
    for (int copy = 0; copy < 2; ++copy)
    {
        State candidate;
        if (preadAll (fd, stateData.data(), stateData.size(), (juce::int64) copy * stateBytes) &&
            decodeState (stateData.data(), stateData.size(), candidate) &&
            (! contents.valid || candidate.sequence > contents.state.sequence))
        {
            contents.state = std::move (candidate);
            contents.valid = true;
        }
    }
    if (! contents.valid)
        return contents;

    // Every slot that reads whole, by take and place in the take.
    std::map<std::uint64_t, std::map<juce::int64, FoundSlot>> found;
    std::vector<float> samples ((size_t) slotPayloadFloats);
    // The last slot may end early: the file ends where its samples do.
    const auto slots = ((juce::int64) info.st_size - slotsOffset + slotBytes - 1) / slotBytes;
    for (juce::int64 i = 0; i < slots; ++i)
    {
        FoundSlot slot;
        slot.offset = slotsOffset + i * slotBytes;
        auto& h = slot.header;
        // The order matters. The channel count is checked before framesPerSlot() uses it and the
        // result divides startFrame, and the frame count is bounded before it sizes the read into
        // samples. The negated comparisons on the rate also turn away NaN, which a plain "less
        // than" would let through.
        if (! preadAll (fd, &h, sizeof (h), slot.offset) || h.magic != slotMagic || h.channels < 1 || h.channels > maxChannels ||
            h.frames < 1 || h.frames > (std::uint32_t) framesPerSlot (h.channels) || h.startFrame < 0 ||
            h.startFrame % framesPerSlot (h.channels) != 0 || ! (h.sampleRate >= 1000.0) || ! (h.sampleRate <= 1.0e6))
            continue;
        if (! preadAll (fd, samples.data(), (size_t) h.frames * h.channels * sizeof (float), slot.offset + slotHeaderBytes) ||
            slotChecksum (h, samples.data()) != h.checksum)
            continue;
        // If two slots claim the same place in a take, the later one in the file wins.
        found[h.takeId][h.startFrame / framesPerSlot (h.channels)] = slot;
    }

    std::map<std::uint64_t, juce::int64> keptFrom;
    for (const auto& take : contents.state.takes)
        keptFrom[take.takeId] = take.keptFrom;

    for (const auto& [takeId, takeSlots] : found)
    {
        // A take written with one rate and channel count; a slot that differs is not of it.
        const auto& first = takeSlots.begin()->second.header;
        const int channels = first.channels;
        const double rate = first.sampleRate;
        const int perSlot = framesPerSlot (channels);

        // Contiguous stretches from where the saved part ends.
        std::vector<std::pair<juce::int64, juce::int64>> runs;
        // The map yields slots in order of place, so a run grows while each slot starts where the
        // last one ended. With 100 frames per slot, full slots 0 and 1 and a slot 3 of 40 frames
        // give the runs [0, 200) and [300, 340). A slot that is not full also ends its run.
        for (const auto& [index, slot] : takeSlots)
        {
            if (slot.header.channels != channels || slot.header.sampleRate != rate)
                continue;
            const auto start = index * perSlot;
            const auto end = start + slot.header.frames;
            if (! runs.empty() && runs.back().second == start)
                runs.back().second = end;
            else
                runs.emplace_back (start, end);
        }

        // The writer keeps a ring's frames that no save wrote, and only those.
        const auto from = keptFrom.count (takeId) > 0 ? keptFrom[takeId] : 0;

        for (auto [start, end] : runs)
        {
            // Cuts off what was already saved; a run that lies wholly before that point has no
            // frames left and is skipped. The upper limit is there because the buffer's length is
            // an int.
            start = juce::jmax (start, from);
            if (end - start < 1 || end - start > std::numeric_limits<int>::max())
                continue;

            RecoveredCapture capture;
            capture.takeId = takeId;
            capture.endFrame = end;
            capture.sampleRate = rate;
            capture.audio.setSize (channels, (int) (end - start));
            // Starts at the slot that holds start, which may lie inside it. With 100 frames per
            // slot and start at 150, slot 1 comes first, and its frame 50 becomes frame 0 of the
            // capture. at() finds each index, since the run was built from these same slots.
            for (auto index = start / perSlot; index * perSlot < end; ++index)
            {
                const auto& slot = takeSlots.at (index);
                const auto& h = slot.header;
                if (! preadAll (fd, samples.data(), (size_t) h.frames * h.channels * sizeof (float),
                                slot.offset + slotHeaderBytes))
                    break;
                const auto slotStart = index * perSlot;
                for (auto f = juce::jmax (start, slotStart); f < juce::jmin (end, slotStart + (juce::int64) h.frames); ++f)
                    for (int ch = 0; ch < channels; ++ch)
                        capture.audio.setSample (ch, (int) (f - start), samples[(size_t) ((f - slotStart) * channels + ch)]);
            }
            contents.captures.push_back (std::move (capture));
        }
    }
    return contents;
}
} // namespace journal

namespace
{
juce::String describeError (int error)
{
    return juce::String (std::generic_category().message (error));
}

// Copies take frames [from, to) of audio, which ends at its span's endFrame, as
// interleaved samples; frame f goes to dest + (f - from) * channels. Frames the
// audio no longer holds are left as they are.
void copyFrames (const CapturedAudio& audio, juce::int64 from, juce::int64 to, float* dest)
{
    const auto& span = audio.getSpan();
    const int channels = span.numChannels;
    // The take frame of the oldest sample still held: with endFrame 1000 and 400 samples, the
    // first run begins at frame 600.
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

} // namespace

CaptureJournal::CaptureJournal (CaptureStore& storeToJournal, const juce::File& journalFolder, bool journalingOn,
                                IdentitySource identity, CaptureWriter writer, Notify notifyUser)
    : juce::Thread ("Tapewell journal")
    , store (storeToJournal)
    , folder (journalFolder)
    , identitySource (std::move (identity))
    , captureWriter (std::move (writer))
    , notify (std::move (notifyUser))
{
    slotBuffer.resize ((size_t) journal::slotPayloadFloats);

    if (journalingOn)
    {
        // Named at random; the lock, held for the instance's life, is what tells
        // a live journal from an abandoned one.
        file = folder.getChildFile (juce::Uuid().toString() + journal::fileSuffix);
        // Stands unless open() is reached, which then replaces it with its own errno.
        int error = EACCES; // a folder that cannot be made
        if (folder.createDirectory().wasOk())
        {
            // O_EXCL makes open() fail rather than take over a file that already exists, and 0600
            // keeps the recording readable by its owner alone.
            fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            error = errno;
            if (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0)
                error = errno;
            else if (fd >= 0)
                journaling = true;
        }
        if (! journaling.load())
            fail (error);
    }

    // Started even with journaling off, since run() also recovers what earlier instances left and
    // counts the cycles that waitForCycle() waits for.
    startThread();
}

// The thread is stopped first, with no time limit, because it uses fd up to its last write. The
// file is unlinked before close() drops the lock, so no other instance can find it unlocked in the
// folder and take it for abandoned.
CaptureJournal::~CaptureJournal()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (-1);

    if (fd >= 0)
    {
        ::unlink (file.getFullPathName().toRawUTF8());
        ::close (fd);
    }
}

// Only queues the take and wakes the writer; the disk work happens in cycle(). Does nothing when
// journaling is off or the take is empty.
void CaptureJournal::takeCompleted (const CapturedAudio& take)
{
    if (! journaling.load() || take.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        completedTakes.push_back (take);
    }
    wake.signal();
}

// throughFrame becomes the take's new keptFrom: frames before it need no recovery, and those from
// it on are still kept.
void CaptureJournal::saved (std::uint64_t takeId, juce::int64 throughFrame)
{
    if (! journaling.load())
        return;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        savedMarks.push_back ({ takeId, throughFrame });
    }
    wake.signal();
}

// While a hold is set, cycle() does not let the ring's cutoff for this take pass fromFrame, so
// frames a save is still working on stay in the journal. There is one hold at a time; a second
// call replaces the first. It needs no wake, as it matters only when a cycle next frees slots.
void CaptureJournal::holdForSave (std::uint64_t takeId, juce::int64 fromFrame)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    heldTake = takeId;
    heldFrom = fromFrame;
}

void CaptureJournal::releaseSaveHold()
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    // A negative frame means no hold; heldTake is then not looked at.
    heldFrom = -1;
}

// Clears what is queued so far, and the next cycle drops every take it has journaled. A take
// queued after this call is still written, because cycle() discards before it writes.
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
    wake.signal();
}

void CaptureJournal::writeNow() noexcept
{
    wake.signal();
}

// Waits for a full cycle that begins after the call and returns false on timeout. If cycle 5 is
// running, cyclesStarted is 5 and the target is 6, so the end of cycle 5 does not satisfy the
// wait.
bool CaptureJournal::waitForCycle (int timeoutMs, bool withCapture)
{
    // Makes the coming cycle take a live snapshot even if the last one was moments ago.
    if (withCapture)
        captureRequested = true;
    std::unique_lock<std::mutex> lock (cycleMutex);
    const auto target = cyclesStarted + 1; // one under way may have missed what came before the call
    wake.signal();
    return cycleDone.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return cyclesFinished >= target; });
}

void CaptureJournal::run()
{
    // Comes before the first cycle, so a waitForCycle() made during recovery waits for that as
    // well.
    const auto [files, where] = recoverAbandoned (folder, captureWriter);
    recoveryDone = true;
    if (files > 0 && notify)
        notify ("Recovered " + juce::String (files) + (files == 1 ? " capture to " : " captures to ") + where.getFullPathName());

    while (! threadShouldExit())
    {
        {
            const std::lock_guard<std::mutex> lock (cycleMutex);
            ++cyclesStarted;
        }
        // Cycles are counted even when journaling is off or has failed, so waitForCycle() still
        // returns instead of running into its timeout.
        if (journaling.load())
            cycle();
        {
            const std::lock_guard<std::mutex> lock (cycleMutex);
            ++cyclesFinished;
        }
        cycleDone.notify_all();
        wake.wait (cycleMs);
    }
}

// One pass of the writer. The order is: take the requests, discard, finish completed takes, add
// live audio, apply saved marks, then write the state and sync.
void CaptureJournal::cycle()
{
    std::vector<CapturedAudio> completed;
    std::vector<journal::TakeState> marks;
    bool discard = false;
    std::uint64_t holdTake = 0;
    juce::int64 holdFrom = -1;
    {
        // Requests are swapped out under one lock, which is let go before any disk work, so
        // callers do not wait for the file. The hold is read under the same lock, to match the
        // marks taken with it.
        const std::lock_guard<std::mutex> lock (requestMutex);
        holdTake = heldTake;
        holdFrom = heldFrom;
        completed.swap (completedTakes);
        marks.swap (savedMarks);
        discard = std::exchange (discardRequested, false);
    }

    const auto identity = identitySource();
    if (identity != writtenState.identity)
    {
        writtenState.identity = identity;
        stateDirty = true;
    }

    if (discard)
        earlyKeeps.clear();
    if (discard)
        while (! takes.empty())
            dropTake (takes.begin()->first);

    // A handed-over take is final to its last sample, fade included.
    for (const auto& take : completed)
        writeFrames (take.getSpan().takeId, take, take.getSpan().endFrame);

    // The live capture, up to where a fade can no longer change it; four times a
    // second, however often a save wakes the writer.
    const auto now = juce::Time::getMillisecondCounter();
    // The unsigned difference stays right when the millisecond counter wraps. The 10 ms of slack
    // let a wait that ends slightly early still count as due, instead of putting the write off by
    // a whole further cycle.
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
            // The lower frame wins: with a cutoff of 5000 and a hold at 1000, everything from
            // frame 1000 on stays.
            if (holdFrom >= 0 && holdTake == span.takeId)
                from = juce::jmin (from, holdFrom);
            keepFrom (span.takeId, from);
        }
        // An open take stops short of its tail: with endFrame 48000 and 480 tail samples, frames
        // up to 47520 are written. The rest follows in a later cycle or when the take is handed
        // over.
        writeFrames (span.takeId, live, span.takeClosed ? span.endFrame : span.endFrame - span.tailSamples);
    }

    // Applied after the frames are written, so a take both handed over and saved since the last
    // cycle can be dropped at once instead of lingering.
    for (const auto& mark : marks)
        keepFrom (mark.takeId, mark.keptFrom);

    if (stateDirty && journaling.load())
        writeState();

    // One sync at the end covers the slots and the state together. A slot that reached the disk
    // only in part fails its checksum in read().
    if (wroteSomething && journaling.load())
    {
        wroteSomething = false;
        if (::fdatasync (fd) != 0)
            fail (errno);
    }
}

// Appends the frames up to the given end that are not yet journaled. The first call for a take
// fixes its channel count and rate, and audio that differs from these is ignored.
void CaptureJournal::writeFrames (std::uint64_t takeId, const CapturedAudio& audio, juce::int64 to)
{
    const auto& span = audio.getSpan();
    auto& take = takes[takeId];
    if (take.channels == 0)
    {
        take.channels = span.numChannels;
        take.sampleRate = span.sampleRate;
        take.journaledEnd = take.keptFrom = span.endFrame - audio.getNumSamples();
        // A mark that came before the take did: journaling starts at the saved point. A new ring's
        // cutoff arrives this way too, since cycle() calls keepFrom() ahead of writeFrames().
        if (const auto early = earlyKeeps.find (takeId); early != earlyKeeps.end())
        {
            take.keptFrom = take.journaledEnd = juce::jmax (take.keptFrom, early->second);
            earlyKeeps.erase (early);
        }
        stateDirty = true;
    }
    if (take.channels != span.numChannels || take.sampleRate != span.sampleRate)
        return;

    const auto perSlot = journal::framesPerSlot (take.channels);
    // The latest of three points: already journaled, already saved, and oldest still held. With
    // 1000, 1200 and 900 writing starts at 1200.
    auto from = juce::jmax (take.journaledEnd, take.keptFrom, span.endFrame - audio.getNumSamples());
    while (from < to && journaling.load())
    {
        const auto index = from / perSlot;
        // Split at slot borders: with 100 frames per slot, 250 to 420 is written as [250, 300),
        // [300, 400) and [400, 420).
        const auto runEnd = juce::jmin (to, (index + 1) * perSlot);
        if (! writeSlotRun (take, takeId, index, from, runEnd, audio))
            return;
        from = runEnd;
        // Moves on only after a successful write, so journaledEnd never covers frames that failed
        // to reach the file.
        take.journaledEnd = runEnd;
    }
}

// Writes frames [from, to), which must lie in one slot. slotBuffer mirrors that slot from its
// first frame, as the checksum needs the earlier frames even when only the new ones go to disk.
bool CaptureJournal::writeSlotRun (TakeRecord& take, std::uint64_t takeId, juce::int64 slotIndex, juce::int64 from,
                                   juce::int64 to, const CapturedAudio& audio)
{
    const int channels = take.channels;
    const auto slotStart = slotIndex * journal::framesPerSlot (channels);

    // The slot's earlier frames come from the capture when the buffer held another slot.
    bool wholeSlot = false;
    if (bufferTake != takeId || bufferSlot != slotIndex)
    {
        // Earlier frames that the capture no longer holds stay silent.
        std::fill (slotBuffer.begin(), slotBuffer.end(), 0.0f);
        copyFrames (audio, slotStart, from, slotBuffer.data());
        bufferTake = takeId;
        bufferSlot = slotIndex;
        wholeSlot = true;
    }
    copyFrames (audio, from, to, slotBuffer.data() + (from - slotStart) * channels);

    auto found = take.slots.find (slotIndex);
    if (found == take.slots.end())
    {
        found = take.slots.emplace (slotIndex, allocateSlot()).first;
        // A reused place in the file may still hold another take's samples, so all frames from the
        // slot's start must be written, not just the new ones.
        wholeSlot = true;
    }
    const auto offset = journal::slotsOffset + (juce::int64) found->second * journal::slotBytes;

    journal::SlotHeader header;
    // Counted from the slot's start, not from the new frames: a slot starting at 200 and written
    // to 250 has 50.
    header.frames = (std::uint32_t) (to - slotStart);
    header.takeId = takeId;
    header.startFrame = slotStart;
    header.sampleRate = take.sampleRate;
    header.channels = (std::uint16_t) channels;
    header.checksum = journal::slotChecksum (header, slotBuffer.data());

    // The samples first: until the header names them, the slot reads as before.
    const auto firstNew = wholeSlot ? slotStart : from;
    const auto* samples = slotBuffer.data() + (firstNew - slotStart) * channels;
    std::array<char, journal::slotHeaderBytes> headerBytes{};
    std::memcpy (headerBytes.data(), &header, sizeof (header));
    if (! pwriteAll (samples, (size_t) ((to - firstNew) * channels) * sizeof (float),
                     offset + journal::slotHeaderBytes + (firstNew - slotStart) * channels * (juce::int64) sizeof (float)) ||
        ! pwriteAll (headerBytes.data(), headerBytes.size(), offset))
        return false;

    wroteSomething = true;
    return true;
}

// Marks everything before frame as no longer needed. keptFrom only moves forward, so a mark that
// is late or repeated changes nothing.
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
    // With 100 frames per slot and a mark at 250, slots 0 and 1 are freed. Slot 2 stays whole, and
    // read() cuts its first 50 frames by keptFrom.
    for (auto it = take.slots.begin(); it != take.slots.end() && (it->first + 1) * perSlot <= frame;)
    {
        freeSlot (it->second);
        // The buffer no longer matches a slot in the file, so a later run at this place must
        // rebuild it.
        if (bufferTake == takeId && bufferSlot == it->first)
            bufferSlot = -1;
        it = take.slots.erase (it);
    }
    // The live take keeps its record even when all is saved, as more frames may follow. After
    // dropTake() neither found nor take may be used.
    if (takeId != liveTake && frame >= take.journaledEnd)
        dropTake (takeId);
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
    // The lowest free place is taken first, which leaves free ones towards the end, where
    // freeSlot() can cut them off.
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
        if (journaling.load() && ::ftruncate (fd, (off_t) (journal::slotsOffset + (juce::int64) used * journal::slotBytes)) != 0)
            fail (errno);
    }
}

void CaptureJournal::writeState()
{
    writtenState.takes.clear();
    for (const auto& [takeId, take] : takes)
        writtenState.takes.push_back ({ takeId, take.keptFrom });
    ++writtenState.sequence;

    // Two copies, written in turn: a torn write leaves the other.
    const auto bytes = journal::encodeState (writtenState);
    if (bytes.getSize() > (size_t) journal::stateBytes)
        return;
    // The parity of the sequence picks the copy: 7 goes to the second and 8 to the first. If the
    // write fails, stateDirty stays set.
    if (pwriteAll (bytes.getData(), bytes.getSize(), (juce::int64) (writtenState.sequence % 2) * journal::stateBytes))
    {
        stateDirty = false;
        wroteSomething = true;
    }
}

// Carries on after short or interrupted writes. It reports an error through fail() itself, so
// callers need only stop on false.
bool CaptureJournal::pwriteAll (const void* data, size_t size, juce::int64 offset)
{
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::pwrite (fd, bytes, size, (off_t) offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            fail (n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        size -= (size_t) n;
        offset += n;
    }
    return true;
}

void CaptureJournal::fail (int error)
{
    // Recording goes on in memory; the user hears it once.
    if (journaling.exchange (false) || fd < 0)
        if (notify)
            notify ("Crash protection off - could not write the journal in " + folder.getFullPathName() + ": " +
                    describeError (error));
}

// Returns how many captures were written and the folder of the last one. Each goes through writer
// with the identity stored in its own journal, not the current one.
std::pair<int, juce::File> CaptureJournal::recoverAbandoned (const juce::File& journalFolder, const CaptureWriter& writer)
{
    int files = 0;
    juce::File lastFolder;
    for (const auto& candidate :
         journalFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + journal::fileSuffix))
    {
        const int fd = openAbandonedFile (candidate);
        // A journal that cannot be taken over is left as it is.
        if (fd < 0)
            continue;

        auto contents = journal::read (fd);
        if (contents.valid)
        {
            auto state = contents.state;
            std::map<std::uint64_t, juce::int64> kept;
            for (const auto& take : state.takes)
                kept[take.takeId] = take.keptFrom;

            bool allWritten = true;
            for (const auto& capture : contents.captures)
            {
                const auto written = writer (capture, state.identity);
                // An empty File from the writer means the capture was not written.
                if (written == juce::File())
                {
                    allWritten = false;
                    continue;
                }
                ++files;
                lastFolder = written.getParentDirectory();

                // Marked as saved at once, so a crash now never writes it twice.
                kept[capture.takeId] = juce::jmax (kept[capture.takeId], capture.endFrame);
                state.takes.clear();
                for (const auto& [takeId, from] : kept)
                    state.takes.push_back ({ takeId, from });
                // The next sequence number sends this state to the other copy, so the one just
                // read survives a write cut short.
                ++state.sequence;
                const auto bytes = journal::encodeState (state);
                if (bytes.getSize() <= (size_t) journal::stateBytes &&
                    ::pwrite (fd, bytes.getData(), bytes.getSize(), (off_t) ((state.sequence % 2) * journal::stateBytes)) ==
                        (ssize_t) bytes.getSize())
                    ::fdatasync (fd);
            }

            // What could not be written waits for the next start.
            if (! allWritten)
            {
                ::close (fd);
                continue;
            }
        }

        ::unlink (candidate.getFullPathName().toRawUTF8());
        ::close (fd);
    }
    return { files, lastFolder };
}
} // namespace tapewell
