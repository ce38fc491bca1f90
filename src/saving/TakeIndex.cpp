/*
 * Keeps the list of a session's take files up to date by looking through folders on one thread
 * shared by the whole process. setSession and addWrittenFile change the list's state under the
 * mutex; the thread asks isLookDue, and lookNow then runs look, which reads files without the lock
 * and swaps its result in at the end. A file is read again only when its identity has changed.
 * version goes up with each change to the list or session, and getFiles hands out sorted copies of
 * the entries that belong to the session.
 */
#include "saving/TakeIndex.h"

#include "files/CaptureFileProbe.h"
#include "files/FolderWalk.h"
#include "journal/JournalFormat.h"
#include "util/ProcessShared.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>

namespace tapewell
{
namespace
{
// "2026-12-14" and "21:47:12" (or "21-47-12"), local time, as the Broadcast Wave chunk has them.
// Read digit by digit: the text comes from a file anyone may have made.
bool parseOrigination (const juce::String& date, const juce::String& time, juce::Time& result)
{
    const auto numbers = [] (const juce::String& text, const char* separators, int* out)
    {
        const auto utf8 = text.toStdString();
        int field = 0, digits = 0;
        out[0] = out[1] = out[2] = 0;
        for (const char c : utf8)
        {
            // At most four digits a field keeps the number far from overflowing an int, and a
            // fifth digit makes the whole text invalid.
            if (c >= '0' && c <= '9' && digits < 4)
            {
                out[field] = out[field] * 10 + (c - '0');
                ++digits;
            }
            else if (std::strchr (separators, c) != nullptr && c != '\0' && digits > 0 && field < 2)
            {
                ++field;
                digits = 0;
            }
            else
                return false;
        }
        return field == 2 && digits > 0;
    };
    int d[3], t[3];
    if (! numbers (date, "-", d) || ! numbers (time, ":-", t))
        return false;
    const int year = d[0], month = d[1], day = d[2], hours = t[0], minutes = t[1], seconds = t[2];
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 ||
        seconds > 60)
        return false;
    // JUCE counts months from 0, so December, 12 in the text, is passed as 11. The last argument
    // reads the numbers as local time.
    result = juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true);
    return true;
}
} // namespace

// Looks for every index in the process: one that is due (asked, a new session,
// or watched and its interval over) is looked at in turn.
class TakeIndexThread final : public ClientThread<TakeIndex>
{
public:
    TakeIndexThread() : ClientThread ("Tapewell takes") { startThread(); }
    // Stopped here, not later: once this destructor has ended, the thread could no longer reach
    // this class's pass.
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
        // Only a watched index comes due by time passing; the others wait for a new session or a
        // request. Hence 250 while at least one has watchers, and -1 when none has.
        return anyWatched ? 250 : -1;
    }
};

TakeIndex::TakeIndex() : thread (getProcessShared<TakeIndexThread>())
{
    thread->add (*this);
}

TakeIndex::~TakeIndex()
{
    // Set before the removal, so that a look under way gives up at its next check and does not
    // walk its folders to the end.
    stopping = true;
    thread->remove (*this);
}

void TakeIndex::wakeThread()
{
    thread->signal();
}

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
    // Read before the look and stored after it, so a request made meanwhile is not lost: if the
    // count goes from 3 to 4 during the look, 3 is stored and the index is due again. The session
    // count is likewise noted before the look.
    const auto requests = lookRequests.load();
    {
        const std::lock_guard<std::mutex> lock (mutex);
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
        // The same session in other folders (a new save folder): the folders it
        // used stay looked in, so its earlier takes stay listed.
        if (sessionId == session)
            for (const auto& folder : deepFolders)
                if (! distinctDeep.contains (folder))
                    distinctDeep.add (folder);
        // Deep folders of the same session add up, the newly given ones first: after A, a call
        // with B gives B, A. Calling with B again gives the same list and ends here, with no new
        // version and no look.
        if (sessionId == session && distinct == folders && distinctDeep == deepFolders)
            return;
        // What was read of each file stays good for the same session: only a new
        // session reads them all again.
        if (sessionId != session)
        {
            known.clear();
            looked = false;
        }
        session = sessionId;
        folders = distinct;
        deepFolders = distinctDeep;
        // Makes the index due and also tells a look already under way that its result is out of
        // date.
        ++sessionChanges;
    }
    ++version;
    wakeThread();
}

