#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// The gear button that opens the settings panel.
class SettingsButton : public juce::Button
{
public:
    SettingsButton();
    ~SettingsButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    static juce::Colour backgroundFor (bool over, bool down);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsButton)
};
} // namespace tapewell
