#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tapewell
{
// JUCE's writers turn a float into a left-justified 32-bit integer this way,
// and keep its top bits: clipped at full scale, rounded to even.
inline std::int32_t leftJustified (float sample) noexcept
{
    const double value = sample;
    if (value <= -1.0)
        return std::numeric_limits<std::int32_t>::min();
    if (value >= 1.0)
        return std::numeric_limits<std::int32_t>::max();
    return juce::roundToInt (std::numeric_limits<std::int32_t>::max() * value);
}

// leftJustified for count samples, eight or four at a time where the processor
// can: the same integers, NaN and infinities included.
void toLeftJustified (const float* samples, std::int32_t* dest, size_t count) noexcept;

// The same by a chosen way, for the tests of each. False when this processor
// has no such instructions.
enum class ConversionWay
{
    oneByOne,
    sse2,
    avx2
};
bool toLeftJustifiedBy (ConversionWay way, const float* samples, std::int32_t* dest, size_t count) noexcept;
} // namespace tapewell
