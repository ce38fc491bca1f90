/*
 * Draws the strip in layers: background and border, a centre line, the wave through the points of
 * waveHistory, then thin vertical bars over it. Everything but the frame is placed by getPlot, and
 * capturing only switches the wave and bars between strong and faint blue.
 */
#include "editor/widgets/BufferProgressBar.h"

namespace tapewell
{
BufferProgressBar::~BufferProgressBar() = default;

BufferProgressBar::Plot BufferProgressBar::getPlot() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    Plot p;
    // Leaves 12 pixels at each side and 7.2 above and below; a component smaller than that gets a
    // plot of size zero, not a negative one.
    p.width = juce::jmax (w - 24.0f, 0.0f);
    p.height = juce::jmax (h - 14.4f, 0.0f);
    p.midY = p.height * 0.5f + 7.2f;
    p.amplitude = p.height * 0.48f;
    // 64 points have 63 gaps: at a component width of 150 the plot is 126 wide, the step is 2 and
    // the last point lies at 138.
    p.step = p.width / 63.0f;
    return p;
}

void BufferProgressBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto p = getPlot();

    g.setColour (juce::Colour (0x08ffffff));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.6f);
    g.setColour (juce::Colour (0x0fffffff));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.6f, 1.0f);

    g.setColour (juce::Colour (0x14ffffff));
    g.fillRoundedRectangle (12.0f, p.midY - 1.2f, p.width, 2.4f, 1.2f);

    juce::Path wave;
    wave.startNewSubPath (p.xOf (0), p.midY - waveHistory[0] * p.amplitude);
    for (int i = 1; i < historySize; ++i)
        wave.lineTo (p.xOf (i), p.midY - waveHistory[(size_t) i] * p.amplitude);
    g.setColour (juce::Colour (capturing ? 0xe0009efe : 0x59009efe));
    g.strokePath (wave, juce::PathStrokeType (1.68f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (juce::Colour (capturing ? 0x4c009efe : 0x1f009efe));
    // Every third point gets a bar mirrored about the centre line, whatever the sign of its value;
    // a zero draws none.
    for (int i = 0; i < historySize; i += 3)
    {
        const float half = p.amplitude * std::abs (waveHistory[(size_t) i]);
        if (p.midY - half < p.midY + half)
            g.fillRect ((float) juce::roundToInt (p.xOf (i)), p.midY - half, 1.0f, 2.0f * half);
    }
}
} // namespace tapewell
