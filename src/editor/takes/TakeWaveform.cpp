/*
 * Draws one take under a time ruler and turns pointer, wheel and nudge input into a stretch of
 * frames. The take, the selection and the play position are kept in frames but the view in
 * seconds; secondsAt, xOf and frameAt convert between these and pixels. setTake starts afresh with
 * the full take in view and nothing selected. After that, selection changes go through
 * setSelection, which clips them and reports them, and view changes go through zoom; both change
 * state and ask for a repaint, and paint reads it.
 */
#include "editor/takes/TakeWaveform.h"

#include <cmath>

namespace tapewell
{
namespace
{
const juce::Colour background (0xff151515), wave (0xff009efe), selected (0x40009efe), text (0xffc8c8c8);
// The narrowest view zoom allows. It also stands in for the length of an empty take, so the
// divisions by the visible length have something to divide by.
constexpr double smallestViewSeconds = 0.01;
} // namespace

TakeWaveform::TakeWaveform()
{
    setWantsKeyboardFocus (false);
}

TakeWaveform::~TakeWaveform()
{
    if (thumbnail != nullptr)
        thumbnail->removeChangeListener (this);
}

void TakeWaveform::setTake (juce::AudioThumbnail* newThumbnail, juce::int64 lengthFrames, double sampleRate)
{
    if (thumbnail != nullptr)
        thumbnail->removeChangeListener (this);
    thumbnail = newThumbnail;
    if (thumbnail != nullptr)
        thumbnail->addChangeListener (this);
    length = juce::jmax ((juce::int64) 0, lengthFrames);
    // An unusable rate falls back to 48000, because frames are divided by it throughout.
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    visible = { 0.0, juce::jmax (smallestViewSeconds, (double) length / rate) };
    // Cleared without calling onSelectionChanged, so the caller has to refresh whatever it shows
    // about the selection.
    selection = {};
    pointerText = {};
    repaint();
}

void TakeWaveform::setSelection (juce::Range<juce::int64> frames)
{
    // With no take the length is 0, so whatever is asked for becomes empty.
    frames = frames.getIntersectionWith ({ 0, length });
    if (frames == selection)
        return;
    selection = frames;
    repaint();
    if (onSelectionChanged)
        onSelectionChanged();
}

void TakeWaveform::nudge (bool startEdge, int direction, bool coarse)
{
    // At 48000 Hz a fine step is 4800 frames and a coarse one 48000; direction supplies the sign.
    const auto step = (juce::int64) std::llround ((coarse ? 1.0 : 0.1) * rate) * direction;
    // With nothing selected the edges are those of the whole take, so a first fine nudge of the
    // start to the right at 48000 Hz selects from frame 4800 to the end.
    auto s = selection.isEmpty() ? juce::Range<juce::int64> (0, length) : selection;
    // The edges may meet but not cross. Once they meet the selection is empty, and the next nudge
    // starts from the whole take again.
    if (startEdge)
        s.setStart (juce::jlimit ((juce::int64) 0, s.getEnd(), s.getStart() + step));
    else
        s.setEnd (juce::jlimit (s.getStart(), length, s.getEnd() + step));
    setSelection (s);
}

void TakeWaveform::zoom (double factor, double aroundSeconds)
{
    const auto total = juce::jmax (smallestViewSeconds, (double) length / rate);
    const auto width = juce::jlimit (smallestViewSeconds, total, visible.getLength() * factor);
    // How far across the view the given time lies. Keeping that share keeps the time under the
    // pointer: in a 10 s take shown whole, a factor of 0.8 around 4 s gives share 0.4, width 8 and
    // start 0.8, and 4 s is still 0.4 of the way across.
    const auto share = visible.getLength() > 0.0 ? (aroundSeconds - visible.getStart()) / visible.getLength() : 0.5;
    // Near either end of the take the view is held inside it, and the time under the pointer then
    // shifts.
    const auto start = juce::jlimit (0.0, total - width, aroundSeconds - share * width);
    visible = { start, start + width };
    repaint();
}

juce::String TakeWaveform::timeText (double seconds)
{
    // Rounded once, before splitting, so that 59.9996 s carries over to "1:00.000" and not to
    // sixty seconds.
    const auto millis = (juce::int64) std::llround (juce::jmax (0.0, seconds) * 1000.0);
    return juce::String (millis / 60000) + ":" + juce::String ((millis / 1000) % 60).paddedLeft ('0', 2) + "." +
           juce::String (millis % 1000).paddedLeft ('0', 3);
}

double TakeWaveform::rulerStep (double visibleSeconds, int width)
{
    static constexpr double steps[] = { 0.001, 0.002, 0.005,  0.01,   0.02,   0.05,    0.1,    0.2,   0.5,
                                        1.0,   2.0,   5.0,    10.0,   15.0,   30.0,    60.0,   120.0, 300.0,
                                        600.0, 900.0, 1800.0, 3600.0, 7200.0, 18000.0, 36000.0 };
    // The seconds that minTickPixels cover. For 60 s across 502 pixels that is about 8.4, so the
    // 10 s step is chosen.
    const double wanted = visibleSeconds * minTickPixels / juce::jmax (1, width);
    // The table ascends, so the first step that is large enough is also the smallest.
    for (const auto step : steps)
        if (step >= wanted)
            return step;
    return steps[std::size (steps) - 1];
}

std::vector<double> TakeWaveform::rulerTicks() const
{
    std::vector<double> ticks;
    if (length <= 0 || visible.getLength() <= 0.0)
        return ticks;
    const auto step = rulerStep (visible.getLength(), getWidth());
    // Starts at the first multiple of the step inside the view: from 0.8 s with a step of 2 the
    // ticks are 2, 4, 6 and so on. The tiny margins keep a tick that rounding puts just past an
    // edge, and the count is capped.
    for (auto t = std::ceil (visible.getStart() / step - 1.0e-9) * step; t <= visible.getEnd() + 1.0e-9 && ticks.size() < 256;
         t += step)
        ticks.push_back (t);
    return ticks;
}

juce::String TakeWaveform::rulerText (double seconds, double step)
{
    // Whole seconds as "1:05"; finer steps with the decimals they need.
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    const auto scale = std::pow (10.0, decimals);
    // Counts in units of the last decimal shown: 0.25 s with a step of 0.05 gives 25 hundredths,
    // then "0:00.25".
    const auto units = (juce::int64) std::llround (juce::jmax (0.0, seconds) * scale);
    const auto whole = units / (juce::int64) scale;
    auto label = juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    if (decimals > 0)
        label << "." << juce::String (units % (juce::int64) scale).paddedLeft ('0', decimals);
    return label;
}

double TakeWaveform::secondsAt (float x) const
{
    // Limited to the view, so a drag that leaves the component stops at the view's edge.
    return visible.getStart() + visible.getLength() * juce::jlimit (0.0, 1.0, (double) x / juce::jmax (1, getWidth()));
}

float TakeWaveform::xOf (double seconds) const
{
    // Not limited, unlike secondsAt: a time outside the view gives an x outside the component.
    return (float) ((seconds - visible.getStart()) / visible.getLength() * getWidth());
}

juce::int64 TakeWaveform::frameAt (float x) const
{
    return juce::jlimit ((juce::int64) 0, length, (juce::int64) std::llround (secondsAt (x) * rate));
}

void TakeWaveform::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds();
    g.setColour (background);
    g.fillRoundedRectangle (area.toFloat(), 6.0f);

