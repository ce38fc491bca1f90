#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tapewell
{
// The save folder's path in the tool bar; a click (not a drag) opens the folder.
class OpenFolderLabel : public juce::Label
{
public:
    OpenFolderLabel();
    ~OpenFolderLabel() override;

    void mouseUp (const juce::MouseEvent& event) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenFolderLabel)
};
} // namespace tapewell
