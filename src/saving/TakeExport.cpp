/*
 * Copies a stretch of a take into a new file, either out of the take's own file or out of captured
 * memory. The stretch is clamped first, then the descriptive fields are gathered, then a source
 * callback is chosen and handed to writeStreamToFile along with the exact frame count. Whether a
 * reader was opened decides the path: with one, samples pass as integers and the time follows the
 * cues; without one, floats are taken from the captured runs. Every refusal ahead of the write
 * returns an empty File and puts the reason in whyNot.
 */
#include "saving/TakeExport.h"

#include "files/CaptureFileProbe.h"
#include "files/CaptureFileWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace tapewell
{
namespace
{
constexpr int framesPerPiece = 32768;

// "1:02:03.456", as a join's cue is labelled, in samples at rate; -1 for anything
// else ("Join": the transport was stopped there).
juce::int64 timelineOfLabel (const juce::String& label, double rate)
{
    const auto hours = label.upToFirstOccurrenceOf (":", false, false);
    const auto rest = label.fromFirstOccurrenceOf (":", false, false);
    const auto minutes = rest.upToFirstOccurrenceOf (":", false, false), seconds = rest.fromFirstOccurrenceOf (":", false, false);
    // The seconds part has to be exactly six characters, such as "03.456", with the point at index
    // 2 and three places of milliseconds after it; "3.456" or "03.4" gives -1.
    if (hours.isEmpty() || ! hours.containsOnly ("0123456789") || minutes.length() != 2 ||
        ! minutes.containsOnly ("0123456789") || seconds.length() != 6 || ! seconds.containsOnly ("0123456789.") ||
        seconds[2] != '.')
        return -1;
    // For "1:02:03.456" this is 3600000 + 120000 + 3000 + 456 = 3723456 ms, which at 48000 Hz
    // makes 178725888 samples.
    const auto millis = hours.getLargeIntValue() * 3600000 + minutes.getIntValue() * 60000 +
                        seconds.substring (0, 2).getIntValue() * 1000 + seconds.substring (3).getIntValue();
    return (juce::int64) std::llround ((double) millis * rate / 1000.0);
}

// Where the stretch's first sample was on the host's timeline. A fixed-length
// take leaves silences out at its joins, so the time is told from the last join
// at or before it, by that join's own time; before any join, from the take's.
// 0 where the transport was stopped.
juce::int64 timelineOfFrame (const CaptureFacts& facts, juce::int64 takeTimeReference, juce::int64 frame, double rate)
{
    // The loop keeps the last match in list order, which is the nearest join only as long as the
    // cues come in rising offset.
    const CaptureFacts::Cue* last = nullptr;
    for (const auto& cue : facts.cues)
        if (cue.offset <= frame)
            last = &cue;
    if (last == nullptr)
        return takeTimeReference > 0 ? takeTimeReference + frame : 0;
    // With a join at offset 1000 and frame 1500, the result is the join's labelled time plus 500.
    // A label that is no time gives 0, without falling back to an earlier join.
    const auto at = timelineOfLabel (last->label, rate);
    return at >= 0 ? at + (frame - last->offset) : 0;
}

// The take's cue points inside the stretch, moved by its offset.
void addCuesWithin (const CaptureFacts& facts, juce::int64 from, juce::int64 to, juce::StringPairArray& values)
{
    // Counts only the cues that are kept, so the keys run on from 0 without gaps. For a stretch
    // from 1000 to 5000 and cues at 1000, 3000 and 5000, only the middle one is written, as Cue0
    // with identifier 1 and offset 2000.
    int n = 0;
    for (const auto& cue : facts.cues)
    {
        if (cue.offset <= from || cue.offset >= to)
            continue;
        const auto id = juce::String (n + 1);
        values.set ("Cue" + juce::String (n) + "Identifier", id);
        values.set ("Cue" + juce::String (n) + "Offset", juce::String (cue.offset - from));
        values.set ("CueLabel" + juce::String (n) + "Identifier", id);
        values.set ("CueLabel" + juce::String (n) + "Text", cue.label);
        ++n;
    }
    if (n > 0)
    {
        values.set ("NumCuePoints", juce::String (n));
        values.set ("NumCueLabels", juce::String (n));
    }
}
} // namespace

juce::File writeTakeStretch (const TakeStretch& stretch, const juce::File& target, FileFormat format,
                             const juce::String& sessionId, const juce::String& trackName, juce::String& whyNot)
{
    const auto& take = stretch.take;
    // For a take of 1000 frames, a stretch of 900 to 1500 becomes 900 to 1000. The lower limit of
    // the end is the clamped start, so a reversed stretch turns out empty, not negative.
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
    CaptureFacts facts;
    if (take.file != juce::File())
    {
        // Only the file as it was listed, and no more of it than it holds.
        reader = openCaptureFile (take.file, &facts, &take.identity);
        if (reader == nullptr)
        {
            whyNot = TakeIndex::isStillAsListed (take) ? "cannot read " + take.file.getFullPathName()
                                                       : take.file.getFileName() + " changed or is gone since it was listed";
            return {};
        }
        // The file may hold fewer frames than the take lists, so the end is cut a second time, and
        // a start at or past the new end leaves nothing to write.
        to = juce::jmin (to, reader->lengthInSamples);
        if (to <= from)
        {
            whyNot = "nothing selected";
            return {};
        }
        const auto fields = readCaptureMetadata (take.file, *reader);
        // The file's own fields and format replace trackName, sessionId and the format passed in,
        // which count only for audio in memory.
        description = fields[juce::WavAudioFormat::bwavDescription];
        reference = fields[juce::WavAudioFormat::bwavOriginatorRef];
        timeReference = fields[juce::WavAudioFormat::bwavTimeReference].getLargeIntValue();
        format = fileFormatOf (take.file, *reader);
    }
    // A start at frame 96000 of a 48000 Hz take moves the wall-clock time on by 2 seconds. In
    // memory a time reference of 0 stays 0, whatever the offset.
    auto metadata = juce::WavAudioFormat::createBWAVMetadata (
        description, "Tapewell", reference, take.startTime + juce::RelativeTime ((double) from / take.sampleRate),
        reader != nullptr   ? timelineOfFrame (facts, timeReference, from, take.sampleRate)
        : timeReference > 0 ? timeReference + from
                            : 0,
        {});
    addCuesWithin (facts, from, to, metadata);

    tapewell::SampleSource source;
    if (reader != nullptr)
    {
        // As integers, left-justified as JUCE reads and writes them (a float file's
        // floats as their bits): no rounding on the way.
        source = [&] (tapewell::SampleSink& sink)
        {
            // One block holds all channels, each in its own part of framesPerPiece samples. The
            // pointer list has one null more than there are channels, the end mark JUCE's integer
            // writers go by.
            juce::HeapBlock<int> samples ((size_t) take.channels * framesPerPiece);
            std::vector<int*> channels ((size_t) take.channels + 1, nullptr);
            for (int ch = 0; ch < take.channels; ++ch)
                channels[(size_t) ch] = samples.get() + (size_t) ch * framesPerPiece;
            for (auto at = from; at < to; at += framesPerPiece)
            {
                // The last piece is cut to what is left: 100000 frames go as three pieces of 32768
                // and one of 1696.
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
                    // position counts frames of the take across the runs, and only the overlap
                    // with the stretch is written. With a stretch of 1000 to 5000 and runs of
                    // 2048, the first run gives its frames from 1000 on, the second all of them
                    // and the third its first 904; position is then 6144, so no more is asked for.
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
                    return ! failed && position < to;
                });
            return ! failed;
        };
        // Tested before the write starts: with fewer frames the source would end short of the to -
        // from promised to the writer, and with another channel count data[ch] would not match
        // take.channels.
        if (stretch.memory.getNumSamples() < to || stretch.memory.getNumChannels() != take.channels)
        {
            whyNot = "the audio is no longer in memory";
            return {};
        }
    }

    juce::File written;
    if (! tapewell::writeStreamToFile (format, take.channels, take.sampleRate, to - from, source, target, &written, &whyNot,
                                       metadata))
        return {};
    return written;
}
} // namespace tapewell
