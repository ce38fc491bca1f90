#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tapewell
{
// Reads a regular file of at most maxBytes. A FIFO would block the caller in
// open() for good, and a link to a device such as /dev/zero would read until
// memory runs out: only a regular file is read, and never past the limit.
inline bool readRegularFile (const juce::File& file, juce::MemoryBlock& data, size_t maxBytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info
    {
    };
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    if (ok)
    {
        data.setSize (maxBytes + 1);
        size_t total = 0;
        while (total < data.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                ok = n == 0;
                break;
            }
            total += (size_t) n;
        }
        ok = ok && total <= maxBytes;
        data.setSize (total);
    }

    ::close (fd);
    return ok;
}
} // namespace tapewell
