#pragma once

#include <juce_graphics/juce_graphics.h>

// The two JUCE 8 calls the window's code is written with, on JUCE 7.
namespace tapewell
{
inline juce::Font FontOptions (const juce::String& typefaceName, float height, int styleFlags)
{
    return juce::Font (typefaceName, height, styleFlags);
}

inline juce::Rectangle<float> getStringBounds (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true);
}
} // namespace tapewell
