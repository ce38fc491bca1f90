/*
 * Paints one segment of a joined row of buttons by hand, without the look-and-feel. paintButton
 * takes the fill from getFillColour and the text colour from getTextColour, both of which depend
 * on the selected flag, while segmentPosition decides the outline. The fill goes down first, then
 * the borders, then the label, so that neither border nor text is covered.
 */
#include "editor/widgets/BufferLengthButton.h"

#include "editor/look/JuceCompat.h"

namespace tapewell
{
BufferLengthButton::BufferLengthButton (const juce::String& name, int position)
    : juce::TextButton (name)
    , segmentPosition (position)
{
}

BufferLengthButton::~BufferLengthButton() = default;

juce::Colour BufferLengthButton::getFillColour (bool over, bool down) const
{
    // A selected segment starts from a translucent blue, so what lies behind it shows through; an
    // unselected one is opaque grey.
    const juce::Colour base (selected ? 0x38009efe : 0xff252525);
    // Tested before hover, since a pressed button usually has the pointer over it too and would
    // otherwise show the weaker tint.
    if (down)
        return base.brighter (0.1f);
    if (over)
        return base.brighter (0.05f);
    return base;
}

void BufferLengthButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    const float width = (float) getWidth(), height = (float) getHeight();
    const float left = 0.5f, top = 0.5f;
    // Edges lie on half pixels so that a 1 pixel line fills one whole pixel row or column: a width
    // of 40 gives left 0.5 and right 39.5.
    const float right = juce::jmax (width - 1.0f, 0.0f) + 0.5f, bottom = juce::jmax (height - 1.0f, 0.0f) + 0.5f;
    const float r = 4.8f;

    // The rounded end of the first or last segment, as an open path.
    juce::Path end;
    if (segmentPosition == 0)
    {
        end.startNewSubPath (right, top);
        end.lineTo (left + r, top);
        end.quadraticTo (left, top, left, top + r);
        end.lineTo (left, bottom - r);
        end.quadraticTo (left, bottom, left + r, bottom);
        end.lineTo (right, bottom);
    }
    else if (segmentPosition == 2)
    {
        end.startNewSubPath (left, top);
        end.lineTo (right - r, top);
        end.quadraticTo (right, top, right, top + r);
        end.lineTo (right, bottom - r);
        end.quadraticTo (right, bottom, right - r, bottom);
        end.lineTo (left, bottom);
    }

    juce::Path shape;
    if (segmentPosition == 0 || segmentPosition == 2)
    {
        // The closed copy is for filling; end itself stays open, so stroking it draws no line on
        // the side that meets the neighbour.
        shape = end;
        shape.closeSubPath();
    }
    else
    {
        shape.addRectangle (left, top, right - left, bottom - top);
    }

    g.setColour (getFillColour (over, down));
    g.fillPath (shape);

    g.setColour (juce::Colour (0xff8c8c8c));
    g.drawLine (left, top, right, top, 1.0f);
    g.drawLine (left, bottom, right, bottom, 1.0f);
    if (segmentPosition == 0 || segmentPosition == 2)
        g.strokePath (end, juce::PathStrokeType (1.0f));
    // Each segment but the first draws the divider at its own left edge, so two neighbours share
    // one line instead of doubling it.
    if (segmentPosition != 0 && bottom > 0.5f)
        g.fillRect (0.0f, 0.5f, 1.0f, bottom - 0.5f);

    g.setColour (getTextColour());
    g.setFont (juce::Font (tapewell::FontOptions ("Poppins", 13.2f, juce::Font::bold)));
    g.drawFittedText (getButtonText(), juce::Rectangle<int> (0, 0, getWidth(), getHeight()), juce::Justification::centred, 1);
}
} // namespace tapewell
