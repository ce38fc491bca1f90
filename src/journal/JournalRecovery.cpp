/*
 * Finds journals left behind in a folder and hands the audio that no save had written to a writer
 * callback. journal::read picks the newer state record, indexes the slots that pass their checksum
 * and joins them into captures, which stream their samples later from the same open descriptor.
 * JournalRecovery does this on its own thread: request queues a folder, run takes the queue in
 * passes, and recoverFolder marks each written capture in the journal before it goes on. Notices
 * go to the listeners, or wait until one is added.
 */
#include "journal/JournalRecovery.h"

#include "files/AbandonedFile.h"
#include "platform/Files.h"
#include "util/ProcessShared.h"

#include <algorithm>
#include <cerrno>

namespace tapewell
{
namespace journal
{
namespace
{
// A single read may return fewer bytes than asked for, so it repeats until size bytes are there.
// Reaching the end of the file before that is a failure, so a slot cut short is left out.
bool preadAll (platform::Descriptor fd, void* data, size_t size, juce::int64 offset)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto n = platform::readAt (fd, bytes, size, offset);
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
        offset += n;
    }
    return true;
}

struct FoundSlot
{
    SlotHeader header;
    juce::int64 offset = 0;
};

// Runs before a header's numbers serve as sizes or divisors. channels is tested before
// framesPerSlot divides by it, and the frame limit keeps the samples within a 64 KiB buffer.
// Stereo allows 8192 frames, and startFrame then has to be a multiple of 8192. A rate that is not
// a number fails the comparisons.
bool isPlausible (const SlotHeader& h) noexcept
{
    return h.magic == slotMagic && h.channels >= 1 && h.channels <= maxChannels && h.frames >= 1 &&
           h.frames <= (std::uint32_t) framesPerSlot (h.channels) && h.startFrame >= 0 && h.startFrame <= maxFrame &&
           h.startFrame % framesPerSlot (h.channels) == 0 && h.sampleRate >= 1000.0 && h.sampleRate <= 1.0e6 &&
           h.encoding <= (std::uint16_t) SampleEncoding::int16;
}

// The first slot at or after `slot` whose header may hold data: a sparse file's
// holes read as zeros and are skipped whole, however large the file claims to be.
juce::int64 nextSlotWithData (platform::Descriptor fd, juce::int64 slot, bool& canSeekData)
{
    if (! canSeekData)
        return slot;
    const auto offset = slotsOffset + slot * slotBytes;
    const auto data = platform::nextDataAt (fd, offset);
    if (data < 0)
    {
        if (errno == ENXIO)
            return -1; // nothing but a hole to the end
        // Any other error turns the search for data off, and the rest of the scan tries each slot
        // in turn.
        canSeekData = false;
        return slot;
    }
    // Rounds down to the slot the data lies in: with slots of 65600 bytes from 32768 on, data at
    // 200000 gives slot 2. The lower limit keeps the scan from going back.
    return juce::jmax (slot, ((juce::int64) data - slotsOffset) / slotBytes);
}
} // namespace

