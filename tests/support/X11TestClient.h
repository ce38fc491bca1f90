#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace testing_support
{
// What the clipboard's owner hands over for a target ("text/uri-list",
// "UTF8_STRING", ...), read as another program on the X display would; empty
// when it refuses or does not answer within seconds. Xlib's names stay in its
// own file: they clash with JUCE's.
juce::String readClipboard (const char* targetName, const char* displayName = nullptr);

// Xlib's own handlers again, which exit the process on any X error, as in a host
// that installs none.
void useDefaultXErrorHandlers();

// A client of the clipboard that misbehaves: its window vanishes before the
// answer, it floods the owner with requests, or it quits while answers come.
enum class ClipboardMisbehaviour
{
    vanish,
    flood,
    quitMidAnswer
};
bool misbehaveOnClipboard (const char* displayName, ClipboardMisbehaviour how);

// The pointer moved to a point on the screen, and its first button pressed or
// let go, as a user's mouse would (the XTEST extension).
bool movePointer (int x, int y);
bool setButtonDown (bool down);
// Keys pressed and let go one after the other, by their X names ("a", "Return").
bool pressKeys (const juce::StringArray& keyNames);

// A top-level window of another program, as a host's plug-in window is, that
// holds the X input focus itself, as MusE's does: the windows embedded in it are
// stamped with a user time, then the focus is set for a later server time, so a
// request stamped with the embedded window's time is ignored.
class HostWindow
{
public:
    HostWindow (int x, int y, int width, int height);
    ~HostWindow();

    void* nativeHandle() const; // for Component::addToDesktop
    bool takeFocus();
    bool hasFocus() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace testing_support
