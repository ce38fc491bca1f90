#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// What the clipboard's owner hands over for a target ("text/uri-list",
// "UTF8_STRING", ...), read as another program on the X display would; empty
// when it refuses or does not answer within seconds. Xlib's names stay in its
// own file: they clash with JUCE's.
juce::String readClipboard (const char* targetName);

// The pointer moved to a point on the screen, and its first button pressed or
// let go, as a user's mouse would (the XTEST extension).
bool movePointer (int x, int y);
bool setButtonDown (bool down);
} // namespace testing_support
