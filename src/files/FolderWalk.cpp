#include "files/FolderWalk.h"

#include "util/Utf8.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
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
    std::set<std::pair<dev_t, ino_t>> seen;

    // dirFd is owned: closed here.
    void walk (int dirFd, const juce::File& folder, int depth, bool intoSubfolders)
    {
        struct stat self
        {
        };
        if (::fstat (dirFd, &self) != 0 || ! seen.insert ({ self.st_dev, self.st_ino }).second)
        {
            ::close (dirFd);
            return;
        }
        DIR* dir = ::fdopendir (dirFd);
        if (dir == nullptr)
        {
            ::close (dirFd);
            return;
        }
        while (const auto* entry = ::readdir (dir))
        {
            if (++entries > limits.maxEntries || shouldStop())
            {
                complete = false;
                break;
            }
            const char* name = entry->d_name;
            // A name that is not strict UTF-8 is none of ours, and no JUCE string is made of it.
            if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0 || ! isStrictUtf8 (name, std::strlen (name)))
                continue;

            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN)
            {
                struct stat info
                {
                };
                isFolder = ::fstatat (::dirfd (dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode);
            }
            if (! isFolder)
            {
                if (wanted (name))
                    onEntry (folder.getChildFile (juce::String::fromUTF8 (name)));
                continue;
            }
            if (! intoSubfolders || depth >= limits.maxDepth)
                continue;
            const int child = ::openat (::dirfd (dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (child >= 0)
                walk (child, folder.getChildFile (juce::String::fromUTF8 (name)), depth + 1, true);
            if (! complete)
                break;
        }
        ::closedir (dir);
    }
};
} // namespace

bool walkFolder (const juce::File& folder, bool intoSubfolders, const std::function<bool (const char*)>& wanted,
                 const std::function<void (const juce::File&)>& onEntry, const std::function<bool()>& shouldStop,
                 const FolderWalkLimits& limits)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // nothing there is nothing to list
    Walk walk{ wanted, onEntry, shouldStop, limits, 0, true, {} };
    walk.walk (fd, folder, 0, intoSubfolders);
    return walk.complete;
}
} // namespace tapewell
