/*
 * Stands in for a sound card when a test calls an audio callback by hand. It answers the format
 * queries a callback makes, with the announced block size for every buffer query and 48 kHz for
 * every rate query. It moves no audio: starting and stopping it do nothing, so the test itself
 * must supply each block and call the callback.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// An audio interface that announces blocks of `blockSize` samples, two channels
// in and out, at 48 kHz, for driving an audio callback without a sound card.
class AnnouncedDevice final : public juce::AudioIODevice
{
public:
    explicit AnnouncedDevice (int blockSizeToAnnounce)
        : juce::AudioIODevice ("Test interface", "Test")
        , blockSize (blockSizeToAnnounce)
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    // An empty string is JUCE's sign that the device opened without error.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 24; }
    // A bit mask with one bit per channel: 3 is binary 11, so channels 0 and 1 are active,
    // matching the two names above.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int blockSize;
};
