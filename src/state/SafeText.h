#pragma once

#include <juce_core/juce_core.h>

// Checks on text from outside (a project's state, the defaults file) that keep
// it away from JUCE's parsers where they would crash or hang.
namespace tapewell::safe_text
{
// JUCE's number reading overflows a signed integer on an exponent of more than
// nine digits (1e9999999999).
bool hasOverlongExponent (const juce::String& text);
// JUCE's JSON parser recurses once per nesting level and overflows a signed
// integer on long digit runs.
bool jsonIsUnsafeToParse (const juce::String& text);
// Only text of the shape a state block has: an optional declaration and one
// element with attributes, optionally closed by its end tag, and no other markup.
// JUCE's XML parser loops for ever on some malformed input.
bool isPlainElement (const juce::String& text);
// A folder named from outside: only an absolute path is a folder; anything else
// would be resolved against whatever the host's working folder happens to be.
juce::File folderFromPath (const juce::String& path);
bool isExistingFolder (const juce::File& folder);
} // namespace tapewell::safe_text
