#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tapewell
{
// A rounded card: filled, then outlined half a unit inside its edge, so the
// 1-unit line lies within the fill.
inline void drawCard (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour fill, juce::Colour outline)
{
    g.setColour (fill);
    g.fillRoundedRectangle (area, cornerSize);
    g.setColour (outline);
    g.drawRoundedRectangle (area.reduced (0.5f), cornerSize, 1.0f);
}
} // namespace tapewell
