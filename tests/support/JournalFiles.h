#pragma once

// Journals as an instance that crashed leaves them, written with the plug-in's
// own format code, and the audio they hold, computed again sample by sample.
#include "journal/JournalFormat.h"

#include <cstdio>
#include <vector>

namespace testing_support
{
// A loud pattern that shows any sample lost, doubled or moved, and survives 24 bits.
inline float journalSample (std::uint64_t takeId, juce::int64 frame, int channel) noexcept
{
    const auto n = (juce::uint64) frame * 2654435761u + takeId * 40503u + (juce::uint64) channel * 7919u;
    return (float) ((juce::int64) (n % 2001u) - 1000) / 2048.0f;
}

struct JournalTake
{
    std::uint64_t takeId = 1;
    juce::int64 frames = 0; // from frame 0
    int channels = 2;
    double sampleRate = 48000.0;
    juce::int64 startMs = 0; // when frame 0 was played; 0 as a journal from before it was told
};

// The state record and the takes' slots one after another, each slot full but
// the last.
inline bool writeJournalFile (const juce::File& file, const tapewell::journal::Identity& identity,
                              const std::vector<JournalTake>& takes)
{
    namespace j = tapewell::journal;
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        return false;

    j::State state;
    state.sequence = 1;
    state.identity = identity;
    for (const auto& take : takes)
        state.takes.push_back ({ take.takeId, 0, take.startMs });
    auto stateBlock = j::encodeState (state);
    stateBlock.setSize ((size_t) j::slotsOffset, true); // the second copy stays empty
    bool ok = std::fwrite (stateBlock.getData(), 1, stateBlock.getSize(), out) == stateBlock.getSize();

    std::vector<float> samples ((size_t) j::slotPayloadFloats);
    std::vector<char> slot ((size_t) j::slotBytes);
    for (size_t t = 0; t < takes.size() && ok; ++t)
    {
        const auto& take = takes[t];
        const auto perSlot = j::framesPerSlot (take.channels);
        for (juce::int64 start = 0; start < take.frames && ok; start += perSlot)
        {
            j::SlotHeader header;
            header.frames = (std::uint32_t) juce::jmin ((juce::int64) perSlot, take.frames - start);
            header.takeId = take.takeId;
            header.startFrame = start;
            header.sampleRate = take.sampleRate;
            header.channels = (std::uint16_t) take.channels;
            for (juce::int64 f = 0; f < header.frames; ++f)
                for (int ch = 0; ch < take.channels; ++ch)
                    samples[(size_t) (f * take.channels + ch)] = journalSample (take.takeId, start + f, ch);
            header.checksum = j::slotChecksum (header, samples.data());

            std::fill (slot.begin(), slot.end(), 0);
            std::memcpy (slot.data(), &header, sizeof (header));
            const auto sampleBytes = (size_t) header.frames * (size_t) take.channels * sizeof (float);
            std::memcpy (slot.data() + j::slotHeaderBytes, samples.data(), sampleBytes);
            const bool last = t + 1 == takes.size() && start + perSlot >= take.frames;
            const auto bytes = last ? (size_t) j::slotHeaderBytes + sampleBytes : slot.size();
            ok = std::fwrite (slot.data(), 1, bytes, out) == bytes;
        }
    }
    return std::fclose (out) == 0 && ok;
}
} // namespace testing_support
