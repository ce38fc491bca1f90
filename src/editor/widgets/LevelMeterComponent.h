#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tapewell
{
// The right-hand column: input level bars with their scale and readout, the
// buffer track and the countdown ring. A passive view: the editor's refresh
// writes the fields and repaints.
class LevelMeterComponent : public juce::Component
{
public:
    LevelMeterComponent() = default;
    ~LevelMeterComponent() override;

    void paint (juce::Graphics& g) override;

    float levelDb = -60.0f;
    float thresholdDb = -60.0f; // the recording threshold, marked on the bars
    float level = 0.0f;
    float peakLevel = 0.0f;
    float bufferFill = 0.0f;
    float displayedBufferFill = 0.0f;
    int bufferSeconds = 10;
    int remainingSeconds = 10;
    bool autoMode = false;

    // The layout at the component's current size, in pixels.
    struct Layout
    {
        juce::Rectangle<float> titleRow, meterArea, leftBar, rightBar, scaleColumn, readoutRow, trackRow, ringRow, ringBox;
        juce::Point<float> ringCentre;
    };
    Layout getLayout() const;

    static constexpr float uiScale = 1.2f;
    juce::Font makeFont (float size, int styleFlags) const;
    void drawMeterBar (juce::Graphics& g, juce::Rectangle<float> bounds, float value);

    // The bars are linear in dB from floorDb to 0 dB; where a level's top lies.
    static constexpr float floorDb = -60.0f;
    static float fractionForDb (float db) noexcept { return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb); }
    float yForDb (float db) const;

    // Every text the meter draws, where and in which colour.
    struct Text
    {
        juce::String text;
        juce::Rectangle<int> area;
        juce::Colour colour;
        float size = 9.0f;
        bool bold = true;
        juce::Justification justification = juce::Justification::centred;
    };
    std::vector<Text> getTexts() const;

    // The level readout's text and colour, and the ring's fraction.
    juce::String getReadoutText() const;
    juce::Colour getReadoutColour() const;
    juce::String getBufferCaption() const;
    float getRingFraction() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
} // namespace tapewell
