#pragma once

#include "support/TestSupport.h"

#include "editor/PluginEditor.h"

#include <vector>

namespace testing_support
{
// A processor with its window open. The window's desktop calls are recorded
// instead of opening a file browser or starting a drag session.
class EditorTest : public ProcessorTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Closes the window and opens a new one on the same processor.
    void reopen();
    // One refresh of the window, as its timer would run it.
    void tick() { editor->timerCallback(); }

    // Puts the window on the (virtual) screen, so mouse events go through JUCE's
    // own dispatch and the keyboard focus can move.
    void showOnDesktop();
    void press (juce::Point<float> at);
    void dragTo (juce::Point<float> at);
    void release (juce::Point<float> at);
    void click (juce::Component& component);
    // Runs the message loop until the condition holds or about two seconds pass.
    bool waitUntil (const std::function<bool()>& condition);

    void setTexts (const juce::String& status, const juce::String& detail);
    void setNotice (const juce::String& notice);
    juce::String storedPrefix() const;
    juce::String statusShown() const { return editor->statusLabel.getText(); }
    juce::String detailShown() const { return editor->statusDetailLabel.getText(); }

    std::unique_ptr<tapewell::TapewellAudioProcessorEditor> editor;
    std::vector<juce::File> dragged;
    std::vector<juce::File> revealed;
    bool acceptDrags = true;
    bool pressHeld = true; // the press that began a drag, when its export is ready
    juce::StringArray questions;
    bool confirmAnswer = false;

private:
    void mouseEvent (juce::Point<float> at, bool buttonDown);
    void attachRecorders();
    juce::int64 eventTime = 0;
};

// Runs the message loop for a while, so asynchronous callbacks arrive.
void pumpMessages (int milliseconds);
} // namespace testing_support
