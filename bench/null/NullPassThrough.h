/*
 * Passes audio through by leaving JUCE's shared input and output buffer untouched. In the build
 * that keeps a copy, prepareToPlay must run first to size the ring, and processBlock then writes
 * each block at a position that moves round it. The other build has empty bodies for both, so the
 * two differ only in the cost of the capture.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

#ifndef TAPEWELL_KEEPS_A_COPY
    #define TAPEWELL_KEEPS_A_COPY 0
#endif

// A JUCE pass-through plug-in that does nothing: what an instance of Tapewell
// is measured against when both are hosted through VST3. Built a second time
// with TAPEWELL_KEEPS_A_COPY, it also keeps every block in a 60 s ring: the
// least any capture has to do.
class NullPassThrough final : public juce::AudioProcessor
{
public:
    NullPassThrough()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo())
                                    .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }
    const juce::String getName() const override { return "Null pass-through"; }
#if TAPEWELL_KEEPS_A_COPY
    void prepareToPlay (double sampleRate, int) override
    {
        // Allocated here so that processBlock only has to copy. At 48 kHz this is 2880000 samples
        // per channel, about 23 MB for both.
        ring.setSize (2, (int) sampleRate * 60);
        ring.clear();
        position = 0;
    }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int n = juce::jmin (buffer.getNumSamples(), ring.getNumSamples());
        // A block is never split: if it does not fit in what is left, it goes to the start. At
        // 44.1 kHz with 128-sample blocks, the last 112 of 2646000 samples stay unused.
        if (position + n > ring.getNumSamples())
            position = 0;
        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), n);
            peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
            ring.copyFrom (ch, position, buffer, ch, 0, n);
        }
        position += n;
    }
#else
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
#endif
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Input and output must match, since nothing here converts channels: stereo to stereo is
        // accepted, mono to stereo refused.
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && layouts.getMainOutputChannels() <= 2;
    }
    double getTailLengthSeconds() const override
    {
        return 0.0;
    }
    bool acceptsMidi() const override
    {
        return false;
    }
    bool producesMidi() const override
    {
        return false;
    }
    juce::AudioProcessorEditor* createEditor() override
    {
        return nullptr;
    }
    bool hasEditor() const override
    {
        return false;
    }
    int getNumPrograms() override
    {
        return 1;
    }
    int getCurrentProgram() override
    {
        return 0;
    }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override
    {
        return {};
    }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
#if TAPEWELL_KEEPS_A_COPY
    juce::AudioBuffer<float> ring;
    int position = 0;
    float peak = 0.0f;
#endif
};
