/*
 * Darkens the whole component, then draws fixed shapes over it. The dimming comes before the
 * scale, and later shapes lie on earlier ones.
 */
#include "editor/widgets/SettingsBackdrop.h"

#include "editor/look/CardDrawing.h"

namespace tapewell
{
SettingsBackdrop::~SettingsBackdrop() = default;

void SettingsBackdrop::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xb8000000));

    // From here on, the window's 480 x 400 design coordinates.
    g.addTransform (juce::AffineTransform::scale (1.2f));

    tapewell::drawCard (g, { 64.0f, 42.0f, 352.0f, 330.0f }, 8.0f, juce::Colour (0xff1c1c1c), juce::Colour (0x24ffffff));

    g.setColour (juce::Colour (0x0fffffff));
    // A hairline across the card, 38 units below its top edge at 42.
    g.fillRect (64.0f, 80.0f, 352.0f, 1.0f);

    tapewell::drawCard (g, { 94.0f, 320.0f, 214.0f, 29.0f }, 4.0f, juce::Colour (0xff252525), juce::Colour (0x1fffffff));
}
} // namespace tapewell
