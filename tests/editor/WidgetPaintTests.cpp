// The drawn widgets and the look and feel's drawing, rendered at their window sizes.
#include "support/RenderSupport.h"

#include "editor/look/JuceCompat.h"
#include "editor/widgets/BufferLengthButton.h"
#include "editor/widgets/BufferProgressBar.h"
#include "editor/widgets/SettingsBackdrop.h"
#include "editor/widgets/SettingsButton.h"

using namespace tapewell;

using namespace render_support;

namespace
{
class WidgetPaintTest : public WidgetTest
{
};

TEST_F (WidgetPaintTest, ActivityStripGeometry)
{
    BufferProgressBar strip;
    strip.setSize (374, 46);
    const auto p = strip.getPlot();
    EXPECT_NEAR (p.width, 350.0f, 1.0e-4f);
    EXPECT_NEAR (p.height, 31.6f, 1.0e-4f);
    EXPECT_NEAR (p.midY, 23.0f, 1.0e-4f);
    EXPECT_NEAR (p.amplitude, 15.168f, 1.0e-4f);
    EXPECT_NEAR (p.step, 5.5556f, 1.0e-4f);
    EXPECT_NEAR (p.xOf (63), 362.0f, 1.0e-4f);
}

TEST_F (WidgetPaintTest, ActivityStripBarsAndColours)
{
    BufferProgressBar strip;
    strip.setSize (374, 46);

    auto image = render (strip, "strip-silent");
    // No bars: above the mid line, at a bar's column, nothing but the background.
    EXPECT_LT (maxAlpha (image, { 12, 10, 350, 8 }), 0x10);

    strip.waveHistory[63] = 1.0f;
    strip.capturing = true;
    image = render (strip, "strip-bright");
    // A bar 30.336 high at x 362 and the wave's end 15.168 above the mid line.
    EXPECT_GT (image.getPixelAt (362, 12).getAlpha(), 0x40);
    EXPECT_GT (image.getPixelAt (362, 33).getAlpha(), 0x40);
    EXPECT_LT (image.getPixelAt (362, 5).getAlpha(), 0x10);
    const auto bright = image.getPixelAt (362, 8); // the wave's end, 23 - 15.168 = 7.8
    EXPECT_GT (bright.getAlpha(), 0xa0);

    strip.capturing = false;
    image = render (strip, "strip-dim");
    EXPECT_LT (image.getPixelAt (362, 8).getAlpha() + 0x40, bright.getAlpha());
    EXPECT_LT (image.getPixelAt (362, 33).getAlpha(), 0x30);
}

TEST_F (WidgetPaintTest, SegmentedRowEndsSeparatorsAndSelection)
{
    const char* names[] = { "10s", "20s", "30s", "1m", "Auto" };
    for (int i = 0; i < 5; ++i)
    {
        BufferLengthButton button (names[i], i == 0 ? 0 : (i == 4 ? 2 : 1));
        button.setSize (60, 29); // the last pixel column is x 59
        button.selected = i == 2;
        const auto image = render (button, juce::String ("segment-") + names[i]);

        const bool roundLeft = i == 0, roundRight = i == 4;
        // Just below the top line, at the outer edge: empty beside a rounded corner.
        const auto edgeAlpha = [&] (int x) { return (int) image.getPixelAt (x, 1).getAlpha(); };
        if (! button.selected) // the selected fill is translucent
        {
            EXPECT_EQ (edgeAlpha (0) < 0x30, roundLeft) << names[i] << " " << edgeAlpha (0);
            EXPECT_EQ (edgeAlpha (59) < 0x30, roundRight) << names[i] << " " << edgeAlpha (59);
            EXPECT_TRUE (roundLeft || edgeAlpha (0) > 0x60) << names[i];
            EXPECT_TRUE (roundRight || edgeAlpha (59) > 0x60) << names[i];
        }
        // Separator along the left edge for every segment but the first.
        if (i > 0)
        {
            EXPECT_TRUE (colourNear (image.getPixelAt (0, 14), juce::Colour (0xff8c8c8c), 6)) << names[i];
        }

        const auto fill = image.getPixelAt (8, 6);
        if (button.selected)
        {
            EXPECT_TRUE (colourNear (fill, juce::Colour (0x38009efe), 3));
            EXPECT_GT (countNear (image, { 10, 5, 40, 19 }, juce::Colour (0xff33b3ff), 30),
                       10); // lighter, for contrast on the fill
        }
        else
        {
            EXPECT_TRUE (colourNear (fill, juce::Colour (0xff252525), 2));
        }
    }

    BufferLengthButton plain ("20s", 1), selected ("30s", 1);
    selected.selected = true;
    EXPECT_EQ (plain.getFillColour (true, false), juce::Colour (0xff2f2f2f));
    EXPECT_EQ (plain.getFillColour (false, true), juce::Colour (0xff383838));
    EXPECT_EQ (plain.getFillColour (true, true), juce::Colour (0xff383838));
    EXPECT_EQ (selected.getFillColour (true, false), juce::Colour (0x380ca2fe));
    EXPECT_EQ (selected.getFillColour (false, true), juce::Colour (0x3817a6fe));
}

TEST_F (WidgetPaintTest, GearButtonStarHoleAndPressedColour)
{
    SettingsButton gear;
    gear.setSize (31, 29);
    auto image = render (gear, "gear");

    // Star tips at radius 8.4 round (15.5, 14.5); the hole of radius 3.84 shows the background.
    const auto starPixel = image.getPixelAt (15, 7); // 7.5 above the centre, inside the top tip
    EXPECT_GT (starPixel.getRed(), 0x60);
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 14), juce::Colour (0xff1b1b1b), 3));
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 14), juce::Colour (0xff1b1b1b), 3)); // outside the star

    gear.setState (juce::Button::buttonDown);
    image = render (gear, "gear-pressed");
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 14), juce::Colour (0xff333333), 3));
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 14), juce::Colour (0xff333333), 3));
}

