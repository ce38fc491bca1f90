// What the window's controls do to the processor.
#include "support/EditorTestSupport.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
class EditorActionTest : public EditorTest
{
protected:
    std::pair<juce::File, juce::File> folders()
    {
        const juce::ScopedLock lock (processor->textMutex);
        return { processor->saveLocation, processor->defaultSaveLocation };
    }

    juce::var settingsJson() { return juce::JSON::parse (sharedSettingsFile().loadFileAsString()); }

    juce::File makeFolder (const juce::String& name)
    {
        auto f = home->home().getChildFile (name);
        f.createDirectory();
        return f;
    }
};

TEST_F (EditorActionTest, QuickSaveStoresThePrefixAndShowsTheStatusAtOnce)
{
    processBlocks (0.5f, 4);
    editor->filenamePrefixEditor.setText ("Kick", false); // no change message: only QUICK SAVE stores it
    EXPECT_EQ (storedPrefix(), "");

    // The worker needs textMutex to finish, so the status shown is the one at the click.
    {
        processor->statusBoard.show ("RECORDING", "Monitoring input - buffer filling");
    }
    editor->quickSaveButton.onClick();
    EXPECT_EQ (statusShown(), "RECORDING");
    EXPECT_EQ (detailShown(), "Monitoring input - buffer filling");
    waitForSave();
    EXPECT_TRUE (home->desktop().getChildFile ("Kick_tw.wav").existsAsFile());
    EXPECT_EQ (storedPrefix(), "Kick");
}

TEST_F (EditorActionTest, ClearBufferEmptiesTheCaptureAndNoticesIt)
{
    processBlocks (0.5f, 4);
    ASSERT_GT (samplesCaptured(), 0);
    editor->clearBufferButton.onClick();
    EXPECT_EQ (samplesCaptured(), 0);
    EXPECT_EQ (statusShown(), "WAITING TO RECORD");
    EXPECT_EQ (detailShown(), "Recording buffer reset");
    tick();
    EXPECT_EQ (detailShown(), "Buffer cleared");
}

TEST_F (EditorActionTest, MuteToggleMutesTheProcessor)
{
    showOnDesktop();
    click (editor->muteToggle);
    EXPECT_TRUE (editor->muteToggle.getToggleState());
    EXPECT_TRUE (processor->recordingMuted.load());
    tick();
    EXPECT_EQ (statusShown(), "MUTED");
    click (editor->muteToggle);
    EXPECT_FALSE (processor->recordingMuted.load());
}

TEST_F (EditorActionTest, ChoosingASessionLengthEmptiesTheCapture)
{
    const std::vector<std::tuple<int, int, const char*>> table{
        { 60, 60, "Saves every 1m - 24-bit WAV" },    { 20, 20, "Saves every 20.0s - 24-bit WAV" },
        { 100, 0, "Saves each take - 24-bit WAV" },   { 30, 30, "Saves every 30.0s - 24-bit WAV" },
        { 10, 10, "Saves every 10.0s - 24-bit WAV" },
    };
    for (const auto& [id, seconds, format] : table)
    {
        processBlocks (0.5f, 4);
        ASSERT_GT (samplesCaptured(), 0);
        editor->bufferLengthBox.setSelectedId (id); // as the user's choice: with a change message
        pumpMessages (20);
        // What the capture held is saved first; the footer names the memory only while it is held.
        waitForSave();
        tick();
        EXPECT_EQ (processor->bufferLengthSeconds.load(), seconds);
        EXPECT_TRUE (processor->bufferLengthSessionOverride.load());
        EXPECT_EQ (samplesCaptured(), 0) << id;
        EXPECT_EQ (editor->formatLabel.getText(), format);
        EXPECT_EQ (editor->shownBufferLengthSeconds, seconds);
    }
    EXPECT_FALSE (sharedSettingsFile().exists()); // a session choice is not a default
}