    // The ruler along the top, the waveform below it.
    auto waveArea = area;
    const auto ruler = waveArea.removeFromTop (rulerHeight);
    if (length > 0)
    {
        const auto step = rulerStep (visible.getLength(), getWidth());
        g.setFont (10.0f);
        for (const auto t : rulerTicks())
        {
            const auto x = xOf (t);
            g.setColour (text.withAlpha (0.35f));
            g.drawVerticalLine (juce::roundToInt (x), (float) ruler.getBottom() - 4.0f, (float) ruler.getBottom());
            g.setColour (text.withAlpha (0.8f));
            g.drawText (rulerText (t, step),
                        juce::Rectangle<float> (x + 3.0f, 0.0f, (float) minTickPixels - 6.0f, (float) rulerHeight),
                        juce::Justification::centredLeft, false);
        }
        g.setColour (text.withAlpha (0.15f));
        g.drawHorizontalLine (ruler.getBottom(), 0.0f, (float) getWidth());
    }

    // A thumbnail whose source is not open yet has no length, and the message below is drawn in
    // its place.
    if (thumbnail != nullptr && thumbnail->getTotalLength() > 0.0)
    {
        g.setColour (wave);
        thumbnail->drawChannels (g, waveArea.reduced (2, 4), visible.getStart(), visible.getEnd(), 1.0f);
    }
    else if (length > 0)
    {
        g.setColour (text.withAlpha (0.6f));
        g.setFont (12.0f);
        g.drawText ("Reading the take...", area, juce::Justification::centred);
    }

    if (! selection.isEmpty())
    {
        const auto x1 = xOf ((double) selection.getStart() / rate), x2 = xOf ((double) selection.getEnd() / rate);
        g.setColour (selected);
        // At least one pixel wide, so a very short stretch stays visible when zoomed out.
        g.fillRect (juce::Rectangle<float> (x1, 0.0f, juce::jmax (1.0f, x2 - x1), (float) getHeight()));
        g.setColour (wave);
        g.drawVerticalLine ((int) x1, 0.0f, (float) getHeight());
        g.drawVerticalLine ((int) x2, 0.0f, (float) getHeight());
    }

    if (playFrame >= 0)
    {
        g.setColour (text);
        g.drawVerticalLine ((int) xOf ((double) playFrame / rate), 0.0f, (float) getHeight());
    }

    if (pointerText.isNotEmpty())
    {
        g.setColour (text);
        g.setFont (12.0f);
        g.drawText (pointerText, waveArea.reduced (8, 4), juce::Justification::topRight);
    }
}

void TakeWaveform::setPlayFrame (juce::int64 frame)
{
    if (frame == playFrame)
        return;
    playFrame = frame;
    repaint();
}

void TakeWaveform::mouseDown (const juce::MouseEvent& e)
{
    // The fixed end of a drag. A click without a drag leaves the selection empty.
    anchor = frameAt (e.position.x);
    setSelection ({});
}

void TakeWaveform::mouseDrag (const juce::MouseEvent& e)
{
    const auto at = frameAt (e.position.x);
    // Ordered by value, so dragging to the left of the anchor works as well.
    setSelection ({ juce::jmin (anchor, at), juce::jmax (anchor, at) });
    // JUCE sends no mouseMove while a button is held, so the time under the pointer is updated
    // from here.
    mouseMove (e);
}

void TakeWaveform::mouseMove (const juce::MouseEvent& e)
{
    pointerText = length > 0 ? timeText (secondsAt (e.position.x)) : juce::String();
    repaint();
}

void TakeWaveform::mouseExit (const juce::MouseEvent&)
{
    pointerText = {};
    repaint();
}

void TakeWaveform::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The factors are reciprocals: one step in and one step out give the same width again, unless
    // a limit was met.
    if (wheel.deltaY != 0.0f)
        zoom (wheel.deltaY > 0.0f ? 0.8 : 1.25, secondsAt (e.position.x));
}
} // namespace tapewell