void TakeIndex::addWrittenFile (const juce::File& file)
{
    // The file is read before the mutex is taken, so getFiles does not wait for the disk. It
    // counts as the session's own without its originator reference being compared, and a file that
    // describeFile refuses leaves the list as it was.
    Known entry;
    juce::String originator;
    if (! describeFile (file, entry.info, originator, &entry.identity))
        return;
    entry.ours = true;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        known[file.getFullPathName()] = std::move (entry);
    }
    ++version;
}

std::vector<TakeInfo> TakeIndex::getFiles() const
{
    // These point into known, so the lock is held until the infos are copied. Sorting pointers
    // avoids moving whole entries about.
    std::vector<const Known*> ours;
    std::vector<TakeInfo> files;
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& [path, k] : known)
        if (k.ours)
            ours.push_back (&k);
    // Broadcast Wave times are whole seconds: within one, the file written last is newer.
    std::stable_sort (ours.begin(), ours.end(),
                      [] (const Known* a, const Known* b)
                      {
                          // Newest first. Of two takes that both began at 21:47:12, the one
                          // modified later comes first; if that is equal too, they stay in path
                          // order.
                          if (a->info.startTime != b->info.startTime)
                              return a->info.startTime > b->info.startTime;
                          return a->identity.modifiedNs > b->identity.modifiedNs;
                      });
    files.reserve (ours.size());
    for (const auto* k : ours)
        files.push_back (k->info);
    return files;
}

juce::File TakeIndex::keptFolder()
{
    return journal::defaultFolder().getSiblingFile ("kept");
}

bool TakeIndex::isStillAsListed (const TakeInfo& take)
{
    FileIdentity now;
    return take.file != juce::File() && identityOfRegularFile (take.file, now) &&
           (take.identity.inode == 0 || now == take.identity); // zeros: a take described by hand
}

