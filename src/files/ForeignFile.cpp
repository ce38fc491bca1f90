/*
 * Opens a regular file and serves reads from that one descriptor, bounded by the size taken at
 * opening. ForeignFile::open checks the path, opens it and checks the descriptor again before it
 * builds the object. Streams from createStream share ownership of the ForeignFile, so the
 * descriptor is closed only when the last owner is gone.
 */
#include "files/ForeignFile.h"
#include "platform/Files.h"

namespace tapewell
{
namespace
{
FileIdentity identityOf (const platform::FileStatus& info)
{
    FileIdentity id;
    id.device = info.device;
    id.inode = info.inode;
    id.size = (juce::int64) info.size;
    id.modifiedNs = (juce::int64) info.modifiedNs;
    return id;
}

// Reads through the file's own descriptor, so what was checked is what is read.
class ForeignFileStream final : public juce::InputStream
{
public:
    explicit ForeignFileStream (std::shared_ptr<const ForeignFile> source) : file (std::move (source)) {}

    juce::int64 getTotalLength() override { return file->size(); }
    bool isExhausted() override { return position >= file->size(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        // Clamped rather than refused: with a size of 100, a seek to -5 lands on 0 and one to 150
        // on 100, where isExhausted is true.
        position = juce::jlimit ((juce::int64) 0, file->size(), newPosition);
        return true;
    }
    int read (void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        // Each stream passes its own position, so several streams over one file keep separate
        // places.
        const auto n = file->readAt (position, destination, (size_t) bytes);
        position += (juce::int64) n;
        return (int) n;
    }

private:
    std::shared_ptr<const ForeignFile> file;
    juce::int64 position = 0;
};
} // namespace

bool identityOfRegularFile (const juce::File& file, FileIdentity& identity)
{
    platform::FileStatus info;
    if (! platform::statusOfPath (file.getFullPathName().toRawUTF8(), info) || ! info.regular)
        return false;
    identity = identityOf (info);
    return true;
}

std::shared_ptr<ForeignFile> ForeignFile::open (const juce::File& file)
{
    // Looked at before it is opened: opening a device can start something.
    FileIdentity before;
    if (! identityOfRegularFile (file, before))
        return {};

    const auto fd = platform::openForReading (file.getFullPathName().toRawUTF8());
    if (fd < 0)
        return {};
    platform::FileStatus info;
    // The path may have come to name another file between the look and the open, so device and
    // inode must still match. Size and time are not compared: the identity kept is the
    // descriptor's.
    if (! platform::statusOf (fd, info) || ! info.regular || info.device != before.device || info.inode != before.inode)
    {
        platform::closeFile (fd);
        return {};
    }
    // The constructor is private, so make_shared cannot reach it. The object must be held by a
    // shared_ptr, or shared_from_this in createStream would throw.
    return std::shared_ptr<ForeignFile> (new ForeignFile (fd, identityOf (info), file));
}

ForeignFile::ForeignFile (int descriptor, const FileIdentity& identity, const juce::File& file)
    : fd (descriptor)
    , id (identity)
    , path (file)
{
}

ForeignFile::~ForeignFile()
{
    platform::closeFile (fd);
}

size_t ForeignFile::readAt (juce::int64 position, void* destination, size_t bytes) const
{
    if (position < 0 || position >= id.size)
        return 0;
    // With a size of 100, 50 bytes asked for at 90 become 10. Subtracting avoids the overflow that
    // position + bytes could run into.
    bytes = (size_t) juce::jmin ((juce::int64) bytes, id.size - position);
    size_t total = 0;
    while (total < bytes)
    {
        const auto n = platform::readAt (fd, static_cast<char*> (destination) + total, bytes - total,
                                         (std::int64_t) (position + (juce::int64) total));
        // An error and an early end, as in a file shortened since, both give back just the bytes
        // read so far.
        if (n <= 0)
            break;
        total += (size_t) n;
    }
    return total;
}

std::unique_ptr<juce::InputStream> ForeignFile::createStream() const
{
    return std::make_unique<ForeignFileStream> (shared_from_this());
}
} // namespace tapewell
