#pragma once

#include "journal/CaptureJournal.h"
#include "platform/Files.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tapewell
{
namespace journal
{
struct Contents
{
    bool valid = false;
    State state;
    std::vector<RecoveredCapture> captures; // in the order recorded; read while fd stays open
};

// Reads a journal from an open file: the state and where each stretch lies.
// Whatever is damaged is left out; holes in a sparse file are skipped.
Contents read (platform::Descriptor fd);

// The largest take position a slot may claim: days of audio at any rate, and far
// from where arithmetic on it could overflow.
constexpr juce::int64 maxFrame = juce::int64 (1) << 40;
} // namespace journal

// Recovers the journals of instances that are gone, on one thread shared by all
// instances in the process, so that neither making nor destroying an instance
// waits for it. It lives while any instance holds it; when the last one goes it
// stops at the next slot, and what it had not finished stays on disk for the next
// start: a file is only kept when written whole, and marked in its journal at once,
// so nothing is lost or written twice.
class JournalRecovery : private juce::Thread
{
public:
    using CaptureWriter = CaptureJournal::CaptureWriter;
    using Notify = CaptureJournal::Notify;

    static std::shared_ptr<JournalRecovery> getShared();
    JournalRecovery(); // through getShared: one for the process
    ~JournalRecovery() override;

    // Asks for the journals in folder to be recovered; isDone (ticket) tells when.
    std::uint64_t request (const juce::File& folder, CaptureWriter writer);
    bool isDone (std::uint64_t ticket) const noexcept { return completed.load() >= ticket; }

    // Notices go to every listener; those raised while none listens wait for the next.
    int addListener (Notify notify);
    void removeListener (int id);

    struct Outcome
    {
        int files = 0;
        juce::File lastFolder;
        juce::StringArray problems; // a notice each
    };
    // One pass over a folder, on the caller's thread.
    static Outcome recoverFolder (
        const juce::File& folder, const CaptureWriter& writer, const std::function<bool()>& shouldStop = [] { return false; });

    // A new journal's temporary name, which a pass leaves alone while it is young.
    static constexpr const char* newFileSuffix = ".twj-new";

private:
    void run() override;
    void notifyAll (const juce::String& notice);

    struct Request
    {
        juce::File folder;
        CaptureWriter writer;
        std::uint64_t ticket = 0;
    };
    std::mutex requestMutex;
    std::vector<Request> requests;
    std::uint64_t lastTicket = 0;
    std::atomic<std::uint64_t> completed{ 0 };
    juce::WaitableEvent wake;

    std::mutex listenerMutex;
    std::map<int, Notify> listeners;
    juce::StringArray undelivered;
    int nextListenerId = 1;

    JUCE_DECLARE_NON_COPYABLE (JournalRecovery)
};
} // namespace tapewell
