/*
 * Does to a VST3 plug-in what a host does: loads it, feeds it audio block by block while comparing
 * output with input bit for bit, and reads or restores its state. An instance comes back from
 * loading already prepared, so it can go straight into streaming. State passes through two layers:
 * the XML functions convert to and from the plug-in's own block, and the block functions put that
 * block into the hosting wrapper or take it out. The remaining helpers run the message loop, make
 * a test signal, read audio files and list captures in a stable order.
 */
#include "HostKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <thread>

namespace hostkit
{
juce::File defaultBundle()
{
#ifdef TAPEWELL_BUILT_SO_DIR
    // A VST3 bundle keeps its binary in Name.vst3/Contents/architecture, so two levels above that
    // folder is the bundle itself.
    const juce::File built = juce::File (TAPEWELL_BUILT_SO_DIR).getParentDirectory().getParentDirectory();
    if (built.isDirectory())
        return built;
#endif
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Tapewell.vst3");
}

// A non-null instance means that everything worked; otherwise it is null and `error` gives the
// reason.
LoadResult loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, int numChannels)
{
    LoadResult result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        result.error = "No VST3 plug-in found in " + bundle.getFullPathName();
        return result;
    }

    // The first type in the bundle is used. The description is copied because `found` deletes its
    // elements when this function returns.
    result.description = *found.getFirst();
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, result.error);
    if (result.instance == nullptr)
        return result;

    // Everything but 1 is treated as stereo, so callers must bring their input down to two
    // channels. Input and output get the same layout.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! result.instance->setBusesLayout (layout))
    {
        result.error = "The plug-in refused the " + set.getDescription() + " layout";
        // Dropping the instance lets callers rely on the null test alone.
        result.instance.reset();
        return result;
    }

    // Comes after the layout, because buses must be settled before the plug-in prepares itself for
    // playback.
    result.instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    result.instance->prepareToPlay (sampleRate, blockSize);
    return result;
}

StreamReport streamThrough (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                            const StreamOptions& options)
{
    StreamReport report;
    const int numChannels = input.getNumChannels();
    // blockSizes must not be empty: its largest element is read here, and its size is the divisor
    // when the next block is chosen.
    const int largestBlock = juce::jmax (1, *std::max_element (options.blockSizes.begin(), options.blockSizes.end()));
    // Processing happens in place, so the buffer needs room for the input's channels or the
    // plug-in's outputs, whichever are more.
    juce::AudioBuffer<float> block (juce::jmax (numChannels, plugin.getTotalNumOutputChannels()), largestBlock);
    juce::MidiBuffer midi;

    // Faster than real time is how a DAW renders offline, and it tells the plug-in so.
    plugin.setNonRealtime (! options.realTime);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const juce::int64 total = input.getNumSamples();
    size_t nextSize = 0;

    // Empty input still gets one block, of length 0, so the plug-in is called at least once.
    for (juce::int64 pos = 0; pos < total || (total == 0 && report.blocks == 0);)
    {
        // The sizes are used in rotation: {64, 512} gives 64, 512, 64 and so on. The last block is
        // whatever is left, so 1000 samples in blocks of 512 make 512 and 488.
        const int wanted = options.blockSizes[nextSize++ % options.blockSizes.size()];
        const int n = (int) juce::jmin ((juce::int64) wanted, total - pos);

        // The final argument avoids reallocation; the buffer was made for the largest block, so
        // smaller ones reuse its memory.
        block.setSize (block.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            std::memcpy (block.getWritePointer (ch), input.getReadPointer (juce::jmin (ch, numChannels - 1), (int) pos),
                         (size_t) n * sizeof (float));

        plugin.processBlock (block, midi);

        // Compares bits rather than values: 0.0 and -0.0 count as different, while identical NaNs
        // count as equal. Channels are counted separately, so a frame that differs on both sides
        // adds 2.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* in = input.getReadPointer (ch, (int) pos);
            const auto* out = block.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                if (std::memcmp (in + i, out + i, sizeof (float)) != 0)
                    ++report.samplesChanged;
        }

        // Advanced before the callbacks, so afterBlock receives the total including this block.
        pos += n;
        report.samples += n;
        ++report.blocks;

        if (options.afterBlock)
            options.afterBlock (pos);

        // Asked after a block is finished, so a stop request never cuts one short.
        if (options.shouldStop && options.shouldStop())
            break;

        if (options.realTime)
        {
            // The due time is measured from the start, not from the previous block, so small
            // delays do not add up. At 48000 Hz, sample 48000 is due 1000 ms after the start; a
            // late stream skips the sleep until it has caught up.
            const double due = started + 1000.0 * (double) pos / options.sampleRate;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) ((due - now) * 1000.0)));
        }

        if (n == 0 && wanted == 0 && pos >= total)
            break;
    }

    report.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return report;
}

// Must run on the message thread. It dispatches in slices of 10 ms, so the call can last somewhat
// longer than asked, more so if a callback is slow.
void pumpMessages (int milliseconds)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        mm->runDispatchLoopUntil (10);
}

