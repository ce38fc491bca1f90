/*
 * Fixes the window's size during construction, then paints by filling the whole area with one
 * opaque, nearly black grey.
 */
#include "editor/PluginEditor.h"

TapewellAudioProcessorEditor::TapewellAudioProcessorEditor (TapewellAudioProcessor& owner) : juce::AudioProcessorEditor (owner)
{
    setResizable (false, false);
    setSize (windowWidth, windowHeight);
}

TapewellAudioProcessorEditor::~TapewellAudioProcessorEditor() = default;

void TapewellAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff111111));
}
