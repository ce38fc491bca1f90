#include "editor/x11/X11KeyboardFocus.h"

#if JUCE_LINUX
    #include <X11/Xlib.h>
#endif

namespace tapewell
{
namespace
{
#if JUCE_LINUX
// The focus is moved over a connection of our own; Xlib's names clash with
// JUCE's, so they stay in this file. Errors (a host window gone meanwhile) go to
// the process's X error handler, which JUCE sets to one that only logs.
struct FocusConnection
{
    FocusConnection() : display (XOpenDisplay (nullptr)) {}
    ~FocusConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    ::Window focus() const
    {
        ::Window focused = None;
        int revert = 0;
        XGetInputFocus (display, &focused, &revert);
        return focused;
    }

    bool isWithin (::Window window, ::Window inner) const
    {
        while (inner != None && inner != PointerRoot)
        {
            if (inner == window)
                return true;
            ::Window root = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, inner, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (parent == root)
                return false;
            inner = parent;
        }
        return false;
    }

    void setFocus (::Window window)
    {
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    Display* display;
};

::Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : None;
}
#endif
} // namespace

X11KeyboardFocus::X11KeyboardFocus (juce::Component& w) : window (w)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

X11KeyboardFocus::~X11KeyboardFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (auto& target : targets)
        if (target != nullptr)
            target->removeMouseListener (this);
    globalFocusChanged (nullptr);
}

void X11KeyboardFocus::watch (juce::Component& target)
{
    targets.add (&target);
    target.addMouseListener (this, true);
}

void X11KeyboardFocus::unwatch (juce::Component& target)
{
    target.removeMouseListener (this);
    targets.removeAllInstancesOf (&target);
}

juce::Component* X11KeyboardFocus::watchedAncestorOf (juce::Component* component) const
{
    for (auto& target : targets)
        if (target != nullptr && (target == component || target->isParentOf (component)))
            return target;
    return nullptr;
}

void X11KeyboardFocus::mouseDown (const juce::MouseEvent& e)
{
    // JUCE has already tried to focus the clicked component by now.
    if (auto* target = watchedAncestorOf (e.eventComponent); target != nullptr && ! target->hasKeyboardFocus (true))
        give (*target);
}

void X11KeyboardFocus::give (juce::Component& target)
{
#if JUCE_LINUX
    if (const auto ours = nativeWindowOf (window); ours != None && target.isShowing())
    {
        FocusConnection x;
        if (x.display != nullptr)
        {
            const auto focused = x.focus();
            if (! x.isWithin (ours, focused))
            {
                if (takenFrom == 0 && focused != None && focused != PointerRoot)
                    takenFrom = focused;
                x.setFocus (ours);
            }
        }
    }
#endif
    target.grabKeyboardFocus();
}

void X11KeyboardFocus::globalFocusChanged (juce::Component* focused)
{
    if (takenFrom == 0 || (focused != nullptr && (focused == &window || window.isParentOf (focused))))
        return;

    const auto previous = std::exchange (takenFrom, 0);
    juce::ignoreUnused (previous);
#if JUCE_LINUX
    // Back to the host only while the focus is still ours: the user may have
    // clicked into another program meanwhile.
    if (const auto ours = nativeWindowOf (window); ours != None)
    {
        FocusConnection x;
        if (x.display != nullptr && x.isWithin (ours, x.focus()))
            x.setFocus ((::Window) previous);
    }
#endif
}
} // namespace tapewell
