#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// Dims the main page while the settings panel is open and draws the panel's card.
class SettingsBackdrop : public juce::Component
{
public:
    SettingsBackdrop() = default;
    ~SettingsBackdrop() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsBackdrop)
};
} // namespace tapewell