// Gives invalid contents without captures when the file is not a regular one or neither state copy
// decodes. The captures hold the descriptor's number, not a duplicate, so the caller has to leave
// it open until they have been read.
Contents read (platform::Descriptor fd)
{
    Contents contents;
    platform::FileStatus info;
    if (! platform::statusOf (fd, info) || ! info.regular)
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
    std::vector<std::uint8_t> samples ((size_t) slotPayloadFloats * sizeof (float));
    // The last slot may end early: the file ends where its samples do.
    const auto slots = juce::jmax ((juce::int64) 0, ((juce::int64) info.size - slotsOffset + slotBytes - 1) / slotBytes);
    bool canSeekData = true;
    for (juce::int64 i = 0; i < slots; ++i)
    {
        i = nextSlotWithData (fd, i, canSeekData);
        if (i < 0 || i >= slots)
            break;

        FoundSlot slot;
        slot.offset = slotsOffset + i * slotBytes;
        auto& h = slot.header;
        if (! preadAll (fd, &h, sizeof (h), slot.offset) || ! isPlausible (h))
            continue;
        const auto bytes = (size_t) h.frames * h.channels * (size_t) bytesPerSample ((SampleEncoding) h.encoding);
        if (! preadAll (fd, samples.data(), bytes, slot.offset + slotHeaderBytes) ||
            slotChecksum (h, samples.data()) != h.checksum)
            continue;
        // Keyed by the slot's number in its take, so the order in the file does not matter: a
        // stereo slot from frame 16384 is number 2. When two slots claim one place, the later in
        // the file wins.
        found[h.takeId][h.startFrame / framesPerSlot (h.channels)] = slot;
    }

    // A file that was moved into place before its saved mark was written counts
    // as the mark.
    auto& takes = contents.state.takes;
    for (const auto& landing : contents.state.landings)
        if (hasLanded (landing))
        {
            auto take = std::find_if (takes.begin(), takes.end(), [&] (const auto& t) { return t.takeId == landing.takeId; });
            // The state may not list the take, so it is added to carry the mark. takes refers to
            // contents.state, so the raised mark also reaches the state that recoverFolder writes
            // back.
            if (take == takes.end())
                take = takes.insert (takes.end(), { landing.takeId, 0, 0 });
            take->keptFrom = juce::jmax (take->keptFrom, landing.throughFrame);
        }

    std::map<std::uint64_t, juce::int64> keptFrom, startMs;
    for (const auto& take : takes)
    {
        keptFrom[take.takeId] = take.keptFrom;
        startMs[take.takeId] = take.startMs;
    }

    for (const auto& [takeId, takeSlots] : found)
    {
        // A take written with one rate and channel count; a slot that differs is not of it.
        const auto& first = takeSlots.begin()->second.header;
        const int channels = first.channels;
        const double rate = first.sampleRate;
        const int perSlot = framesPerSlot (channels);

        // Contiguous stretches from where the saved part ends.
        std::vector<std::pair<juce::int64, juce::int64>> runs;
        for (const auto& [index, slot] : takeSlots)
        {
            if (slot.header.channels != channels || slot.header.sampleRate != rate)
                continue;
            const auto start = index * perSlot;
            const auto end = start + slot.header.frames;
            // A missing or short slot ends a run: full stereo slots 0, 1 and 3 give frames 0 to
            // 16384 and 24576 to 32768.
            if (! runs.empty() && runs.back().second == start)
                runs.back().second = end;
            else
                runs.emplace_back (start, end);
        }

        // The writer keeps a ring's frames that no save wrote, and only those.
        const auto from = keptFrom.count (takeId) > 0 ? keptFrom[takeId] : 0;

        for (const auto& run : runs)
        {
            // Cuts off what is saved already: a run from 0 to 16384 with a mark of 10000 leaves
            // 10000 to 16384, and one wholly below the mark is passed over.
            const auto start = juce::jmax (run.first, from), end = run.second;
            if (end - start < 1)
                continue;

            std::vector<FoundSlot> runSlots;
            // Rounds down, so the slot that holds start is included. The run was joined from
            // neighbouring slots, so at() finds each index.
            for (auto index = start / perSlot; index * perSlot < end; ++index)
                runSlots.push_back (takeSlots.at (index));

            RecoveredCapture capture;
            capture.takeId = takeId;
            capture.startFrame = start;
            capture.endFrame = end;
            capture.sampleRate = rate;
            capture.channels = channels;
            capture.takeStartMs = startMs.count (takeId) > 0 ? startMs[takeId] : 0;
            capture.read = [fd, channels, perSlot, start, end, runSlots = std::move (runSlots)] (
                               const RecoveredCapture::Sink& sink, const RecoveredCapture::IntegerSink& integerSink)
            {
                std::vector<std::uint8_t> stored ((size_t) slotPayloadFloats * sizeof (float));
                std::vector<std::int32_t> interleaved ((size_t) slotPayloadFloats);
                juce::AudioBuffer<float> floats (channels, perSlot);
                juce::HeapBlock<std::int32_t> integers ((size_t) channels * (size_t) perSlot);
                std::vector<std::int32_t*> integerChannels ((size_t) channels);
                for (int ch = 0; ch < channels; ++ch)
                    integerChannels[(size_t) ch] = integers.get() + (size_t) ch * (size_t) perSlot;

                for (const auto& slot : runSlots)
                {
                    const auto& h = slot.header;
                    const auto encoding = (SampleEncoding) h.encoding;
                    const auto count = (size_t) h.frames * h.channels;
                    if (! preadAll (fd, stored.data(), count * (size_t) bytesPerSample (encoding), slot.offset + slotHeaderBytes))
                        return false;
                    decodeSamples (encoding, stored.data(), count, interleaved.data());

                    const auto slotStart = h.startFrame;
                    // Trims the slot to the run: with start 10000 and a full stereo slot from
                    // 8192, the first 1808 frames are skipped and 6384 are handed on.
                    const auto runFrom = juce::jmax (start, slotStart);
                    const auto runTo = juce::jmin (end, slotStart + (juce::int64) h.frames);
                    const int frames = (int) (runTo - runFrom);
                    if (frames <= 0)
                        continue;

                    // Integers go on as they are; as floats, they are exact.
                    const bool asIntegers = encoding != SampleEncoding::float32 && integerSink != nullptr;
                    // Float slots go to sink even when there is an integerSink, so a caller that
                    // passes both has to handle either.
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        auto* toInteger = integerChannels[(size_t) ch];
                        auto* toFloat = floats.getWritePointer (ch);
                        const auto* src = interleaved.data() + (runFrom - slotStart) * channels + ch;
                        for (int f = 0; f < frames; ++f)
                        {
                            // For float32 this is the float's bit pattern, copied and not
                            // converted. An integer is divided by 2^31, so 0x40000000 becomes 0.5.
                            const auto value = src[(size_t) f * (size_t) channels];
                            if (asIntegers)
                                toInteger[f] = value;
                            else if (encoding == SampleEncoding::float32)
                                std::memcpy (toFloat + f, &value, sizeof (float));
                            else
                                toFloat[f] = (float) value / 2147483648.0f;
                        }
                    }
                    const bool taken = asIntegers ? integerSink (integerChannels.data(), frames)
                                                  : sink (floats.getArrayOfReadPointers(), frames);
                    if (! taken)
                        return false;
                }
                return true;
            };
            contents.captures.push_back (std::move (capture));
        }
    }
    return contents;
}
} // namespace journal

