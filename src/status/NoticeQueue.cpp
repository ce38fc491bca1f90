/*
 * Keeps waiting notices in a ring of fixed slots under one lock: post writes behind the newest and
 * take empties the oldest. With head 14 and count 3, the next text lands in slot 1.
 */
#include "status/NoticeQueue.h"

#include <cstdio>

namespace tapewell
{
void NoticeQueue::post (const juce::String& text)
{
    if (text.isEmpty())
        return;

    if (logToStandardError.load())
    {
        // Line breaks become spaces, so each notice stays on one line of the log.
        std::fprintf (stderr, "Tapewell notice: %s\n", text.replaceCharacters ("\r\n", "  ").toRawUTF8());
        std::fflush (stderr);
    }

    // Locked only after logging, so a slow log holds up no reader.
    const juce::ScopedLock hold (lock);
    if (count == capacity)
    {
        slots[(size_t) head] = {};
        head = (head + 1) % capacity;
        --count;
    }
    slots[(size_t) ((head + count) % capacity)] = text;
    ++count;
}

juce::String NoticeQueue::take()
{
    const juce::ScopedLock hold (lock);
    if (count == 0)
        return {};
    auto text = std::exchange (slots[(size_t) head], {});
    head = (head + 1) % capacity;
    --count;
    return text;
}

bool NoticeQueue::isEmpty() const
{
    const juce::ScopedLock hold (lock);
    return count == 0;
}

int NoticeQueue::size() const
{
    const juce::ScopedLock hold (lock);
    return count;
}
} // namespace tapewell
