/*
 * Offers copied files to other X clients by owning the clipboard selection through a window that
 * is never shown. copy starts the Server on first use; take stores the files in three text forms,
 * wakes the serving thread through a pipe and waits for it to claim the selection. From then on
 * serve answers requests from the stored texts until another client takes over. The mutex guards
 * the texts, while atomics carry the request count and the ownership between the threads.
 */
#include "editor/FileClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

struct FileClipboard::Server
{
    Server()
    {
        // Enabled before the display opens, because the display is set up on this thread and used
        // on the serving one.
        XInitThreads();
        display = XOpenDisplay (nullptr);
        // A failure here leaves the thread unstarted, which isRunning reports, and the destructor
        // closes only what was opened.
        if (display == nullptr || ::pipe2 (wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        // The order has to match the enum below, whose values index atoms.
        const char* names[] = {
            "CLIPBOARD", "TARGETS", "UTF8_STRING", "text/uri-list", "x-special/gnome-copied-files", "text/plain;charset=utf-8",
            "text/plain"
        };
        XInternAtoms (display, const_cast<char**> (names), numAtoms, False, atoms);
        XFlush (display);
        thread = std::thread ([this] { serve(); });
    }

    ~Server()
    {
        // The thread uses the display and the pipe, so it must end before either is closed.
        if (thread.joinable())
        {
            stopping = true;
            wake();
            thread.join();
        }
        for (const int fd : wakeFds)
            if (fd >= 0)
                ::close (fd);
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    bool isRunning() const { return thread.joinable(); }

    bool take (const juce::Array<juce::File>& files)
    {
        juce::String uris, paths;
        for (const auto& file : files)
        {
            uris << fileUri (file) << "\r\n";
            paths << (paths.isEmpty() ? "" : "\n") << file.getFullPathName();
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            uriList = uris.toStdString();
            gnomeList = ("copy\n" + uris.trimEnd().replace ("\r\n", "\n")).toStdString();
            text = paths.toStdString();
            ++requested;
        }
        // The serving thread makes itself the owner and says whether it is.
        taken.reset();
        wake();
        // Also false when the thread has not answered within 2 seconds.
        return taken.wait (2000) && owned.load();
    }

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
        numAtoms
    };

    void wake()
    {
        // The pipe does not block: if it is full the write fails, but the bytes already in it wake
        // the thread anyway.
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeFds[1], &byte, 1);
    }

    void serve()
    {
        std::uint64_t takenFor = 0;
        while (! stopping.load())
        {
            pollfd fds[] = { { ConnectionNumber (display), POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
            // Events may already sit in Xlib's own queue, where poll on the socket cannot see
            // them, so the thread sleeps only when that queue is empty.
            if (XPending (display) == 0)
                ::poll (fds, 2, -1);

            char drained[64];
            // Emptied before requested is read: a wake that comes later leaves a byte, and the
            // next poll returns at once.
            while (::read (wakeFds[0], drained, sizeof (drained)) > 0)
            {
            }

            if (const auto wanted = requested.load(); wanted != takenFor)
            {
                takenFor = wanted;
                XSetSelectionOwner (display, atoms[clipboard], window, CurrentTime);
                // Asking for the owner afterwards shows whether the claim took effect, which the
                // call itself does not report.
                owned = XGetSelectionOwner (display, atoms[clipboard]) == window;
                taken.signal();
            }

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == SelectionClear)
                    owned = false; // someone else's clipboard now
                else if (event.type == SelectionRequest)
                    answer (event.xselectionrequest);
            }
        }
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
        // None tells the requestor that it was refused; it is replaced only once data has been put
        // on the property.
        reply.property = None;

        // An old client names no property: the target is the property then.
        const auto property = request.property != None ? request.property : request.target;
        if (owned.load() && request.selection == atoms[clipboard])
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const std::string* data = nullptr;
            Atom type = request.target;
            if (request.target == atoms[targets])
            {
                const Atom offered[] = { atoms[targets],   atoms[uriListType], atoms[gnomeType], atoms[utf8String],
                                         atoms[plainUtf8], atoms[plain],       XA_STRING };
                // Xlib expects format 32 data as an array of longs, which is how Atom values are
                // stored.
                XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (offered), (int) std::size (offered));
                reply.property = property;
            }
            else if (request.target == atoms[uriListType])
                data = &uriList;
            else if (request.target == atoms[gnomeType])
                data = &gnomeList;
            else if (request.target == atoms[utf8String] || request.target == atoms[plainUtf8] ||
                     request.target == atoms[plain] || request.target == XA_STRING)
                data = &text;

            if (data != nullptr)
            {
                XChangeProperty (display, request.requestor, property, type, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (data->data()), (int) data->size());
                reply.property = property;
            }
        }
        // Sent for refusals too, so the requestor is not left waiting.
        XSendEvent (display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*> (&reply));
        XFlush (display);
    }

    Display* display = nullptr;
    Window window = 0;
    Atom atoms[numAtoms] = {};
    int wakeFds[2] = { -1, -1 };
    std::thread thread;
    std::atomic<bool> stopping{ false }, owned{ false };
    std::atomic<std::uint64_t> requested{ 0 };
    juce::WaitableEvent taken;
    std::mutex mutex;
    std::string uriList, gnomeList, text;
};

FileClipboard& FileClipboard::getInstance()
{
    static FileClipboard instance;
    return instance;
}

FileClipboard::FileClipboard() = default;
FileClipboard::~FileClipboard() = default;

bool FileClipboard::copy (const juce::Array<juce::File>& files)
{
    // Kept even if it failed to start, so later calls return false without another attempt.
    if (server == nullptr)
        server = std::make_unique<Server>();
    return server->isRunning() && server->take (files);
}

juce::String FileClipboard::fileUri (const juce::File& file)
{
    // Every byte but the unreserved ones and the slashes is escaped.
    juce::String uri ("file://");
    const auto path = file.getFullPathName().toStdString();
    for (const auto c : path)
    {
        const auto byte = (unsigned char) c;
        // Only ASCII passes unescaped. The path is UTF-8, so é becomes %C3%A9.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) byte) && byte < 0x80)
            uri << (char) byte;
        else if (byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            uri << (char) byte;
        else
            uri << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return uri;
}
