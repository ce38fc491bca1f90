/*
 * Plays a second X client for the tests: one part asks the clipboard's owner for its data, the
 * other injects pointer input through XTEST. Each call opens its own connection to the default
 * display and closes it before returning. Without a display the result is an empty string or
 * false.
 */
#include "X11TestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace testing_support
{
juce::String readClipboard (const char* targetName)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto clipboard = XInternAtom (display, "CLIPBOARD", False), target = XInternAtom (display, targetName, False),
               property = XInternAtom (display, "TAPEWELL_TEST", False);
    XConvertSelection (display, clipboard, target, property, window, CurrentTime);
    XFlush (display);

    juce::String result;
    // 500 tries 10 ms apart wait about 5 s. The calling thread sleeps meanwhile, so the owner has
    // to answer from another thread or process.
    for (int i = 0; i < 500; ++i)
    {
        XEvent event;
        if (! XCheckTypedWindowEvent (display, window, SelectionNotify, &event))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            continue;
        }
        // None means the request was refused or had no owner, and the result stays empty.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1 << 20 reads at most 4 MiB.
            if (XGetWindowProperty (display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                    &data) == Success &&
                data != nullptr)
            {
                result = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
                XFree (data);
            }
        }
        break;
    }
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return result;
}

namespace
{
template <typename Action> bool withDisplay (Action&& action)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const bool done = action (display) != 0;
    // Waits until the server has processed the request, so the input is injected before the caller
    // goes on.
    XSync (display, False);
    XCloseDisplay (display);
    return done;
}
} // namespace

bool movePointer (int x, int y)
{
    return withDisplay ([=] (Display* d) { return XTestFakeMotionEvent (d, -1, x, y, CurrentTime); });
}

bool setButtonDown (bool down)
{
    return withDisplay ([=] (Display* d) { return XTestFakeButtonEvent (d, 1, down ? True : False, CurrentTime); });
}
} // namespace testing_support
