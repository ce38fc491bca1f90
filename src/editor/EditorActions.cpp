// What the window's controls do. Every change goes to the processor at once.
#include "editor/PluginEditor.h"

#include "status/StatusTexts.h"

namespace tapewell
{
namespace
{
// Folders only, and opened rather than saved to: both dialogs below pick a folder, not a file
// name.
constexpr int folderChooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
}

// Asks for this session's folder without blocking. launchAsync returns at once and the answer
// arrives later in saveLocationChosen, so the chooser is kept in a member: as a local it would be
// destroyed on return and the dialog would go with it.
void TapewellAudioProcessorEditor::browseSaveLocation()
{
    // Replacing the chooser closes a dialog still open; a destroyed chooser calls back no more.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose save location for this session", shownSaveLocation, "*", true,
                                                       false, nullptr);
    fileChooser->launchAsync (folderChooserFlags,
                              [this] (const juce::FileChooser& chooser) { saveLocationChosen (chooser.getResult()); });
}

// Works like browseSaveLocation and shares its fileChooser member, so opening this dialog closes
// one still open for the session's folder, and the other way round. One folder question is open at
// a time.
void TapewellAudioProcessorEditor::browseDefaultSaveLocation()
{
    fileChooser =
        std::make_unique<juce::FileChooser> ("Choose default save location", shownDefaultSaveLocation, "*", true, false, nullptr);
    fileChooser->launchAsync (folderChooserFlags,
                              [this] (const juce::FileChooser& chooser) { defaultSaveLocationChosen (chooser.getResult()); });
}

void TapewellAudioProcessorEditor::saveLocationChosen (const juce::File& result)
{
    // A cancelled dialog answers with an empty File, and a folder may have gone while the dialog
    // was open. Either way the old location stays.
    if (result.getFullPathName().isEmpty() || ! result.exists())
        return;

    shownSaveLocation = result;
    audioProcessor.setSaveLocation (result);
    // Reads the folder back from the processor and rewrites the path texts, so the window ends up
    // showing what the processor holds rather than what was picked.
    updateSettingsText();
}

void TapewellAudioProcessorEditor::defaultSaveLocationChosen (const juce::File& result)
{
    if (result.getFullPathName().isEmpty() || ! result.exists())
        return;

    shownDefaultSaveLocation = result;
    audioProcessor.setDefaultSaveLocation (result);
    updateSettingsText();
}

// Opens the session's folder, or the default one when the session has none, and makes it first if
// it isn't there yet.
void TapewellAudioProcessorEditor::openSaveFolder()
{
    auto folder = shownSaveLocation;
    if (folder.getFullPathName().isEmpty())
        folder = shownDefaultSaveLocation;

    // The result of createDirectory isn't looked at, because the isDirectory test below decides. A
    // path that can't be made, or that names a file, fails that test and ends in the message.
    if (! folder.isDirectory())
        folder.createDirectory();

    if (folder.isDirectory())
    {
        desktopCalls.revealFolder (folder);
        updateSettingsText();
    }
    else
    {
        statusDetailLabel.setText ("Save folder unavailable", juce::dontSendNotification);
    }
}

// Copies the status board's texts into the labels straight after an action, instead of leaving
// them until the next timer tick.
void TapewellAudioProcessorEditor::showProcessorStatus()
{
    statusLabel.setText (audioProcessor.statusBoard.getBanner(), juce::dontSendNotification);
    statusDetailLabel.setText (audioProcessor.statusBoard.getDetail(), juce::dontSendNotification);
}

void TapewellAudioProcessorEditor::quickSave()
{
    // The prefix is handed over before the save is asked for, so the processor already has the
    // name now in the field.
    audioProcessor.setFilenamePrefix (filenamePrefixEditor.getText());
    audioProcessor.saveBufferAsync (false);
    showProcessorStatus();
}

void TapewellAudioProcessorEditor::clearBuffer()
{
    audioProcessor.clearCaptureBuffer();
    showProcessorStatus();
}

void TapewellAudioProcessorEditor::bufferLengthChosen()
{
    // JUCE gives id 0 when nothing is selected, which is why Auto can't have 0 as its own id and
    // uses 100 in the menu.
    const int id = bufferLengthBox.getSelectedId();
    if (id == 0)
        return;

    // From here on 0 means Auto, as it does in the processor's bufferLengthSeconds.
    const int v = id == 100 ? 0 : id;
    if (v <= 0)
    {
        shownBufferLengthSeconds = 0;
        audioProcessor.applyBufferLength (0, true);
    }
    else
    {
        shownBufferLengthSeconds = v;
        // Brings any number down to one of the four lengths, with 10 as the least: 75 gives 60, 45
        // gives 30, 25 gives 20 and 5 gives 10. The menu's own ids, 10, 20, 30 and 60, come
        // through unchanged.
        audioProcessor.applyBufferLength (v > 59 ? 60 : v > 29 ? 30 : v >= 20 ? 20 : 10, true);
    }
    updateSettingsText();
}

void TapewellAudioProcessorEditor::setDefaultLength (int seconds)
{
    shownDefaultBufferLengthSeconds = seconds;
    audioProcessor.setDefaultBufferLengthSeconds (seconds);
    // The length in use is read back after the default is set, so if the processor changed it
    // along with the default, the window agrees at once.
    shownBufferLengthSeconds = audioProcessor.bufferLengthSeconds.load();
    updateSettingsText();
}

