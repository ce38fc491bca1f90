/*
 * Draws a component into an image without a window and measures the pixels that come out. A test
 * passes the image from render to maxAlpha or countNear with an area, and countNear asks
 * colourNear about each pixel in it. No state is kept between calls.
 */
#include "support/RenderSupport.h"

using namespace tapewell;

namespace render_support
{
juce::Image render (juce::Component& component, const juce::String& pngName)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
    }

    const auto folder = juce::File (TAPEWELL_RENDER_DIR);
    folder.createDirectory();
    juce::FileOutputStream out (folder.getChildFile (pngName + ".png"));
    // A PNG that cannot be opened is skipped without an error; the caller still gets the image.
    if (out.openedOk())
    {
        // JUCE opens an existing file at its end, so without these two steps a second run would
        // append its PNG to the old one.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    // Alpha counts like the colours, and the limit is inclusive: with tolerance 2, 100 against 102
    // passes and 103 fails.
    if (diff (actual.getAlpha(), expected.getAlpha()) <= tolerance && diff (actual.getRed(), expected.getRed()) <= tolerance &&
        diff (actual.getGreen(), expected.getGreen()) <= tolerance && diff (actual.getBlue(), expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                         << expected.toDisplayString (true);
}

int maxAlpha (const juce::Image& image, juce::Rectangle<int> area)
{
    // An empty area gives 0.
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, (int) image.getPixelAt (x, y).getAlpha());
    return best;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}
} // namespace render_support
