#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Files on the desktop's clipboard, the way file managers put them there: as a
// file list (text/uri-list, and the copied-files form GNOME's file manager
// reads) and as their paths in text, so "paste" in a host or a file manager takes
// the file where a drag out of the window fails. JUCE's clipboard holds text
// only, so the clipboard is served by a thread with an X connection of its own,
// for as long as it stays ours and the plug-in stays loaded.
class FileClipboard
{
public:
    // The process's clipboard server, started on first use.
    static FileClipboard& getInstance();
    ~FileClipboard();

    // Puts the files on the clipboard. False when there is no X display to serve
    // it on (the paths then go as text through JUCE).
    bool copy (const juce::Array<juce::File>& files);

    // "file:///path%20with%20spaces", as a file list spells a file.
    static juce::String fileUri (const juce::File& file);

private:
    FileClipboard();
    struct Server;
    std::unique_ptr<Server> server;

    JUCE_DECLARE_NON_COPYABLE (FileClipboard)
};
