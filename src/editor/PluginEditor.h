#pragma once

#include "editor/look/StatusColours.h"
#include "editor/look/TapewellLookAndFeel.h"
#include "editor/takes/TakesView.h"
#include "editor/widgets/BufferLengthBox.h"
#include "editor/widgets/BufferLengthButton.h"
#include "editor/widgets/BufferProgressBar.h"
#include "editor/widgets/DragAudioButton.h"
#include "editor/widgets/FocusRing.h"
#include "editor/widgets/LevelMeterComponent.h"
#include "editor/widgets/OpenFolderLabel.h"
#include "editor/widgets/SettingsBackdrop.h"
#include "editor/widgets/SettingsButton.h"
#include "editor/x11/X11KeyboardFocus.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace tapewell
{
// The plug-in window: 576 x 480 pixels, not resizable. It polls the processor
// every 33 ms and hands every change the user makes to it at once, so closing the
// window loses nothing. Members are public, as the processor's are, for the tests.
class TapewellAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int windowWidth = 576;
    static constexpr int windowHeight = 480;

    explicit TapewellAudioProcessorEditor (TapewellAudioProcessor& p);
    ~TapewellAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    // Escape closes the topmost panel: TAKES, else the settings. Tab and Shift+Tab
    // go from control to control of the topmost panel only, ringed as they go.
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    // The controls the keyboard can reach now, in Tab order: the topmost panel's, shown and enabled.
    std::vector<juce::Component*> keyboardControls();
    void timerCallback() override;

    juce::Font makeFont (float height, int styleFlags) const;
    void configureLabel (juce::Label& label, const juce::String& text, float fontHeight, juce::Colour colour,
                         juce::Justification justification, int styleFlags);
    void setSettingsVisible (bool visible);
    void setTakesVisible (bool visible);
    void updateSettingsText();
    juce::String getCompactPathText() const;

    // Control actions
    void browseSaveLocation();
    void browseDefaultSaveLocation();
    void saveLocationChosen (const juce::File& result);
    void defaultSaveLocationChosen (const juce::File& result);
    void openSaveFolder();
    void quickSave();
    void clearBuffer();
    void bufferLengthChosen();
    void setDefaultLength (int seconds);
    void setDefaultLengthAuto();
    void thresholdChanged();
    void takeGapChanged();
    void fileFormatChosen (tapewell::FileFormat format);
    void projectFormatToggled();

    // DRAG TO TRACK: export and drag on a drag gesture, a hint on a click.
    void exportAndDrag (DragAudioButton& source);
    void dragPreparedExport(); // when the export is written: dragged while the press holds
    void dragFile (const juce::File& file, juce::Component& source);
    void showDragHint();

    // "-inf", or the value rounded half away from zero followed by " dB".
    static juce::String thresholdText (float db);
    // "2.0 s": the take gap, to a tenth of a second.
    static juce::String takeGapText (double seconds);
    // "Auto", "1m", or the seconds followed by ".0s".
    static juce::String lengthText (int seconds);
    // "Saves every 10.0s - 24-bit WAV", then what the capture holds, when it holds anything.
    static juce::String formatText (int seconds, tapewell::FileFormat format = tapewell::factoryFileFormat,
                                    juce::int64 heldBytes = 0);
    static juce::String memoryText (juce::int64 bytes); // "3.8 MB", "23 MB", "1.4 GB"
    // An entry of the open length menu: "60 s - 23 MB", "Auto - 184 MB so far".
    juce::String lengthMenuText (int itemId) const;
    // The path, or "..." and as much of its end as fits the room (at most 34 characters).
    static juce::String compactPathText (const juce::String& path, float room,
                                         const std::function<float (const juce::String&)>& widthOf);
    // Fits drawable bounds into the header's 95 x 16 logo box at design (14, 6).
    static juce::AffineTransform logoTransform (juce::Rectangle<float> bounds);

    TapewellAudioProcessor& audioProcessor;
    TapewellLookAndFeel lookAndFeel;
    std::unique_ptr<juce::Drawable> logo;
    juce::TextButton setLocationButton{ "SET LOCATION" };
    OpenFolderLabel openFolderLabel;
    juce::TextEditor filenamePrefixEditor;
    SettingsButton settingsButton;
    juce::TextButton takesButton{ "TAKES" };
    TakesView::Calls takesCalls;
    std::unique_ptr<TakesView> takesView;
    juce::TextButton quickSaveButton{ "QUICK SAVE" };
    juce::TextButton clearBufferButton{ "CLEAR BUFFER" };
    DragAudioButton dragToTrackButton{ "DRAG TO TRACK" };
    juce::ToggleButton muteToggle{ "Mute" };
    juce::Label statusLabel;
    StatusColours statusColours = StatusColours::forBanner ({}); // the dot's and the banner's, for the state shown
    juce::Label statusDetailLabel;
    juce::TooltipWindow tooltips{ nullptr, 500 }; // the whole of a notice or a path that does not fit, on hover
    // "~/Desktop/Song/2026-12-14": where the last save went.
    static juce::String folderText (const juce::File& folder);
    juce::Label lastSaveLabel;
    juce::Label bufferLabel;
    BufferLengthBox bufferLengthBox;
    juce::Label formatLabel;
    juce::Label versionLabel;
    LevelMeterComponent levelMeter;
    BufferProgressBar bufferProgressBar;
    SettingsBackdrop settingsBackdrop;
    juce::Label settingsTitleLabel;
    juce::TextButton closeSettingsButton{ "X" };
    juce::Label defaultLengthLabel;
    BufferLengthButton defaultLength10Button{ "10s", 0 };
    BufferLengthButton defaultLength20Button{ "20s", 1 };
    BufferLengthButton defaultLength30Button{ "30s", 1 };
    BufferLengthButton defaultLength60Button{ "1m", 1 };
    BufferLengthButton defaultLengthAutoButton{ "Auto", 2 };
    juce::Label thresholdLabel;
    juce::Label thresholdValueLabel;
    juce::Slider thresholdSlider;
    juce::Label takeGapLabel;
    juce::Label takeGapValueLabel;
    juce::Slider takeGapSlider;
    juce::Label defaultLocationLabel;
    juce::Label defaultLocationPathLabel;
    juce::TextButton browseDefaultButton{ "Browse..." };
    juce::Label fileFormatLabel;
    juce::ToggleButton projectFormatToggle{ "This project only" };
    BufferLengthButton formatButtons[5]{ { "WAV 16", 0 }, { "WAV 24", 1 }, { "WAV 32f", 1 }, { "FLAC 16", 1 }, { "FLAC 24", 2 } };
    juce::ToggleButton sessionFoldersToggle{ "Save into a folder per project and date" };
    X11KeyboardFocus keyboardFocus{ *this }; // after what it watches, so it goes first
    FocusRing focusRing{ *this };
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File shownSaveLocation;
    juce::File shownDefaultSaveLocation;
    juce::String noticeText;
    juce::uint32 noticeExpiryMs = 0;
    int shownBufferLengthSeconds = 10;
    int shownDefaultBufferLengthSeconds = 10;
    int shownFileFormat = (int) tapewell::factoryFileFormat;
    bool settingsVisible = false;
    std::vector<juce::Component*> settingsComponents(); // the panel's, backdrop first
    bool isInTopLayer (const juce::Component* component);
    void keepKeysInTopLayer(); // a control of a panel not on top gives the keyboard away

    // The two calls that leave the window for the desktop. Tests replace them, so
    // they need neither a file browser nor a drag session.
    struct DesktopCalls
    {
        std::function<bool (const juce::File& file, juce::Component& source)> dragFileOut;
        std::function<void (const juce::File& folder)> revealFolder;
        std::function<void (const juce::String& question, std::function<void (bool)> answer)> confirm;
        // Whether the press that began a drag still holds the button.
        std::function<bool (juce::Component& source)> isPressHeld;
    };
    DesktopCalls desktopCalls;
    bool dragPreparing = false; // an export for DRAG TO TRACK is being written

private:
    // A copy of one of the processor's texts or folders, taken under its text lock.
    template <typename Value> Value readShared (const Value& member) const
    {
        const juce::ScopedLock lock (audioProcessor.textMutex);
        return member;
    }

    void refreshMeter();
    void refreshActivityStrip();
    void refreshTexts();
    void showProcessorStatus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapewellAudioProcessorEditor)
};
} // namespace tapewell
