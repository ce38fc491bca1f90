#include "files/Trash.h"

#include "files/FileFormat.h"
#include "platform/Files.h"

#include <cerrno>
#include <system_error>

namespace tapewell::trash
{
namespace
{
juce::String reasonOf (int error)
{
    return std::generic_category().message (error);
}

std::uint64_t deviceOf (const juce::File& file, bool& ok)
{
    platform::FileStatus info;
    ok = platform::statusOfPath (file.getFullPathName().toRawUTF8(), info);
    return info.device;
}

// The folder a file system is mounted on: the last folder up from this one on its device.
juce::File topDirectoryOf (const juce::File& folder)
{
    bool ok = false;
    const auto device = deviceOf (folder, ok);
    auto top = folder;
    for (auto parent = top.getParentDirectory(); parent != top; parent = parent.getParentDirectory())
    {
        bool parentOk = false;
        if (deviceOf (parent, parentOk) != device || ! parentOk)
            break;
        top = parent;
        if (parent.isRoot())
            break;
    }
    return top;
}

// A folder of ours for the trash: made with 0700 when missing, never a link.
bool isUsableFolder (const juce::File& folder, bool create)
{
    const auto* path = folder.getFullPathName().toRawUTF8();
    if (create)
        platform::makeFolder (path, true);
    platform::FileStatus info;
    return platform::statusOfPathNoFollow (path, info) && info.folder && info.owner == platform::currentUser();
}

bool makeTrashFolders (const juce::File& trash, bool createParents)
{
    if (createParents)
        trash.getParentDirectory().createDirectory();
    return isUsableFolder (trash, true) && isUsableFolder (trash.getChildFile ("files"), true) &&
           isUsableFolder (trash.getChildFile ("info"), true);
}

// The trash a file on another file system than the home goes to.
juce::File topDirectoryTrash (const juce::File& top)
{
    const auto uid = juce::String ((int) platform::currentUser());
    // An administrator's .Trash with the sticky bit, not a link, holds a folder per user.
    const auto shared = top.getChildFile (".Trash");
    platform::FileStatus info;
    if (platform::statusOfPathNoFollow (shared.getFullPathName().toRawUTF8(), info) && info.folder && info.sticky &&
        makeTrashFolders (shared.getChildFile (uid), false))
        return shared.getChildFile (uid);
    const auto own = top.getChildFile (".Trash-" + uid);
    return makeTrashFolders (own, false) ? own : juce::File();
}

juce::String infoText (const juce::String& path)
{
    return "[Trash Info]\nPath=" + percentEncodedPath (path) +
           "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";
}

// Reserves a name in info/ with an exclusive create: two trashings of one name never share it.
bool reserveName (const juce::File& trash, const juce::File& file, Trashed& trashed, const juce::String& recordedPath)
{
    const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
    for (int n = 1; n < 10000; ++n)
    {
        const auto name = n == 1 ? file.getFileName() : stem + "." + juce::String (n) + extension;
        const auto info = trash.getChildFile ("info").getChildFile (name + ".trashinfo");
        const auto fd = platform::createExclusive (info.getFullPathName().toRawUTF8(), true);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const auto text = infoText (recordedPath).toStdString();
        const bool written =
            platform::writeSome (fd, text.data(), text.size()) == (std::int64_t) text.size() && platform::syncFile (fd);
        platform::closeFile (fd);
        if (! written)
        {
            platform::removeFile (info.getFullPathName().toRawUTF8());
            return false;
        }
        trashed.info = info;
        trashed.inTrash = trash.getChildFile ("files").getChildFile (name);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool moveInto (const juce::File& trash, const juce::File& file, Trashed& trashed, const juce::String& recordedPath)
{
    if (! reserveName (trash, file, trashed, recordedPath))
        return false;
    // A plain rename: the trash is on the file's own file system, so nothing is copied.
    if (! platform::pathExists (trashed.inTrash.getFullPathName().toRawUTF8()) &&
        platform::renameReplacing (file.getFullPathName().toRawUTF8(), trashed.inTrash.getFullPathName().toRawUTF8()))
    {
        trashed.original = file;
        return true;
    }
    const int error = errno;
    platform::removeFile (trashed.info.getFullPathName().toRawUTF8());
    errno = error;
    return false;
}

juce::String decodePath (const juce::String& encoded)
{
    return juce::URL::removeEscapeChars (encoded);
}

bool infoNames (const juce::File& info, const juce::File& path, const juce::File& top)
{
    // A small text file: read whole, at most a few kilobytes.
    if (info.getSize() > 16384)
        return false;
    for (const auto& line : juce::StringArray::fromLines (info.loadFileAsString()))
        if (line.startsWith ("Path="))
        {
            const auto recorded = decodePath (line.substring (5));
            return (recorded.startsWith ("/") ? juce::File (recorded) : top.getChildFile (recorded)) == path;
        }
    return false;
}
} // namespace

juce::File homeTrash()
{
    auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (! juce::File::isAbsolutePath (dataHome))
        dataHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share").getFullPathName();
    return juce::File (dataHome).getChildFile ("Trash");
}

bool moveToTrash (const juce::File& file, Trashed& trashed, juce::String& whyNot)
{
    bool ok = false;
    const auto device = deviceOf (file, ok);
    if (! ok)
    {
        whyNot = reasonOf (errno);
        return false;
    }

    // The home trash, for files on the home's own file system.
    const auto home = homeTrash();
    auto existing = home;
    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    bool homeOk = false;
    if (deviceOf (existing, homeOk) == device && homeOk)
    {
        if (! makeTrashFolders (home, true))
        {
            whyNot = "the trash folder " + home.getFullPathName() + " cannot be made (" + reasonOf (errno) + ")";
            return false;
        }
        if (moveInto (home, file, trashed, file.getFullPathName()))
            return true;
        whyNot = reasonOf (errno);
        return false;
    }

    // Another file system: its own trash, with the path relative to where it is mounted.
    const auto top = topDirectoryOf (file.getParentDirectory());
    const auto trash = topDirectoryTrash (top);
    if (trash == juce::File())
    {
        whyNot = "there is no trash on " + top.getFullPathName() + " (" + reasonOf (errno) + ")";
        return false;
    }
    if (moveInto (trash, file, trashed, file.getRelativePathFrom (top)))
        return true;
    whyNot = reasonOf (errno);
    return false;
}

bool restore (const Trashed& trashed, juce::File& restored, juce::String& whyNot)
{
    if (! trashed.inTrash.existsAsFile())
    {
        whyNot = trashed.inTrash.getFileName() + " is no longer in the trash";
        return false;
    }
    const auto stem = trashed.original.getFileNameWithoutExtension(), extension = trashed.original.getFileExtension();
    for (int n = 1; n < 1000; ++n)
    {
        const auto candidate =
            n == 1 ? trashed.original : trashed.original.getSiblingFile (stem + "-" + juce::String (n) + extension);
        // A hard link refuses to replace; the trash is on the same file system.
        if (platform::hardLink (trashed.inTrash.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()))
        {
            platform::removeFile (trashed.inTrash.getFullPathName().toRawUTF8());
            platform::removeFile (trashed.info.getFullPathName().toRawUTF8());
            restored = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    whyNot = reasonOf (errno);
    return false;
}

bool holdsFileFrom (const juce::File& path)
{
    // Only trashes that exist are looked in, and only under the names a move of
    // ours gives (the name, then "stem.2.ext", ...): a few look-ups, whatever the
    // trash holds.
    const auto stem = path.getFileNameWithoutExtension(), extension = path.getFileExtension();
    const auto matches = [&] (const juce::File& trash, const juce::File& top)
    {
        const auto info = trash.getChildFile ("info");
        if (! info.isDirectory())
            return false;
        for (int n = 1; n < 10000; ++n)
        {
            const auto name = n == 1 ? path.getFileName() : stem + "." + juce::String (n) + extension;
            const auto candidate = info.getChildFile (name + ".trashinfo");
            if (! candidate.existsAsFile())
                return false;
            if (infoNames (candidate, path, top) && trash.getChildFile ("files").getChildFile (name).exists())
                return true;
        }
        return false;
    };
    if (matches (homeTrash(), juce::File ("/")))
        return true;
    const auto top = topDirectoryOf (path.getParentDirectory());
    const auto uid = juce::String ((int) platform::currentUser());
    return matches (top.getChildFile (".Trash").getChildFile (uid), top) || matches (top.getChildFile (".Trash-" + uid), top);
}
} // namespace tapewell::trash
