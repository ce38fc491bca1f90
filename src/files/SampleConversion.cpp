/*
 * Turns float samples into left-justified 32-bit integers, with vector code on x86 and one by one
 * elsewhere. On x86 the converter pointer is set once, to the AVX2 or the SSE2 loop, and
 * toLeftJustified calls through it. Both loops handle whole blocks and leave the remainder to
 * scalarTail, whose results they must match bit for bit. toLeftJustifiedBy goes round the pointer
 * and runs the way it is told.
 */
#include "files/SampleConversion.h"

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
    #define TAPEWELL_X86 1
#endif

namespace tapewell
{
namespace
{
// Starts at index from, not at the beginning, so a vector loop can hand over the place where it
// stopped.
void scalarTail (const float* samples, std::int32_t* dest, size_t from, size_t count) noexcept
{
    for (size_t i = from; i < count; ++i)
        dest[i] = leftJustified (samples[i]);
}

#if TAPEWELL_X86
// JUCE rounds by adding 1.5 * 2^52 and keeping the double's low 32 bits; done
// here on several doubles at once, with the clip chosen by masks. NaN compares
// false both ways and keeps its bits, as it does in JUCE's code.
constexpr double roundingMagic = 6755399441055744.0;
// A double, because a float cannot hold 2147483647 and would round it up to 2147483648.
constexpr double fullScale = (double) std::numeric_limits<std::int32_t>::max();
constexpr long long lowestWord = (long long) (std::uint32_t) std::numeric_limits<std::int32_t>::min();
constexpr long long highestWord = std::numeric_limits<std::int32_t>::max();

// The target attribute allows AVX2 in this function alone, so it may run only after the processor
// has been checked for it.
__attribute__ ((target ("avx2"))) inline __m128i convertFourAvx2 (__m128 four) noexcept
{
    const auto value = _mm256_cvtps_pd (four);
    // For 0.5 the product is 1073741823.5. Near the magic number doubles are 1 apart, so the
    // addition rounds the tie to the even 1073741824, which the low 32 bits then hold. This needs
    // the default rounding mode.
    const auto rounded =
        _mm256_castpd_si256 (_mm256_add_pd (_mm256_mul_pd (value, _mm256_set1_pd (fullScale)), _mm256_set1_pd (roundingMagic)));
    const auto low = _mm256_castpd_si256 (_mm256_cmp_pd (value, _mm256_set1_pd (-1.0), _CMP_LE_OQ));
    const auto high = _mm256_castpd_si256 (_mm256_cmp_pd (value, _mm256_set1_pd (1.0), _CMP_GE_OQ));
    // Lanes in neither mask keep the rounded value. Without the clip, 2.0 would give 4294967294,
    // whose low 32 bits read as -2.
    const auto kept = _mm256_andnot_si256 (_mm256_or_si256 (low, high), rounded);
    const auto clipped = _mm256_or_si256 (_mm256_and_si256 (low, _mm256_set1_epi64x (lowestWord)),
                                          _mm256_and_si256 (high, _mm256_set1_epi64x (highestWord)));
    // Picks the low word of each 64-bit lane. The upper four indices are filler, as the cast drops
    // that half.
    const auto lowWords = _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (_mm256_or_si256 (kept, clipped), lowWords));
}

// Capture memory is read once and is seldom in the cache; the processor's own
// prefetching stops at each page's end.
constexpr int prefetchBytes = 1024;

__attribute__ ((target ("avx2"))) void convertAvx2 (const float* samples, std::int32_t* dest, size_t count) noexcept
{
    size_t i = 0;
    // With 19 samples, blocks start at 0 and 8, and scalarTail does 16 to 18.
    for (; i + 8 <= count; i += 8)
    {
        // A prefetch is a hint that raises no fault, so near the end it may point beyond the
        // samples.
        _mm_prefetch (reinterpret_cast<const char*> (samples + i) + prefetchBytes, _MM_HINT_T0);
        const auto eight = _mm256_loadu_ps (samples + i);
        const auto first = convertFourAvx2 (_mm256_castps256_ps128 (eight));
        const auto second = convertFourAvx2 (_mm256_extractf128_ps (eight, 1));
        // _mm256_set_m128i takes the upper half first, hence second before first.
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), _mm256_set_m128i (second, first));
    }
    scalarTail (samples, dest, i, count);
}

void convertSse2 (const float* samples, std::int32_t* dest, size_t count) noexcept
{
    const auto scale = _mm_set1_pd (fullScale);
    const auto magic = _mm_set1_pd (roundingMagic);
    const auto minusOne = _mm_set1_pd (-1.0), plusOne = _mm_set1_pd (1.0);
    const auto lowest = _mm_set1_epi64x (lowestWord), highest = _mm_set1_epi64x (highestWord);

    auto convert = [&] (__m128d value)
    {
        const auto rounded = _mm_castpd_si128 (_mm_add_pd (_mm_mul_pd (value, scale), magic));
        const auto low = _mm_castpd_si128 (_mm_cmple_pd (value, minusOne));
        const auto high = _mm_castpd_si128 (_mm_cmpge_pd (value, plusOne));
        const auto kept = _mm_andnot_si128 (_mm_or_si128 (low, high), rounded);
        const auto clipped = _mm_or_si128 (_mm_and_si128 (low, lowest), _mm_and_si128 (high, highest));
        return _mm_shuffle_epi32 (_mm_or_si128 (kept, clipped), _MM_SHUFFLE (3, 3, 2, 0)); // low words first
    };

    size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        _mm_prefetch (reinterpret_cast<const char*> (samples + i) + prefetchBytes, _MM_HINT_T0);
        const auto four = _mm_loadu_ps (samples + i);
        const auto first = convert (_mm_cvtps_pd (four));
        // _mm_cvtps_pd reads only the low two floats, so the upper two are moved down first.
        const auto second = convert (_mm_cvtps_pd (_mm_movehl_ps (four, four)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_unpacklo_epi64 (first, second));
    }
    scalarTail (samples, dest, i, count);
}

using Converter = void (*) (const float*, std::int32_t*, size_t) noexcept;
// Set during static initialisation, so static initialisers in other source files cannot count on
// it.
const Converter converter = __builtin_cpu_supports ("avx2") ? convertAvx2 : convertSse2;
#endif
} // namespace

void toLeftJustified (const float* samples, std::int32_t* dest, size_t count) noexcept
{
#if TAPEWELL_X86
    converter (samples, dest, count);
#else
    scalarTail (samples, dest, 0, count);
#endif
}

bool toLeftJustifiedBy (ConversionWay way, const float* samples, std::int32_t* dest, size_t count) noexcept
{
    switch (way)
    {
    case ConversionWay::oneByOne:
        scalarTail (samples, dest, 0, count);
        return true;
#if TAPEWELL_X86
    case ConversionWay::sse2:
        convertSse2 (samples, dest, count);
        return true;
    case ConversionWay::avx2:
        // Checked on every call, since running AVX2 code without support is an illegal
        // instruction. On false, dest is left untouched.
        if (! __builtin_cpu_supports ("avx2"))
            return false;
        convertAvx2 (samples, dest, count);
        return true;
#else
    case ConversionWay::sse2:
    case ConversionWay::avx2:
        return false;
#endif
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}
} // namespace tapewell
