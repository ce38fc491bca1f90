/*
 * Exports a chosen stretch of a take to a new file, reading from the take's own file if it has one
 * and from the capture's memory otherwise. The range is clamped first, then the metadata is
 * settled, and a source callback is built that the writer calls to pull the samples. Failures
 * return a default File, with the reason in whyNot.
 */
#include "processor/TakeExport.h"

#include "processor/CaptureFileProbe.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace tapewell
{
namespace
{
constexpr int framesPerPiece = 32768;

} // namespace

juce::File writeTakeStretch (const TakeStretch& stretch, const juce::File& target, FileFormat format,
                             const juce::String& sessionId, const juce::String& trackName, juce::String& whyNot)
{
    const auto& take = stretch.take;
    // The range is half-open and held inside the take: for 48000 frames, -100 to 50000 becomes 0
    // to 48000, while a start of 50000 leaves nothing. The rate check below also protects the
    // later division by it.
    const auto from = juce::jlimit ((juce::int64) 0, take.lengthFrames, stretch.from);
    auto to = juce::jlimit (from, take.lengthFrames, stretch.to);
    if (to <= from || take.sampleRate <= 0.0 || take.channels < 1)
    {
        whyNot = "nothing selected";
        return {};
    }

    // The take's own fields, moved by the offset.
    juce::String description = trackName, reference = sessionId;
    auto timeReference = take.timeReference;
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (take.file != juce::File())
    {
        // Only the file as it was listed, and no more of it than it holds.
        reader = openCaptureFile (take.file, nullptr, &take.identity);
        if (reader == nullptr)
        {
            whyNot = TakeIndex::isStillAsListed (take) ? "cannot read " + take.file.getFullPathName()
                                                       : take.file.getFileName() + " changed or is gone since it was listed";
            return {};
        }
        to = juce::jmin (to, reader->lengthInSamples);
        if (to <= from)
        {
            whyNot = "nothing selected";
            return {};
        }
        // The file's own fields replace the track name and session id passed in, and its own
        // format replaces the requested one, so format only matters for takes in memory.
        const auto fields = readCaptureMetadata (take.file, *reader);
        description = fields[juce::WavAudioFormat::bwavDescription];
        reference = fields[juce::WavAudioFormat::bwavOriginatorRef];
        timeReference = fields[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue();
        format = fileFormatOf (take.file, *reader);
    }
    // Both times move with the start: from = 96000 at 48 kHz puts the start time 2 s later and
    // adds 96000 samples to the time reference.
    const auto metadata = juce::WavAudioFormat::createBWAVMetadata (
        description, "Tapewell", reference, take.startTime + juce::RelativeTime ((double) from / take.sampleRate),
        timeReference + from, {});

    // Either callback captures locals by reference, so it may run only during the write call
    // below.
    TapewellAudioProcessor::SampleSource source;
    if (reader != nullptr)
    {
        // As integers, left-justified as JUCE reads and writes them (a float file's
        // floats as their bits): no rounding on the way.
        source = [&] (tapewell::SampleSink& sink)
        {
            juce::HeapBlock<int> samples ((size_t) take.channels * framesPerPiece);
            // The extra null entry ends the channel list, as JUCE's writer expects of integer
            // input.
            std::vector<int*> channels ((size_t) take.channels + 1, nullptr);
            for (int ch = 0; ch < take.channels; ++ch)
                channels[(size_t) ch] = samples.get() + (size_t) ch * framesPerPiece;
            // 70000 frames go out as 32768, 32768 and 4464.
            for (auto at = from; at < to; at += framesPerPiece)
            {
                const int n = (int) juce::jmin ((juce::int64) framesPerPiece, to - at);
                if (! reader->read (channels.data(), take.channels, at, n, false) || ! sink.writeIntegers (channels.data(), n))
                    return false;
            }
            return true;
        };
    }
    else
    {
        source = [&] (tapewell::SampleSink& sink)
        {
            juce::int64 position = 0;
            bool failed = false;
            stretch.memory.forEachRun (
                [&] (const float* const* data, int count)
                {
                    // Position counts frames from the take's start. With from 1000, to 5000 and
                    // runs of 4096, the first run gives 3096 frames starting at its frame 1000,
                    // the second its first 904.
                    const auto runStart = position;
                    position += count;
                    const auto first = juce::jmax (from, runStart), last = juce::jmin (to, position);
                    if (first < last)
                    {
                        std::vector<const float*> channels ((size_t) take.channels);
                        for (int ch = 0; ch < take.channels; ++ch)
                            channels[(size_t) ch] = data[ch] + (first - runStart);
                        failed = ! sink.writeFloats (channels.data(), (int) (last - first));
                    }
                    // Returning false also ends the walk once the range is complete, so only
                    // failed tells an error from a normal stop.
                    return ! failed && position < to;
                });
            return ! failed;
        };
        // Checked before the source runs, since it indexes data by take.channels and would
        // otherwise end short of the promised frame count.
        if (stretch.memory.getNumSamples() < to || stretch.memory.getNumChannels() != take.channels)
        {
            whyNot = "the audio is no longer in memory";
            return {};
        }
    }

    juce::File written;
    if (! TapewellAudioProcessor::writeStreamToFile (format, take.channels, take.sampleRate, to - from, source, target, &written,
                                                     &whyNot, metadata))
        return {};
    return written;
}
} // namespace tapewell
