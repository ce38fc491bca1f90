#pragma once

#include "editor/look/PoppinsFonts.h"

namespace tapewell
{
// The window's fonts and the drawing of its toggle button and slider; everything
// else is JUCE's LookAndFeel_V4 with its dark scheme.
class TapewellLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TapewellLookAndFeel();
    ~TapewellLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    // Keeps the embedded typeface resolvable while a window exists.
    juce::SharedResourcePointer<PoppinsFonts> poppins;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapewellLookAndFeel)
};
} // namespace tapewell
