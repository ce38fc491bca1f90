#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// What the files, the journal and recovery ask of the operating system, one
// implementation per platform. Failures return false or -1 and leave errno set.
// Thread-safe: every call stands alone.
namespace tapewell::platform
{
using Descriptor = int; // an open file or folder; -1 is none
inline constexpr Descriptor noFile = -1;

// What the system says of a file, read from the file itself or from its name.
struct FileStatus
{
    std::uint64_t device = 0, inode = 0; // together: the file's identity
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint32_t owner = 0;
    bool regular = false, folder = false;
    bool sticky = false; // a folder only its entries' owners may remove them from
};

// Opening never blocks on a FIFO and never makes a terminal the caller's.
Descriptor openForReading (const char* path);
// Read and write, without following a link at the end of the path.
Descriptor openForUpdateNoFollow (const char* path);
// Read and write, created when missing (and then readable by all).
Descriptor openOrCreate (const char* path);
// A new file that no other had the name of: private to the user when asked.
Descriptor createExclusive (const char* path, bool privateToUser);
Descriptor openFolder (const char* path);
// A folder inside one already open, without following a link.
Descriptor openSubfolderNoFollow (Descriptor folder, const char* name);
void closeFile (Descriptor file);

// An advisory lock held until the descriptor is closed; taken only when free.
bool tryLockExclusive (Descriptor file);

bool statusOf (Descriptor file, FileStatus& status);
bool statusOfPath (const char* path, FileStatus& status);         // follows links
bool statusOfPathNoFollow (const char* path, FileStatus& status); // the link itself
inline bool sameFile (const FileStatus& a, const FileStatus& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Each retries when interrupted; -1 on failure, else the bytes moved.
std::int64_t readSome (Descriptor file, void* destination, std::size_t bytes);
std::int64_t writeSome (Descriptor file, const void* source, std::size_t bytes);
std::int64_t readAt (Descriptor file, void* destination, std::size_t bytes, std::int64_t offset);
std::int64_t writeAt (Descriptor file, const void* source, std::size_t bytes, std::int64_t offset);
bool truncateFile (Descriptor file, std::int64_t size);
// The first byte at or after offset that holds data, skipping holes; -1 past
// the end (ENXIO) or when the file system cannot tell.
std::int64_t nextDataAt (Descriptor file, std::int64_t offset);

bool syncFile (Descriptor file);                       // data and size on the disk
bool syncFileData (Descriptor file);                   // data, and the size when it grew
bool syncVolume (Descriptor file);                     // everything written to the file system the file is on
void syncFolder (const char* path);                    // a folder's entries: names made or moved in it
bool freeSpace (Descriptor file, std::int64_t& bytes); // what an unprivileged user may still write

// A rename that fails when to already exists (EEXIST); on file systems
// without one, a hard link, and last a claim of the name by exclusive create.
bool moveWithoutReplacing (const char* from, const char* to);
bool renameReplacing (const char* from, const char* to);
bool hardLink (const char* existing, const char* newName);
bool removeFile (const char* path);
bool makeFolder (const char* path, bool privateToUser); // one level
bool pathExists (const char* path);                     // follows links
std::uint32_t currentUser();

// Each entry of an open folder, but "." and "..", with what it is when
// known without following a link; the visitor returns false to stop.
// Closes the folder. False when it could not be read at all.
struct FolderEntry
{
    Descriptor parent = noFile; // the folder, open while the visitor runs
    const char* name = nullptr;
    std::uint64_t inode = 0;
    bool folder = false, regular = false;
};
bool forEachEntry (Descriptor folder, const std::function<bool (const FolderEntry&)>& visit);
bool statusOfEntry (const FolderEntry& entry, FileStatus& status); // the link itself
} // namespace tapewell::platform
