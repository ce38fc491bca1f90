#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tapewell
{
// Files handed to other programs over X the way file managers hand them: on the
// clipboard, and dragged out of the window (XDND). Both offer a file list
// (text/uri-list, and the copied-files form GNOME's file manager reads) and the
// paths as text. JUCE's clipboard holds text only, and JUCE's XDND source sends
// the drop only when the target answers Copy, so a Qt host that answers Move
// never gets it; here the drop is sent whatever action the target accepts, and
// the files are never moved or deleted by us. A thread with an X connection of
// its own serves both, for as long as the plug-in stays loaded.
class X11FileTransfer
{
public:
    // The process's server, started on first use.
    static X11FileTransfer& getInstance();
    ~X11FileTransfer();

    // Puts the files on the clipboard. False when there is no X display to serve
    // it on (the paths then go as text through JUCE).
    bool copyToClipboard (const juce::Array<juce::File>& files);

    // Starts dragging the files from where the pointer is, while a mouse button is
    // held; the drag follows the pointer and drops where the button is let go.
    // False when no drag could start (no X display, or no button held).
    bool startDrag (const juce::Array<juce::File>& files);
    bool isDragging() const;
    // Whether the window under the pointer said it would take the drop.
    bool isOverAcceptingTarget() const;

    // "file:///path%20with%20spaces", as a file list spells a file.
    static juce::String fileUri (const juce::File& file);

private:
    X11FileTransfer();
    struct Server;
    std::unique_ptr<Server> server;

    JUCE_DECLARE_NON_COPYABLE (X11FileTransfer)
};
} // namespace tapewell
