/*
 * Draws a rounded button with a gear built from a path, so it needs no image. backgroundFor picks
 * the colour by state, and paintButton uses it twice, for the face and for the gear's hub.
 */
#include "editor/widgets/SettingsButton.h"

namespace tapewell
{
SettingsButton::SettingsButton() : juce::Button ("Settings") {}

SettingsButton::~SettingsButton() = default;

juce::Colour SettingsButton::backgroundFor (bool over, bool down)
{
    // Pressed wins over hover when both are true.
    return juce::Colour (down ? 0xff333333 : (over ? 0xff272727 : 0xff1b1b1b));
}

void SettingsButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    const float w = juce::jmax ((float) getWidth() - 1.0f, 0.0f), h = juce::jmax ((float) getHeight() - 1.0f, 0.0f);
    const auto background = backgroundFor (over, down);

    g.setColour (background);
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, 6.0f);
    g.setColour (juce::Colour (0x2effffff));
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, 6.0f, 1.0f);

    const float cx = w * 0.5f + 0.5f, cy = h * 0.5f + 0.5f;
    juce::Path gear;
    // Sixteen corners, 22.5 degrees apart and starting at the top, alternate between the radii 8.4
    // and 6.36, which gives eight points.
    for (int i = 0; i < 16; ++i)
    {
        const float angle = -juce::MathConstants<float>::halfPi + (float) i * juce::MathConstants<float>::pi / 8.0f;
        const float radius = (i % 2 == 0) ? 8.4f : 6.36f;
        const juce::Point<float> vertex (cx + radius * std::cos (angle), cy + radius * std::sin (angle));
        if (i == 0)
            gear.startNewSubPath (vertex);
        else
            gear.lineTo (vertex);
    }
    gear.closeSubPath();
    g.setColour (juce::Colour (0x73ffffff));
    g.fillPath (gear);

    // The hub is painted over the gear, not cut out, so it must have the face's colour to look
    // like a hole.
    g.setColour (background);
    g.fillEllipse (cx - 3.84f, cy - 3.84f, 7.68f, 7.68f);
}
} // namespace tapewell
