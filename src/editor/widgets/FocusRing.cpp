/*
 * Follows the keyboard focus through the desktop's focus listener and the presses through a mouse
 * listener on the window. All paths end in update, which shows the ring only when shown is set and
 * a suitable control inside the window has the focus.
 */
#include "editor/widgets/FocusRing.h"

namespace tapewell
{
namespace
{
constexpr int margin = 3;
} // namespace

FocusRing::FocusRing (juce::Component& windowToWatch) : window (windowToWatch)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // True includes nested children, so a press on any control in the window reaches mouseDown.
    window.addMouseListener (this, true);
}

FocusRing::~FocusRing()
{
    // The window is used here, so it must outlive the ring.
    window.removeMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusRing::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff009efe));
    // The 2 pixel line fills the outer 2 of the 3 pixel margin, leaving 1 pixel free around the
    // control.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f, 2.0f);
}

void FocusRing::keyboardUsed()
{
    shown = true;
    update();
}

void FocusRing::update()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool inWindow = focused != nullptr && focused != &window && window.isParentOf (focused) && focused->isShowing();
    // A view that covers the window (TAKES) has its own way of showing where the keys go.
    const auto bounds = inWindow ? window.getLocalArea (focused, focused->getLocalBounds()) : juce::Rectangle<int>();
    const bool covers = bounds.getWidth() >= window.getWidth() - 2 * margin && bounds.getHeight() >= window.getHeight() / 2;

    // Kept up to date even while the ring is hidden.
    target = inWindow ? focused : nullptr;
    setVisible (shown && inWindow && ! covers);
    if (! isVisible())
        return;
    // These bounds are in the window's coordinates, so the ring has to be its direct child.
    setBounds (bounds.expanded (margin));
    toFront (false);
    repaint();
}

void FocusRing::globalFocusChanged (juce::Component*)
{
    update();
}

void FocusRing::mouseDown (const juce::MouseEvent&)
{
    shown = false;
    update();
}
} // namespace tapewell
