#pragma once

#include "platform/Files.h"

#include <juce_core/juce_core.h>

namespace tapewell
{
// Reads a regular file of at most maxBytes. A FIFO would block the caller in
// open() for good, and a link to a device such as /dev/zero would read until
// memory runs out: only a regular file is read, and never past the limit.
inline bool readRegularFile (const juce::File& file, juce::MemoryBlock& data, size_t maxBytes)
{
    const auto fd = platform::openForReading (file.getFullPathName().toRawUTF8());
    if (fd < 0)
        return false;

    platform::FileStatus info;
    bool ok = platform::statusOf (fd, info) && info.regular;
    if (ok)
    {
        data.setSize (maxBytes + 1);
        size_t total = 0;
        while (total < data.getSize())
        {
            const auto n = platform::readSome (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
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

    platform::closeFile (fd);
    return ok;
}
} // namespace tapewell
