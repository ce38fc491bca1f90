// The DRAG TO TRACK gesture: once per press, after 4 pixels, never when disabled.
#include "support/RenderSupport.h"

#include "editor/widgets/DragAudioButton.h"

using namespace tapewell;

namespace
{
class DragButtonTest : public render_support::WidgetTest
{
protected:
    DragButtonTest()
    {
        // Every point the tests use lies inside these bounds, so leaving the button plays no part
        // in the counts.
        button.setSize (120, 30);
        button.onDragStart = [this] (DragAudioButton&) { ++drags; };
        button.onClick = [this] { ++clicks; };
    }

    // Positions are in the button's own coordinates, since it is both the event's component and
    // its originator. The last argument marks the event as dragged once the position differs from
    // the press point, so a press, built with the two equal, is not.
    juce::MouseEvent event (juce::Point<float> position, juce::Point<float> downAt)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                                 0.0f, 0.0f, &button, &button, now, downAt, now, 1, position != downAt);
    }

    // As JUCE delivers them: through the button's mouse-listener interface.
    juce::MouseListener& listener() { return button; }
    // Comes first in a gesture: dragTo and release measure from the point kept here until the next
    // press.
    void press (juce::Point<float> at)
    {
        down = at;
        listener().mouseDown (event (at, at));
    }
    void dragTo (juce::Point<float> at) { listener().mouseDrag (event (at, down)); }
    void release (juce::Point<float> at) { listener().mouseUp (event (at, down)); }

    DragAudioButton button{ "DRAG TO TRACK" };
    juce::Point<float> down;
    int drags = 0, clicks = 0;
};

TEST_F (DragButtonTest, FourPixelsAfterRoundingStartsOneDragPerPress)
{
    press ({ 50.0f, 15.0f });
    dragTo ({ 53.0f, 15.0f }); // 3 px
    dragTo ({ 52.1f, 17.1f }); // 2.97 px: rounds to 3
    EXPECT_EQ (drags, 0);
    dragTo ({ 52.2f, 17.2f }); // 3.11 px: rounds to 3
    EXPECT_EQ (drags, 0);
    dragTo ({ 53.6f, 15.0f }); // 3.6 px: rounds to 4
    EXPECT_EQ (drags, 1);
    dragTo ({ 90.0f, 15.0f });
    EXPECT_EQ (drags, 1);
    release ({ 90.0f, 15.0f });
    EXPECT_FALSE (button.dragStarted);

    // A new press counts afresh: 4 px straight down, exactly the threshold, starts the second
    // drag.
    press ({ 20.0f, 15.0f });
    dragTo ({ 20.0f, 19.0f });
    EXPECT_EQ (drags, 2);
    release ({ 20.0f, 19.0f });
}

TEST_F (DragButtonTest, DisabledButtonNeverStartsADrag)
{
    button.setEnabled (false);
    press ({ 50.0f, 15.0f });
    dragTo ({ 80.0f, 15.0f });
    release ({ 80.0f, 15.0f });
    EXPECT_EQ (drags, 0);

    juce::Component parent;
    parent.addAndMakeVisible (button);
    button.setEnabled (true);
    // The button itself is enabled again, but JUCE treats a component as disabled while its parent
    // is, so this covers the inherited state.
    parent.setEnabled (false);
    press ({ 50.0f, 15.0f });
    dragTo ({ 80.0f, 15.0f });
    EXPECT_EQ (drags, 0);
    parent.removeChildComponent (&button);
}

TEST_F (DragButtonTest, UsesTheDraggingHandCursor)
{
    // No gesture comes first: the cursor is in place once the button is constructed.
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
}
} // namespace
