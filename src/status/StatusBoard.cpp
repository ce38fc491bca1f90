/*
 * Keeps the texts under one lock and counts their changes, so that the audio thread can tell
 * without locking whether what it last published still stands. Both live paths write through
 * setLive: showLive waits for the lock, while publishChanged only tries it.
 */
#include "status/StatusBoard.h"

#include "status/StatusTexts.h"
#include "util/Prefetch.h"

namespace tapewell
{
StatusBoard::StatusBoard() : banner (status::waitingToRecord), detail (status::inputBelowThreshold) {}

juce::String StatusBoard::getBanner() const
{
    const juce::ScopedLock held (lock);
    return banner;
}

juce::String StatusBoard::getDetail() const
{
    const juce::ScopedLock held (lock);
    return detail;
}

StatusBoard::LastSave StatusBoard::getLastSave() const
{
    const juce::ScopedLock held (lock);
    return lastSave;
}

void StatusBoard::show (const juce::String& newBanner, const juce::String& newDetail)
{
    const juce::ScopedLock held (lock);
    banner = newBanner;
    detail = newDetail;
    // Raised even for equal texts, and inside the lock, so the count matches the texts beside it.
    version.fetch_add (1, std::memory_order_release);
}

bool StatusBoard::setLive (const juce::String& newBanner, const juce::String& newDetail, bool errorStands)
{
    if (errorStands)
        return false;
    if (banner != newBanner || detail != newDetail)
    {
        banner = newBanner;
        detail = newDetail;
        version.fetch_add (1, std::memory_order_release);
    }
    return true;
}

bool StatusBoard::showLive (const juce::String& newBanner, const juce::String& newDetail, bool errorStands)
{
    const juce::ScopedLock held (lock);
    return setLive (newBanner, newDetail, errorStands);
}

void StatusBoard::publishChanged (const juce::String& newBanner, const juce::String& newDetail, bool errorStands) noexcept
{
    const juce::ScopedTryLock held (lock);
    if (held.isLocked() && setLive (newBanner, newDetail, errorStands))
    {
        // Addresses are kept, not copies, as publishLive compares addresses. A relaxed load is
        // enough because the version changes only under this lock.
        publishedBanner = &newBanner;
        publishedDetail = &newDetail;
        publishedVersion = version.load (std::memory_order_relaxed);
    }
    else
    {
        // Forgetting the addresses sends the next publishLive back here, whether the lock was busy
        // or an error stood.
        publishedBanner = publishedDetail = nullptr;
    }
}

void StatusBoard::savedFile (const juce::File& file)
{
    setLastSave ({ juce::Time::getCurrentTime().formatted ("%H:%M:%S"), file });
}

void StatusBoard::setLastSave (const LastSave& save)
{
    const juce::ScopedLock held (lock);
    lastSave = save;
}

void StatusBoard::prefetch() const noexcept
{
    // Relies on publishedBanner being declared first and version last of the fields publishLive
    // compares.
    prefetchLines (&publishedBanner, &version + 1);
}
} // namespace tapewell
