#pragma once

#include <juce_core/juce_core.h>

namespace tapewell::trash
{
// A file in the desktop's trash, as the freedesktop.org trash keeps it: the file
// under files/, what it was under info/.
struct Trashed
{
    juce::File original; // where it was
    juce::File inTrash;  // where it is now
    juce::File info;     // its .trashinfo
};

// Moves a file into the trash of its own file system, never copying it: the
// home trash ($XDG_DATA_HOME/Trash, made when missing) for files on the home's
// file system, else the file system's .Trash/$uid or .Trash-$uid. False, with
// the reason, when there is no trash to be had; the file then stays.
bool moveToTrash (const juce::File& file, Trashed& trashed, juce::String& whyNot);

// Puts a trashed file back where it was, never over a file that took its place
// meanwhile (then under the next free name). The name it came back under goes to
// restored.
bool restore (const Trashed& trashed, juce::File& restored, juce::String& whyNot);

// Whether a file moved to a trash from this path is still there, so the name is
// not given to another take meanwhile.
bool holdsFileFrom (const juce::File& path);

// The home trash's folder.
juce::File homeTrash();
} // namespace tapewell::trash
