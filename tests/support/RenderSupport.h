#pragma once

#include "editor/look/TapewellLookAndFeel.h"

#include <gtest/gtest.h>

namespace render_support
{
// Paints a component into an image with the software renderer, over a
// transparent background, and keeps a PNG of it in the build folder.
juce::Image render (juce::Component& component, const juce::String& pngName);

// A look and feel for the test's life, so "Poppins" resolves as in the window.
class WidgetTest : public ::testing::Test
{
protected:
    tapewell::TapewellLookAndFeel lookAndFeel;
};

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2);

// The largest alpha among the pixels of an area.
int maxAlpha (const juce::Image& image, juce::Rectangle<int> area);
// How many pixels of an area are close to a colour.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8);
} // namespace render_support
