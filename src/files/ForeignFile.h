#pragma once

#include "platform/Files.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace tapewell
{
// What tells one file from another, and a changed file from itself: a file read
// once is read again only when one of these moved.
struct FileIdentity
{
    std::uint64_t device = 0, inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0;

    bool operator== (const FileIdentity& other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

// The identity of the regular file at a path (links followed); false for
// anything else (a FIFO, a device, a folder, nothing).
bool identityOfRegularFile (const juce::File& file, FileIdentity& identity);

// A file someone else may have made, open for reading. Only a regular file is
// opened, and without blocking: a FIFO or a device named like a take is never
// opened at all. Reads never go past the size it had when opened.
class ForeignFile : public std::enable_shared_from_this<ForeignFile>
{
public:
    static std::shared_ptr<ForeignFile> open (const juce::File& file);
    ~ForeignFile();

    const FileIdentity& identity() const noexcept { return id; }
    juce::int64 size() const noexcept { return id.size; }
    const juce::File& file() const noexcept { return path; }

    // Reads up to bytes at position; how many were read (fewer at the end).
    size_t readAt (juce::int64 position, void* destination, size_t bytes) const;
    // A stream over the same open file, for readers that take one.
    std::unique_ptr<juce::InputStream> createStream() const;

private:
    ForeignFile (int descriptor, const FileIdentity& identity, const juce::File& file);
    platform::Descriptor fd = platform::noFile;
    FileIdentity id;
    juce::File path;

    JUCE_DECLARE_NON_COPYABLE (ForeignFile)
};
} // namespace tapewell