TEST_F (EditorActionTest, DefaultLengthButtonsFollowTheSessionOverride)
{
    const auto folder = makeFolder ("Takes");
    editor->defaultSaveLocationChosen (folder); // the defaults file is written only for an existing folder

    struct Case
    {
        BufferLengthButton* button;
        int seconds;
    };
    const std::vector<Case> table{ { &editor->defaultLength20Button, 20 },
                                   { &editor->defaultLength60Button, 60 },
                                   { &editor->defaultLengthAutoButton, 0 },
                                   { &editor->defaultLength30Button, 30 },
                                   { &editor->defaultLength10Button, 10 } };

    // No session choice: the session follows the default, and the capture restarts.
    for (const auto& c : table)
    {
        processBlocks (0.5f, 4);
        c.button->onClick();
        EXPECT_EQ (processor->defaultBufferLengthSeconds.load(), c.seconds);
        EXPECT_EQ (processor->bufferLengthSeconds.load(), c.seconds);
        EXPECT_EQ (samplesCaptured(), 0);
        EXPECT_EQ ((int) settingsJson()["defaultBufferLengthSeconds"], c.seconds);
        EXPECT_TRUE (c.button->selected);
        EXPECT_FALSE (c.button->getToggleState());
        int selectedCount = 0;
        for (const auto& other : table)
            selectedCount += other.button->selected ? 1 : 0;
        EXPECT_EQ (selectedCount, 1);
        waitForSave(); // what the capture held, saved before it was emptied
        tick();
        EXPECT_EQ (editor->formatLabel.getText(), TapewellAudioProcessorEditor::formatText (c.seconds));
    }

    // A session choice in the combo box: only the default changes.
    editor->bufferLengthBox.setSelectedId (20);
    pumpMessages (20);
    for (const auto& c : table)
    {
        processBlocks (0.5f, 4);
        const int captured = samplesCaptured();
        c.button->onClick();
        EXPECT_EQ (processor->defaultBufferLengthSeconds.load(), c.seconds);
        EXPECT_EQ (processor->bufferLengthSeconds.load(), 20);
        EXPECT_GE (samplesCaptured(), captured);
        EXPECT_EQ ((int) settingsJson()["defaultBufferLengthSeconds"], c.seconds);
    }
}

TEST_F (EditorActionTest, SessionFolderChooserResults)
{
    const auto before = folders();
    const auto chosen = makeFolder ("Session");
    const auto aFile = home->home().getChildFile ("notes.txt");
    aFile.replaceWithText ("x");

    editor->saveLocationChosen ({}); // cancelled
    editor->saveLocationChosen (home->home().getChildFile ("missing"));
    editor->saveLocationChosen (aFile);
    EXPECT_EQ (folders(), before);
    EXPECT_FALSE (processor->saveLocationSessionOverride.load());
    EXPECT_EQ (editor->shownSaveLocation, before.first); // the file was shown only until the rebuild

    editor->saveLocationChosen (chosen);
    EXPECT_EQ (folders().first, chosen);
    EXPECT_EQ (folders().second, before.second);
    EXPECT_TRUE (processor->saveLocationSessionOverride.load());
    EXPECT_EQ (editor->openFolderLabel.getText(), chosen.getFullPathName());
    EXPECT_EQ (editor->openFolderLabel.getTooltip(), "Open folder: " + chosen.getFullPathName());
    EXPECT_FALSE (sharedSettingsFile().exists());

    // A session folder stays when the default moves.
    const auto defaults = makeFolder ("Defaults");
    editor->defaultSaveLocationChosen (defaults);
    EXPECT_EQ (folders().first, chosen);
    EXPECT_EQ (folders().second, defaults);
}

TEST_F (EditorActionTest, DefaultFolderChooserResults)
{
    const auto before = folders();
    const auto aFile = home->home().getChildFile ("notes.txt");
    aFile.replaceWithText ("x");

    editor->defaultSaveLocationChosen ({});
    editor->defaultSaveLocationChosen (home->home().getChildFile ("missing"));
    editor->defaultSaveLocationChosen (aFile);
    EXPECT_EQ (folders(), before);
    EXPECT_FALSE (sharedSettingsFile().exists());

    // Without a session folder both move, and the defaults file records it.
    const auto defaults = makeFolder ("Defaults");
    editor->defaultSaveLocationChosen (defaults);
    EXPECT_EQ (folders().first, defaults);
    EXPECT_EQ (folders().second, defaults);
    EXPECT_EQ (settingsJson()["defaultSaveLocation"].toString(), defaults.getFullPathName());
    EXPECT_EQ (editor->defaultLocationPathLabel.getText(), defaults.getFullPathName());
    EXPECT_EQ (editor->openFolderLabel.getText(), defaults.getFullPathName());
}

