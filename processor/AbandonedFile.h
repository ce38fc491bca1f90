#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tapewell
{
// Opens a regular file of ours, and locks it, only when no live owner holds its
// lock (a writer at work, an instance's journal) and the path still names what
// was locked: a finished writer may have moved it on. Returns the descriptor,
// or -1.
inline int openAbandonedFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;

    struct stat opened
    {
    }, named{};
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat (path.toRawUTF8(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
        return fd;

    ::close (fd);
    return -1;
}
} // namespace tapewell
