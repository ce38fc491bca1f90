// Journal recovery with an arbitrary abandoned journal: the bytes become a .twj
// file in a journal folder of its own, and the same pass the plug-in runs at start
// writes what it recovers with the same writer. What it writes must be audio the
// journal holds, and the journal must never be left for the next start to fail on.
#include "FuzzSupport.h"
#include "files/FileFormat.h"
#include "journal/JournalRecovery.h"
#include "journal/RecoveredCaptureWriter.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <cstdlib>

using namespace tapewell;

namespace
{
juce::File home, journals;

using fuzz_support::check;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    home = fuzz_support::startRun ("tapewell-journal-fuzz");
    journals = home.getChildFile ("journal");
    journals.createDirectory();
    tapewell::NoticeQueue::logToStandardError = false;

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = journals.getChildFile ("input.twj");
    check (file.replaceWithData (data, size), "the input could not be written");

    juce::int64 framesWritten = 0;
    const auto writer =
        [&] (const tapewell::journal::RecoveredCapture& capture, const tapewell::journal::Identity& owner, juce::String& whyNot)
    {
        check (capture.channels >= 1 && capture.channels <= tapewell::journal::maxChannels, "channel count");
        check (capture.startFrame >= 0 && capture.endFrame > capture.startFrame, "frame range");
        check (capture.endFrame <= tapewell::journal::maxFrame + 65536, "frame position");
        juce::int64 frames = 0;
        const auto count = [&] (int numFrames)
        {
            check (numFrames > 0, "empty read");
            frames += numFrames;
            return true;
        };
        capture.read ([&] (const float* const*, int numFrames) { return count (numFrames); },
                      [&] (const int* const*, int numFrames) { return count (numFrames); });
        check (frames <= capture.getNumFrames(), "more frames than the stretch holds");
        framesWritten += frames;
        // The real writer too, for the names and the file, when the stretch is small;
        // into the fuzz home whatever folder the journal names, so no run writes
        // outside it.
        if (capture.getNumFrames() <= 100000)
        {
            auto confined = owner;
            confined.saveFolder = home.getChildFile ("Desktop").getFullPathName();
            return tapewell::writeRecoveredCapture (capture, confined, whyNot);
        }
        return juce::File();
    };

    const auto outcome = tapewell::JournalRecovery::recoverFolder (journals, writer);
    for (const auto& written : home.getChildFile ("Desktop").findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto name = written.getFileName();
        check (tapewell::hasCaptureEnding (name) && name.indexOf ("-recovered") >= 0 &&
                   name.indexOf ("-recovered") == name.lastIndexOf ("-recovered"),
               "a recovered name");
        check (name.getNumBytesAsUTF8() <= 255, "a name that fits");
        written.deleteFile();
    }
    check (outcome.files == 0 || framesWritten > 0, "a file without audio");
    file.deleteFile();
    return 0;
}
