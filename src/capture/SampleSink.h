#pragma once

namespace tapewell
{
// Where a file's samples go as they are written: floats, turned into the file's
// integers exactly as JUCE's writers turn them, or integers already
// left-justified (as JUCE's readers hand them over), written without rounding.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    virtual bool writeFloats (const float* const* channels, int numSamples) = 0;
    virtual bool writeIntegers (const int* const* channels, int numSamples) = 0;
};
} // namespace tapewell
