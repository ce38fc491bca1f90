#pragma once

#include "PluginLog.h"
#include "XErrorHandler.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// Loads the Tapewell VST3 bundle through JUCE's VST3 hosting, as a DAW does, and
// streams audio through it block by block.
namespace hostkit
{
// The bundle this build produced (absolute), or ~/.vst3/Tapewell.vst3 when absent.
juce::File defaultBundle();

struct LoadResult
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

// Creates an instance with numChannels in and out (1 or 2) and prepares it.
LoadResult loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, int numChannels);

struct StreamOptions
{
    double sampleRate = 48000.0;
    std::vector<int> blockSizes{ 512 }; // used in turn, so sizes can vary from call to call
    bool realTime = true;               // keep pace with the audio clock; else render offline, as fast as it goes
    std::function<void (juce::int64 samplesDone)> afterBlock;
    std::function<bool()> shouldStop; // checked after every block
};

struct StreamReport
{
    juce::int64 blocks = 0;
    juce::int64 samples = 0;
    juce::int64 samplesChanged = 0; // output samples whose bits differ from the input
    double wallSeconds = 0.0;
};

StreamReport streamThrough (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                            const StreamOptions& options);

// Runs the host's message loop for a while, so timers and callbacks run.
void pumpMessages (int milliseconds);

// Tone bursts separated by silences, so the recording gate opens and closes; by
// default the silences outlast the take gap, so each burst is a take.
struct DefaultInput
{
    juce::AudioBuffer<float> audio;
    std::vector<juce::Range<juce::int64>> bursts; // sample ranges holding tone
};
DefaultInput makeDefaultInput (double sampleRate, int numChannels, int numBursts = 7, double burstSeconds = 3.0,
                               double gapSeconds = 2.5, float gainDb = -12.0f);

// A WAV or FLAC capture file.
bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, int& bitsPerSample);

// Tapewell's own state block, as the plug-in hands it to a host.
juce::MemoryBlock getStateBlock (juce::AudioPluginInstance& plugin);
void setStateBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block);
std::unique_ptr<juce::XmlElement> getStateXml (juce::AudioPluginInstance& plugin);
void setStateXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml);

// Every capture file ("*_tw.wav", "*_tw.flac") in a folder, oldest first.
juce::Array<juce::File> findCaptureFiles (const juce::File& folder, bool withSubfolders = false);
} // namespace hostkit
