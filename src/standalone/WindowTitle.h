#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// Names a top-level window for today's desktops too: JUCE sets the old WM_NAME
// only, which taskbars and pagers that read _NET_WM_NAME (UTF-8) do not show.
void setDesktopWindowName (juce::Component& window, const juce::String& name);
} // namespace tapewell
