#pragma once

// Constants of the capture algorithm, with their units.
namespace tapewell::capture
{
constexpr float levelFloorDb = -100.0f;
constexpr double envelopeReleaseSeconds = 0.35;
constexpr float hysteresisDb = 6.0f;
constexpr double holdSeconds = 0.12;
constexpr double preRollSeconds = 0.03;
constexpr double fadeOutSeconds = 0.008;
constexpr int autoStepSeconds = 10;

// A take ends once the input has stayed below the threshold this long; shorter
// silences are part of it, as played.
constexpr double defaultTakeGapSeconds = 2.0;
constexpr double minTakeGapSeconds = 0.5;
constexpr double maxTakeGapSeconds = 30.0;

// A gap from outside (state, defaults file, a control): within the range, to a tenth of a second.
constexpr double snapTakeGapSeconds (double seconds) noexcept
{
    if (! (seconds >= minTakeGapSeconds)) // NaN too
        return seconds > maxTakeGapSeconds ? maxTakeGapSeconds : minTakeGapSeconds;
    if (seconds >= maxTakeGapSeconds)
        return maxTakeGapSeconds;
    return (double) (long long) (seconds * 10.0 + 0.5) / 10.0;
}

constexpr float minThresholdDb = -100.0f;
constexpr float maxThresholdDb = 0.0f;
constexpr float defaultThresholdDb = -60.0f;
constexpr int defaultBufferLengthSeconds = 10;
constexpr double fallbackSampleRate = 44100.0;

// A duration as a sample count: at least one sample, truncated toward zero.
constexpr int samplesFor (double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    return samples < 1.0 ? 1 : (samples >= 2147483647.0 ? 2147483647 : (int) samples);
}

// A length from outside (state, defaults file, a control) as one of 0 (Auto), 10, 20, 30, 60.
constexpr int snapBufferLengthSeconds (int seconds) noexcept
{
    if (seconds <= 0)
        return 0;
    if (seconds < 20)
        return 10;
    if (seconds < 30)
        return 20;
    if (seconds < 60)
        return 30;
    return 60;
}
} // namespace tapewell::capture