namespace
{
// openAbandonedFile's EINVAL: something other than a regular file has the name.
juce::String describeOpenError (int error)
{
    return error == EINVAL ? juce::String ("not a regular file") : journal::describeError (error);
}

// A journal being made is locked before it gets its name; one whose maker died
// first stays behind under the temporary name, empty.
constexpr int abandonedNewFileMinutes = 10;

// Files written by a pass that was stopped, told with the next pass's, once that
// has finished: a host that makes and drops an instance while it loads a plug-in
// stops the first pass at once.
std::mutex carriedMutex;
int carriedFiles = 0;
juce::File carriedFolder;
} // namespace

std::shared_ptr<JournalRecovery> JournalRecovery::getShared()
{
    return getProcessShared<JournalRecovery>();
}

JournalRecovery::JournalRecovery() : juce::Thread ("Tapewell recov")
{
    startThread();
}

JournalRecovery::~JournalRecovery()
{
    // The flag is set before the wake-up, so a thread waiting in run sees it as soon as it wakes.
    // The wait below has no time limit, because ending the thread by force could leave a mutex
    // locked.
    signalThreadShouldExit();
    wake.signal();
    stopThread (-1); // the pass looks at the flag between slots
}

std::uint64_t JournalRecovery::request (const juce::File& folder, CaptureWriter writer)
{
    std::uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        // Ticket and queue change under one lock, so queued tickets rise in order. The request is
        // queued before the signal, so the woken thread finds it.
        ticket = ++lastTicket;
        requests.push_back ({ folder, std::move (writer), ticket });
    }
    wake.signal();
    return ticket;
}

