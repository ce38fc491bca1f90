// The take index with an arbitrary file in a session folder: the bytes become a
// take-named file (WAV or FLAC by the first byte), the index the plug-in runs
// looks at it, and every take it lists is read whole as the window's overview and
// SAVE SELECTION read it. Nothing may be listed or read beyond what the file holds.
#include "FuzzSupport.h"
#include "files/CaptureFileProbe.h"
#include "files/FileFormat.h"
#include "saving/TakeIndex.h"

#include <thread>

using namespace tapewell;

namespace
{
juce::File home, session;

using fuzz_support::check;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    home = fuzz_support::startRun ("tapewell-index-fuzz");
    session = home.getChildFile ("Session").getChildFile ("2027-01-02");
    session.createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const bool flac = size > 0 && (data[0] & 1) != 0;
    const auto file = session.getChildFile (flac ? "Take_2027-01-02_abc123_tw.flac" : "Take_2027-01-02_abc123_tw.wav");
    check (file.replaceWithData (data, size), "the input could not be written");

    {
        tapewell::TakeIndex index;
        index.setSession ("abc123", { home.getChildFile ("Desktop") }, { home.getChildFile ("Session") });
        const auto ticket = index.lookAgain();
        for (int i = 0; i < 20000 && ! index.hasLookedFor (ticket); ++i)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        check (index.hasLookedFor (ticket), "a look that never ended");

        for (const auto& take : index.getFiles())
        {
            check (take.channels >= 1 && take.channels <= tapewell::maxCaptureChannels, "channel count");
            check (take.sampleRate > 0.0, "sample rate");
            check (take.lengthFrames >= 0, "length");
            if (! flac)
                check (take.lengthFrames * take.channels * 2 <= (juce::int64) size, "more frames than the file holds");

            tapewell::CaptureFacts facts;
            const auto reader = tapewell::openCaptureFile (take.file, &facts);
            if (reader == nullptr)
                continue;
            check (reader->lengthInSamples <= take.lengthFrames, "a reader longer than the listing");
            constexpr int piece = 4096;
            juce::AudioBuffer<float> audio ((int) reader->numChannels, piece);
            for (juce::int64 at = 0; at < reader->lengthInSamples; at += piece)
                reader->read (&audio, 0, (int) juce::jmin ((juce::int64) piece, reader->lengthInSamples - at), at, true, true);
        }
    }
    file.deleteFile();
    return 0;
}
