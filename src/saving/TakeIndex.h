#pragma once

#include "files/ForeignFile.h"

#include <juce_core/juce_core.h>

#include <map>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tapewell
{
// One take of the session, as the window lists it.
struct TakeInfo
{
    enum class Kind
    {
        saved,
        recovered,
        unsaved, // kept in memory after its save failed
        live     // the ring or the running take: "Now"
    };

    Kind kind = Kind::saved;
    juce::File file; // saved and recovered takes
    juce::String name;
    juce::Time startTime; // the wall-clock time of the first sample
    juce::int64 lengthFrames = 0;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 timeReference = 0;   // the host timeline position of the first sample, when it played
    int unsavedIndex = -1;           // which of the audio kept after a failed save
    tapewell::FileIdentity identity; // of the file as it was listed
    bool whole = true;               // false when its header claims more audio than it holds

    double getSeconds() const noexcept { return sampleRate > 0.0 ? (double) lengthFrames / sampleRate : 0.0; }
};

// The files this instance's session has captured: those it saved, and those
// recovered for it after a crash. When a project is opened again its session id
// comes back, and the index finds the session's earlier files in its folders by
// their names and their Broadcast Wave originator reference, on a thread of its
// own. While someone watches the list it looks again every few seconds, so files
// moved or deleted outside drop out and new ones appear; reading a file's header
// is the only work per file, and none is done for an instance nobody looks at.
// One thread looks for every instance in the process.
class TakeIndexThread;

class TakeIndex
{
public:
    TakeIndex();
    ~TakeIndex();

    // The session and the folders its files go to, the deep ones looked through
    // with two levels of subfolders; a change starts a fresh look. The deep
    // folders of the same session given before stay looked in.
    void setSession (const juce::String& sessionId, const juce::Array<juce::File>& folders,
                     const juce::Array<juce::File>& deepFolders = {});
    // A file the session just wrote: listed at once, without waiting for a look.
    void addWrittenFile (const juce::File& file);

    // The files, newest first.
    std::vector<TakeInfo> getFiles() const;
    // Changes whenever the list does, so a window redraws only then.
    std::uint32_t getVersion() const noexcept { return version.load(); }
    // Whether the first look since the session was set is over.
    bool hasLooked() const noexcept { return looked.load(); }
    // Asks for a look now rather than at the next interval; hasLookedFor (the
    // returned ticket) tells when one that began after the request is over.
    std::uint32_t lookAgain()
    {
        const auto ticket = ++lookRequests;
        wakeThread();
        return ticket;
    }
    bool hasLookedFor (std::uint32_t ticket) const noexcept { return requestsLookedFor.load() >= ticket; }

    static constexpr int lookIntervalMs = 2000;
    // A window showing the list: looks are made every interval while one does.
    void startWatching()
    {
        ++watchers;
        lookAgain(); // a window just opened: a look now, not at the next interval
    }
    void stopWatching() { --watchers; }

    // Audio kept from a failed save that an instance could not save before it
    // went, written here so its session still lists it when the project reopens.
    // Its files are listed as not saved; the session's next save moves them out.
    static juce::File keptFolder();

    // Whether a listed take's file is still the one that was listed: an action
    // on a take acts on nothing else.
    static bool isStillAsListed (const TakeInfo& take);

    // What a capture file says of itself, and whose session it is from (its
    // originator reference). False when it is no readable capture of ours. The
    // file is read as one anyone may have made: a few kilobytes of its header.
    static bool describeFile (const juce::File& file, TakeInfo& info, juce::String& sessionId, FileIdentity* identity = nullptr);

private:
    friend class TakeIndexThread;
    void wakeThread();
    bool isLookDue (juce::uint32 nowMs) const;
    void lookNow (juce::uint32 nowMs); // on the shared thread
    void look();

    mutable std::mutex mutex;
    juce::String session;
    juce::Array<juce::File> folders, deepFolders;
    std::uint32_t sessionChanges = 0;
    // Every file named like a capture seen in the folders, ours or not, readable
    // or not, by path: one is read again only when its identity changed.
    struct Known
    {
        TakeInfo info;
        FileIdentity identity;
        bool ours = false;
    };
    std::map<juce::String, Known> known;
    std::atomic<std::uint32_t> version{ 0 };
    std::atomic<bool> looked{ false };
    std::atomic<std::uint32_t> lookRequests{ 0 }, requestsLookedFor{ 0 };
    std::atomic<int> watchers{ 0 };
    std::atomic<std::uint32_t> sessionChangesLooked{ ~0u }; // none yet
    juce::uint32 lastLookMs = 0;                            // the shared thread only
    std::atomic<bool> stopping{ false };
    std::shared_ptr<TakeIndexThread> thread;

    JUCE_DECLARE_NON_COPYABLE (TakeIndex)
};
} // namespace tapewell