bool TakeIndex::describeFile (const juce::File& file, TakeInfo& info, juce::String& sessionId, FileIdentity* identity)
{
    // Opened once and probed through that same handle, so the identity belongs to the file whose
    // contents were read, even if another takes its path meanwhile. The identity is handed out
    // even when the probe then fails, while info and sessionId are left alone.
    const auto opened = ForeignFile::open (file);
    if (opened == nullptr)
        return false;
    if (identity != nullptr)
        *identity = opened->identity();
    CaptureFacts facts;
    if (! probeCaptureFile (*opened, facts) || facts.fields[juce::WavAudioFormat::bwavOriginator] != "Tapewell")
        return false;
    sessionId = facts.fields[juce::WavAudioFormat::bwavOriginatorRef];

    info = {};
    // The folder is asked before the name, so a file with "-recovered" in its name still counts as
    // unsaved while it lies in the kept folder.
    info.kind = file.getParentDirectory() == keptFolder()    ? TakeInfo::Kind::unsaved
                : file.getFileName().contains ("-recovered") ? TakeInfo::Kind::recovered
                                                             : TakeInfo::Kind::saved;
    info.file = file;
    info.identity = opened->identity();
    info.name = file.getFileName();
    info.lengthFrames = facts.frames;
    info.whole = facts.whole;
    info.sampleRate = facts.sampleRate;
    info.channels = facts.channels;
    info.timeReference = juce::jmax ((juce::int64) 0, facts.fields[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue());
    // Without a usable date the start is estimated as the modification time, turned from
    // nanoseconds into milliseconds, less the length: a 90 second file modified at 21:48:42 is
    // taken to start at 21:47:12.
    if (! parseOrigination (facts.fields[juce::WavAudioFormat::bwavOriginationDate],
                            facts.fields[juce::WavAudioFormat::bwavOriginationTime], info.startTime))
        info.startTime = juce::Time (opened->identity().modifiedNs / 1000000) - juce::RelativeTime (info.getSeconds());
    return true;
}

void TakeIndex::look()
{
    // Everything the walk needs is copied under the lock, so other callers are not held up while
    // folders are read. The copied sessionChanges later shows whether the session is still the
    // same.
    juce::String sessionNow;
    juce::Array<juce::File> foldersNow, deepFoldersNow;
    std::uint32_t changes = 0;
    std::map<juce::String, Known> before;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sessionNow = session;
        foldersNow = folders;
        deepFoldersNow = deepFolders;
        changes = sessionChanges;
        before = known;
    }

    // Every file named like a capture in the folders. One already seen keeps
    // what was read of it while its identity stays as it was, whether it was a
    // take of ours, another session's, or nothing readable: a look over files
    // that did not change reads none of them.
    std::map<juce::String, Known> next;
    const auto stop = [this] { return stopping.load() || thread->isExiting(); };
    const auto named = [] (const char* name)
    {
        const auto length = std::strlen (name);
        const auto endsWith = [&] (const char* ending)
        {
            const auto n = std::strlen (ending);
            // The name must be longer than the ending, so a file called just "_tw.wav" is passed
            // over. The comparison is case-sensitive.
            return length > n && std::memcmp (name + length - n, ending, n) == 0;
        };
        return endsWith ("_tw.wav") || endsWith ("_tw.flac");
    };
    const auto visit = [&] (const juce::File& file)
    {
        // A folder can be reached both by the flat walk and by a deep one; the first visit to a
        // path counts.
        auto path = file.getFullPathName();
        if (next.count (path) != 0)
            return;
        Known entry;
        if (! identityOfRegularFile (file, entry.identity))
            return;
        // The old entry's ours flag can be reused because setSession empties known for a new
        // session, so what is found here was judged for this one.
        if (const auto found = before.find (path); found != before.end() && found->second.identity == entry.identity)
        {
            next.emplace (std::move (path), found->second);
            return;
        }
        juce::String originator;
        // The identity stays the one taken before reading, so a file that changes in between
        // differs at the next look and is read again. Files that are not ours are entered too,
        // which spares reading them each time. With an empty session no file is ours.
        entry.ours = describeFile (file, entry.info, originator) && sessionNow.isNotEmpty() && originator == sessionNow;
        next.emplace (std::move (path), std::move (entry));
    };
    for (const auto& folder : foldersNow)
        walkFolder (folder, false, named, visit, stop);
    // A project's dated folders lie two below a save folder: <project>/<date>/.
    FolderWalkLimits deep;
    deep.maxDepth = 2;
    for (const auto& folder : deepFoldersNow)
        walkFolder (folder, true, named, visit, stop, deep);
    // A walk cut short has not seen every file, so its result must not replace the list.
    if (stop())
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (changes != sessionChanges)
            return; // a new session: its own look follows

        // Files written meanwhile are kept until a look sees them.
        for (const auto& [path, k] : known)
        {
            // An own file the walk did not come across is carried over only while it still exists
            // on disk, so deleted takes drop out here. Entries that are not ours are not carried
            // over.
            FileIdentity now;
            if (k.ours && next.count (path) == 0 && identityOfRegularFile (k.info.file, now))
                next.emplace (path, k);
        }

        // Both maps are in path order, so they can be compared pair by pair; the sizes are tested
        // first because std::equal would otherwise run past the end of a shorter known. An
        // unchanged list keeps its version.
        const bool changed = next.size() != known.size() || ! std::equal (next.begin(), next.end(), known.begin(),
                                                                          [] (const auto& a, const auto& b) {
                                                                              return a.first == b.first &&
                                                                                     a.second.identity == b.second.identity &&
                                                                                     a.second.ours == b.second.ours;
                                                                          });
        if (changed)
        {
            known = std::move (next);
            ++version;
        }
    }
    // Reached only by a look that ran to its end for the session still set; both early returns
    // leave it as it was.
    looked = true;
}
} // namespace tapewell