TEST_F (WidgetPaintTest, BackdropDimsAndDrawsTheCard)
{
    SettingsBackdrop backdrop;
    backdrop.setSize (576, 480);
    const auto image = render (backdrop, "backdrop");
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 10), juce::Colour (0xb8000000), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (240, 200), juce::Colour (0xff1c1c1c), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (150, 400), juce::Colour (0xff252525), 2)); // the path field
}

class SliderView : public juce::Component
{
public:
    SliderView (TapewellLookAndFeel& lf, float position) : lookAndFeel (lf), sliderPos (position) {}
    void paint (juce::Graphics& g) override
    {
        lookAndFeel.drawLinearSlider (g, 20, 0, 200, 30, sliderPos, 20.0f, 220.0f, juce::Slider::LinearHorizontal, slider);
    }

private:
    TapewellLookAndFeel& lookAndFeel;
    float sliderPos;
    juce::Slider slider;
};

TEST_F (WidgetPaintTest, SliderTrackValuePartAndThumb)
{
    SliderView mid (lookAndFeel, 120.0f);
    mid.setSize (240, 30);
    auto image = render (mid, "slider-mid");
    EXPECT_TRUE (colourNear (image.getPixelAt (120, 15), juce::Colour (0xff009efe), 3)); // thumb
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 15), juce::Colour (0xff147bba), 4));  // 0xa6009efe over the track
    EXPECT_TRUE (colourNear (image.getPixelAt (180, 15), juce::Colour (0xff3a3a3a), 3)); // track

    SliderView atMinimum (lookAndFeel, 20.0f);
    atMinimum.setSize (240, 30);
    image = render (atMinimum, "slider-min");
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 15), juce::Colour (0xff3a3a3a), 3));
    EXPECT_TRUE (colourNear (image.getPixelAt (14, 15), juce::Colour (0xff009efe), 3)); // half the thumb left of the track
}

