#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
// A small exFAT file system in an image file, mounted through FUSE (exfat-fuse,
// on a loop device) for the life of the object. exFAT has neither a no-replace
// rename nor hard links. Where FUSE, loop devices or the tools are missing,
// isMounted() is false and whyNot() says why.
class ExfatImage
{
public:
    explicit ExfatImage (const juce::File& workFolder, int megabytes = 32)
        : image (workFolder.getChildFile ("exfat.img"))
        , mountPoint (workFolder.getChildFile ("exfat"))
    {
        const auto mount = findTool ("mount.exfat-fuse");
        const auto mkfs = findTool ("mkfs.exfat");
        const auto losetup = findTool ("losetup");
        if (! juce::File ("/dev/fuse").exists())
            reason = "/dev/fuse is missing";
        else if (mount.isEmpty() || mkfs.isEmpty() || losetup.isEmpty())
            reason = "exfat-fuse, exfatprogs or losetup is not installed";
        else if (::geteuid() != 0 || ! juce::File ("/dev/loop-control").exists())
            reason = "loop devices need root and /dev/loop-control";
        if (reason.isNotEmpty())
            return;

        mountPoint.createDirectory();
        if (! image.create() || ::truncate (image.getFullPathName().toRawUTF8(), (off_t) megabytes << 20) != 0 ||
            ! run ({ mkfs, image.getFullPathName() }))
        {
            reason = "mkfs.exfat failed";
            return;
        }

        juce::ChildProcess attach;
        if (attach.start (juce::StringArray{ losetup, "--find", "--show", image.getFullPathName() }))
            loopDevice = attach.readAllProcessOutput().trim();
        if (! loopDevice.startsWith ("/dev/loop"))
        {
            reason = "no free loop device";
            loopDevice.clear();
            return;
        }

        // exfat-fuse goes into the background once mounted.
        if (! run ({ mount, loopDevice, mountPoint.getFullPathName() }))
        {
            reason = "exfat-fuse could not mount the image";
            return;
        }

        for (int i = 0; i < 100 && ! mountedNow(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (! mountedNow())
            reason = "the exFAT image did not appear as a mount";
    }

    ~ExfatImage()
    {
        if (mountedNow())
            run ({ findTool ("umount"), mountPoint.getFullPathName() });
        if (loopDevice.isNotEmpty())
            run ({ findTool ("losetup"), "--detach", loopDevice });
    }

    bool isMounted() const { return reason.isEmpty(); }
    juce::String whyNot() const { return "no exFAT file system through FUSE here: " + reason; }
    juce::File folder() const { return mountPoint; }

private:
    static juce::String findTool (const juce::String& name)
    {
        for (const char* dir : { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
            if (const juce::File candidate (juce::String (dir) + "/" + name); candidate.existsAsFile())
                return candidate.getFullPathName();
        return {};
    }

    static bool run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        // No pipes: a daemon that kept one open would hold up the wait.
        if (! process.start (command, 0))
            return false;
        return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    }

    bool mountedNow() const
    {
        struct stat inside
        {
        }, outside{};
        return ::stat (mountPoint.getFullPathName().toRawUTF8(), &inside) == 0 &&
               ::stat (mountPoint.getParentDirectory().getFullPathName().toRawUTF8(), &outside) == 0 &&
               inside.st_dev != outside.st_dev;
    }

    juce::File image, mountPoint;
    juce::String loopDevice, reason;
};
} // namespace testing_support
