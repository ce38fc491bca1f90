#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <vector>

namespace tapewell
{
// The selected take drawn large. A stretch is selected by dragging across it (the
// time under the pointer is shown), the wheel zooms around the pointer, and the
// selection's edges can be nudged from the keyboard. Frames are the take's.
class TakeWaveform : public juce::Component, private juce::ChangeListener
{
public:
    TakeWaveform();
    ~TakeWaveform() override;

    // What to draw: a thumbnail of the take (owned elsewhere), or nothing.
    void setTake (juce::AudioThumbnail* thumbnail, juce::int64 lengthFrames, double sampleRate);

    // The selected stretch; empty means none (the whole take counts).
    juce::Range<juce::int64> getSelection() const noexcept { return selection; }
    void setSelection (juce::Range<juce::int64> frames);
    // Moves an edge of the selection by a tenth of a second (a second when coarse).
    void nudge (bool startEdge, int direction, bool coarse);

    // The seconds shown, all of the take unless zoomed.
    juce::Range<double> getVisibleSeconds() const noexcept { return visible; }
    void zoom (double factor, double aroundSeconds);

    // Where playback is in the take, drawn as a line; -1 for none.
    void setPlayFrame (juce::int64 frame);
    juce::int64 getPlayFrame() const noexcept { return playFrame; }

    juce::String getPointerText() const { return pointerText; }
    std::function<void()> onSelectionChanged;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    static juce::String timeText (double seconds); // "1:02.345"

    // The time ruler over the waveform: ticks a round number of seconds apart, at
    // least minTickPixels apart at the width shown, labelled with their time.
    static constexpr int rulerHeight = 14;
    static constexpr int minTickPixels = 70;
    static double rulerStep (double visibleSeconds, int width);
    std::vector<double> rulerTicks() const; // the seconds of each tick in view
    static juce::String rulerText (double seconds, double step);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
    double secondsAt (float x) const;
    float xOf (double seconds) const;
    juce::int64 frameAt (float x) const;

    juce::AudioThumbnail* thumbnail = nullptr;
    juce::int64 length = 0;
    double rate = 48000.0;
    juce::Range<double> visible;
    juce::Range<juce::int64> selection;
    juce::int64 anchor = 0;
    juce::int64 playFrame = -1;
    juce::String pointerText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TakeWaveform)
};
} // namespace tapewell
