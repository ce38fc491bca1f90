#include "saving/SavePipeline.h"

#include "capture/CaptureStore.h"
#include "files/CaptureFileWriter.h"
#include "journal/CaptureJournal.h"
#include "status/StatusTexts.h"
#include "util/ProcessShared.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <system_error>

namespace tapewell
{
// A save that was handed to the workers; waited for until it has run.
struct SaveTicket
{
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;

    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        doneChanged.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        doneChanged.wait (lock, [this] { return done; });
    }
};

// The threads that write the saves of every instance in the process: a fixed
// few, started when the first save comes, so 64 instances own no more than one.
// Each instance has one save at a time, so its saves stay in order.
class SaveWorkers
{
public:
    static constexpr size_t maxThreads = 2;

    ~SaveWorkers()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            exiting = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    // The ticket of the queued job; none when no thread could be started to run it.
    std::shared_ptr<SaveTicket> submit (std::function<void()> job)
    {
        auto ticket = std::make_shared<SaveTicket>();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (threads.size() < maxThreads && idle == 0)
            {
                try
                {
                    threads.emplace_back ([this] { work(); });
                }
                catch (const std::system_error&)
                {
                    if (threads.empty())
                        return {};
                }
            }
            queue.emplace_back (std::move (job), ticket);
        }
        wake.notify_one();
        return ticket;
    }

private:
    void work()
    {
        juce::Thread::setCurrentThreadName ("Tapewell save");
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            ++idle;
            wake.wait (lock, [this] { return exiting || ! queue.empty(); });
            --idle;
            if (queue.empty())
                return;
            auto [job, ticket] = std::move (queue.front());
            queue.pop_front();
            lock.unlock();
            job();
            ticket->finish();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<SaveTicket>>> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool exiting = false;
};

struct SavePipeline::Job
{
    CapturedAudio audio;
    std::vector<CapturedAudio> retries; // failed earlier, written first
    bool keepIfFailed = true;           // false when the capture itself keeps the audio
    std::uint32_t clearCount = 0;
    juce::File target;
    juce::File fallback; // the same name on the desktop
    FileFormat format = factoryFileFormat;
    juce::File unusableFolder; // the chosen folder, when it was missing or could not be written
    juce::String unusableReason;
    bool isAutoSave = false;
};

juce::String SaveOwner::Naming::fileName (juce::Time startTime) const
{
    return tapewell::makeCaptureFileName (prefix, sessionId, startTime, track, captureEnding (format));
}

SavePipeline::SavePipeline (SaveOwner& ownerToUse, CaptureStore& storeToUse, NoticeQueue& noticesToUse)
    : owner (ownerToUse)
    , store (storeToUse)
    , notices (noticesToUse)
    , workers (getProcessShared<SaveWorkers>())
{
}

SavePipeline::~SavePipeline()
{
    waitForAside();
    waitForSave();
}

bool SavePipeline::runAside (std::function<void()> job)
{
    waitForAside();
    aside = workers->submit (std::move (job));
    return aside != nullptr;
}

bool SavePipeline::isAsideRunning() const
{
    if (aside == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock (aside->mutex);
    return ! aside->done;
}

void SavePipeline::waitForAside()
{
    if (aside != nullptr)
        aside->wait();
}

void SavePipeline::waitForSave()
{
    if (running != nullptr)
        running->wait();
}

std::vector<CapturedAudio> SavePipeline::copyUnsavedAudio() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return unsavedAudio;
}

void SavePipeline::noteSaved (const CaptureSpan& span)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (span.takeId != savedTakeId || span.endFrame > savedThroughFrame)
    {
        savedTakeId = span.takeId;
        savedThroughFrame = span.endFrame;
    }
}

bool SavePipeline::isSavedOrKept (const CaptureSpan& span) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (span.takeId == savedTakeId && span.endFrame <= savedThroughFrame)
        return true;
    // Kept after a failed save (or before an emptying) up to its end: written from there.
    return std::any_of (unsavedAudio.begin(), unsavedAudio.end(),
                        [&] (const CapturedAudio& kept)
                        { return kept.getSpan().takeId == span.takeId && kept.getSpan().endFrame >= span.endFrame; });
}

void SavePipeline::keepAsUnsaved (CapturedAudio audio)
{
    const std::lock_guard<std::mutex> lock (mutex);
    unsavedAudio.push_back (audio.unpinned());
}

CapturedAudio SavePipeline::getLastCompletedTake() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lastCompletedTake;
}

juce::File SavePipeline::getFileOfLastCompletedTake (const CapturedAudio& audio) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (lastCompletedTakeFile.existsAsFile() && lastCompletedTake.sharesMemoryWith (audio))
        return lastCompletedTakeFile;
    return {};
}

