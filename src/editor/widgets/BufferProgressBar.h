/*
 * A component that keeps its state in public fields and only reads them when painting. Nothing
 * here asks for a repaint when a field changes, so whoever writes them must do that.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tapewell
{
// The activity strip: a scrolling wave that follows the input while recording.
class BufferProgressBar : public juce::Component
{
public:
    BufferProgressBar() = default;
    ~BufferProgressBar() override;

    void paint (juce::Graphics& g) override;

    // getPlot divides the width by 63, one less than this, so the two have to change together.
    static constexpr int historySize = 64;
    std::array<float, historySize> waveHistory{};
    float targetLevel = 0.0f;
    float smoothedLevel = 0.0f;
    float phase = 0.0f;
    bool capturing = false;

    struct Plot
    {
        float width, height, midY, amplitude, step;
        float xOf (int index) const { return 12.0f + (float) index * step; }
    };
    Plot getPlot() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferProgressBar)
};
} // namespace tapewell
