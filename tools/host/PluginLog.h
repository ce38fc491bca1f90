#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

// What a plug-in in this process writes to standard error, as a host's log
// window sees it. Tapewell writes each notice it raises there as one line,
// "Tapewell notice: ...".
namespace hostkit
{
constexpr const char* noticeMarker = "Tapewell notice: ";

// Standard error goes to a file for the object's life; text() is what came so far.
class StandardErrorCapture
{
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    juce::String text() const;

private:
    juce::TemporaryFile file;
    int saved = -1;
};

// Standard error read line by line on a thread of its own: each notice goes to
// onNotice (its text without the marker), every other line on to the real
// standard error.
class NoticeRelay
{
public:
    explicit NoticeRelay (std::function<void (const juce::String&)> onNotice);
    ~NoticeRelay();

private:
    std::function<void (const juce::String&)> onNotice;
    int saved = -1, readEnd = -1;
    std::thread reader;
};
} // namespace hostkit
