/*
 * Draws the window's controls in bold Poppins with a blue accent, on top of LookAndFeel_V4.
 * Button, toggle and combo box text take their font from poppinsBold, which only names the face;
 * getTypefaceForFont turns that name into the embedded one through the shared PoppinsFonts. Button
 * text is shrunk to fit, while the toggle and slider are laid out from fixed sizes.
 */
#include "editor/look/TapewellLookAndFeel.h"

#include "editor/look/JuceCompat.h"

namespace tapewell
{
using tapewell::FontOptions;
using tapewell::getStringBounds;

namespace
{
juce::Font poppinsBold (float size)
{
    return juce::Font (FontOptions ("Poppins", size, juce::Font::bold));
}
} // namespace

TapewellLookAndFeel::TapewellLookAndFeel()
{
    setDefaultSansSerifTypefaceName ("Poppins");
}

TapewellLookAndFeel::~TapewellLookAndFeel() = default;

juce::Font TapewellLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    const bool isAction = button.getComponentID() == "action-button";
    float size = isAction ? 10.8f : 13.2f;
    const float limit = isAction ? 9.6f : 10.8f;
    const auto available = (float) (button.getWidth() - 10);

    // Tries sizes in steps of 0.5 and returns the first that fits. An action button measures 10.8,
    // 10.3 and 9.8, then gets 9.3 unmeasured, as that is under its 9.6 limit; other buttons end at
    // 10.7. So the loop must end, but very long text may still be too wide.
    for (;;)
    {
        const auto font = poppinsBold (size);
        if (getStringBounds (font, button.getButtonText()).getWidth() <= available)
            return font;

        size -= 0.5f;
        if (size <= limit)
            return poppinsBold (size);
    }
}

void TapewellLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto height = (float) button.getHeight();
    drawTickBox (g, button, 4.8f, (height - 20.4f) / 2.0f, 20.4f, 20.4f, button.getToggleState(), button.isEnabled(), highlighted,
                 down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (poppinsBold (13.2f));
    // Has to follow setColour, which would replace the opacity.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (37, 0, juce::jmax (button.getWidth() - 39, 0), button.getHeight()),
                      juce::Justification::centredLeft, 1);
}

juce::Font TapewellLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return poppinsBold (10.5f);
}

void TapewellLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                            juce::Slider::SliderStyle, juce::Slider&)
{
    const float left = (float) x;
    const float cy = (float) y + (float) height / 2.0f;

    g.setColour (juce::Colour (0xff3a3a3a));
    g.fillRoundedRectangle (left, cy - 2.4f, (float) width, 4.8f, 2.4f);

    if (sliderPos - left > 0.0f)
    {
        g.setColour (juce::Colour (0xa6009efe));
        g.fillRoundedRectangle (left, cy - 2.4f, sliderPos - left, 4.8f, 2.4f);
    }

    g.setColour (juce::Colour (0xff009efe));
    g.fillEllipse (sliderPos - 8.4f, cy - 8.4f, 16.8f, 16.8f);
    // The radius is 0.5 less than the thumb's 8.4, so the 1-unit outline stays within it.
    g.setColour (juce::Colour (0x40000000));
    g.drawEllipse (sliderPos - 7.9f, cy - 7.9f, 15.8f, 15.8f, 1.0f);
}

juce::Typeface::Ptr TapewellLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto face = poppins->typefaceFor (font))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
} // namespace tapewell
