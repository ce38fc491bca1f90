/*
 * A label that works as a link: mouseUp lets the base class finish first, then calls onClick
 * unless the pointer was dragged.
 */
#include "editor/widgets/OpenFolderLabel.h"

namespace tapewell
{
OpenFolderLabel::OpenFolderLabel()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setInterceptsMouseClicks (true, false);
}

OpenFolderLabel::~OpenFolderLabel() = default;

void OpenFolderLabel::mouseUp (const juce::MouseEvent& event)
{
    juce::Label::mouseUp (event);

    if (! event.mouseWasDraggedSinceMouseDown() && onClick)
        onClick();
}
} // namespace tapewell
