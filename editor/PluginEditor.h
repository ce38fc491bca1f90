/*
 * Declares the editor component, which hands its processor to the JUCE base class by reference.
 * The two size constants are what the constructor passes to setSize.
 */
#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

// The plug-in window: 576 x 480 pixels, not resizable.
class TapewellAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int windowWidth = 576;
    static constexpr int windowHeight = 480;

    explicit TapewellAudioProcessorEditor (TapewellAudioProcessor& owner);
    ~TapewellAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapewellAudioProcessorEditor)
};
