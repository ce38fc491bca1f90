// The prefix field and the keyboard focus. These tests need the X server's input
// focus, which windows of tests running beside them would take, so CTest runs
// them on their own.
#include "support/EditorTestSupport.h"
#include "support/X11TestClient.h"

#include <set>

using namespace tapewell;
using namespace testing_support;

namespace
{
class KeyboardFocusTest : public EditorTest
{
};

TEST_F (KeyboardFocusTest, APressOutsideThePrefixFieldEndsTyping)
{
    showOnDesktop();
    auto& field = editor->filenamePrefixEditor;

    const auto focusField = [&]
    {
        field.grabKeyboardFocus();
        return waitUntil ([&] { return field.hasKeyboardFocus (true); });
    };

    ASSERT_TRUE (focusField());
    click (field);
    EXPECT_TRUE (field.hasKeyboardFocus (true));

    juce::Component* const elsewhere[] = { &editor->statusLabel, &editor->levelMeter, &editor->muteToggle,
                                           &editor->bufferProgressBar, &editor->openFolderLabel };
    for (auto* target : elsewhere)
    {
        ASSERT_TRUE (focusField());
        click (*target);
        EXPECT_FALSE (field.hasKeyboardFocus (true)) << target->getName();
    }

    ASSERT_TRUE (focusField());
    press ({ 200.0f, 140.0f }); // the empty status card
    release ({ 200.0f, 140.0f });
    EXPECT_FALSE (field.hasKeyboardFocus (true));
}

TEST_F (KeyboardFocusTest, PrefixEditsAreStoredAtOnceAndTrimmed)
{
    auto& field = editor->filenamePrefixEditor;
    showOnDesktop();
    field.grabKeyboardFocus();
    ASSERT_TRUE (waitUntil ([&] { return field.hasKeyboardFocus (true); }));

    for (auto c : juce::String (" take "))
    {
        field.keyPressed (juce::KeyPress (c, {}, c));
        EXPECT_TRUE (waitUntil ([&] { return storedPrefix() == field.getText().trim(); })) << field.getText();
    }
    EXPECT_EQ (field.getText(), " take ");
    EXPECT_EQ (storedPrefix(), "take");

    processBlocks (0.5f, 4);
    editor->quickSave();
    waitForSave();
    EXPECT_TRUE (home->desktop().getChildFile ("take_tw.wav").existsAsFile());
    EXPECT_EQ (field.getText(), " take ");

    field.setText ({}, true);
    EXPECT_TRUE (waitUntil ([&] { return storedPrefix().isEmpty(); }));
}
} // namespace

namespace
{
// A host that keeps the X input focus on its own window and forwards no keys
// (MusE): a click in the field still starts typing, and the host gets its
// keyboard back when typing ends.
TEST_F (KeyboardFocusTest, TheFieldTakesTypingInAHostWindowThatKeepsTheKeyboard)
{
    const juce::Point<int> origin (60, 60);
    HostWindow host (origin.x, origin.y, editor->getWidth(), editor->getHeight());
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0, host.nativeHandle());
    editor->setVisible (true);
    ASSERT_TRUE (waitUntil ([&] { return editor->isShowing(); }));
    pumpMessages (100);
    ASSERT_TRUE (host.takeFocus());

    const auto clickAt = [&] (juce::Point<int> local)
    {
        const auto at = origin + local;
        return movePointer (at.x, at.y) && setButtonDown (true) && setButtonDown (false);
    };

    auto& field = editor->filenamePrefixEditor;
    ASSERT_TRUE (clickAt (field.getBounds().getCentre()));
    EXPECT_TRUE (waitUntil ([&] { return field.hasKeyboardFocus (true); }));
    ASSERT_TRUE (pressKeys ({ "t", "a", "k", "e" }));
    EXPECT_TRUE (waitUntil ([&] { return field.getText() == "take" && storedPrefix() == "take"; })) << field.getText();

    ASSERT_TRUE (clickAt ({ 200, 140 })); // the empty status card
    EXPECT_TRUE (waitUntil ([&] { return ! field.hasKeyboardFocus (true) && host.hasFocus(); }));
    ASSERT_TRUE (pressKeys ({ "x" }));
    pumpMessages (200);
    EXPECT_EQ (field.getText(), "take");

    editor->removeFromDesktop();
}
// Tab goes from control to control of the topmost panel only, each ringed; a key
// never reaches a control that a panel covers.
TEST_F (KeyboardFocusTest, TabGoesThroughTheTopmostPanelOnlyAndTheRingFollows)
{
    showOnDesktop();
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto key = [&] (int code, juce::ModifierKeys modifiers = {})
    { peer->handleKeyPress (juce::KeyPress (code, modifiers, 0)); };
    const auto panel = editor->settingsComponents();
    const auto inPanel = [&] (juce::Component* c)
    { return std::any_of (panel.begin(), panel.end(), [c] (auto* p) { return p == c || p->isParentOf (c); }); };

    const auto tabAround = [&] (bool settings)
    {
        std::set<juce::Component*> reached;
        for (int i = 0; i < 40; ++i)
        {
            key (juce::KeyPress::tabKey, i % 5 == 4 ? juce::ModifierKeys::shiftModifier : 0);
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == nullptr)
                return reached;
            EXPECT_TRUE (focused->isShowing()) << focused->getName();
            EXPECT_EQ (inPanel (focused), settings) << focused->getName();
            EXPECT_EQ (editor->focusRing.getTarget(), focused);
            EXPECT_TRUE (editor->focusRing.isVisible());
            reached.insert (focused);
        }
        return reached;
    };

    const auto page = tabAround (false);
    for (auto* c : { (juce::Component*) &editor->quickSaveButton, (juce::Component*) &editor->takesButton,
                     (juce::Component*) &editor->settingsButton, (juce::Component*) &editor->filenamePrefixEditor })
        EXPECT_EQ (page.count (c), 1u) << c->getName();

    int saves = 0;
    editor->quickSaveButton.onClick = [&saves] { ++saves; };
    editor->quickSaveButton.grabKeyboardFocus();
    editor->setSettingsVisible (true);
    EXPECT_TRUE (inPanel (juce::Component::getCurrentlyFocusedComponent())); // the keyboard went with the panel
    key (juce::KeyPress::spaceKey);                                          // a button's click comes as a message
    pumpMessages (50);
    EXPECT_EQ (saves, 0);
    editor->setSettingsVisible (true); // whatever Space pressed in the panel

    const auto settings = tabAround (true);
    for (auto* c : { (juce::Component*) &editor->closeSettingsButton, (juce::Component*) &editor->takeGapSlider,
                     (juce::Component*) &editor->formatButtons[4] })
        EXPECT_EQ (settings.count (c), 1u) << c->getName();

    click (editor->closeSettingsButton); // a press takes the ring away
    EXPECT_FALSE (editor->settingsVisible);
    EXPECT_FALSE (editor->focusRing.isVisible());
    key (juce::KeyPress::spaceKey);
    EXPECT_EQ (saves, 0);
}

} // namespace
