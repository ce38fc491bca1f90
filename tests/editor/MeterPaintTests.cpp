// The level meter, rendered at the size the window gives it (168 x 352).
#include "support/RenderSupport.h"

#include "editor/widgets/LevelMeterComponent.h"

using namespace tapewell;

using namespace render_support;

namespace
{
// Checks a level meter by setting its public fields directly, rendering it to an image and reading
// single pixels back. Where to read comes from the meter's own getLayout() and yForDb(), so the
// pixel tests follow the layout while one test pins that layout to fixed numbers. Readout and
// caption strings are asked of the meter without rendering. Each test gets a fresh fixture and so
// a fresh meter, but within a test a field keeps its value from one render to the next, so the
// order of the assignments matters. The parameterised gradient test inherits the same meter and
// size.
class MeterPaintTest : public WidgetTest
{
protected:
    MeterPaintTest() { meter.setSize (168, 352); }
    LevelMeterComponent meter;

    // The tolerance is there because sizes such as 14.4 have no exact float value, so sums of them
    // need not compare equal.
    static void expectRect (juce::Rectangle<float> r, float x, float y, float w, float h)
    {
        EXPECT_NEAR (r.getX(), x, 1.0e-3f);
        EXPECT_NEAR (r.getY(), y, 1.0e-3f);
        EXPECT_NEAR (r.getWidth(), w, 1.0e-3f);
        EXPECT_NEAR (r.getHeight(), h, 1.0e-3f);
    }

