#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// The ring around the control that has the keyboard, drawn over the window once
// the keyboard has been used to move about it (Tab, arrows), and gone at the next
// click. One ring for every kind of control, so each draws nothing of its own.
class FocusRing : public juce::Component, private juce::FocusChangeListener
{
public:
    explicit FocusRing (juce::Component& window);
    ~FocusRing() override;

    void paint (juce::Graphics& g) override;

    // The keyboard moved the focus: the ring shows from now on, until a click.
    void keyboardUsed();
    // Places the ring on the focused control, or hides it.
    void update();

    juce::Component* getTarget() const noexcept { return target.getComponent(); }

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent&) override; // any press in the window: the ring goes

    juce::Component& window;
    juce::Component::SafePointer<juce::Component> target;
    bool shown = false;

    JUCE_DECLARE_NON_COPYABLE (FocusRing)
};
} // namespace tapewell