// The first listener gets the held notices at once, on the calling thread. notify runs under
// listenerMutex here and in notifyAll, so it must not add or remove listeners, which would lock
// that mutex twice.
int JournalRecovery::addListener (Notify notify)
{
    const std::lock_guard<std::mutex> lock (listenerMutex);
    const int id = nextListenerId++;
    for (const auto& notice : undelivered)
        notify (notice);
    undelivered.clear();
    listeners[id] = std::move (notify);
    return id;
}

void JournalRecovery::removeListener (int id)
{
    // notifyAll calls the listeners under this lock, so once this returns the callback is not
    // running and will not be called again.
    const std::lock_guard<std::mutex> lock (listenerMutex);
    listeners.erase (id);
}

void JournalRecovery::notifyAll (const juce::String& notice)
{
    const std::lock_guard<std::mutex> lock (listenerMutex);
    if (listeners.empty())
    {
        // Keeps the first 16 notices for the next listener and drops those after them.
        if (undelivered.size() < 16)
            undelivered.add (notice);
        return;
    }
    for (const auto& [id, notify] : listeners)
        notify (notice);
}

void JournalRecovery::run()
{
    while (! threadShouldExit())
    {
        std::vector<Request> pending;
        {
            const std::lock_guard<std::mutex> lock (requestMutex);
            pending.swap (requests);
        }
        if (pending.empty())
        {
            wake.wait (-1);
            continue;
        }

        // One pass per folder serves every request for it made before the pass began.
        std::uint64_t served = 0;
        std::vector<juce::File> done;
        for (const auto& r : pending)
        {
            // Counted before the skip, so a repeated or empty folder still has its ticket served.
            // For a repeated folder the first request's writer does the work.
            served = juce::jmax (served, r.ticket);
            if (std::find (done.begin(), done.end(), r.folder) != done.end() || r.folder == juce::File())
                continue;
            done.push_back (r.folder);

            const auto outcome = recoverFolder (r.folder, r.writer, [this] { return threadShouldExit(); });
            int files = 0;
            juce::File where;
            {
                const std::lock_guard<std::mutex> lock (carriedMutex);
                if (outcome.files > 0)
                    carriedFolder = outcome.lastFolder;
                // Added before the stop flag is looked at, so a stopped pass's files stay in the
                // count: two there and one in the next pass make a notice of three, naming the
                // latest folder.
                carriedFiles += outcome.files;
                if (threadShouldExit())
                    return; // the problems are found again by the next pass
                files = std::exchange (carriedFiles, 0);
                where = carriedFolder;
            }
            if (files > 0)
                notifyAll ("Recovered " + juce::String (files) + (files == 1 ? " capture to " : " captures to ") +
                           where.getFullPathName());
            for (const auto& problem : outcome.problems)
                notifyAll (problem);
        }
        if (threadShouldExit())
            return;
        // The highest ticket of the batch, set after its last folder. A stopped pass returns
        // before this, so its tickets do not count as done.
        completed = served;
    }
}