void SavePipeline::clear()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lastCompletedTake = {};
        lastCompletedTakeFile = juce::File();
        unsavedAudio.clear();
        ++clearCount;
    }
    standingError = StandingError::none;
}

void SavePipeline::raiseError (StandingError kind, const juce::String& banner, const juce::String& detail,
                               const juce::String& notice)
{
    standingError = kind;
    owner.showStatus (banner, detail);
    notices.post (notice);
}

void SavePipeline::endError (StandingError kind)
{
    standingError.compare_exchange_strong (kind, StandingError::none);
}

void SavePipeline::saveAsync (bool isAutoSave, bool keptOnly)
{
    if (saveInProgress.exchange (true))
        return;

    // Nothing here copies audio: a running capture is pinned, a finished take was
    // handed over whole by the audio thread where it ended.
    const bool autoMode = owner.isAutoMode();
    CapturedAudio audio;
    if (keptOnly)
    {
        // Only what waits in memory: the capture itself has nothing new.
    }
    else if (isAutoSave)
    {
        if (! store.popCompleted (audio))
            audio = autoMode ? store.detachTake() : store.snapshot();
    }
    else
    {
        audio = (! autoMode || owner.isRecording()) ? store.snapshot() : getLastCompletedTake();
    }

    auto job = std::make_unique<Job>();
    job->clearCount = clearCount.load();
    {
        // Audio that failed to save earlier goes first, unless this is the same.
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto& unsaved : unsavedAudio)
            if (! unsaved.sharesMemoryWith (audio))
                job->retries.push_back (std::move (unsaved));
        unsavedAudio.clear();
    }

    const auto naming = owner.getNaming();
    auto folder = naming.folder;

    // A folder that is gone, or cannot be written (the worker finds out), gives
    // way to the desktop, and the notice says so.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    juce::File unusableFolder;
    juce::String unusableReason;
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        if (folder.getFullPathName().isNotEmpty() && folder != desktop)
        {
            unusableFolder = folder;
            unusableReason = std::generic_category().message (folder.exists() ? ENOTDIR : ENOENT);
        }
        folder = desktop;
    }

    const auto target = folder.getChildFile (naming.subfolder).getChildFile (naming.fileName (juce::Time::getCurrentTime()));

    if ((audio.isEmpty() && job->retries.empty()) || target.getFullPathName().isEmpty())
    {
        bool dropped = false;
        keepUnsaved (std::move (job->retries), job->clearCount, dropped);
        saveInProgress = false;
        return;
    }

    // A finished Auto take stays for DRAG TO TRACK and QUICK SAVE, sharing its
    // memory; the journal keeps it, its final samples included, until it is saved.
    auto* journal = owner.getJournal();
    if (isAutoSave && audio.getSpan().isCompletedTake)
    {
        if (journal != nullptr)
            journal->takeCompleted (audio);
        const std::lock_guard<std::mutex> lock (mutex);
        lastCompletedTake = audio;
        lastCompletedTakeFile = juce::File();
    }

    waitForSave();

    // A running Auto take that fails to save is still in the capture.
    const auto& span = audio.getSpan();
    job->keepIfFailed = ! (autoMode && ! span.isCompletedTake && ! span.isDueRing);
    job->audio = std::move (audio);
    job->target = target;
    job->fallback = desktop.getChildFile (naming.subfolder).getChildFile (target.getFileName());
    job->format = naming.format;
    job->unusableFolder = unusableFolder;
    job->unusableReason = unusableReason;
    job->isAutoSave = isAutoSave;

    // The journal keeps what is being saved until the save is over.
    if (journal != nullptr && ! job->audio.isEmpty())
        journal->holdForSave (job->audio.getSpan().takeId, job->audio.getSpan().endFrame - job->audio.getNumSamples());

    // What the job carries, in case no thread can be started for it.
    auto carried = job->retries;
    if (job->keepIfFailed && ! job->audio.isEmpty())
        carried.push_back (job->audio);
    const auto clearCountOfJob = job->clearCount;

    std::shared_ptr<Job> shared (std::move (job));
    running = workers->submit ([this, shared]() mutable { run (*this, std::make_unique<Job> (std::move (*shared))); });
    if (running == nullptr)
    {
        if (journal != nullptr)
            journal->releaseSaveHold();
        for (auto& held : carried)
            held = held.unpinned();
        bool dropped = false;
        keepUnsaved (std::move (carried), clearCountOfJob, dropped);
        raiseError (StandingError::save, status::saveError, status::couldNotWriteWav,
                    status::couldNotSavePrefix + target.getFileName() + ": no thread to write it");
        saveInProgress = false;
    }
}

