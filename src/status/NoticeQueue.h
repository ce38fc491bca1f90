#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace tapewell
{
// Notices for the user, oldest first, so that one never hides another: the
// window shows them in turn. Each is also written to the host's log (standard
// error), where a host that shows no window, or a test, can read it.
class NoticeQueue
{
public:
    static constexpr int capacity = 16;
    static inline std::atomic<bool> logToStandardError{ true }; // off where millions are raised (fuzzing)

    // Any thread but the audio thread. When full, the oldest goes.
    void post (const juce::String& text);

    juce::String take(); // the oldest, or an empty string
    bool isEmpty() const;
    int size() const;

private:
    mutable juce::CriticalSection lock;
    std::array<juce::String, capacity> slots;
    int head = 0, count = 0;
};
} // namespace tapewell
