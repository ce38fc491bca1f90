/*
 * Lists the entries of a folder, and of its subfolders if asked, going down into each subfolder as
 * it is met. walkFolder opens the top folder and hands the descriptor to a Walk, whose walk method
 * calls itself for the subfolders it opens. The entry count, the set of seen folders and the
 * complete flag are shared by all levels, so a limit or a stop holds for the whole walk.
 */
#include "files/FolderWalk.h"

#include "platform/Files.h"
#include "util/Utf8.h"

#include <cstring>
#include <set>
#include <utility>

namespace tapewell
{
namespace
{
struct Walk
{
    const std::function<bool (const char*)>& wanted;
    const std::function<void (const juce::File&)>& onEntry;
    const std::function<bool()>& shouldStop;
    FolderWalkLimits limits;
    int entries = 0;
    bool complete = true;
    // Device and inode together, since an inode number is unique only within one file system.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;

    // dirFd is owned: closed here.
    void walk (platform::Descriptor dirFd, const juce::File& folder, int depth, bool intoSubfolders)
    {
        platform::FileStatus self;
        if (! platform::statusOf (dirFd, self) || ! seen.insert ({ self.device, self.inode }).second)
        {
            platform::closeFile (dirFd);
            return;
        }
        platform::forEachEntry (dirFd,
                                [&] (const platform::FolderEntry& entry)
                                {
                                    // Unwanted entries count too. With maxEntries 2, the third
                                    // entry makes the count 3 and ends the walk, while exactly two
                                    // entries still pass.
                                    if (++entries > limits.maxEntries || shouldStop())
                                    {
                                        complete = false;
                                        return false;
                                    }
                                    const char* name = entry.name;
                                    // A name that is not strict UTF-8 is none of ours, and no JUCE string is made of it.
                                    if (! isStrictUtf8 (name, std::strlen (name)))
                                        return true;
                                    if (! entry.folder)
                                    {
                                        if (wanted (name))
                                            onEntry (folder.getChildFile (juce::String::fromUTF8 (name)));
                                        return true;
                                    }
                                    // The top folder is depth 0, so with maxDepth 4 the folders
                                    // four levels below it are the last ones listed.
                                    if (! intoSubfolders || depth >= limits.maxDepth)
                                        return true;
                                    const auto child = platform::openSubfolderNoFollow (entry.parent, name);
                                    if (child >= 0)
                                        walk (child, folder.getChildFile (juce::String::fromUTF8 (name)), depth + 1, true);
                                    // Once a nested walk has cleared complete, returning it here
                                    // ends the loops of the levels above as well.
                                    return complete;
                                });
    }
};
} // namespace

bool walkFolder (const juce::File& folder, bool intoSubfolders, const std::function<bool (const char*)>& wanted,
                 const std::function<void (const juce::File&)>& onEntry, const std::function<bool()>& shouldStop,
                 const FolderWalkLimits& limits)
{
    const auto fd = platform::openFolder (folder.getFullPathName().toRawUTF8());
    if (fd < 0)
        return true; // nothing there is nothing to list
    Walk walk{ wanted, onEntry, shouldStop, limits, 0, true, {} };
    walk.walk (fd, folder, 0, intoSubfolders);
    return walk.complete;
}
} // namespace tapewell
