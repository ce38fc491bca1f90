/*
 * Keeps the list of capture files that belong to the current session, for callers that ask through
 * getFiles. One background thread serves every index in the process and rescans the folders when a
 * look is due, while addWrittenFile puts a finished file in at once. The mutex guards the session,
 * its folders and the known files; it is released while files are opened and read, so look() works
 * on copies and checks sessionChanges before it stores its result. Each change to the list raises
 * version, by which a reader can tell that its copy is out of date.
 */
#include "processor/TakeIndex.h"

#include "processor/JournalFormat.h"
#include "processor/ProcessShared.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace tapewell
{
namespace
{
// "2026-12-14" and "21:47:12" (or "21-47-12"), local time, as the Broadcast Wave chunk has them.
bool parseOrigination (const juce::String& date, const juce::String& time, juce::Time& result)
{
    const auto d = juce::StringArray::fromTokens (date, "-", {});
    const auto t = juce::StringArray::fromTokens (time, ":-", {});
    // getIntValue would read "12x" as 12, so stray characters are refused here. On any refusal
    // result keeps its old value.
    if (d.size() != 3 || t.size() != 3 || ! date.containsOnly ("0123456789-") || ! time.containsOnly ("0123456789:-"))
        return false;
    const int year = d[0].getIntValue(), month = d[1].getIntValue(), day = d[2].getIntValue();
    const int hours = t[0].getIntValue(), minutes = t[1].getIntValue(), seconds = t[2].getIntValue();
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 60)
        return false;
    // juce::Time counts months from 0, so December is passed as 11. The final true means local
    // time.
    result = juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true);
    return true;
}

// Compares the full paths as text, case included, without touching the disk.
bool sameFiles (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName() == b.getFullPathName();
}
} // namespace

// Looks for every index in the process: one that is due (asked, a new session,
// or watched and its interval over) is looked at in turn.
class TakeIndexThread final : public ClientThread<TakeIndex>
{
public:
    TakeIndexThread() : ClientThread ("Tapewell takes") { startThread(); }
    // Stops here and not in the base class, because pass() belongs to this class and must not be
    // called once its destructor is over.
    ~TakeIndexThread() override { stop(); }

private:
    int pass (const std::vector<TakeIndex*>& indexes) override
    {
        bool anyWatched = false;
        for (auto* index : indexes)
        {
            if (isExiting())
                break;
            const auto now = juce::Time::getMillisecondCounter();
            if (index->isLookDue (now))
                index->lookNow (now);
            anyWatched = anyWatched || index->watchers.load() > 0;
        }
        // A watched index falls due by time alone, so it has to be asked again soon. With no
        // watchers, only a request or a new session makes a look due, and setSession signals the
        // thread itself.
        return anyWatched ? 250 : -1;
    }
};

TakeIndex::TakeIndex() : thread (getProcessShared<TakeIndexThread>())
{
    thread->add (*this);
}

TakeIndex::~TakeIndex()
{
    // Set before the removal, so that a look already under way gives up at its next file.
    stopping = true;
    thread->remove (*this);
}

void TakeIndex::wakeThread()
{
    thread->signal();
}

// The elapsed time is an unsigned difference, which stays right when the millisecond counter
// wraps: from 4294967000 to 704 is 1000 ms.
bool TakeIndex::isLookDue (juce::uint32 nowMs) const
{
    std::uint32_t changes = 0;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        changes = sessionChanges;
    }
    return changes != sessionChangesLooked.load() || lookRequests.load() != requestsLookedFor.load() ||
           (watchers.load() > 0 && nowMs - lastLookMs >= (juce::uint32) lookIntervalMs);
}

void TakeIndex::lookNow (juce::uint32 nowMs)
{
    // Read before the look and stored after it. A request that arrives during the look may concern
    // a folder already passed; it leaves the two counts unequal, so another look follows.
    const auto requests = lookRequests.load();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Also noted before the look, so a session set while it runs still counts as not looked
        // at.
        sessionChangesLooked = sessionChanges;
    }
    look();
    requestsLookedFor = requests;
    lastLookMs = nowMs;
}

