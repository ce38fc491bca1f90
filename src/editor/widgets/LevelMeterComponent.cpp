/*
 * Draws the whole column from the public fields and changes none of them. getLayout cuts the
 * current bounds into rows and columns, and both paint and getTexts start from it, so shapes and
 * labels stay aligned at any size. Design measures are multiplied by s on the way to pixels. paint
 * draws the bars first, then the threshold, the buffer track and the ring, with the texts last so
 * that they lie on top.
 */
#include "editor/widgets/LevelMeterComponent.h"

#include "editor/look/JuceCompat.h"

namespace tapewell
{
namespace
{
constexpr float s = LevelMeterComponent::uiScale;
} // namespace

LevelMeterComponent::~LevelMeterComponent() = default;

// Takes the size in design units, as Text::size holds it: 9 becomes 10.8 pixels high. Passing an
// already scaled size would enlarge it twice.
juce::Font LevelMeterComponent::makeFont (float size, int styleFlags) const
{
    return juce::Font (tapewell::FontOptions ("Poppins", size * s, styleFlags));
}

// Slices fixed rows off the top and bottom, each with its gap, and leaves the remaining height to
// the meter bars. The removeFrom calls shrink the rectangle they work on, so their order is the
// layout: from the bottom up come the ring, the track and the readout. The fixed parts and margins
// take 166 design units, about 199 pixels, and only height beyond that goes to the bars.
LevelMeterComponent::Layout LevelMeterComponent::getLayout() const
{
    Layout l;
    auto content = getLocalBounds().toFloat().reduced (12.0f * s, 14.0f * s);

    l.titleRow = content.removeFromTop (12.0f * s);
    content.removeFromTop (8.0f * s);

    l.ringRow = content.removeFromBottom (34.0f * s);
    content.removeFromBottom (8.0f * s);
    l.trackRow = content.removeFromBottom (24.0f * s);
    content.removeFromBottom (8.0f * s);
    l.readoutRow = content.removeFromBottom (36.0f * s);
    content.removeFromBottom (8.0f * s);
    l.meterArea = content;

    auto bars = l.meterArea;
    l.scaleColumn = bars.removeFromRight (26.0f * s);
    bars.removeFromRight (5.0f * s);
    // The gap is taken off before halving, so both bars come out equally wide.
    l.leftBar = bars.removeFromLeft ((bars.getWidth() - 5.0f * s) * 0.5f);
    bars.removeFromLeft (5.0f * s);
    l.rightBar = bars;

    l.ringBox = l.ringRow.withSizeKeepingCentre (28.0f * s, 28.0f * s);
    l.ringCentre = { l.ringBox.getX() + 14.0f * s, l.ringBox.getY() + 14.0f * s };
    return l;
}

// With a bar 100 pixels high at y 0, inner is 97.6; -12 dB is the fraction 0.8, so its line lies
// at 1.2 + 97.6 * 0.2 = 20.72. Levels outside the scale are clamped to its ends. The insets must
// match those in drawMeterBar, or the labels and threshold drift from the fills.
float LevelMeterComponent::yForDb (float db) const
{
    // As drawMeterBar places a fill's top.
    const auto bar = getLayout().leftBar;
    const float inner = juce::jmax (bar.getHeight() - 2.0f * s, 0.0f);
    return bar.getY() + 1.0f * s + inner * (1.0f - fractionForDb (db));
}

juce::String LevelMeterComponent::getReadoutText() const
{
    // The limit sits just above the -60 floor, so a level resting on the floor reads as silence;
    // -59.8 is still shown as a number.
    return levelDb <= -59.9f ? juce::String ("-inf") : juce::String (levelDb, 1);
}

juce::Colour LevelMeterComponent::getReadoutColour() const
{
    // Tested from the loudest down, with strict limits: -3.0 exactly is blue and -12.0 exactly is
    // white.
    if (levelDb > -3.0f)
        return juce::Colour (0xffff5050);
    if (levelDb > -12.0f)
        return juce::Colour (0xff009efe);
    return juce::Colours::white;
}

juce::String LevelMeterComponent::getBufferCaption() const
{
    // Outside auto mode the seconds held are the fill times the length: 0.5 of 10 gives "5.0s
    // buffer".
    return autoMode ? juce::String ("Auto buffer") : juce::String (bufferFill * (float) bufferSeconds, 1) + "s buffer";
}

float LevelMeterComponent::getRingFraction() const
{
    // In auto mode the ring shows the fill; otherwise it shows the time left, so 5 of 10 seconds
    // is half a ring. The divisor is at least 1, so a length of zero can't divide by zero.
    const float f = autoMode ? bufferFill : (float) remainingSeconds / (float) juce::jmax (bufferSeconds, 1);
    return juce::jlimit (0.0f, 1.0f, f);
}

std::vector<LevelMeterComponent::Text> LevelMeterComponent::getTexts() const
{
    const auto l = getLayout();
    std::vector<Text> texts;
    texts.push_back (
        { "INPUT LEVEL", l.titleRow.toNearestInt(), juce::Colour (0x80ffffff), 9.0f, true, juce::Justification::centredLeft });

    // Each label centred on its own level on the bars' scale.
    for (const int db : { 0, -6, -12, -24, -40, -60 })
    {
        const float centre = yForDb ((float) db);
        texts.push_back (
            { juce::String (db),
              juce::Rectangle<float> (l.scaleColumn.getX(), centre - 4.0f * s, l.scaleColumn.getWidth(), 8.0f * s).toNearestInt(),
              juce::Colour (db == 0 ? 0xe6ff5050 : 0x80ffffff), 8.0f, false, juce::Justification::centredRight });
    }

    auto readout = l.readoutRow;
    // removeFromTop takes the number's 22 units off this copy of the row; the "dB" below gets what
    // is left.
    texts.push_back ({ getReadoutText(), readout.removeFromTop (22.0f * s).toNearestInt(), getReadoutColour(), 18.0f, true,
                       juce::Justification::centred });
    texts.push_back ({ "dB", readout.toNearestInt(), juce::Colour (0x80ffffff), 9.0f, true, juce::Justification::centredTop });

    auto trackRow = l.trackRow;
    // Skips the 3 units at the top of the row where paint draws the track.
    trackRow.removeFromTop (3.0f * s);
    texts.push_back (
        { getBufferCaption(), trackRow.toNearestInt(), juce::Colour (0x80ffffff), 8.5f, true, juce::Justification::centred });

    texts.push_back ({ autoMode ? juce::String ("Au") : juce::String (remainingSeconds),
                       { juce::roundToInt (l.ringBox.getX()), juce::roundToInt (l.ringBox.getY()), 34, 34 },
                       juce::Colour (0x80ffffff),
                       autoMode ? 8.0f : 7.5f,
                       true,
                       juce::Justification::centred });
    return texts;
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const auto l = getLayout();

    g.setColour (juce::Colour (0xff131313));
    g.fillRect (getLocalBounds().toFloat());

    // Both bars come from the one level field, the right one drawn at 97 % of it. level is already
    // a fraction of the bar's height, so it compares with the threshold line only if it was made
    // on the scale of fractionForDb.
    drawMeterBar (g, l.leftBar, level);
    drawMeterBar (g, l.rightBar, juce::jlimit (0.0f, 1.0f, level * 0.97f));

    // The recording threshold across both bars, with a notch on the scale: what
    // "Input below recording threshold" measures against.
    const float thresholdY = yForDb (thresholdDb);
    g.setColour (juce::Colour (0xffffb020));
    g.fillRect (
        juce::Rectangle<float> (l.leftBar.getX(), thresholdY - 1.0f * s, l.rightBar.getRight() - l.leftBar.getX(), 2.0f * s));
    juce::Path notch;
    notch.addTriangle (l.scaleColumn.getX() + 1.0f * s, thresholdY, l.scaleColumn.getX() + 5.0f * s, thresholdY - 3.0f * s,
                       l.scaleColumn.getX() + 5.0f * s, thresholdY + 3.0f * s);
    g.fillPath (notch);

    const auto track = l.trackRow.withHeight (3.0f * s);
    g.setColour (juce::Colour (0x12ffffff));
    g.fillRoundedRectangle (track, 2.0f * s);
    g.setColour (juce::Colour (0xff009efe));
    // The track follows displayedBufferFill, while the caption and ring read bufferFill, so the
    // two fields may differ for a moment.
    g.fillRoundedRectangle (track.withWidth (juce::jmax (track.getWidth() * displayedBufferFill, 0.0f)), 2.0f * s);

    const float cx = l.ringCentre.x, cy = l.ringCentre.y;
    const float radius = 10.0f * s;
    const juce::Rectangle<float> circle (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    const float f = getRingFraction();

    g.setColour (juce::Colour (0x14ffffff));
    g.drawEllipse (circle, 2.5f * s);
    g.setColour (juce::Colour (0x99009efe));
    // An almost full ring is drawn as a closed circle; a fraction of zero draws no arc, only the
    // faint circle beneath.
    if (f >= 0.995f)
    {
        g.drawEllipse (circle, 2.5f * s);
    }
    else if (f > 0.0f)
    {
        juce::Path arc;
        const float start = -juce::MathConstants<float>::halfPi;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, start, start + juce::MathConstants<float>::twoPi * f, true);
        g.strokePath (arc, juce::PathStrokeType (2.5f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (const auto& text : getTexts())
    {
        g.setColour (text.colour);
        g.setFont (makeFont (text.size, text.bold ? juce::Font::bold : juce::Font::plain));
        g.drawFittedText (text.text, text.area, text.justification, 1);
    }
}

// Takes value as a fraction from 0 to 1 and does not clamp it at the top, so a larger one would
// draw above the bar. The fill grows from the bottom inside a 1.2 pixel inset: a bar 100 pixels
// high at value 0.5 has a fill 48.8 high with its top at 50.
void LevelMeterComponent::drawMeterBar (juce::Graphics& g, juce::Rectangle<float> bounds, float value)
{
    const float x = bounds.getX(), y = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();

    g.setColour (juce::Colour (0x0affffff));
    g.fillRoundedRectangle (bounds, 3.0f * s);
    g.setColour (juce::Colour (0x12ffffff));
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (bw - 1.0f, 0.0f), juce::jmax (bh - 1.0f, 0.0f), 3.0f * s, 1.0f);

    const float ih = juce::jmax (bh - 2.0f * s, 0.0f);
    const float fh = juce::jmax (value * ih, 0.0f);
    const float ft = y + 1.0f * s + ih - ih * value;
    const juce::Rectangle<float> fill (x + 1.0f * s, ft, juce::jmax (bw - 2.0f * s, 0.0f), fh);

    // The gradient runs from the foot of the fill to its top, not over the whole bar, so its
    // colours stretch with the level. The red stop at 0.92 is likewise a place along the fill.
    juce::ColourGradient gradient (juce::Colour (0xff9fe870), x + 1.0f * s, ft + fh,
                                   juce::Colour (value > 0.75f ? 0xff009efe : 0xff4ed88a), x + 1.0f * s, ft, false);
    if (value > 0.92f)
        gradient.addColour (0.92, juce::Colour (0xffff5050));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (fill, 2.0f * s);

    g.setColour (juce::Colour (0xd9ffffff));
    g.fillRoundedRectangle (x + 1.0f * s, y + bh - bh * peakLevel, bw - 2.0f * s, 2.0f * s, 1.0f * s);
}
} // namespace tapewell
