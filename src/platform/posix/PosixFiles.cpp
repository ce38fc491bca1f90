/*
 * Wraps POSIX file calls as thin functions over paths and raw descriptors. Status queries pass
 * through statusBy, which turns a struct stat into a FileStatus, while reads and writes pass
 * through retried, which repeats interrupted calls. A descriptor from an open function serves the
 * others until closeFile or forEachEntry closes it. No state is kept here beyond what the system
 * holds for each descriptor.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tapewell::platform
{
namespace
{
void fill (FileStatus& status, const struct stat& info)
{
    status.device = (std::uint64_t) info.st_dev;
    status.inode = (std::uint64_t) info.st_ino;
    status.size = (std::int64_t) info.st_size;
    // Widened before the multiplication, so it runs in 64 bits: 2 s and 5 ns give 2000000005.
    status.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
    status.owner = (std::uint32_t) info.st_uid;
    status.regular = S_ISREG (info.st_mode);
    status.folder = S_ISDIR (info.st_mode);
    status.sticky = (info.st_mode & S_ISVTX) != 0;
}

template <typename Stat> bool statusBy (Stat call, FileStatus& status)
{
    struct stat info
    {
    };
    // On failure status keeps its old values and errno tells why.
    if (call (info) != 0)
        return false;
    fill (status, info);
    return true;
}

template <typename Call> std::int64_t retried (Call call)
{
    for (;;)
    {
        const auto n = call();
        // Only a signal's interruption repeats the call. A short count, or 0 at the end of a file,
        // goes back as it is, so callers loop for the rest.
        if (n >= 0 || errno != EINTR)
            return (std::int64_t) n;
    }
}
} // namespace

Descriptor openForReading (const char* path)
{
    // O_NONBLOCK keeps a FIFO without a writer from stalling the open; O_NOCTTY keeps a terminal
    // from becoming the process's own.
    return ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Descriptor openForUpdateNoFollow (const char* path)
{
    // Only the path's last part is refused as a symbolic link; links in earlier folders are still
    // followed.
    return ::open (path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

Descriptor openOrCreate (const char* path)
{
    // Without O_TRUNC an existing file keeps its contents; the mode, less the umask, applies to a
    // new one.
    return ::open (path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

Descriptor createExclusive (const char* path, bool privateToUser)
{
    return ::open (path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, privateToUser ? 0600 : 0644);
}

Descriptor openFolder (const char* path)
{
    return ::open (path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

Descriptor openSubfolderNoFollow (Descriptor folder, const char* name)
{
    // Looked up from the open folder, so renaming that folder's path meanwhile does not lead
    // elsewhere.
    return ::openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void closeFile (Descriptor file)
{
    if (file >= 0)
        ::close (file);
}

bool tryLockExclusive (Descriptor file)
{
    // The lock belongs to this open of the file: a second open conflicts even within one process,
    // and closing the last copy of the descriptor releases it.
    return ::flock (file, LOCK_EX | LOCK_NB) == 0;
}

bool statusOf (Descriptor file, FileStatus& status)
{
    return statusBy ([file] (struct stat& info) { return ::fstat (file, &info); }, status);
}

bool statusOfPath (const char* path, FileStatus& status)
{
    return statusBy ([path] (struct stat& info) { return ::stat (path, &info); }, status);
}

bool statusOfPathNoFollow (const char* path, FileStatus& status)
{
    // A symbolic link is described itself, so both regular and folder come out false.
    return statusBy ([path] (struct stat& info) { return ::lstat (path, &info); }, status);
}

std::int64_t readSome (Descriptor file, void* destination, std::size_t bytes)
{
    return retried ([&] { return ::read (file, destination, bytes); });
}

std::int64_t writeSome (Descriptor file, const void* source, std::size_t bytes)
{
    return retried ([&] { return ::write (file, source, bytes); });
}

std::int64_t readAt (Descriptor file, void* destination, std::size_t bytes, std::int64_t offset)
{
    // Leaves the descriptor's own position alone, unlike readSome.
    return retried ([&] { return ::pread (file, destination, bytes, (off_t) offset); });
}

std::int64_t writeAt (Descriptor file, const void* source, std::size_t bytes, std::int64_t offset)
{
    return retried ([&] { return ::pwrite (file, source, bytes, (off_t) offset); });
}

bool truncateFile (Descriptor file, std::int64_t size)
{
    return ::ftruncate (file, (off_t) size) == 0;
}

std::int64_t nextDataAt (Descriptor file, std::int64_t offset)
{
#ifdef SEEK_DATA
    // Inside data this gives offset itself, in a hole the start of the next data, and past the
    // last data -1 with ENXIO. It also moves the position readSome and writeSome use.
    return (std::int64_t)::lseek (file, (off_t) offset, SEEK_DATA);
#else
    errno = EINVAL;
    return -1;
#endif
}

bool syncFile (Descriptor file)
{
    return ::fsync (file) == 0;
}

bool syncFileData (Descriptor file)
{
    return ::fdatasync (file) == 0;
}

bool syncVolume (Descriptor file)
{
#if defined(__linux__)
    return ::syncfs (file) == 0;
#else
    return ::fsync (file) == 0;
#endif
}

void syncFolder (const char* path)
{
    // Syncing the folder makes names created, renamed or removed in it last through a power cut.
    const int fd = ::open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

bool freeSpace (Descriptor file, std::int64_t& bytes)
{
    struct statvfs volume
    {
    };
    if (::fstatvfs (file, &volume) != 0)
        return false;
    // Blocks open to ordinary users, counted in f_frsize units: 1000 of 4096 bytes give 4096000.
    bytes = (std::int64_t) volume.f_bavail * (std::int64_t) volume.f_frsize;
    return true;
}

bool moveWithoutReplacing (const char* from, const char* to)
{
#if defined(__linux__)
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // These two mean the rename flag is not supported; others, such as EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif

    // File systems without a no-replace rename: a hard link also refuses to replace.
    if (::link (from, to) == 0)
    {
        ::unlink (from);
        return true;
    }
    // Only errors that can mean links are unavailable here lead on to the claim; a taken name ends
    // the move.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK)
        return false;

    // Neither (FAT and exFAT through FUSE, some network mounts): claim the name with
    // an exclusive create, which fails on any file that is there, then move the
    // finished file onto our own empty claim.
    const int claim = ::open (to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0)
        return false;
    ::close (claim);

    if (::rename (from, to) == 0)
        return true;

    // The unlink may overwrite errno, and callers need the rename's reason.
    const int error = errno;
    ::unlink (to);
    errno = error;
    return false;
}

bool renameReplacing (const char* from, const char* to)
{
    return ::rename (from, to) == 0;
}

bool hardLink (const char* existing, const char* newName)
{
    return ::link (existing, newName) == 0;
}

bool removeFile (const char* path)
{
    return ::unlink (path) == 0;
}

bool makeFolder (const char* path, bool privateToUser)
{
    return ::mkdir (path, privateToUser ? 0700 : 0755) == 0;
}

bool pathExists (const char* path)
{
    return ::access (path, F_OK) == 0;
}

std::uint32_t currentUser()
{
    return (std::uint32_t)::getuid();
}

bool forEachEntry (Descriptor folder, const std::function<bool (const FolderEntry&)>& visit)
{
    // From here the stream owns folder, and closedir closes it; the failure branch closes it too,
    // so the caller must not.
    DIR* dir = ::fdopendir (folder);
    if (dir == nullptr)
    {
        ::close (folder);
        return false;
    }
    const int parent = ::dirfd (dir);
    while (const auto* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        FolderEntry seen;
        // Borrowed from the stream: parent and name must not be kept after the visit.
        seen.parent = parent;
        seen.name = name;
        seen.inode = (std::uint64_t) entry->d_ino;
        seen.folder = entry->d_type == DT_DIR;
        seen.regular = entry->d_type == DT_REG;
        // Some file systems give no type here, so the entry itself is asked; if that fails, both
        // flags stay false.
        if (entry->d_type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            if (::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            {
                seen.folder = S_ISDIR (info.st_mode);
                seen.regular = S_ISREG (info.st_mode);
            }
        }
        // A visitor that returns false ends the walk early, and the result is still true.
        if (! visit (seen))
            break;
    }
    ::closedir (dir);
    return true;
}

bool statusOfEntry (const FolderEntry& entry, FileStatus& status)
{
    // Works only during the visit, while entry.parent is open.
    return statusBy ([&entry] (struct stat& info) { return ::fstatat (entry.parent, entry.name, &info, AT_SYMLINK_NOFOLLOW); },
                     status);
}
} // namespace tapewell::platform
