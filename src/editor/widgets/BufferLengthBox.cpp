#include "editor/widgets/BufferLengthBox.h"

namespace tapewell
{
BufferLengthBox::BufferLengthBox() = default;

BufferLengthBox::~BufferLengthBox() = default;

juce::StringArray BufferLengthBox::getMenuTexts() const
{
    juce::StringArray texts;
    for (int i = 0; i < getNumItems(); ++i)
        texts.add (describe != nullptr ? describe (getItemId (i)) : getItemText (i));
    return texts;
}

void BufferLengthBox::showPopup()
{
    // JUCE's menu copies the items when it opens: the long texts are set for that
    // moment only, and the closed box keeps the short ones.
    const auto texts = getMenuTexts();
    juce::StringArray shortTexts;
    for (int i = 0; i < getNumItems(); ++i)
    {
        shortTexts.add (getItemText (i));
        changeItemText (getItemId (i), texts[i]);
    }
    juce::ComboBox::showPopup();
    for (int i = 0; i < getNumItems(); ++i)
        changeItemText (getItemId (i), shortTexts[i]);
}
} // namespace tapewell
