#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tapewell
{
// Opens a regular file of ours, and locks it, only when no live owner holds its
// lock (a writer at work, an instance's journal) and the path still names what
// was locked: a finished writer may have moved it on. Returns the descriptor,
// or -1; then error, when asked for, holds why, or 0 when the file is simply not
// abandoned (a live owner holds it, or it has gone or moved). A file that is not
// a regular one gives EINVAL.
inline int openAbandonedFile (const juce::File& file, int* error = nullptr)
{
    const auto setError = [error] (int value)
    {
        if (error != nullptr)
            *error = value;
    };
    setError (0);

    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        setError (errno == ENOENT ? 0 : errno);
        return -1;
    }

    struct stat opened
    {
    }, named{};
    if (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode))
        setError (EINVAL);
    else if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::lstat (path.toRawUTF8(), &named) == 0 && opened.st_ino == named.st_ino &&
             opened.st_dev == named.st_dev)
        return fd;

    ::close (fd);
    return -1;
}
} // namespace tapewell
