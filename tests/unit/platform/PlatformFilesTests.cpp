// What the writer, the journal and recovery rely on from the system: a move
// that never replaces, a lock that tells a live owner, holes skipped, and a
// folder's entries told apart without following links.
#include "platform/Files.h"
#include "support/CoreTestSupport.h"

#include <cerrno>

using namespace testing_support;
namespace platform = tapewell::platform;

namespace
{
// Runs the platform file calls on real files in the folder that home->home() gives, and checks the
// result, what is left on disk and, after several refusals, errno. file() names an entry in that
// folder without creating it, and path() turns it into the raw pointer the calls take. Descriptors
// come back as plain integers with no owner object, so the tests pass them to closeFile
// themselves.
class PlatformFilesTest : public HomeTest
{
protected:
    juce::File file (const juce::String& name) const { return home->home().getChildFile (name); }
    // The pointer reaches into the string held by the File, so it is valid only while that File
    // lives. A temporary, as in path (file ("missing")), lasts until the end of the full
    // expression, which is long enough for the call.
    static const char* path (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }
};

TEST_F (PlatformFilesTest, AMoveNeverReplacesAnotherFile)
{
    const auto from = file ("from.wav"), to = file ("to.wav"), taken = file ("taken.wav");
    ASSERT_TRUE (from.replaceWithText ("new"));
    ASSERT_TRUE (taken.replaceWithText ("earlier"));

    EXPECT_FALSE (platform::moveWithoutReplacing (path (from), path (taken)));
    // EEXIST tells a taken name from other failures. It is read right after the call, before
    // another file operation can overwrite errno.
    EXPECT_EQ (errno, EEXIST);
    EXPECT_EQ (taken.loadFileAsString(), "earlier");
    // A refused move must leave the source in place as well, or the new content would be lost.
    EXPECT_EQ (from.loadFileAsString(), "new");

    EXPECT_TRUE (platform::moveWithoutReplacing (path (from), path (to)));
    EXPECT_FALSE (from.exists());
    EXPECT_EQ (to.loadFileAsString(), "new");
}

TEST_F (PlatformFilesTest, AnExclusiveCreateRefusesATakenName)
{
    const auto target = file ("claim");
    const auto fd = platform::createExclusive (path (target), true);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (platform::createExclusive (path (target), true), platform::noFile);
    EXPECT_EQ (errno, EEXIST);

    platform::FileStatus status;
    ASSERT_TRUE (platform::statusOf (fd, status));
    EXPECT_TRUE (status.regular);
    EXPECT_EQ (status.owner, platform::currentUser());
    platform::closeFile (fd);
}

TEST_F (PlatformFilesTest, ALockIsHeldUntilItsDescriptorCloses)
{
    const auto target = file ("locked");
    ASSERT_TRUE (target.replaceWithText ("x"));
    const auto owner = platform::openForUpdateNoFollow (path (target));
    // The same file is opened twice on purpose. The lock has to belong to the open file and not to
    // the process, or the second attempt below would succeed within this one process.
    const auto other = platform::openForUpdateNoFollow (path (target));
    ASSERT_GE (owner, 0);
    ASSERT_GE (other, 0);

    EXPECT_TRUE (platform::tryLockExclusive (owner));
    EXPECT_FALSE (platform::tryLockExclusive (other));
    platform::closeFile (owner);
    // No unlock call comes first: closing the owner's descriptor is what frees the lock, as
    // happens when a process ends.
    EXPECT_TRUE (platform::tryLockExclusive (other));
    platform::closeFile (other);
}

TEST_F (PlatformFilesTest, PositionalWritesLeaveHolesThatAreSkipped)
{
    const auto target = file ("sparse");
    const auto fd = platform::createExclusive (path (target), true);
    ASSERT_GE (fd, 0);
    // 4 << 20 is 4194304 bytes. Nothing is written before that offset, so a file system with
    // sparse files keeps a hole there.
    constexpr std::int64_t at = 4 << 20;
    const char bytes[] = "data";
    ASSERT_EQ (platform::writeAt (fd, bytes, 4, at), 4);

    char back[4] = {};
    EXPECT_EQ (platform::readAt (fd, back, 4, at), 4);
    EXPECT_EQ (std::memcmp (back, bytes, 4), 0);

    // File systems that cannot tell holes answer with the offset asked for.
    const auto data = platform::nextDataAt (fd, 0);
    // Data may be reported from the start of the storage block that holds it, so an answer up to 1
    // MiB early passes: above 3145728 and at most 4194304.
    EXPECT_TRUE (data == 0 || (data <= at && data > at - (1 << 20))) << data;
    // at + 4 is the end of the file, so no data follows and the call reports ENXIO.
    EXPECT_EQ (platform::nextDataAt (fd, at + 4), -1);
    EXPECT_EQ (errno, ENXIO);

    ASSERT_TRUE (platform::truncateFile (fd, 2));
    platform::FileStatus status;
    ASSERT_TRUE (platform::statusOf (fd, status));
    EXPECT_EQ (status.size, 2);
    platform::closeFile (fd);
}

TEST_F (PlatformFilesTest, AFoldersEntriesAreToldApartWithoutFollowingLinks)
{
    const auto folder = file ("folder");
    ASSERT_TRUE (folder.getChildFile ("inner").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("take.wav").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("inner").createSymbolicLink (folder.getChildFile ("link"), true));

    std::map<juce::String, std::pair<bool, bool>> seen;
    ASSERT_TRUE (platform::forEachEntry (platform::openFolder (path (folder)),
                                         [&] (const platform::FolderEntry& entry)
                                         {
                                             seen[entry.name] = { entry.folder, entry.regular };
                                             return true;
                                         }));
    // The link points at a folder, so following it would give { true, false }. Comparing whole
    // maps ignores the order of the entries and also fails on an extra one such as "." or "..".
    const std::map<juce::String, std::pair<bool, bool>> expected{ { "inner", { true, false } },
                                                                  { "take.wav", { false, true } },
                                                                  { "link", { false, false } } };
    EXPECT_EQ (seen, expected);

    EXPECT_FALSE (platform::forEachEntry (platform::openFolder (path (file ("missing"))), [] (auto&) { return true; }));
}
} // namespace
