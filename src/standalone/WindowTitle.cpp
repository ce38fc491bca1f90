#include "standalone/WindowTitle.h"

#include <X11/Xlib.h>

#include <cstring>

namespace tapewell
{
void setDesktopWindowName (juce::Component& window, const juce::String& name)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return; // named again once it is on the desktop

    // A connection of our own: a property lives on the server, whoever sets it.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    const auto handle = (Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    const auto utf8 = name.toRawUTF8();
    XChangeProperty (display, handle, XInternAtom (display, "_NET_WM_NAME", False), XInternAtom (display, "UTF8_STRING", False),
                     8, PropModeReplace, reinterpret_cast<const unsigned char*> (utf8), (int) std::strlen (utf8));
    XCloseDisplay (display); // flushes
}
} // namespace tapewell
