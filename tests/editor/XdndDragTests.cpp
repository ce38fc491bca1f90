// Dragging a file out of the window into other programs over XDND: a Qt window
// that answers Move, as Qt hosts do, and a GTK window both receive the file's
// URI when the button is let go over them, and the file stays where it is.
#include "editor/x11/X11FileTransfer.h"
#include "support/TestSupport.h"
#include "support/X11TestClient.h"

#include <thread>

using namespace tapewell;
using namespace testing_support;

namespace
{
class XdndDragTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { home = std::make_unique<TemporaryHome>(); }
    void TearDown() override
    {
        setButtonDown (false);
        home.reset();
    }

    // Waits (a hang guard only) until the target's report holds `text`.
    static juce::String waitForReport (const juce::File& report, const juce::String& text)
    {
        for (int i = 0; i < 2000 && ! report.loadFileAsString().contains (text); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return report.loadFileAsString();
    }

    std::unique_ptr<TemporaryHome> home;
};
} // namespace

TEST_P (XdndDragTest, TheDropArrivesWhateverActionTheTargetAnswersAndTheFileStays)
{
    const auto script = juce::File (TAPEWELL_DROP_TARGETS_DIR).getChildFile (GetParam());
    const auto report = home->home().getChildFile ("report.txt");
    juce::ChildProcess target;
    ASSERT_TRUE (target.start (
        juce::StringArray{ "/usr/bin/python3", script.getFullPathName(), "300", "200", "300", "300", report.getFullPathName() },
        0));
    ASSERT_TRUE (waitForReport (report, "READY").contains ("READY")) << GetParam() << " did not start";

    const auto file = home->home().getChildFile ("Take_tw.wav");
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    // Pressed outside the target, dragged over it in steps, let go once it said yes.
    ASSERT_TRUE (movePointer (40, 40));
    ASSERT_TRUE (setButtonDown (true));
    ASSERT_TRUE (X11FileTransfer::getInstance().startDrag ({ file }));
    for (int step = 1; step <= 20; ++step)
    {
        movePointer (40 + step * 20, 40 + step * 15);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    for (int i = 0; i < 500 && ! X11FileTransfer::getInstance().isOverAcceptingTarget(); ++i)
    {
        movePointer (440 + i % 2, 340);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (X11FileTransfer::getInstance().isOverAcceptingTarget()) << GetParam() << " never took the drag";
    ASSERT_TRUE (setButtonDown (false));

    const auto said = waitForReport (report, "DROPPED");
    EXPECT_TRUE (said.contains ("DROPPED " + X11FileTransfer::fileUri (file))) << said;
    EXPECT_TRUE (file.existsAsFile());
    target.waitForProcessToFinish (10000);
    for (int i = 0; i < 500 && X11FileTransfer::getInstance().isDragging(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_FALSE (X11FileTransfer::getInstance().isDragging());
}

INSTANTIATE_TEST_SUITE_P (Targets, XdndDragTest, ::testing::Values ("qt_drop_target.py", "gtk_drop_target.py"),
                          [] (const ::testing::TestParamInfo<const char*>& target)
                          { return juce::String (target.param).upToFirstOccurrenceOf ("_", false, false).toStdString(); });