void TakeIndex::setSession (const juce::String& sessionId, const juce::Array<juce::File>& foldersToLook,
                            const juce::Array<juce::File>& deepFoldersToLook)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::Array<juce::File> distinct, distinctDeep;
        for (const auto& folder : deepFoldersToLook)
            if (folder != juce::File() && ! distinctDeep.contains (folder))
                distinctDeep.add (folder);
        for (const auto& folder : foldersToLook)
            if (folder != juce::File() && ! distinct.contains (folder))
                distinct.add (folder);
        // Setting the same session again costs no rescan. The arrays are compared in order, so the
        // same folders in another order count as a change.
        if (sessionId == session && distinct == folders && distinctDeep == deepFolders)
            return;
        session = sessionId;
        folders = distinct;
        deepFolders = distinctDeep;
        // Tells a look that is still running for the old session to throw its result away.
        ++sessionChanges;
        // The ours marks were made against the old session, so no entry can be carried over.
        known.clear();
        looked = false;
    }
    ++version;
    wakeThread();
}

// Adds a file without waiting for a look, and counts it as ours whatever session its metadata
// names. The file is read before the lock is taken; one that can't be described is left out.
void TakeIndex::addWrittenFile (const juce::File& file)
{
    Known entry;
    juce::String originator;
    if (! describeFile (file, entry.info, originator))
        return;
    entry.modified = file.getLastModificationTime();
    entry.size = file.getSize();
    entry.ours = true;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A path has one entry at most: a file written again replaces its old description.
        known.erase (std::remove_if (known.begin(), known.end(), [&] (const Known& k) { return sameFiles (k.info.file, file); }),
                     known.end());
        known.push_back (entry);
    }
    ++version;
}

// Returns copies, newest first. The sort works on pointers into known, which hold only while the
// mutex keeps others from changing the vector.
std::vector<TakeInfo> TakeIndex::getFiles() const
{
    std::vector<const Known*> ours;
    std::vector<TakeInfo> files;
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& k : known)
        if (k.ours)
            ours.push_back (&k);
    // Broadcast Wave times are whole seconds: within one, the file written last is newer.
    std::stable_sort (ours.begin(), ours.end(),
                      [] (const Known* a, const Known* b)
                      {
                          if (a->info.startTime != b->info.startTime)
                              return a->info.startTime > b->info.startTime;
                          return a->modified > b->modified;
                      });
    files.reserve (ours.size());
    for (const auto* k : ours)
        files.push_back (k->info);
    return files;
}

juce::File TakeIndex::keptFolder()
{
    // Sits beside the journal folder: for a journal in a/b this is a/kept.
    return journal::defaultFolder().getSiblingFile ("kept");
}

// Returns false for a file that can't be read or wasn't written by Tapewell, and then leaves info
// and sessionId as they were.
bool TakeIndex::describeFile (const juce::File& file, TakeInfo& info, juce::String& sessionId)
{
    const auto reader = createCaptureFileReader (file);
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1)
        return false;

    const auto values = readCaptureMetadata (file, *reader);
    // The same originator that writeTakeStretch puts into its files; changing one without the
    // other would hide exported stretches from the index.
    if (values[juce::WavAudioFormat::bwavOriginator] != "Tapewell")
        return false;
    sessionId = values[juce::WavAudioFormat::bwavOriginatorRef];

    info = {};
    // The folder is tested before the name, so a recovered file lying in the kept folder counts as
    // unsaved.
    info.kind = file.getParentDirectory() == keptFolder()    ? TakeInfo::Kind::unsaved
                : file.getFileName().contains ("-recovered") ? TakeInfo::Kind::recovered
                                                             : TakeInfo::Kind::saved;
    info.file = file;
    info.name = file.getFileName();
    info.lengthFrames = reader->lengthInSamples;
    info.sampleRate = reader->sampleRate;
    info.channels = (int) reader->numChannels;
    info.timeReference = values[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue();
    // Without a usable date the start is worked back from the last write: a three-minute file
    // modified at 21:50:00 is taken to start at 21:47:00. The length and sample rate must be
    // filled in by then.
    if (! parseOrigination (values[juce::WavAudioFormat::bwavOriginationDate], values[juce::WavAudioFormat::bwavOriginationTime],
                            info.startTime))
        info.startTime = file.getLastModificationTime() - juce::RelativeTime (info.getSeconds());
    return true;
}