// Half a second of silence comes first, then each burst followed by its gap. At 48000 Hz, three
// bursts of 1 s with gaps of 2 s take 24000 + 3 * 144000 = 456000 samples.
DefaultInput makeDefaultInput (double sampleRate, int numChannels, int numBursts, double burstSeconds, double gapSeconds,
                               float gainDb)
{
    DefaultInput result;
    const auto burst = (juce::int64) (burstSeconds * sampleRate);
    const auto gap = (juce::int64) (gapSeconds * sampleRate);
    const auto lead = (juce::int64) (0.5 * sampleRate);
    const auto total = lead + numBursts * (burst + gap);
    const float gain = juce::Decibels::decibelsToGain (gainDb);
    const auto ramp = (juce::int64) (0.005 * sampleRate);

    result.audio.setSize (numChannels, (int) total);
    result.audio.clear();

    for (int b = 0; b < numBursts; ++b)
    {
        const auto start = lead + b * (burst + gap);
        // The end is exclusive: the last sample written is start + burst - 1.
        result.bursts.push_back ({ start, start + burst });
        // Each burst is a semitone above the one before, from 220 Hz up to 440 Hz at b = 12, so
        // they can be told apart.
        const double frequency = 220.0 * std::pow (2.0, b / 12.0);

        // The level follows the distance to the nearer end, capped at the ramp. With 240 ramp
        // samples at 48000 Hz, i = 0 gives 0, i = 120 gives 0.5 and i = 240 gives 1, if the burst
        // is long enough. The divisor is at least 1, because the ramp rounds to 0 below 200 Hz.
        for (juce::int64 i = 0; i < burst; ++i)
        {
            // Short ramps at both ends, so the bursts do not click.
            const float shaped =
                (float) juce::jmin (ramp, juce::jmin (i, burst - 1 - i)) / (float) juce::jmax ((juce::int64) 1, ramp);
            const auto value =
                gain * shaped * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate);
            // The other channels are quieter than the first, so swapped or duplicated channels
            // show up in a capture.
            for (int ch = 0; ch < numChannels; ++ch)
                result.audio.setSample (ch, (int) (start + i), ch == 0 ? value : 0.8f * value);
        }
    }

    return result;
}

// The extension decides: .flac is read as FLAC, everything else as WAV. Without a reader the
// result is false and the caller's variables stay untouched.
bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, int& bitsPerSample)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    auto& format = file.hasFileExtension (".flac") ? static_cast<juce::AudioFormat&> (flac) : wav;
    // The reader takes over the released stream, and `true` has the stream deleted if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;

    sampleRate = reader->sampleRate;
    bitsPerSample = (int) reader->bitsPerSample;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

// JUCE's VST3 hosting wraps the component's state in a "VST3PluginState" element,
// base64 in "IComponent"; inside it is the plug-in's own block.
static std::unique_ptr<juce::XmlElement> getHostState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock outer;
    plugin.getStateInformation (outer);
    return juce::AudioProcessor::getXmlFromBinary (outer.getData(), (int) outer.getSize());
}

// Gives an empty block when the wrapper or its component element is missing, which getStateXml in
// turn reports as null.
juce::MemoryBlock getStateBlock (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    if (auto host = getHostState (plugin))
        if (auto* component = host->getChildByName ("IComponent"))
            block.fromBase64Encoding (component->getAllSubText());
    return block;
}

void setStateBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
{
    // Building on the present wrapper keeps its other elements; just the component's part is
    // exchanged.
    auto host = getHostState (plugin);
    if (host == nullptr)
        host = std::make_unique<juce::XmlElement> ("VST3PluginState");

    // The old element has to go first, or the lookup by name would find it before the new one.
    host->deleteAllChildElementsWithTagName ("IComponent");
    // This is MemoryBlock's own text form, which begins with the size and differs from standard
    // base64, so it must be paired with fromBase64Encoding.
    host->createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());

    juce::MemoryBlock outer;
    juce::AudioProcessor::copyXmlToBinary (*host, outer);
    plugin.setStateInformation (outer.getData(), (int) outer.getSize());
}

// Null when the block is not in JUCE's binary XML form, so callers have to check before using it.
std::unique_ptr<juce::XmlElement> getStateXml (juce::AudioPluginInstance& plugin)
{
    const auto block = getStateBlock (plugin);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void setStateXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    setStateBlock (plugin, block);
}

// Directory order is unspecified, so the files are sorted from oldest to newest.
juce::Array<juce::File> findCaptureFiles (const juce::File& folder, bool withSubfolders)
{
    auto files = folder.findChildFiles (juce::File::findFiles, withSubfolders, "*_tw.wav;*_tw.flac");
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   const auto ta = a.getLastModificationTime(), tb = b.getLastModificationTime();
                   const auto na = a.getFileName(), nb = b.getFileName();
                   if (ta != tb)
                       return ta < tb;
                   // Files with equal times are ordered by name length first, which puts
                   // take_2_tw.wav before take_10_tw.wav; plain text order would reverse them.
                   return na.length() != nb.length() ? na.length() < nb.length() : na < nb;
               });
    return files;
}
} // namespace hostkit
