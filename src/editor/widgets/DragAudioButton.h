#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tapewell
{
// "DRAG TO TRACK": a text button that calls onDragStart once per press, when the
// pointer has moved 4 pixels with the button held down.
class DragAudioButton : public juce::TextButton
{
public:
    explicit DragAudioButton (const juce::String& name);
    ~DragAudioButton() override;

    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    std::function<void (DragAudioButton&)> onDragStart;
    bool dragStarted = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragAudioButton)
};
} // namespace tapewell
