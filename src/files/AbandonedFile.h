#pragma once

#include "platform/Files.h"

#include <juce_core/juce_core.h>

#include <cerrno>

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
    const auto fd = platform::openForUpdateNoFollow (path.toRawUTF8());
    if (fd < 0)
    {
        setError (errno == ENOENT ? 0 : errno);
        return -1;
    }

    platform::FileStatus opened, named;
    if (! platform::statusOf (fd, opened) || ! opened.regular)
        setError (EINVAL);
    else if (platform::tryLockExclusive (fd) && platform::statusOfPathNoFollow (path.toRawUTF8(), named) &&
             platform::sameFile (opened, named))
        return fd;

    platform::closeFile (fd);
    return -1;
}
} // namespace tapewell
