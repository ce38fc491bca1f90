#!/usr/bin/env bash
# Checks the layers the build is meant to have, on the objects it made:
#  - the core's objects refer to no processor, window or component;
#  - calls into the operating system that differ between platforms come only
#    from objects built from sources under a platform/ folder (the window's X11
#    code under editor/x11/);
#  - the VST3 carries the core.
# Usage: check-layers.sh <core objects file> <plug-in objects file> <VST3 module>
set -euo pipefail

core_objects=$(tr ';' '\n' < "$1" | grep -v '/juce_' || true)
plugin_objects=$(tr ';' '\n' < "$2" | grep -v '/juce_' || true)
vst3=$3
failed=0

[ -n "$core_objects" ] || { echo "no core objects listed"; exit 1; }
[ -n "$plugin_objects" ] || { echo "no plug-in objects listed"; exit 1; }
for object in $core_objects $plugin_objects "$vst3"; do
    [ -f "$object" ] || { echo "FAIL: $object is missing"; exit 1; }
done

# What the core must never reach: the plug-in's, the window's and JUCE's GUI classes.
for object in $core_objects; do
    if nm -C -u "$object" | grep -E 'TapewellAudioProcessor|AudioProcessor|juce::Component|PluginEditor|juce::Graphics|juce::MessageManager'; then
        echo "FAIL: $object (core) refers to the above"
        failed=1
    fi
done

# System calls that differ between platforms, by their C library names.
calls='open|open64|openat|openat64|creat|close|read|write|pread|pread64|pwrite|pwrite64|lseek|lseek64|'
calls+='fsync|fdatasync|syncfs|sync_file_range|ftruncate|ftruncate64|fallocate|fallocate64|posix_fallocate|'
calls+='flock|fcntl|fcntl64|stat|stat64|fstat|fstat64|lstat|lstat64|fstatat|fstatat64|__xstat|__fxstat|__lxstat|'
calls+='statvfs|fstatvfs|statvfs64|fstatvfs64|statfs|fstatfs|statfs64|fstatfs64|'
calls+='rename|renameat|renameat2|link|linkat|unlink|unlinkat|mkdir|rmdir|access|getuid|'
calls+='opendir|fdopendir|readdir|readdir64|closedir|dirfd|mmap|mmap64|munmap|madvise|mlock|mremap|'
calls+='pthread_setname_np|pthread_setschedparam|sched_setscheduler|sched_setparam|setpriority'
for object in $core_objects $plugin_objects; do
    case "$object" in
        */platform/* | */editor/x11/*) continue ;;
    esac
    if found=$(nm -u "$object" | awk '{print $NF}' | sed 's/@.*//' | grep -xE "$calls"); then
        echo "FAIL: $object calls the system directly: $(echo $found)"
        failed=1
    fi
done

# The platform layer is really there, and in use.
if ! printf '%s\n' $core_objects | grep '/platform/' > /dev/null; then
    echo "FAIL: the core has no platform objects"
    failed=1
fi

if ! nm -C "$vst3" | grep 'tapewell::platform::moveWithoutReplacing' > /dev/null; then
    echo "FAIL: $vst3 does not carry the core"
    failed=1
fi

[ $failed -eq 0 ] && echo "layers hold: $(echo $core_objects | wc -w) core objects, $(echo $plugin_objects | wc -w) plug-in objects"
exit $failed