TEST_F (EditorActionTest, FolderChoosersOpenWithoutBlockingAndCloseWithTheWindow)
{
    editor->browseSaveLocation();
    ASSERT_NE (editor->fileChooser, nullptr);
    const auto* first = editor->fileChooser.get();
    editor->browseDefaultSaveLocation(); // replaces (and closes) the first
    ASSERT_NE (editor->fileChooser, nullptr);
    EXPECT_NE (editor->fileChooser.get(), first);
    pumpMessages (50);
    editor.reset(); // with the dialog still open
    pumpMessages (50);
}

TEST_F (EditorActionTest, ThresholdSliderSetsTheThresholdAndItsText)
{
    const std::vector<std::pair<double, const char*>> table{ { -100.0, "-inf" }, { -12.0, "-12 dB" }, { 0.0, "0 dB" } };
    for (const auto& [value, text] : table)
    {
        editor->thresholdSlider.setValue (value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor->recordingThresholdDb.load(), (float) value);
        EXPECT_EQ (editor->thresholdValueLabel.getText(), text);
    }
}

// The take gap's slider sets the default every project follows, or the gap of
// a project that has its own.
TEST_F (EditorActionTest, TakeGapSliderSetsTheDefaultOrTheProjectsOwnGap)
{
    editor->defaultSaveLocationChosen (makeFolder ("Takes")); // the defaults file is written only for an existing folder
    editor->takeGapSlider.setValue (5.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (processor->takeGapSeconds.load(), 5.0);
    EXPECT_DOUBLE_EQ (processor->defaultTakeGapSeconds.load(), 5.0);
    EXPECT_EQ (editor->takeGapValueLabel.getText(), "5.0 s");
    EXPECT_EQ ((double) juce::JSON::parse (sharedSettingsFile().loadFileAsString())["defaultTakeGapSeconds"], 5.0);

    processor->applyTakeGap (1.5, true);
    editor->takeGapSlider.setValue (8.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (processor->takeGapSeconds.load(), 8.0);
    EXPECT_DOUBLE_EQ (processor->defaultTakeGapSeconds.load(), 5.0);
    EXPECT_EQ (editor->takeGapValueLabel.getText(), "8.0 s");
}

TEST_F (EditorActionTest, FolderLabelOpensTheSaveFolderOnAClickOnly)
{
    const auto session = makeFolder ("Session");
    editor->saveLocationChosen (session);
    showOnDesktop();

    click (editor->openFolderLabel);
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], session);

    // A press that turns into a drag opens nothing.
    const auto centre = editor->openFolderLabel.getBounds().getCentre().toFloat();
    press (centre);
    dragTo (centre + juce::Point<float> (30.0f, 0.0f));
    release (centre + juce::Point<float> (30.0f, 0.0f));
    EXPECT_EQ (revealed.size(), 1u);
    EXPECT_EQ (editor->openFolderLabel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST_F (EditorActionTest, FolderLabelFallsBackToTheDefaultFolderOrSaysItIsUnavailable)
{
    // A missing folder is made before it is shown.
    const auto later = home->home().getChildFile ("Later");
    editor->shownSaveLocation = later;
    editor->openSaveFolder();
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_TRUE (later.isDirectory());

    // No session path: the default folder.
    const auto defaults = makeFolder ("Defaults");
    editor->shownSaveLocation = juce::File();
    editor->shownDefaultSaveLocation = defaults;
    editor->openSaveFolder();
    ASSERT_EQ (revealed.size(), 2u);
    EXPECT_EQ (revealed[1], defaults);

    // Under a file nothing can be made.
    const auto blocker = home->home().getChildFile ("blocker");
    blocker.replaceWithText ("x");
    editor->shownSaveLocation = blocker.getChildFile ("Takes");
    editor->openSaveFolder();
    EXPECT_EQ (revealed.size(), 2u);
    EXPECT_EQ (detailShown(), "Save folder unavailable");
    tick();
    EXPECT_NE (detailShown(), "Save folder unavailable");
}
} // namespace

namespace
{
// The format row sets the default every project follows, or with "This project
// only" on, this project's own; the footer names the format in use.
TEST_F (EditorActionTest, TheFormatRowSetsTheDefaultOrThisProjectsOwn)
{
    using tapewell::FileFormat;
    editor->setSettingsVisible (true);
    EXPECT_TRUE (editor->formatButtons[1].selected); // 24-bit WAV, as before there was a choice
    EXPECT_FALSE (editor->projectFormatToggle.getToggleState());

    editor->formatButtons[4].onClick();
    EXPECT_EQ (processor->getDefaultFileFormat(), FileFormat::flac24);
    EXPECT_EQ (processor->getFileFormat(), FileFormat::flac24);
    EXPECT_EQ (settingsJson()["defaultFileFormat"].toString(), "flac24");
    EXPECT_EQ (editor->formatLabel.getText(), "Saves every 10.0s - 24-bit FLAC");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (editor->formatButtons[i].selected, i == 4) << i;

    editor->projectFormatToggle.setToggleState (true, juce::sendNotificationSync);
    editor->formatButtons[2].onClick();
    EXPECT_EQ (processor->getFileFormat(), FileFormat::wav32f);
    EXPECT_TRUE (processor->fileFormatSessionOverride.load());
    EXPECT_EQ (processor->getDefaultFileFormat(), FileFormat::flac24);
    EXPECT_EQ (settingsJson()["defaultFileFormat"].toString(), "flac24");
    EXPECT_EQ (editor->formatLabel.getText(), "Saves every 10.0s - 32-bit float WAV");

    // Off again: the project follows the default once more.
    editor->projectFormatToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (processor->getFileFormat(), FileFormat::flac24);
    EXPECT_FALSE (processor->fileFormatSessionOverride.load());

    // A change made elsewhere (a state restored by the host) shows at the next poll.
    processor->applyFileFormat (FileFormat::wav16, true);
    tick();
    EXPECT_TRUE (editor->formatButtons[0].selected);
    EXPECT_TRUE (editor->projectFormatToggle.getToggleState());
    EXPECT_EQ (editor->formatLabel.getText(), "Saves every 10.0s - 16-bit WAV");
}

TEST_F (EditorActionTest, TheFolderRuleToggleIsKeptForThisProjectAndNewOnes)
{
    editor->setSettingsVisible (true);
    EXPECT_FALSE (editor->sessionFoldersToggle.getToggleState());
    editor->sessionFoldersToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (processor->sessionFolders.load());
    EXPECT_TRUE ((bool) settingsJson()["sessionFolders"]);
    editor->sessionFoldersToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor->sessionFolders.load());
    EXPECT_FALSE ((bool) settingsJson()["sessionFolders"]);
}

// The length menu tells what each length holds at the rate and channels in use;
// the footer what the capture holds now, kept audio included.
TEST_F (EditorActionTest, TheLengthMenuAndTheFooterTellTheMemory)
{
    // A ring's memory, and the take gap's quiet audio that waits beyond it.
    EXPECT_EQ (editor->bufferLengthBox.getMenuTexts(), juce::StringArray ({ "10 s - 4.6 MB", "20 s - 8.4 MB", "30 s - 12 MB",
                                                                            "60 s - 24 MB", "Auto - grows with each take" }));
    EXPECT_EQ (editor->bufferLengthBox.getText(), "10s"); // closed, the box keeps its short name

    processBlocks (0.5f, 375); // 4 s of stereo at 48 kHz: 1.536 MB
    tick();
    EXPECT_EQ (editor->formatLabel.getText(), "Saves every 10.0s - 24-bit WAV - 1.5 MB");

    prepare (96000.0, 1);
    EXPECT_EQ (editor->bufferLengthBox.getMenuTexts()[3], "60 s - 24 MB");
    EXPECT_EQ (editor->bufferLengthBox.getMenuTexts()[0], "10 s - 4.6 MB");

    editor->bufferLengthBox.setSelectedId (100, juce::sendNotificationSync);
    prepare();
    processBlocks (0.5f, 1875); // 20 s: 7.68 MB
    tick();
    EXPECT_EQ (editor->bufferLengthBox.getMenuTexts()[4], "Auto - 7.7 MB so far");
    EXPECT_EQ (editor->formatLabel.getText(), "Saves each take - 24-bit WAV - 7.7 MB so far");

    EXPECT_EQ (TapewellAudioProcessorEditor::memoryText (23040000), "23 MB");
    EXPECT_EQ (TapewellAudioProcessorEditor::memoryText (1382400000), "1.4 GB");
    EXPECT_EQ (TapewellAudioProcessorEditor::memoryText (9940000), "9.9 MB");
    EXPECT_EQ (TapewellAudioProcessorEditor::memoryText (9960000), "10 MB");
}
} // namespace
