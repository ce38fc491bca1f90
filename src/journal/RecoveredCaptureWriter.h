#pragma once

#include "journal/JournalFormat.h"

#include <juce_core/juce_core.h>

namespace tapewell
{
// Writes a recovered capture where its instance saved (the desktop when that
// folder is gone), under the same naming rule with "-recovered" before the
// ending, named and dated by when it was played. Depends on no instance: the
// shared recovery thread calls it. The default File, and whyNot, when nothing
// was written.
juce::File writeRecoveredCapture (const journal::RecoveredCapture& capture, const journal::Identity& owner, juce::String& whyNot);
} // namespace tapewell
