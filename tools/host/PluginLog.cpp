/*
 * Both classes use dup2 to point the process's standard error elsewhere, keep a duplicate of its
 * old target in saved, and restore that on destruction. One sends the output to a temporary file;
 * the other sends it through a pipe to a thread that sorts it by line. Nested objects must be
 * destroyed in reverse order.
 */
#include "PluginLog.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace hostkit
{
StandardErrorCapture::StandardErrorCapture()
{
    // Text still buffered belongs to the old target, so it goes out before the switch.
    std::fflush (stderr);
    saved = ::dup (STDERR_FILENO);
    const int fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    std::fflush (stderr);
    if (saved >= 0)
    {
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }
}

juce::String StandardErrorCapture::text() const
{
    std::fflush (stderr);
    return file.getFile().loadFileAsString();
}

NoticeRelay::NoticeRelay (std::function<void (const juce::String&)> callback) : onNotice (std::move (callback))
{
    int ends[2];
    if (::pipe (ends) != 0)
        return;
    std::fflush (stderr);
    saved = ::dup (STDERR_FILENO);
    ::dup2 (ends[1], STDERR_FILENO);
    ::close (ends[1]);
    readEnd = ends[0];

    reader = std::thread (
        [this]
        {
            // Read in pieces: a plug-in that writes much must not wait on a byte-at-a-time reader.
            std::string line;
            char piece[4096];
            // A line may span reads: "ab" then "c\n" gives "abc".
            for (ssize_t n; (n = ::read (readEnd, piece, sizeof (piece))) > 0;)
                for (ssize_t i = 0; i < n; ++i)
                {
                    const char c = piece[i];
                    if (c != '\n')
                    {
                        line += c;
                        continue;
                    }
                    const auto text = juce::String::fromUTF8 (line.data(), (int) line.size());
                    if (text.startsWith (noticeMarker))
                        onNotice (text.fromFirstOccurrenceOf (noticeMarker, false, false));
                    else
                    {
                        line += '\n';
                        // Writing to stderr here would feed the line back into the pipe.
                        [[maybe_unused]] const auto written = ::write (saved, line.data(), line.size());
                    }
                    line.clear();
                }
        });
}

NoticeRelay::~NoticeRelay()
{
    // When pipe() failed, saved is still -1 and no thread was started.
    if (saved < 0)
        return;
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO); // the pipe's last writer goes, and the reader sees its end
    // The thread uses readEnd and saved until it finishes, so both close after the join.
    reader.join();
    ::close (readEnd);
    ::close (saved);
}
} // namespace hostkit
