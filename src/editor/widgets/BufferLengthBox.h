#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tapewell
{
// The footer's length menu. Closed, it names the length ("10s"); open, each
// entry also says what it holds in memory ("60 s - 23 MB", "Auto - 184 MB so far").
class BufferLengthBox : public juce::ComboBox
{
public:
    BufferLengthBox();
    ~BufferLengthBox() override;

    // The open menu's text for an item, by its id.
    std::function<juce::String (int itemId)> describe;
    juce::StringArray getMenuTexts() const;

    void showPopup() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferLengthBox)
};
} // namespace tapewell
