#include "editor/x11/X11FileTransfer.h"

#include "files/FileFormat.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tapewell
{
namespace
{
// Errors on our own connection are ours: a requestor window that went away, a
// drop target that closed mid-drag. Xlib's handler is one for the whole process,
// and its default exits the process, so ours goes first and passes on only what
// is not ours, to whatever handler the host had.
std::atomic<Display*> servedDisplay{ nullptr };
std::atomic<XErrorHandler> hostsHandler{ nullptr };
std::atomic<XIOErrorHandler> hostsIoHandler{ nullptr };
std::atomic<std::atomic<bool>*> servedLost{ nullptr };

int onXError (Display* display, XErrorEvent* error)
{
    if (display == servedDisplay.load())
        return 0;
    const auto host = hostsHandler.load();
    return host != nullptr && host != onXError ? host (display, error) : 0;
}

// A lost connection of ours ends our thread; Xlib's default handler (in this
// libX11) would exit the process from it.
int onXIoError (Display* display)
{
    if (display == servedDisplay.load())
    {
        if (auto* lost = servedLost.load())
            *lost = true;
        return 0;
    }
    const auto host = hostsIoHandler.load();
    return host != nullptr && host != onXIoError ? host (display) : 0;
}

// Ours first in line, whatever the host has installed since.
void claimErrorHandler()
{
    const auto previous = XSetErrorHandler (onXError);
    if (previous != onXError)
        hostsHandler = previous;
    const auto previousIo = XSetIOErrorHandler (onXIoError);
    if (previousIo != onXIoError)
        hostsIoHandler = previousIo;
}

// The host's handler back, unless someone replaced ours meanwhile: no handler
// of ours may stay installed once the plug-in's code is unloaded.
void releaseErrorHandler()
{
    const auto current = XSetErrorHandler (hostsHandler.load());
    if (current != onXError)
        XSetErrorHandler (current);
    const auto currentIo = XSetIOErrorHandler (hostsIoHandler.load());
    if (currentIo != onXIoError)
        XSetIOErrorHandler (currentIo);
    servedDisplay = nullptr;
    servedLost = nullptr;
}
} // namespace

struct X11FileTransfer::Server
{
    Server()
    {
        XInitThreads();
        display = XOpenDisplay (nullptr);
        if (display == nullptr || ::pipe2 (wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        servedDisplay = display;
        servedLost = &lost;
        claimErrorHandler();
        // A server that goes away ends our thread, not the process: Xlib's default
        // would exit from this thread, whose own destructor would then join itself.
        XSetIOErrorExitHandler (
            display, [] (Display*, void* self) { static_cast<Server*> (self)->lost = true; }, this);
        root = DefaultRootWindow (display);
        window = XCreateSimpleWindow (display, root, 0, 0, 1, 1, 0, 0, 0);
        XSelectInput (display, window, PropertyChangeMask);
        const char* names[] = { "CLIPBOARD",
                                "TARGETS",
                                "UTF8_STRING",
                                "text/uri-list",
                                "x-special/gnome-copied-files",
                                "text/plain;charset=utf-8",
                                "text/plain",
                                "XdndSelection",
                                "XdndAware",
                                "XdndEnter",
                                "XdndPosition",
                                "XdndStatus",
                                "XdndLeave",
                                "XdndDrop",
                                "XdndFinished",
                                "XdndActionCopy",
                                "TAPEWELL_TIME" };
        static_assert (std::size (names) == numAtoms);
        XInternAtoms (display, const_cast<char**> (names), numAtoms, False, atoms);
        XFlush (display);
        thread = std::thread (
            [this]
            {
                juce::Thread::setCurrentThreadName ("Tapewell X11");
                serve();
            });
    }

    ~Server()
    {
        if (thread.joinable())
        {
            stopping = true;
            wake();
            // Never a join of itself: a process that exits from this thread runs
            // this destructor on it.
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
        for (const int fd : wakeFds)
            if (fd >= 0)
                ::close (fd);
        if (display != nullptr)
        {
            // A lost connection is left alone but for its socket: Xlib waits for
            // good on a display whose server went away mid-read.
            if (lost.load())
                ::close (ConnectionNumber (display));
            else
            {
                if (window != 0)
                    XDestroyWindow (display, window);
                XCloseDisplay (display);
            }
            releaseErrorHandler();
        }
    }

    bool isRunning() const { return thread.joinable() && ! lost.load(); }
    std::atomic<bool> lost{ false }; // the connection to the server is gone

    // What a selection offers: the file list in two forms and the paths.
    struct Offer
    {
        std::string uriList, gnomeList, text;

        static Offer of (const juce::Array<juce::File>& files)
        {
            juce::String uris, paths;
            for (const auto& file : files)
            {
                uris << fileUri (file) << "\r\n";
                paths << (paths.isEmpty() ? "" : "\n") << file.getFullPathName();
            }
            return { uris.toStdString(), ("copy\n" + uris.trimEnd().replace ("\r\n", "\n")).toStdString(), paths.toStdString() };
        }
    };

    // Asks the serving thread to do something and waits for its answer.
    bool ask (bool toDrag, const juce::Array<juce::File>& files)
    {
        if (lost.load())
            return false;
        std::uint64_t ticket = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            (toDrag ? pendingDrag : pendingClipboard) = Offer::of (files);
            ticket = ++(toDrag ? dragRequests : clipboardRequests);
        }
        wake();
        std::unique_lock<std::mutex> lock (mutex);
        auto& done = toDrag ? dragAnswered : clipboardAnswered;
        return answered.wait_for (lock, std::chrono::seconds (2), [&] { return done >= ticket; }) &&
               (toDrag ? dragging.load() : ownsClipboard.load());
    }

    std::atomic<bool> dragging{ false }, accepting{ false };

private:
    enum
    {
        clipboard,
        targets,
        utf8String,
        uriListType,
        gnomeType,
        plainUtf8,
        plain,
        xdndSelection,
        xdndAware,
        xdndEnter,
        xdndPosition,
        xdndStatus,
        xdndLeave,
        xdndDrop,
        xdndFinished,
        xdndActionCopy,
        timeProperty,
        numAtoms
    };

    void wake()
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeFds[1], &byte, 1);
    }

    void serve()
    {
        std::uint64_t clipboardDone = 0, dragDone = 0;
        while (! stopping.load() && ! lost.load())
        {
            claimErrorHandler();
            // While dragging, the pointer is looked at every 10 ms.
            pollfd fds[] = { { ConnectionNumber (display), POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
            if (XPending (display) == 0)
                ::poll (fds, 2, drag.active ? 10 : -1);

            char drained[64];
            while (::read (wakeFds[0], drained, sizeof (drained)) > 0)
            {
            }

            if (const auto wanted = clipboardRequests.load(); wanted != clipboardDone)
            {
                clipboardDone = wanted;
                takeClipboard();
                tell (clipboardAnswered, wanted);
            }
            if (const auto wanted = dragRequests.load(); wanted != dragDone)
            {
                dragDone = wanted;
                beginDrag();
                tell (dragAnswered, wanted);
            }

            while (! lost.load() && XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == SelectionClear && event.xselectionclear.selection == atoms[clipboard])
                    ownsClipboard = false; // someone else's clipboard now
                else if (event.type == SelectionRequest)
                    answer (event.xselectionrequest);
                else if (event.type == ClientMessage)
                    dragMessage (event.xclient);
            }

            if (drag.active && ! lost.load())
                followPointer();
        }
        // Gone: whoever waits for an answer hears now, not after a timeout.
        tell (clipboardAnswered, clipboardRequests.load());
        tell (dragAnswered, dragRequests.load());
    }

    void tell (std::uint64_t& answeredUpTo, std::uint64_t ticket)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            answeredUpTo = ticket;
        }
        answered.notify_all();
    }

    // A server timestamp, from a property change on our own window: selections
    // owned at CurrentTime confuse clients that compare times.
    Time serverTime()
    {
        // Bounded: a server that stops answering must not hold this thread.
        XChangeProperty (display, window, atoms[timeProperty], XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush (display);
        XEvent event;
        for (int i = 0; i < 200 && ! lost.load(); ++i)
        {
            if (XCheckWindowEvent (display, window, PropertyChangeMask, &event))
                return event.xproperty.time;
            pollfd connection{ ConnectionNumber (display), POLLIN, 0 };
            ::poll (&connection, 1, 10);
        }
        return CurrentTime;
    }

    void takeClipboard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            clipboardOffer = pendingClipboard;
        }
        XSetSelectionOwner (display, atoms[clipboard], window, serverTime());
        ownsClipboard = XGetSelectionOwner (display, atoms[clipboard]) == window;
    }

    void answer (const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;

        // An old client names no property: the target is the property then.
        const auto property = request.property != None ? request.property : request.target;
        const Offer* offer = request.selection == atoms[clipboard] && ownsClipboard.load() ? &clipboardOffer
                             : request.selection == atoms[xdndSelection]                   ? &dragOffer
                                                                                           : nullptr;
        if (offer != nullptr)
        {
            const std::string* data = nullptr;
            if (request.target == atoms[targets])
            {
                const Atom offered[] = { atoms[targets],   atoms[uriListType], atoms[gnomeType], atoms[utf8String],
                                         atoms[plainUtf8], atoms[plain],       XA_STRING };
                XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (offered), (int) std::size (offered));
                reply.property = property;
            }
            else if (request.target == atoms[uriListType])
                data = &offer->uriList;
            else if (request.target == atoms[gnomeType])
                data = &offer->gnomeList;
            else if (request.target == atoms[utf8String] || request.target == atoms[plainUtf8] ||
                     request.target == atoms[plain] || request.target == XA_STRING)
                data = &offer->text;

            if (data != nullptr)
            {
                XChangeProperty (display, request.requestor, property, request.target, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (data->data()), (int) data->size());
                reply.property = property;
            }
        }
        XSendEvent (display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*> (&reply));
        XFlush (display);
    }

    //==============================================================================
    // XDND, as the source: the target under the pointer is told of the files and
    // where the pointer is, says whether it would take them, and gets the drop
    // when the button is let go over it, whichever action it answered.
    struct DragState
    {
        bool active = false;
        unsigned int button = 0; // the mask of the button that was held
        Time time = CurrentTime;
        Window target = None;
        int version = 5;
        bool statusPending = false, accepted = false, dropped = false;
        int x = -1, y = -1;
        juce::uint32 sentAt = 0, droppedAt = 0;
    };

    void beginDrag()
    {
        endDrag();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            dragOffer = pendingDrag;
        }
        Window rootReturn = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer (display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
        const auto held = mask & (Button1Mask | Button2Mask | Button3Mask);
        if (held == 0)
            return;

        drag = {};
        drag.button = held;
        drag.time = serverTime();
        XSetSelectionOwner (display, atoms[xdndSelection], window, drag.time);
        if (XGetSelectionOwner (display, atoms[xdndSelection]) != window)
            return;
        drag.active = true;
        dragging = true;
        followPointer();
    }

    void endDrag()
    {
        drag.active = false;
        drag.target = None;
        dragging = accepting = false;
    }

    void followPointer()
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (drag.dropped)
        {
            // A target that never says it is done is let go after a while.
            if (now - drag.droppedAt > 10000)
                endDrag();
            return;
        }

        Window rootReturn = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer (display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);

        int version = 0;
        const auto target = awareWindowAt (rootX, rootY, version);
        if (target != drag.target)
        {
            if (drag.target != None)
                send (drag.target, atoms[xdndLeave], { (long) window, 0, 0, 0, 0 });
            drag.target = target;
            drag.version = juce::jmin (version, 5);
            drag.statusPending = drag.accepted = false;
            accepting = false;
            drag.x = drag.y = -1;
            if (target != None)
                send (target, atoms[xdndEnter],
                      { (long) window, (long) drag.version << 24, (long) atoms[uriListType], (long) atoms[gnomeType],
                        (long) atoms[utf8String] });
        }

        if ((mask & drag.button) == 0)
        {
            // Let go: dropped where it is taken, else the target is left.
            if (drag.target != None && drag.accepted)
            {
                send (drag.target, atoms[xdndDrop], { (long) window, 0, (long) drag.time, 0, 0 });
                drag.dropped = true;
                drag.droppedAt = now;
            }
            else
            {
                if (drag.target != None)
                    send (drag.target, atoms[xdndLeave], { (long) window, 0, 0, 0, 0 });
                endDrag();
            }
            return;
        }

        // One position at a time: the next when the target has answered, or again
        // after half a second without an answer.
        const bool moved = rootX != drag.x || rootY != drag.y;
        if (drag.target != None && (moved || ! drag.statusPending) && (! drag.statusPending || now - drag.sentAt > 500))
        {
            drag.x = rootX;
            drag.y = rootY;
            send (drag.target, atoms[xdndPosition],
                  { (long) window, 0, ((long) rootX << 16) | (rootY & 0xffff), (long) drag.time, (long) atoms[xdndActionCopy] });
            drag.statusPending = true;
            drag.sentAt = now;
        }
    }

    void dragMessage (const XClientMessageEvent& message)
    {
        if (! drag.active || message.format != 32 || (Window) message.data.l[0] != drag.target)
            return;
        if (message.message_type == atoms[xdndStatus])
        {
            drag.statusPending = false;
            // Accepted whatever the action: the file is an export copy either way.
            drag.accepted = (message.data.l[1] & 1) != 0;
            accepting = drag.accepted;
        }
        else if (message.message_type == atoms[xdndFinished] && drag.dropped)
        {
            endDrag();
        }
    }

    // The deepest window under the point that takes XDND drops, with its version.
    Window awareWindowAt (int x, int y, int& version)
    {
        Window current = root;
        for (int depth = 0; depth < 32; ++depth)
        {
            if (current != root && current != window)
            {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty (display, current, atoms[xdndAware], 0, 1, False, AnyPropertyType, &type, &format, &count,
                                        &after, &data) == Success)
                {
                    const bool aware = type == XA_ATOM && format == 32 && count == 1 && data != nullptr;
                    if (aware)
                        version = (int) *reinterpret_cast<const long*> (data);
                    if (data != nullptr)
                        XFree (data);
                    if (aware)
                        return current;
                }
            }
            int childX = 0, childY = 0;
            Window child = None;
            if (! XTranslateCoordinates (display, root, current, x, y, &childX, &childY, &child) || child == None)
                return None;
            current = child;
        }
        return None;
    }

    void send (Window target, Atom type, std::initializer_list<long> values)
    {
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.display = display;
        message.window = target;
        message.message_type = type;
        message.format = 32;
        int i = 0;
        for (const auto value : values)
            message.data.l[i++] = value;
        XSendEvent (display, target, False, NoEventMask, reinterpret_cast<XEvent*> (&message));
        XFlush (display);
    }

    Display* display = nullptr;
    Window root = None, window = None;
    Atom atoms[numAtoms] = {};
    int wakeFds[2] = { -1, -1 };
    std::thread thread;
    std::atomic<bool> stopping{ false }, ownsClipboard{ false };
    std::atomic<std::uint64_t> clipboardRequests{ 0 }, dragRequests{ 0 };
    std::condition_variable answered;
    std::mutex mutex; // guards the pending offers and the answers
    std::uint64_t clipboardAnswered = 0, dragAnswered = 0;
    Offer pendingClipboard, pendingDrag;
    Offer clipboardOffer, dragOffer; // the serving thread's own
    DragState drag;
};

X11FileTransfer& X11FileTransfer::getInstance()
{
    static X11FileTransfer instance;
    return instance;
}

X11FileTransfer::X11FileTransfer() = default;
X11FileTransfer::~X11FileTransfer() = default;

bool X11FileTransfer::copyToClipboard (const juce::Array<juce::File>& files)
{
    if (server == nullptr)
        server = std::make_unique<Server>();
    return server->isRunning() && server->ask (false, files);
}

bool X11FileTransfer::startDrag (const juce::Array<juce::File>& files)
{
    if (server == nullptr)
        server = std::make_unique<Server>();
    return server->isRunning() && server->ask (true, files);
}

bool X11FileTransfer::isDragging() const
{
    return server != nullptr && server->dragging.load();
}

bool X11FileTransfer::isOverAcceptingTarget() const
{
    return server != nullptr && server->accepting.load();
}

juce::String X11FileTransfer::fileUri (const juce::File& file)
{
    return "file://" + tapewell::percentEncodedPath (file.getFullPathName());
}
} // namespace tapewell
