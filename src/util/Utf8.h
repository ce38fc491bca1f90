#pragma once

#include <cstddef>

namespace tapewell
{
// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short. JUCE's own check lets overlong
// forms through, and its strings then size themselves by the decoded characters
// but copy the raw bytes, past the end of their memory. Outside bytes are checked
// here before any JUCE string is made of them.
inline bool isStrictUtf8 (const char* data, size_t size) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the first continuation byte rules out overlong
        // forms, surrogates and code points above U+10FFFF.
        struct Lead
        {
            unsigned char first, last;
            size_t continuations;
            unsigned char low, high;
        };
        static constexpr Lead leads[] = { { 0xc2, 0xdf, 1, 0x80, 0xbf }, { 0xe0, 0xe0, 2, 0xa0, 0xbf },
                                          { 0xe1, 0xec, 2, 0x80, 0xbf }, { 0xed, 0xed, 2, 0x80, 0x9f },
                                          { 0xee, 0xef, 2, 0x80, 0xbf }, { 0xf0, 0xf0, 3, 0x90, 0xbf },
                                          { 0xf1, 0xf3, 3, 0x80, 0xbf }, { 0xf4, 0xf4, 3, 0x80, 0x8f } };

        const Lead* rule = nullptr;
        for (const auto& l : leads)
            if (lead >= l.first && lead <= l.last)
                rule = &l;
        if (rule == nullptr)
            return false;

        const size_t continuations = rule->continuations;
        const unsigned char low = rule->low, high = rule->high;
        if (size - i <= continuations || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= continuations; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += continuations + 1;
    }
    return true;
}
} // namespace tapewell
