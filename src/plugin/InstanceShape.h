#pragma once

namespace tapewell
{
// The LV2 build's mono plug-in makes its instances through JUCE's entry point,
// on the host's thread: while this is set there, a new instance starts with a
// mono input and output.
inline thread_local bool nextInstanceIsMono = false;
} // namespace tapewell
