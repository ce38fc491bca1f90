#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// One segment of the default buffer-length row ("10s" ... "Auto").
class BufferLengthButton : public juce::TextButton
{
public:
    BufferLengthButton (const juce::String& name, int position);
    ~BufferLengthButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    int segmentPosition = 1; // 0 first (rounded left end), 2 last (rounded right end), else middle
    bool selected = false;

    juce::Colour getFillColour (bool over, bool down) const;
    juce::Colour getTextColour() const { return juce::Colour (selected ? 0xff33b3ff : 0x8cffffff); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferLengthButton)
};
} // namespace tapewell
