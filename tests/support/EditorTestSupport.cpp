/*
 * Drives the plug-in's window in tests by sending mouse events to its native peer and running the
 * message loop by hand. Desktop calls are replaced with recorders that log into the fixture and
 * answer from its flags. The recorders belong to one editor, so each new editor needs them
 * attached again. The window must be on the desktop before any mouse event, as the peer exists
 * only from then on.
 */
#include "support/EditorTestSupport.h"
#include "state/SharedDefaults.h"

#include <thread>

using namespace tapewell;

// The Linux message loop's own step. The plug-in is built without modal loops, so
// runDispatchLoopUntil is absent; the tests run the loop with this instead.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testing_support
{
void EditorTest::SetUp()
{
    ProcessorTest::SetUp();
    editor = std::make_unique<TapewellAudioProcessorEditor> (*processor);
    attachRecorders();
}

void EditorTest::TearDown()
{
    // The editor holds a reference to the processor, so it must go before the base class tears
    // down.
    editor.reset();
    ProcessorTest::TearDown();
}

void EditorTest::attachRecorders()
{
    editor->desktopCalls.dragFileOut = [this] (const juce::File& file, juce::Component&)
    {
        // These lambdas read the fixture's flags when called, so a test can change an answer after
        // the window is open. What they record survives reopen().
        dragged.push_back (file);
        return acceptDrags;
    };
    editor->desktopCalls.revealFolder = [this] (const juce::File& folder) { revealed.push_back (folder); };
    editor->desktopCalls.isPressHeld = [this] (juce::Component&) { return pressHeld; };
    editor->desktopCalls.confirm = [this] (const juce::String& question, std::function<void (bool)> answer)
    {
        questions.add (question);
        // Answers before confirm returns, so the code that asked must cope with its callback
        // running inside the call.
        answer (confirmAnswer);
    };
}

void EditorTest::reopen()
{
    // Reset first: assigning alone would build the new editor while the old one was still alive.
    editor.reset();
    editor = std::make_unique<TapewellAudioProcessorEditor> (*processor);
    attachRecorders();
}

void EditorTest::showOnDesktop()
{
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);
    waitUntil ([this] { return editor->isShowing(); });
}

void EditorTest::mouseEvent (juce::Point<float> at, bool buttonDown)
{
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // Event times always advance by at least 10 ms, even if the clock has barely moved: after
    // 1000, with the clock at 1003, the next event gets 1010.
    eventTime = juce::jmax (eventTime + 10, juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                            buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, eventTime);
}

void EditorTest::press (juce::Point<float> at)
{
    mouseEvent (at, false); // the pointer arrives first, as a real one does
    mouseEvent (at, true);
}

void EditorTest::dragTo (juce::Point<float> at)
{
    // The button is still down from press(), so a new position with it held is a drag.
    mouseEvent (at, true);
}

void EditorTest::release (juce::Point<float> at)
{
    mouseEvent (at, false);
}

void EditorTest::click (juce::Component& component)
{
    // The centre is converted to the editor's coordinates, which the peer's events use, so the
    // component may be nested at any depth.
    const auto centre = editor->getLocalArea (&component, component.getLocalBounds()).getCentre().toFloat();
    press (centre);
    release (centre);
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // The body runs at least once, so even 0 ms gives the loop one step. The signed difference
    // survives the 32-bit counter's wrap: an end of 8 seen from 0xFFFFFFFF is 9 ms away.
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    } while ((juce::int32) (end - juce::Time::getMillisecondCounter()) > 0);
}

bool EditorTest::waitUntil (const std::function<bool()>& condition)
{
    // Up to 200 rounds of 10 ms. A condition that already holds returns without running the loop,
    // and the check after it catches one met in the last round.
    for (int i = 0; i < 200; ++i)
    {
        if (condition())
            return true;
        pumpMessages (10);
    }
    return condition();
}

void EditorTest::setTexts (const juce::String& status, const juce::String& detail)
{
    processor->statusBoard.show (status, detail);
}

void EditorTest::setNotice (const juce::String& notice)
{
    processor->statusBoard.notices.post (notice);
}

juce::String EditorTest::storedPrefix() const
{
    // The returned string is constructed before the lock is released, so the prefix is read under
    // the mutex.
    const juce::ScopedLock lock (processor->textMutex);
    return processor->filenamePrefix;
}

} // namespace testing_support
