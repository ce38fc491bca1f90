#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// Typing in a window that a host embeds. Some hosts (MusE) keep the X input
// focus on their own window and never forward keys. JUCE then asks for the
// focus with the time its window was made, which the server ignores once the
// host has moved the focus since, so a click in a text field starts no typing.
// Here a click in a component that types takes the focus for the current time,
// and when the keyboard focus leaves the window's components it goes back to the
// window that had it. Where JUCE's own request works (Ardour, Qtractor, jalv, the
// recorder), nothing is done.
class X11KeyboardFocus : private juce::MouseListener, private juce::FocusChangeListener
{
public:
    // Watches clicks in the typing components inside `window` (the editor).
    explicit X11KeyboardFocus (juce::Component& window);
    ~X11KeyboardFocus() override;

    // Clicks in `target` or its children give it the keyboard.
    void watch (juce::Component& target);
    void unwatch (juce::Component& target);

    // Gives `target` the keyboard, taking the X focus first if the host holds it.
    void give (juce::Component& target);

private:
    void mouseDown (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;
    juce::Component* watchedAncestorOf (juce::Component*) const;

    juce::Component& window;
    juce::Array<juce::Component::SafePointer<juce::Component>> targets;
    unsigned long takenFrom = 0; // the X window the focus came from; 0 when we hold none

    JUCE_DECLARE_NON_COPYABLE (X11KeyboardFocus)
};
} // namespace tapewell
