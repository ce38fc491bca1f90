#pragma once

#include "status/NoticeQueue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace tapewell
{
// What the window shows of an instance besides its meters: the banner and its
// detail, the last save, and the notices after saves, exports and failures.
// Any thread reads and writes it; the audio thread only through publishLive,
// which never waits.
class StatusBoard
{
    // The audio thread's, first, so they share a cache line: the texts it last
    // wrote, and the version it left them at.
    const juce::String* publishedBanner = nullptr;
    const juce::String* publishedDetail = nullptr;
    std::uint32_t publishedVersion = 0;
    std::atomic<std::uint32_t> version{ 0 };

public:
    StatusBoard();

    juce::String getBanner() const;
    juce::String getDetail() const;
    struct LastSave
    {
        juce::String time{ "-" }; // "HH:MM:SS"
        juce::File file;
    };
    LastSave getLastSave() const;
    // Moves on with every change of the banner or its detail.
    std::uint32_t getVersion() const noexcept { return version.load (std::memory_order_acquire); }

    // Always shown: an error, the outcome of a user's action.
    void show (const juce::String& banner, const juce::String& detail);
    // The live texts: refused (false) while an error stands, which stays on show.
    bool showLive (const juce::String& banner, const juce::String& detail, bool errorStands);
    // The audio thread's showLive, given texts that live as long as the board
    // (constants). Other threads hold the texts while they format and allocate;
    // this never waits for them, and writes the texts again with the next block.
    // Texts it already wrote, that no one changed since, it leaves alone, and
    // then it does not even ask errorStands().
    template <typename ErrorStands>
    void publishLive (const juce::String& newBanner, const juce::String& newDetail, ErrorStands&& errorStands) noexcept
    {
        if (&newBanner == publishedBanner && &newDetail == publishedDetail &&
            version.load (std::memory_order_acquire) == publishedVersion)
            return;
        publishChanged (newBanner, newDetail, errorStands());
    }
    void savedFile (const juce::File& file);
    void setLastSave (const LastSave& save);

    // Asks for the cache lines publishLive reads without waiting for them.
    void prefetch() const noexcept;

    NoticeQueue notices;

private:
    mutable juce::CriticalSection lock;
    juce::String banner, detail;
    LastSave lastSave;

    bool setLive (const juce::String& newBanner, const juce::String& newDetail, bool errorStands); // lock held
    void publishChanged (const juce::String& newBanner, const juce::String& newDetail, bool errorStands) noexcept;
};
} // namespace tapewell
