#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tapewell
{
// Walks a folder that anyone may have filled: links to folders are never
// followed, a folder reached twice (a bind mount) is walked once, and depth and
// the number of entries are bounded, so no layout of links can make it loop or
// grow. onEntry gets each entry that is not a folder whose name `wanted` accepts;
// the walk ends early when shouldStop says so. False when it ended early or
// reached a bound.
struct FolderWalkLimits
{
    int maxDepth = 4;           // below the folder: a session's <name>/<date>/ is two
    int maxEntries = 2'000'000; // entries looked at, over all folders
};

bool walkFolder (const juce::File& folder, bool intoSubfolders, const std::function<bool (const char* name)>& wanted,
                 const std::function<void (const juce::File&)>& onEntry, const std::function<bool()>& shouldStop,
                 const FolderWalkLimits& limits = {});
} // namespace tapewell