// Scans the folders and replaces known with what is there. Leaving early, on shutdown or a changed
// session, keeps known as it was.
void TakeIndex::look()
{
    juce::String sessionNow;
    juce::Array<juce::File> foldersNow, deepFoldersNow;
    std::uint32_t changes = 0;
    std::vector<Known> before;
    {
        // Copies everything the scan needs, so that getFiles and addWrittenFile aren't held up
        // while the disk is read.
        const std::lock_guard<std::mutex> lock (mutex);
        sessionNow = session;
        foldersNow = folders;
        deepFoldersNow = deepFolders;
        changes = sessionChanges;
        before = known;
    }

    // Every capture file in the folders; one already read keeps its description
    // while its size and time stay as they were.
    std::vector<Known> next;
    juce::Array<juce::File> files;
    for (const auto& folder : foldersNow)
        files.addArray (folder.findChildFiles (juce::File::findFiles, false, captureFilePattern));
    // These are searched with their subfolders and may overlap the plain folders, so a file found
    // twice is added once.
    for (const auto& folder : deepFoldersNow)
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, captureFilePattern))
            if (! files.contains (file))
                files.add (file);

    for (const auto& file : files)
    {
        if (stopping.load() || thread->isExiting())
            return;
        Known entry;
        entry.modified = file.getLastModificationTime();
        entry.size = file.getSize();
        // Path, size and time must all agree. A file that has grown or been rewritten since the
        // last look is opened again.
        const auto same =
            std::find_if (before.begin(), before.end(),
                          [&] (const Known& k)
                          { return sameFiles (k.info.file, file) && k.size == entry.size && k.modified == entry.modified; });
        if (same != before.end())
        {
            next.push_back (*same);
            continue;
        }
        juce::String originator;
        if (! describeFile (file, entry.info, originator))
            continue; // not ours, or still being written; looked at again next time
        // With no session set nothing is ours. Files of other sessions still go into the list, so
        // that later looks needn't open them again; getFiles leaves them out.
        entry.ours = sessionNow.isNotEmpty() && originator == sessionNow;
        next.push_back (entry);
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (changes != sessionChanges)
            return; // a new session: its own look follows

        // Files written meanwhile are kept until a look sees them.
        for (const auto& k : known)
            if (k.ours && k.info.file.existsAsFile() &&
                std::none_of (next.begin(), next.end(), [&] (const Known& n) { return sameFiles (n.info.file, k.info.file); }))
                next.push_back (k);

        // The sizes are compared first because std::equal reads as many entries from known as next
        // has. An unchanged list leaves version alone, so readers don't refresh for nothing.
        const bool changed = next.size() != known.size() || ! std::equal (next.begin(), next.end(), known.begin(),
                                                                          [] (const Known& a, const Known& b) {
                                                                              return sameFiles (a.info.file, b.info.file) &&
                                                                                     a.size == b.size &&
                                                                                     a.modified == b.modified && a.ours == b.ours;
                                                                          });
        if (changed)
        {
            known = std::move (next);
            ++version;
        }
    }
    // Set even when nothing changed or was found: an empty list then means no files, not that the
    // first look is still to come.
    looked = true;
}
} // namespace tapewell
