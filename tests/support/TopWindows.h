#pragma once

// Top-level windows on the X display, found by the start of their names, as a
// user sees them. Include it after JUCE's headers: Xlib's macros clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace testing_support
{
// A window that is shown: its names and its size.
struct TopWindow
{
    std::string title, desktopTitle; // WM_NAME, and _NET_WM_NAME
    unsigned int width = 0, height = 0;
    Window id = 0;
    int x = 0, y = 0; // on the screen
};

inline TopWindow findWindowNamed (Display* display, Window window, const char* name)
{
    // JUCE names its windows in UTF-8, which XFetchName does not return.
    XTextProperty property{};
    std::string title;
    if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
        title.assign (reinterpret_cast<const char*> (property.value), property.nitems);
    if (property.value != nullptr)
        XFree (property.value);
    if (title.rfind (name, 0) == 0)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes (display, window, &attributes);
        if (attributes.map_state == IsViewable)
        {
            std::string desktopTitle;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False), 0, 1024, False,
                                    XInternAtom (display, "UTF8_STRING", False), &type, &format, &count, &after,
                                    &data) == Success &&
                data != nullptr)
                desktopTitle.assign (reinterpret_cast<const char*> (data), count);
            if (data != nullptr)
                XFree (data);
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
            return { title, desktopTitle, (unsigned int) attributes.width, (unsigned int) attributes.height, window, x, y };
        }
    }

    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    TopWindow found;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count && found.width == 0; ++i)
            found = findWindowNamed (display, children[i], name);
    if (children != nullptr)
        XFree (children);
    return found;
}
} // namespace testing_support
