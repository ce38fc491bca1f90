/*
 * Turns a press that moves far enough into one onDragStart call; dragStarted blocks repeats until
 * mouseUp clears it.
 */
#include "editor/widgets/DragAudioButton.h"

namespace tapewell
{
DragAudioButton::DragAudioButton (const juce::String& name) : juce::TextButton (name)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

DragAudioButton::~DragAudioButton() = default;

void DragAudioButton::mouseDrag (const juce::MouseEvent& event)
{
    juce::TextButton::mouseDrag (event);

    if (dragStarted || ! isEnabled())
        return;

    if (juce::roundToInt (event.position.getDistanceFrom (event.mouseDownPosition)) < 4)
        return;

    // Set before the callback, so drag events arriving while it runs can't start a second drag.
    dragStarted = true;
    if (onDragStart)
        onDragStart (*this);
}

void DragAudioButton::mouseUp (const juce::MouseEvent& event)
{
    dragStarted = false;
    juce::TextButton::mouseUp (event);
}
} // namespace tapewell