void SavePipeline::run (SavePipeline& pipeline, std::unique_ptr<Job> job)
{
    auto& owner = pipeline.owner;
    auto* journal = owner.getJournal();
    const auto chosenFolder = job->target.getParentDirectory();
    const bool canFallBack = chosenFolder != job->fallback.getParentDirectory();

    // Earlier failures first, oldest first, then this save's own audio. Each file
    // tries the chosen folder, then the desktop.
    std::vector<CapturedAudio> failed;
    juce::File lastWritten;
    juce::String failedName, whyNot;
    bool ownAudioSaved = false, desktopFailedToo = false;

    const auto saveOne = [&] (const CapturedAudio& audio, bool keepIfFailed)
    {
        juce::File written;
        juce::String reason;
        const auto metadata = owner.metadataFor (audio);
        const auto beforeItLands = [&] (const juce::File& hidden)
        {
            if (journal != nullptr)
                journal->landing (audio.getSpan().takeId, audio.getSpan().endFrame, hidden);
        };
        bool ok =
            tapewell::writeCapturedAudioToFile (job->format, audio, job->target, &written, &reason, metadata, beforeItLands);
        if (! ok && canFallBack)
        {
            job->unusableFolder = chosenFolder;
            job->unusableReason = reason;
            ok = tapewell::writeCapturedAudioToFile (job->format, audio, job->fallback, &written, nullptr, metadata,
                                                     beforeItLands);
            desktopFailedToo = ! ok;
        }

        if (ok)
        {
            if (pipeline.onFileInPlace)
                pipeline.onFileInPlace (written);
            // Out of the journal first: the file is whole, and a crash from here on
            // must not bring it back as a recovery.
            if (journal != nullptr)
                journal->saved (audio.getSpan().takeId, audio.getSpan().endFrame);
            lastWritten = written;
            {
                // The last Auto take saved whole: DRAG TO TRACK carries this file.
                const std::lock_guard<std::mutex> lock (pipeline.mutex);
                const auto& last = pipeline.lastCompletedTake;
                if (audio.sharesMemoryWith (last) && audio.getNumSamples() == last.getNumSamples())
                    pipeline.lastCompletedTakeFile = written;
            }
            pipeline.index.addWrittenFile (written);
            return true;
        }

        failedName = job->target.getFileName();
        whyNot = reason;
        if (keepIfFailed)
            failed.push_back (audio.unpinned());
        return false;
    };

    for (const auto& retry : job->retries)
        saveOne (retry, true);
    job->retries.clear();
    if (! job->audio.isEmpty())
    {
        ownAudioSaved = saveOne (job->audio, job->keepIfFailed);
        if (ownAudioSaved)
            pipeline.noteSaved (job->audio.getSpan());
    }

    // What was saved is out of the journal before anyone hears of it, so a crash
    // from here on never brings it back as a recovery.
    if (journal != nullptr)
    {
        journal->releaseSaveHold();
        if (lastWritten != juce::File())
            journal->waitForCycle (2000);
    }

    bool droppedOldest = false;
    const bool anyFailed = failedName.isNotEmpty();
    pipeline.keepUnsaved (std::move (failed), job->clearCount, droppedOldest);

    if (lastWritten != juce::File())
        owner.savedFile (lastWritten);

    if (anyFailed)
    {
        auto notice = status::couldNotSavePrefix + failedName + " to " + chosenFolder.getFullPathName();
        if (desktopFailedToo)
            notice << status::orToTheDesktop;
        notice << ": " << whyNot;
        notice << (droppedOldest ? status::unsavedDroppedSuffix : status::unsavedKeptSuffix);
        pipeline.raiseError (StandingError::save, status::saveError, status::couldNotWriteWav, notice);
    }
    else
    {
        pipeline.standingError = StandingError::none;
        owner.showLiveStatus();

        // Where the file went, and why it is not where it was meant to go.
        auto notice = job->unusableFolder != juce::File()
                          ? (job->isAutoSave ? status::autoSavedToDesktopPrefix : status::savedToDesktopPrefix) +
                                job->unusableFolder.getFullPathName() + status::couldNotBeWrittenInfix + job->unusableReason + ")"
                          : (job->isAutoSave ? status::autoSavedToPrefix : status::savedToPrefix) +
                                lastWritten.getParentDirectory().getFileName() + "/" + lastWritten.getFileName();
        pipeline.notices.post (notice);

        // Audio an earlier instance of the session could not save: now it can.
        pipeline.moveKeptFilesInto (lastWritten.getParentDirectory());
    }

    // An automatic save was restarted by the audio thread when it fell due
    // (fixed length) or when the take ended (Auto); restarting again would drop
    // what came meanwhile. After a QUICK SAVE a running Auto take keeps only what
    // came after the saved part.
    if (ownAudioSaved && ! job->isAutoSave)
    {
        // What a running Auto take keeps is a take of its own from here, and the
        // journal writes it again as such.
        if (! job->keepIfFailed && journal != nullptr)
            journal->saved (job->audio.getSpan().takeId, std::numeric_limits<juce::int64>::max());
        pipeline.store.dropSaved (job->audio);
    }

    // The blocks go back to the pool before the next save can start.
    job.reset();
    pipeline.saveInProgress = false;
}