JournalRecovery::Outcome JournalRecovery::recoverFolder (const juce::File& folder, const CaptureWriter& writer,
                                                         const std::function<bool()>& shouldStop)
{
    Outcome outcome;

    const auto oldEnough = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (abandonedNewFileMinutes);
    for (const auto& leftover : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + newFileSuffix))
        if (leftover.getLastModificationTime() < oldEnough)
            if (const int fd = openAbandonedFile (leftover); fd >= 0)
            {
                platform::removeFile (leftover.getFullPathName().toRawUTF8());
                platform::closeFile (fd);
            }

    for (const auto& candidate : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + journal::fileSuffix))
    {
        if (shouldStop())
            break;

        int error = 0;
        const int fd = openAbandonedFile (candidate, &error);
        if (fd < 0)
        {
            // A live owner's journal is none of ours; anything else, the user hears of.
            if (error != 0)
                outcome.problems.add ("Could not recover " + candidate.getFullPathName() + ": " + describeOpenError (error));
            continue;
        }

        auto contents = journal::read (fd);
        // Decides whether the journal is removed at the end. It stays true when there is no valid
        // state or no capture to write.
        bool allWritten = true;
        if (contents.valid)
        {
            auto state = contents.state;
            // Consecutive sequences alternate between the two copies, 7 going to offset 16384 and
            // 8 to 0, so a torn write leaves the record before it readable. A record over
            // stateBytes is not written, since it would run into what follows. The sync puts the
            // record on disk before the caller goes on.
            const auto writeState = [&]
            {
                ++state.sequence;
                const auto bytes = journal::encodeState (state);
                if (bytes.getSize() <= (size_t) journal::stateBytes &&
                    platform::writeAt (fd, bytes.getData(), bytes.getSize(),
                                       (std::int64_t) ((state.sequence % 2) * journal::stateBytes)) ==
                        (std::int64_t) bytes.getSize())
                    platform::syncFileData (fd);
            };
            std::map<std::uint64_t, juce::int64> kept, startMs;
            for (const auto& take : state.takes)
            {
                kept[take.takeId] = take.keptFrom;
                startMs[take.takeId] = take.startMs;
            }

            for (const auto& capture : contents.captures)
            {
                if (shouldStop())
                {
                    // Keeps the journal, so the next pass takes up the captures not reached.
                    allWritten = false;
                    break;
                }

                // Stopped between slots when the last instance goes; the file is then not kept.
                auto stoppable = capture;
                // Refers to capture and shouldStop instead of copying them, so the writer must not
                // keep stoppable beyond its call.
                stoppable.read = [&capture, &shouldStop] (const journal::RecoveredCapture::Sink& sink,
                                                          const journal::RecoveredCapture::IntegerSink& integerSink)
                {
                    // Left empty when the writer gave none, because capture.read takes an empty
                    // integer sink as the wish for floats.
                    journal::RecoveredCapture::IntegerSink stoppableIntegers;
                    if (integerSink != nullptr)
                        stoppableIntegers = [&] (const int* const* channels, int numFrames)
                        { return ! shouldStop() && integerSink (channels, numFrames); };
                    return capture.read ([&] (const float* const* channels, int numFrames)
                                         { return ! shouldStop() && sink (channels, numFrames); },
                                         stoppableIntegers);
                };
                // Recorded before the file is moved into place, so a crash before
                // the saved mark below never writes it twice.
                stoppable.beforeItLands = [&] (const juce::File& hidden)
                {
                    journal::Landing landing;
                    // This callback returns nothing and so cannot hold the move back; a file that
                    // cannot be identified just goes unrecorded.
                    if (journal::landingOf (hidden, capture.takeId, capture.endFrame, landing))
                    {
                        state.landings.push_back (landing);
                        writeState();
                    }
                };
                juce::String whyNot;
                const auto written = writer (stoppable, state.identity, whyNot);
                if (written == juce::File())
                {
                    allWritten = false;
                    if (! shouldStop())
                        outcome.problems.add ("Could not recover a capture from " + candidate.getFullPathName() + ": " +
                                              (whyNot.isNotEmpty() ? whyNot : juce::String ("write failed")));
                    continue;
                }
                ++outcome.files;
                outcome.lastFolder = written.getParentDirectory();

                // Marked as saved at once, so a crash now never writes it twice.
                kept[capture.takeId] = juce::jmax (kept[capture.takeId], capture.endFrame);
                state.takes.clear();
                // The start times are carried over; without them, getStartTime would give what is
                // left of a take the current time.
                for (const auto& [takeId, from] : kept)
                    state.takes.push_back ({ takeId, from, startMs[takeId] });
                // The marks now say what the landings did. Both changes go out in one record, so a
                // crash finds either the landing or the mark.
                state.landings.clear();
                writeState();
            }
        }

        // What could not be written waits for the next start.
        if (allWritten && ! platform::removeFile (candidate.getFullPathName().toRawUTF8()))
            outcome.problems.add ("Could not remove the recovered journal " + candidate.getFullPathName() + ": " +
                                  journal::describeError (errno));
        // Closed last, since the captures read from this descriptor and writeState writes to it.
        platform::closeFile (fd);
    }
    return outcome;
}
} // namespace tapewell
