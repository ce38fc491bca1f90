#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// What the clipboard's owner hands over for a target ("text/uri-list",
// "UTF8_STRING", ...), read as another program on the X display would; empty
// when it refuses or does not answer within seconds. Xlib's names stay in its
// own file: they clash with JUCE's.
juce::String readClipboard (const char* targetName);
} // namespace testing_support