void SavePipeline::keepUnsaved (std::vector<CapturedAudio> audio, std::uint32_t clearCountOfJob, bool& droppedOldest)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // CLEAR BUFFER since the save began: the user let it go.
    if (clearCountOfJob != clearCount.load())
        return;

    for (auto& a : audio)
        unsavedAudio.push_back (std::move (a));

    // Bounded, so a disk that stays full cannot take the host's memory with it.
    const auto bytesOf = [] (const CapturedAudio& a)
    { return a.getNumSamples() * a.getNumChannels() * (juce::int64) sizeof (float); };
    juce::int64 total = 0;
    for (const auto& a : unsavedAudio)
        total += bytesOf (a);
    while (total > maxUnsavedBytes && unsavedAudio.size() > 1)
    {
        total -= bytesOf (unsavedAudio.front());
        unsavedAudio.erase (unsavedAudio.begin());
        droppedOldest = true;
    }
}

void SavePipeline::finish (const std::function<bool()>& hasMoreDue)
{
    // A file being written is always completed before the instance goes, and so
    // is every take or ring that was handed over for saving and not yet saved.
    waitForSave();
    for (int i = 0; i <= CaptureStore::completedCapacity && hasMoreDue(); ++i)
    {
        saveAsync (true);
        waitForSave();
    }
    running.reset();
    writeKeptAudio();
}

void SavePipeline::writeKeptAudio()
{
    // Audio whose save failed is still only in memory; a last try where saves go,
    // then the private folder, so closing the project does not lose it.
    auto kept = copyUnsavedAudio();
    if (kept.empty())
        return;

    const auto naming = owner.getNaming();
    const auto folder = TakeIndex::keptFolder();
    std::vector<CapturedAudio> notWritten;
    for (const auto& audio : kept)
    {
        const auto metadata = owner.metadataFor (audio);
        const auto name = naming.fileName (juce::Time::getCurrentTime());
        juce::File written;
        juce::String whyNot;
        bool ok = naming.folder.isDirectory() &&
                  tapewell::writeCapturedAudioToFile (naming.format, audio,
                                                      naming.folder.getChildFile (naming.subfolder).getChildFile (name), &written,
                                                      &whyNot, metadata);
        if (! ok && (folder.isDirectory() || folder.createDirectory().wasOk()))
            ok = tapewell::writeCapturedAudioToFile (naming.format, audio, folder.getChildFile (name), &written, &whyNot,
                                                     metadata);
        if (! ok)
        {
            notWritten.push_back (audio);
            notices.post (status::couldNotSavePrefix + name + " to " + folder.getFullPathName() + ": " + whyNot);
        }
    }
    const std::lock_guard<std::mutex> lock (mutex);
    unsavedAudio = std::move (notWritten);
}

namespace
{
// A file in folder under the kept file's name, or a number of it, with the same bytes.
juce::File landedCopyOf (const juce::File& kept, const juce::File& folder)
{
    const auto stem = kept.getFileNameWithoutExtension().upToLastOccurrenceOf ("_tw", false, false);
    for (int n = 1; n < 1000; ++n)
    {
        const auto candidate =
            folder.getChildFile (n == 1 ? kept.getFileName() : stem + "-" + juce::String (n) + "_tw" + kept.getFileExtension());
        FileIdentity found;
        if (! identityOfRegularFile (candidate, found))
            return {};
        if (found.size == kept.getSize() && candidate.hasIdenticalContentTo (kept))
            return candidate;
    }
    return {};
}
} // namespace

void SavePipeline::moveKeptFilesInto (const juce::File& folder)
{
    const auto session = owner.getNaming().sessionId;
    const auto kept = TakeIndex::keptFolder();
    if (session.isEmpty() || ! kept.isDirectory() || folder == kept)
        return;

    for (const auto& file : kept.findChildFiles (juce::File::findFiles, false, captureFilePattern))
    {
        TakeInfo info;
        juce::String originator;
        // A kept file of ours is always whole: one whose header says otherwise was
        // not written here, and stays where it is.
        if (! TakeIndex::describeFile (file, info, originator) || originator != session || ! info.whole)
            continue;
        // A copy that landed before a kill took the source with it is there whole
        // already: the kept file has done its work.
        if (const auto twin = landedCopyOf (file, folder); twin != juce::File())
        {
            file.deleteFile();
            index.addWrittenFile (twin);
            continue;
        }
        // Never over an existing file, never part of one under a take's name.
        juce::File landed;
        if (tapewell::moveFileWithoutReplacing (file, folder.getChildFile (file.getFileName()), &landed))
            index.addWrittenFile (landed);
    }
}
} // namespace tapewell