void TapewellAudioProcessorEditor::setDefaultLengthAuto()
{
    // Zero stands for Auto here too, and makes updateSettingsText light the Auto button.
    shownDefaultBufferLengthSeconds = 0;
    audioProcessor.setDefaultBufferLengthAuto();
    shownBufferLengthSeconds = audioProcessor.bufferLengthSeconds.load();
    updateSettingsText();
}

void TapewellAudioProcessorEditor::fileFormatChosen (tapewell::FileFormat format)
{
    // This project's own format while the toggle is on, else the default every
    // project without one follows.
    if (projectFormatToggle.getToggleState())
        audioProcessor.applyFileFormat (format, true);
    else
        audioProcessor.setDefaultFileFormat (format);
    updateSettingsText();
}

void TapewellAudioProcessorEditor::projectFormatToggled()
{
    const bool own = projectFormatToggle.getToggleState();
    // Switched on, the project takes the format it is already using as its own, so the format
    // stays the same until another is picked. Switched off, it goes back to the default.
    audioProcessor.applyFileFormat (own ? audioProcessor.getFileFormat() : audioProcessor.getDefaultFileFormat(), own);
    updateSettingsText();
}

void TapewellAudioProcessorEditor::thresholdChanged()
{
    const auto t = (float) thresholdSlider.getValue();
    audioProcessor.setRecordingThresholdDb (t);
    thresholdValueLabel.setText (thresholdText (t), juce::dontSendNotification);
}

// Runs on each change of the slider's value, by mouse or by key. During a drag the processor gets
// false, and the slider's onDragEnd calls saveSharedDefaults afterwards. An arrow key has no drag
// to end, so its step passes true.
void TapewellAudioProcessorEditor::takeGapChanged()
{
    // A project with a gap of its own keeps it, changed here; any other follows
    // the default. The defaults file is written once a drag ends, not on every step.
    const auto seconds = takeGapSlider.getValue();
    if (audioProcessor.takeGapSessionOverride.load())
        audioProcessor.applyTakeGap (seconds, true);
    else
        audioProcessor.setDefaultTakeGapSeconds (seconds, ! takeGapSlider.isMouseButtonDown());
    takeGapValueLabel.setText (takeGapText (audioProcessor.takeGapSeconds.load()), juce::dontSendNotification);
}

void TapewellAudioProcessorEditor::exportAndDrag (DragAudioButton& source)
{
    // One export is prepared at a time: further drags are ignored until dragPreparedExport clears
    // the flag.
    if (dragPreparing)
        return;

    // An export written after an earlier press was let go, or a take saved whole,
    // is dragged at once. Anything else is written off this thread: the button
    // says so, and the drag starts when the file is ready if the press still holds.
    auto file = audioProcessor.takePreparedDragExport();
    // An empty File means no earlier export was waiting, so a new one is asked for. That call may
    // give a file at once or start the writing and leave the answer to isPreparingDragExport.
    if (file == juce::File())
        file = audioProcessor.beginDragExport (filenamePrefixEditor.getText());

    statusLabel.setText (audioProcessor.statusBoard.getBanner(), juce::dontSendNotification);
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
    {
        dragFile (file, source);
        return;
    }
    if (audioProcessor.isPreparingDragExport())
    {
        dragPreparing = true;
        // The text is put back by dragPreparedExport, which names dragToTrackButton itself. That
        // holds because it is the one button wired to this method; a second one would keep this
        // text.
        source.setButtonText ("PREPARING...");
        return;
    }
    // There is neither a file nor an export under way, so no drag starts.
    statusDetailLabel.setText (audioProcessor.statusBoard.getDetail(), juce::dontSendNotification);
}

// The second half of exportAndDrag, called on each timer tick. It does nothing until an export
// that a press asked for is no longer being prepared.
void TapewellAudioProcessorEditor::dragPreparedExport()
{
    if (! dragPreparing || audioProcessor.isPreparingDragExport())
        return;

    // Cleared before the drag starts, so a tick arriving while the drag is still going on turns
    // back at the check above.
    dragPreparing = false;
    dragToTrackButton.setButtonText ("DRAG TO TRACK");
    statusLabel.setText (audioProcessor.statusBoard.getBanner(), juce::dontSendNotification);
    statusDetailLabel.setText (audioProcessor.statusBoard.getDetail(), juce::dontSendNotification);

    // Let go meanwhile: the file waits for the next press.
    if (! desktopCalls.isPressHeld (dragToTrackButton))
        return;
    // The file is taken only once the press is known to hold, since taking it earlier would leave
    // nothing for the next press. An empty File doesn't exist as a file, so it starts no drag.
    if (const auto file = audioProcessor.takePreparedDragExport(); file.existsAsFile())
        dragFile (file, dragToTrackButton);
}

void TapewellAudioProcessorEditor::dragFile (const juce::File& file, juce::Component& source)
{
    const bool accepted = desktopCalls.dragFileOut (file, source);
    statusDetailLabel.setText (accepted ? tapewell::status::dropOntoTrack : tapewell::status::couldNotStartDrag,
                               juce::dontSendNotification);
}

void TapewellAudioProcessorEditor::showDragHint()
{
    if (audioProcessor.hasAudioToDrag())
    {
        statusDetailLabel.setText (tapewell::status::dragHint, juce::dontSendNotification);
        return;
    }

    statusDetailLabel.setText (audioProcessor.statusBoard.getDetail(), juce::dontSendNotification);
}
} // namespace tapewell
