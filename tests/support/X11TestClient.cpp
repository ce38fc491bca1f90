/*
 * Plays the part of other programs on the X display: it reads or misuses the clipboard, injects
 * pointer and key input, and owns a window that stands for a host's. The functions that need a
 * display open their own connection and close it before they return, while HostWindow keeps one in
 * State for its lifetime. Answers are awaited by polling for events up to a limit, so a silent
 * peer cannot hang a test. For focus, takeFocus depends on server times from State::now and ends
 * by asking hasFocus.
 */
#include "support/X11TestClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace testing_support
{
juce::String readClipboard (const char* targetName, const char* displayName)
{
    Display* display = XOpenDisplay (displayName);
    if (display == nullptr)
        return {};
    // Never mapped: the window exists so that the clipboard's owner has somewhere to put its
    // answer and the server somewhere to send SelectionNotify.
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto clipboard = XInternAtom (display, "CLIPBOARD", False), target = XInternAtom (display, targetName, False),
               property = XInternAtom (display, "TAPEWELL_TEST", False);
    XConvertSelection (display, clipboard, target, property, window, CurrentTime);
    XFlush (display);

    juce::String result;
    for (int i = 0; i < 500; ++i)
    {
        XEvent event;
        if (! XCheckTypedWindowEvent (display, window, SelectionNotify, &event))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            continue;
        }
        // None means the owner refused; the result stays empty and the loop ends without waiting
        // out its 5 seconds.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length is in 32-bit units, so one read covers up to 4 MiB. True deletes the
            // property once it has been read to its end.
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

void useDefaultXErrorHandlers()
{
    // Xlib keeps these handlers per process, not per display, so the change reaches every
    // connection until another handler is set.
    XSetErrorHandler (nullptr);
    XSetIOErrorHandler (nullptr);
}

bool misbehaveOnClipboard (const char* displayName, ClipboardMisbehaviour how)
{
    Display* display = XOpenDisplay (displayName);
    if (display == nullptr)
        return false;
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto clipboard = XInternAtom (display, "CLIPBOARD", False), property = XInternAtom (display, "TAPEWELL_TEST", False);
    const char* targets[] = { "text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING", "TARGETS", "STRING" };
    const int requests = how == ClipboardMisbehaviour::flood ? 5000 : how == ClipboardMisbehaviour::quitMidAnswer ? 50 : 1;
    // The targets are asked for in turn: 5000 requests ask for each 1000 times, 50 ask for each 10
    // times, and a single one asks for text/uri-list.
    for (int i = 0; i < requests; ++i)
        XConvertSelection (display, clipboard, XInternAtom (display, targets[i % 5], False), property, window, CurrentTime);
    if (how == ClipboardMisbehaviour::vanish)
        XDestroyWindow (display, window); // gone before the answer can be written to it
    XFlush (display);
    if (how == ClipboardMisbehaviour::quitMidAnswer)
    {
        // The first answer in, the rest still coming: quit.
        XEvent event;
        // A refusal counts as an answer too. After about 3 seconds without one the client quits
        // anyway.
        for (int i = 0; i < 300 && ! XCheckTypedWindowEvent (display, window, SelectionNotify, &event); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // Closed without reading or waiting: the owner is left answering a client that is gone.
    XCloseDisplay (display);
    // True says only that the display opened, not how the owner coped.
    return true;
}

namespace
{
template <typename Action> bool withDisplay (Action&& action)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const bool done = action (display) != 0;
    // The XTEST calls only send requests. XSync returns once the server has handled them, so the
    // caller can rely on the input having been injected.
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
bool pressKeys (const juce::StringArray& keyNames)
{
    return withDisplay (
        [&] (Display* d)
        {
            for (const auto& name : keyNames)
            {
                // Only the key itself is pressed, with no modifiers, so "A" gives the same key as
                // "a". A name without a keycode ends the sequence with false, but the keys before
                // it have already been sent.
                const auto code = XKeysymToKeycode (d, XStringToKeysym (name.toRawUTF8()));
                if (code == 0 || ! XTestFakeKeyEvent (d, code, True, CurrentTime) ||
                    ! XTestFakeKeyEvent (d, code, False, CurrentTime))
                    return 0;
            }
            return 1;
        });
}

struct HostWindow::State
{
    Display* display = XOpenDisplay (nullptr);
    ::Window window = None;

    // A time the server has reached: the stamp of a property change of ours.
    Time now()
    {
        const auto atom = XInternAtom (display, "TAPEWELL_TEST_TIME", False);
        // Writing zero bytes still raises a PropertyNotify, and that event carries the server's
        // time. It arrives only because the constructor selected PropertyChangeMask.
        XChangeProperty (display, window, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
        for (int i = 0; i < 500; ++i)
        {
            XEvent event;
            if (XCheckTypedWindowEvent (display, window, PropertyNotify, &event) && event.xproperty.atom == atom)
                return event.xproperty.time;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return CurrentTime;
    }
};

HostWindow::HostWindow (int x, int y, int width, int height) : state (std::make_unique<State>())
{
    auto* d = state->display;
    if (d == nullptr)
        return;
    state->window = XCreateSimpleWindow (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, 0, 0, 0);
    // Selected before mapping, or the MapNotify awaited below could be missed.
    XSelectInput (d, state->window, PropertyChangeMask | StructureNotifyMask);
    XMapWindow (d, state->window);
    for (int i = 0; i < 500; ++i)
    {
        XEvent event;
        if (XCheckTypedWindowEvent (d, state->window, MapNotify, &event))
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

HostWindow::~HostWindow()
{
    if (state->display == nullptr)
        return;
    XDestroyWindow (state->display, state->window);
    XCloseDisplay (state->display);
}

void* HostWindow::nativeHandle() const
{
    // An X window is a number, not a pointer, hence the cast through an integer. Without a display
    // it is None, which gives null.
    return (void*) (juce::pointer_sized_uint) state->window;
}

bool HostWindow::takeFocus()
{
    if (state->display == nullptr)
        return false;
    // Qt stamps the windows it embeds with the time they last saw the user; the
    // host's own focus change comes later.
    auto* d = state->display;
    const auto stamped = state->now();
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, state->window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        const auto userTime = XInternAtom (d, "_NET_WM_USER_TIME", False);
        // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a 32-bit
        // variable would not do here.
        const long value = (long) stamped;
        for (unsigned int i = 0; i < count; ++i)
            XChangeProperty (d, children[i], userTime, XA_CARDINAL, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (&value), 1);
        XFree (children);
    }
    auto later = state->now();
    // Server times count milliseconds, so two readings can be equal. If stamped is 5000 and later
    // is 5000 too, the loop waits 5 ms and asks again until the time is strictly greater.
    for (int i = 0; i < 100 && later <= stamped; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        later = state->now();
    }
    XSetInputFocus (d, state->window, RevertToParent, later);
    XSync (state->display, False);
    return hasFocus();
}

bool HostWindow::hasFocus() const
{
    if (state->display == nullptr)
        return false;
    ::Window focused = None;
    int revert = 0;
    XGetInputFocus (state->display, &focused, &revert);
    // Only this very window counts: focus on a window embedded in it gives false.
    return focused == state->window;
}
} // namespace testing_support