    // Pixel in the middle of the left bar's column at a fraction of its inner height from the bottom.
    juce::Colour leftBarAt (const juce::Image& image, float fractionFromBottom) const
    {
        const auto bar = meter.getLayout().leftBar;
        // The bar's inside is inset by 1.2 px at top and bottom. At this size the height is 152.8
        // - 2.4 = 150.4, so fraction 0.48 gives y = 192.4 - 72.2 = 120.2, read as pixel row 120.
        const float ih = bar.getHeight() - 2.4f;
        const float y = bar.getY() + 1.2f + ih - ih * fractionFromBottom;
        return image.getPixelAt ((int) bar.getCentreX(), (int) y);
    }
};

// The numbers depend on each other: the rows are 168 - 2 x 14.4 = 139.2 wide and 9.6 apart, and
// the last ends at 294.4 + 40.8 = 335.2, which leaves 16.8 below as above the title. Across, the
// two bars and the scale stand 6 apart and end at 153.6, 14.4 from the edge. A change to one size
// therefore moves several expectations.
TEST_F (MeterPaintTest, LayoutAtTheWindowSize)
{
    const auto l = meter.getLayout();
    expectRect (l.titleRow, 14.4f, 16.8f, 139.2f, 14.4f);
    expectRect (l.leftBar, 14.4f, 40.8f, 48.0f, 152.8f);
    expectRect (l.rightBar, 68.4f, 40.8f, 48.0f, 152.8f);
    EXPECT_NEAR (l.scaleColumn.getX(), 122.4f, 1.0e-3f);
    EXPECT_NEAR (l.scaleColumn.getWidth(), 31.2f, 1.0e-3f);
    expectRect (l.readoutRow, 14.4f, 203.2f, 139.2f, 43.2f);
    expectRect (l.trackRow, 14.4f, 256.0f, 139.2f, 28.8f);
    expectRect (l.ringRow, 14.4f, 294.4f, 139.2f, 40.8f);
    EXPECT_NEAR (l.ringCentre.x, 84.0f, 1.0e-3f);
    EXPECT_NEAR (l.ringCentre.y, 314.8f, 1.0e-3f);
}

// Each label sits at its own level on the bars' scale: a level of -12 dB fills the
// bar up to the "-12" label's middle, not to where an even spacing put "-6".
TEST_F (MeterPaintTest, LabelsSitAtTheirLevelsAndTheThresholdIsMarked)
{
    for (const auto& text : meter.getTexts())
    {
        const int db = text.text.getIntValue();
        // A scale label is known by its text surviving the trip through an integer and by its size
        // of 8. "-12" does; "-inf" reads as 0 and is skipped.
        if (text.text != juce::String (db) || text.size != 8.0f)
            continue; // not a scale label
        EXPECT_NEAR ((float) text.area.getCentreY(), meter.yForDb ((float) db), 1.0f) << text.text;
    }

    meter.level = LevelMeterComponent::fractionForDb (-12.0f);
    meter.thresholdDb = -24.0f;
    const auto image = render (meter, "meter-threshold");
    const auto bar = meter.getLayout().leftBar;
    const auto x = (int) bar.getCentreX();
    const auto labelY = meter.yForDb (-12.0f);
    // The samples keep 2 px below and 3 px above the expected edge, so rounding or a blended edge
    // row does not decide the result.
    EXPECT_GT (image.getPixelAt (x, juce::roundToInt (labelY + 2.0f)).getGreen(), 150); // filled below
    EXPECT_TRUE (colourNear (image.getPixelAt (x, juce::roundToInt (labelY - 3.0f)), juce::Colour (0xff1c1c1c), 4))
        << image.getPixelAt (x, juce::roundToInt (labelY - 3.0f)).toDisplayString (true); // empty above

    // The threshold's mark, where the setting puts it, and it moves with it.
    const auto markAt = [&] (const juce::Image& im, float db)
    { return im.getPixelAt ((int) meter.getLayout().rightBar.getCentreX(), juce::roundToInt (meter.yForDb (db))); };
    // With the bar still at -12 dB the fill would reach past the -24 dB position, so it is emptied
    // before the mark's colour is read.
    meter.level = 0.0f;
    const auto marked = render (meter, "meter-threshold-24");
    EXPECT_TRUE (colourNear (markAt (marked, -24.0f), juce::Colour (0xffffb020), 30))
        << markAt (marked, -24.0f).toDisplayString (true);
    meter.thresholdDb = -40.0f;
    const auto moved = render (meter, "meter-threshold-40");
    EXPECT_TRUE (colourNear (markAt (moved, -40.0f), juce::Colour (0xffffb020), 30));
    EXPECT_FALSE (colourNear (markAt (moved, -24.0f), juce::Colour (0xffffb020), 30));
}

TEST_F (MeterPaintTest, BarsFillFromTheBottomAndTheRightBarShows97Percent)
{
    meter.level = 0.5f;
    const auto image = render (meter, "meter-level-half");
    const auto l = meter.getLayout();

    // Just below and above the fill top of the left bar: filled is green, empty is near the background.
    const auto filled = [] (juce::Colour c) { return c.getGreen() > 150; };
    EXPECT_TRUE (filled (leftBarAt (image, 0.48f)));
    EXPECT_FALSE (filled (leftBarAt (image, 0.53f)));
    EXPECT_TRUE (colourNear (leftBarAt (image, 0.53f), juce::Colour (0xff1c1c1c), 4));

    // The right bar is filled to 0.485: at 0.49 it is empty.
    const float ih = l.rightBar.getHeight() - 2.4f;
    const auto rightAt = [&] (float f)
    { return image.getPixelAt ((int) l.rightBar.getCentreX(), (int) (l.rightBar.getY() + 1.2f + ih - ih * f)); };
    EXPECT_TRUE (filled (rightAt (0.47f)));
    // 0.495 lies above the right bar's 0.485 but below the left bar's 0.5, so a right bar drawn
    // without the 97 percent factor would reach this pixel.
    EXPECT_FALSE (filled (rightAt (0.495f)));

    meter.level = 0.0f;
    const auto empty = render (meter, "meter-level-zero");
    EXPECT_FALSE (filled (leftBarAt (empty, 0.3f)));
}

// The level is the one given to the meter, before the right bar's factor of 0.97; redStop says
// whether red is expected at 92 percent of the fill's height.
struct GradientCase
{
    float level;
    bool rightBar;
    juce::uint32 topColour;
    bool redStop;
};

class MeterGradientTest : public MeterPaintTest, public ::testing::WithParamInterface<GradientCase>
{
};

TEST_P (MeterGradientTest, TopColourAndRedStop)
{
    const auto& c = GetParam();
    meter.level = c.level;
    const auto image = render (meter, "meter-gradient-" + juce::String (c.level) + (c.rightBar ? "-right" : "-left"));
    const auto bar = c.rightBar ? meter.getLayout().rightBar : meter.getLayout().leftBar;
    const float value = c.rightBar ? c.level * 0.97f : c.level;
    const float ih = bar.getHeight() - 2.4f;
    // Top and height of the fill in pixels. For the left bar at 0.75 the height is 112.8 and the
    // top 79.6, so t = 0.99 reads row 81, just inside the fill.
    const float ft = bar.getY() + 1.2f + ih - ih * value;
    const float fh = value * ih;
    const int x = (int) bar.getCentreX();

    // The gradient runs from the fill's bottom (0) to its top (1).
    const auto at = [&] (float t) { return image.getPixelAt (x, (int) std::round (ft + fh - t * fh)); };
    EXPECT_TRUE (colourNear (at (0.99f), juce::Colour (c.topColour), 50));

    // Both conditions are needed to tell red from the other colours: the green and blue tops have
    // little red, and a pale colour would have too much blue.
    const bool looksRed = at (0.92f).getRed() > 200 && at (0.92f).getBlue() < 140;
    EXPECT_EQ (looksRed, c.redStop);
}

// The cases sit in pairs around each switch. The top colour changes between 0.75 and 0.76. For the
// right bar, 0.95 becomes 0.9215 and shows red while 0.94 becomes 0.9118 and does not, although
// the left bar already does at 0.93: the drawn value decides, not the meter's level.
INSTANTIATE_TEST_SUITE_P (Levels, MeterGradientTest,
                          ::testing::Values (GradientCase{ 0.75f, false, 0xff4ed88a, false },
                                             GradientCase{ 0.76f, false, 0xff009efe, false },
                                             GradientCase{ 0.93f, false, 0xff009efe, true },
                                             GradientCase{ 0.95f, true, 0xff009efe, true },
                                             GradientCase{ 0.94f, true, 0xff009efe, false }));

TEST_F (MeterPaintTest, ReadoutTextAndColourThresholds)
{
    struct Case
    {
        float db;
        const char* text;
        juce::uint32 colour;
    };
    // Values stand on both sides of each limit, and the limit itself belongs to the lower side:
    // -12.0 is still white and -3.0 still blue, while -59.9 still reads "-inf".
    for (const auto& c :
         { Case{ -60.0f, "-inf", 0xffffffff }, Case{ -59.9f, "-inf", 0xffffffff }, Case{ -59.8f, "-59.8", 0xffffffff },
           Case{ -12.0f, "-12.0", 0xffffffff }, Case{ -11.9f, "-11.9", 0xff009efe }, Case{ -3.0f, "-3.0", 0xff009efe },
           Case{ -2.9f, "-2.9", 0xffff5050 }, Case{ 0.0f, "0.0", 0xffff5050 } })
    {
        meter.levelDb = c.db;
        EXPECT_EQ (meter.getReadoutText(), c.text) << c.db;
        EXPECT_EQ (meter.getReadoutColour(), juce::Colour (c.colour)) << c.db;
    }

    meter.levelDb = -2.9f;
    const auto image = render (meter, "meter-readout-red");
    const auto readout = meter.getLayout().readoutRow.withHeight (26.4f).toNearestInt();
    // Smoothed glyphs have no pixel that is sure to be fully red, so near matches are counted over
    // the top 26.4 px of the row.
    EXPECT_GT (countNear (image, readout, juce::Colour (0xffff5050), 10), 20);
}

TEST_F (MeterPaintTest, RingCountsDownAndShowsAutoFill)
{
    const auto l = meter.getLayout();
    const float cx = l.ringCentre.x, cy = l.ringCentre.y;
    // Samples a point 12 px from the ring's centre; angle 0 is (84, 303) and 1.5 pi, at 9 o'clock,
    // is x = 72.
    const auto arcAt = [&] (const juce::Image& image, float clockAngle) // 0 = 12 o'clock, clockwise
    {
        const auto x = (int) std::round (cx + 12.0f * std::sin (clockAngle));
        const auto y = (int) std::round (cy - 12.0f * std::cos (clockAngle));
        const auto c = image.getPixelAt (x, y); // the blue arc, or the grey ring background
        return c.getBlue() > c.getRed() + 40;
    };
    const float pi = juce::MathConstants<float>::pi;

    meter.bufferSeconds = 10;
    meter.remainingSeconds = 10;
    auto image = render (meter, "meter-ring-10");
    EXPECT_TRUE (arcAt (image, 0.0f) && arcAt (image, pi) && arcAt (image, 1.5f * pi));

    meter.remainingSeconds = 5; // 9 o'clock clockwise to 3 o'clock: the upper half
    image = render (meter, "meter-ring-5");
    EXPECT_TRUE (arcAt (image, 0.0f));
    EXPECT_TRUE (arcAt (image, 1.75f * pi));
    EXPECT_FALSE (arcAt (image, pi));

    // A tenth of the circle is 0.2 pi, so the arc covers 1.5 pi to 1.7 pi and 1.6 pi is its
    // middle.
    meter.remainingSeconds = 1; // a tenth, from 9 o'clock
    image = render (meter, "meter-ring-1");
    EXPECT_TRUE (arcAt (image, 1.6f * pi));
    EXPECT_FALSE (arcAt (image, 0.0f));

    meter.autoMode = true;
    meter.bufferFill = 0.0f;
    image = render (meter, "meter-ring-auto-empty");
    EXPECT_FALSE (arcAt (image, 0.0f) || arcAt (image, pi));
    // remainingSeconds is still 1, which would reach neither 12 nor 6 o'clock, so the arc found
    // there comes from bufferFill. Going clockwise from 9 o'clock, 1.45 pi lies 97.5 percent of
    // the way round, just inside 99.5.
    meter.bufferFill = 0.995f;
    image = render (meter, "meter-ring-auto-full");
    EXPECT_TRUE (arcAt (image, 0.0f) && arcAt (image, 1.0f * pi) && arcAt (image, 1.45f * pi));
    EXPECT_EQ (meter.getBufferCaption(), "Auto buffer");
}

TEST_F (MeterPaintTest, HalfFullThirtySecondBufferCaptionAndTrack)
{
    meter.bufferSeconds = 30;
    // The actual and the displayed fill are set together so that caption and track describe the
    // same state: 0.5 x 30 s is 15.0 s.
    meter.bufferFill = meter.displayedBufferFill = 0.5f;
    EXPECT_EQ (meter.getBufferCaption(), "15.0s buffer");

    const auto image = render (meter, "meter-track-half");
    const auto track = meter.getLayout().trackRow;
    // Reads 1.8 px below the row's top, at a quarter and three quarters of its width, well away
    // from the fill's end at the middle.
    const int y = (int) (track.getY() + 1.8f);
    EXPECT_TRUE (
        colourNear (image.getPixelAt ((int) (track.getX() + track.getWidth() * 0.25f), y), juce::Colour (0xff009efe), 4));
    EXPECT_TRUE (
        colourNear (image.getPixelAt ((int) (track.getX() + track.getWidth() * 0.75f), y), juce::Colour (0xff232323), 4));
}
} // namespace
