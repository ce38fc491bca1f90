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
        size_t continuations = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead == 0xe0)
            continuations = 2, low = 0xa0;
        else if (lead == 0xed)
            continuations = 2, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            continuations = 2;
        else if (lead == 0xf0)
            continuations = 3, low = 0x90;
        else if (lead == 0xf4)
            continuations = 3, high = 0x8f;
        else if (lead >= 0xf1 && lead <= 0xf3)
            continuations = 3;
        else
            return false;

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