TEST_F (WidgetPaintTest, TextButtonFontSizes)
{
    struct Case
    {
        const char* id;
        const char* text;
        int width;
        float size;
    };
    for (const auto& c :
         { Case{ "", "X", 40, 13.2f }, Case{ "", "Browse...", 100, 13.2f }, Case{ "", "A TEXT THAT NEVER FITS", 40, 10.7f },
           Case{ "action-button", "QUICK SAVE", 120, 10.8f }, Case{ "action-button", "A TEXT THAT NEVER FITS", 40, 9.3f },
           Case{ "Action-button", "A TEXT THAT NEVER FITS", 40, 10.7f },
           Case{ "action-button ", "A TEXT THAT NEVER FITS", 40, 10.7f } })
    {
        juce::TextButton button (c.text);
        button.setButtonText (c.text);
        button.setComponentID (c.id);
        button.setSize (c.width, 30);
        const auto font = lookAndFeel.getTextButtonFont (button, 30);
        EXPECT_NEAR (font.getHeight(), c.size, 1.0e-4f) << c.id << " " << c.text;
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceName(), "Poppins");
    }

    // In between: a text that fits only at a smaller size gets the first size that fits.
    juce::TextButton button ("SET LOCATION");
    button.setSize (72, 30);
    const auto font = lookAndFeel.getTextButtonFont (button, 30);
    EXPECT_LT (font.getHeight(), 13.2f);
    EXPECT_GT (font.getHeight(), 10.7f);
    EXPECT_LE (tapewell::getStringBounds (font, "SET LOCATION").getWidth(), 62.0f);
    const juce::Font larger (tapewell::FontOptions ("Poppins", font.getHeight() + 0.5f, juce::Font::bold));
    EXPECT_GT (tapewell::getStringBounds (larger, "SET LOCATION").getWidth(), 62.0f);
}

TEST_F (WidgetPaintTest, MuteToggleBoxTextAndDisabledOpacity)
{
    juce::ToggleButton toggle ("Mute");
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setSize (110, 29);
    toggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0x99ffffff));
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff009efe));

    auto image = render (toggle, "toggle-mute");
    // The tick box's outline runs from x 4.8 to 25.2, y 4.3 to 24.7; the text starts at 37.
    EXPECT_GT (maxAlpha (image, { 4, 13, 2, 3 }), 0x40);
    EXPECT_LT (maxAlpha (image, { 27, 0, 9, 29 }), 0x10);
    EXPECT_NEAR (maxAlpha (image, { 37, 0, 71, 29 }), 0x99, 4); // the text colour set on the toggle

    toggle.setEnabled (false);
    image = render (toggle, "toggle-mute-disabled");
    EXPECT_NEAR (maxAlpha (image, { 37, 0, 71, 29 }), 0x80, 4); // opacity 0.5 for the text
    toggle.setLookAndFeel (nullptr);
}

TEST_F (WidgetPaintTest, ComboBoxFontIsBoldPoppins)
{
    juce::ComboBox box;
    const auto font = lookAndFeel.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (font.getHeight(), 10.5f);
    EXPECT_TRUE (font.isBold());
}

TEST_F (WidgetPaintTest, PoppinsResolvesToTheEmbeddedFaceNotAFallback)
{
    for (const int style : { (int) juce::Font::bold, (int) juce::Font::plain })
    {
        const juce::Font font (tapewell::FontOptions ("Poppins", 13.2f, style));
        auto* typeface = font.getTypefacePtr().get();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Poppins");
        EXPECT_EQ (typeface->getStyle(), style == juce::Font::bold ? "Bold" : "Regular");
    }

    // The default sans-serif face is Poppins too, for fonts that name none.
    const juce::Font unnamed (14.0f, juce::Font::bold);
    EXPECT_EQ (unnamed.getTypefacePtr()->getName(), "Poppins");
}
} // namespace
