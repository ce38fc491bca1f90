#pragma once

#include "capture/CapturedAudio.h"
#include "files/FileFormat.h"
#include "saving/TakeIndex.h"
#include "status/NoticeQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tapewell
{
class CaptureJournal;
class CaptureStore;
class SaveWorkers;
struct SaveTicket;

// What a save asks of the instance it saves for.
class SaveOwner
{
public:
    virtual ~SaveOwner() = default;

    // Where a save goes and what its file is named after, as they are now.
    struct Naming
    {
        juce::File folder;
        juce::String prefix, sessionId, track;
        FileFormat format = factoryFileFormat;
        juce::String subfolder; // of the folder (and of the desktop, when saves fall back to it); empty for none

        juce::String fileName (juce::Time startTime) const;
    };
    virtual Naming getNaming() const = 0;
    virtual juce::StringPairArray metadataFor (const CapturedAudio& audio) const = 0;
    virtual CaptureJournal* getJournal() const = 0; // none when crash recovery is off
    virtual bool isAutoMode() const = 0;            // takes of their own length rather than a ring
    virtual bool isRecording() const = 0;
    // The window's texts: set as they are, or the live ones the capture shows.
    virtual void showStatus (const juce::String& banner, const juce::String& detail) = 0;
    virtual void showLiveStatus() = 0;
    // A save wrote this file; the window names it and the time.
    virtual void savedFile (const juce::File& file) = 0;
};

// The saves of one instance and what they leave behind: save jobs run one at a
// time, on the few threads that write every instance's saves; audio whose save failed is kept, oldest first,
// and every later save writes it first; a failure stays on show as the standing
// error until a save succeeds; and every file written goes into the take index.
class SavePipeline
{
public:
    SavePipeline (SaveOwner& owner, CaptureStore& store, NoticeQueue& notices);
    ~SavePipeline();

    // Starts a save unless one is running. An automatic save takes what fell due
    // (a finished take, a full ring); QUICK SAVE takes what the capture holds.
    // keptOnly: only the audio kept in memory (after a failed save, or from a
    // capture about to be emptied), written now.
    void saveAsync (bool isAutoSave, bool keptOnly = false);
    std::atomic<bool> saveInProgress{ false };
    // Waits for the running save, if any, to be over.
    void waitForSave();
    // Other file work of the instance (a drag export) on the same workers, one
    // at a time; false when no thread could take it.
    bool runAside (std::function<void()> job);
    bool isAsideRunning() const;
    void waitForAside();
    // When the instance goes: saves what was handed over, then writes what only
    // memory still holds to where it survives the instance (see keptFolder).
    void finish (const std::function<bool()>& hasMoreDue);

    // A failed save or drag export stays on show until a save succeeds (an export,
    // for a failed export) or the user clears the capture.
    enum class StandingError
    {
        none,
        save,
        dragExport
    };
    std::atomic<StandingError> standingError{ StandingError::none };
    void raiseError (StandingError kind, const juce::String& banner, const juce::String& detail, const juce::String& notice);
    // Ends a standing error of this kind only.
    void endError (StandingError kind);

    // Audio whose save failed, oldest first.
    std::vector<CapturedAudio> copyUnsavedAudio() const;
    static constexpr juce::int64 maxUnsavedBytes = juce::int64 (512) << 20;
    // Audio that must reach a file before what holds it goes: written first by
    // the next save, or where kept audio goes when the instance does (tests and
    // the window's pictures use it for audio as if its save had failed).
    void keepAsUnsaved (CapturedAudio audio);
    // Whether a file holds the capture up to the span's end already, or audio
    // kept to be written does.
    bool isSavedOrKept (const CaptureSpan& span) const;

    // The last Auto take that was saved automatically (sharing the take's memory),
    // and the file it was saved whole to, once it is.
    CapturedAudio getLastCompletedTake() const;
    juce::File getFileOfLastCompletedTake (const CapturedAudio& audio) const;

    // CLEAR BUFFER: kept audio and the last take go, and a save running across it
    // keeps nothing.
    void clear();

    // The session's files: saved, recovered and kept ones.
    TakeIndex index;

    // Tests stand in for a crash here: a file is in place, its saved mark not yet
    // in the journal.
    std::function<void (const juce::File& written)> onFileInPlace;

private:
    struct Job;
    static void run (SavePipeline& pipeline, std::unique_ptr<Job> job);
    void keepUnsaved (std::vector<CapturedAudio> audio, std::uint32_t clearCountOfJob, bool& droppedOldest);
    void moveKeptFilesInto (const juce::File& folder);
    void noteSaved (const CaptureSpan& span);
    std::uint64_t savedTakeId = 0; // under mutex: how far the files hold the capture
    juce::int64 savedThroughFrame = 0;
    void writeKeptAudio();

    SaveOwner& owner;
    CaptureStore& store;
    NoticeQueue& notices;

    mutable std::mutex mutex; // guards the members below; never taken by the audio thread
    std::vector<CapturedAudio> unsavedAudio;
    CapturedAudio lastCompletedTake;
    juce::File lastCompletedTakeFile;
    std::shared_ptr<SaveWorkers> workers;
    std::shared_ptr<SaveTicket> running;        // the save under way, or the last one
    std::shared_ptr<SaveTicket> aside;          // other file work: a drag export
    std::atomic<std::uint32_t> clearCount{ 0 }; // a save running across a CLEAR BUFFER keeps nothing

    JUCE_DECLARE_NON_COPYABLE (SavePipeline)
};
} // namespace tapewell
