#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

namespace tapewell
{
// Whether text is what JUCE's MemoryBlock::toBase64Encoding writes: a byte count,
// a dot, then base64 characters that can hold that many bytes. JUCE's decoder
// trusts the count: "-1.AAAA" makes it allocate without end and throw, and a
// large count takes that much memory for a few characters. Text from outside
// (a host's state, a settings file) is checked here before JUCE decodes it.
inline bool isJuceBase64Text (const char* text, size_t size) noexcept
{
    size_t digits = 0;
    long long count = 0;
    while (digits < size && text[digits] >= '0' && text[digits] <= '9')
    {
        count = count * 10 + (text[digits] - '0');
        if (++digits > 10 || count > std::numeric_limits<int>::max())
            return false;
    }
    if (digits == 0 || digits >= size || text[digits] != '.')
        return false;

    size_t characters = 0;
    for (size_t i = digits + 1; i < size && text[i] != 0; ++i)
    {
        const auto c = text[i];
        // JUCE's own alphabet: '.' and '+' where standard base64 has '+' and '/'.
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.';
        if (! base64)
            return false;
        ++characters;
    }
    return (unsigned long long) count * 8 <= (unsigned long long) characters * 6;
}

// Decodes such text, or refuses it and leaves block empty.
inline bool decodeJuceBase64 (const juce::String& text, juce::MemoryBlock& block)
{
    block.reset();
    const auto* utf8 = text.toRawUTF8();
    if (! isJuceBase64Text (utf8, text.getNumBytesAsUTF8()))
        return false;
    return block.fromBase64Encoding (text);
}
} // namespace tapewell
