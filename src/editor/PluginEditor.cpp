/*
 * Builds the plugin's window, connects its controls to the processor and paints the background
 * behind them. The constructor takes the starting values from the processor, sets the callbacks
 * and starts the timer; from then on updateSettingsText brings the processor's state back into the
 * controls with notifications off, so showing a value doesn't count as changing it. The settings
 * panel and the takes view are layers over the main controls, and isInTopLayer decides which layer
 * Tab and the keyboard focus may reach. Calls to the desktop go through desktopCalls, which the
 * takes view's own calls are passed on to.
 */
#include "editor/PluginEditor.h"

#include "editor/look/CardDrawing.h"
#include "editor/look/JuceCompat.h"
#include "editor/x11/X11FileTransfer.h"

#include <BinaryData.h>

#include <cmath>

namespace tapewell
{
using tapewell::FontOptions;
using tapewell::getStringBounds;

namespace
{
enum class Scheme
{
    outline,
    primary,
    secondary
};

void applyScheme (juce::TextButton& button, Scheme scheme, bool withOutline)
{
    switch (scheme)
    {
    // A clear fill with a blue tint when on. The text colour for the on state isn't set here, so
    // it comes from the look and feel.
    case Scheme::outline:
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x29009efe));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff009efe));
        break;
    case Scheme::primary:
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff009efe));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff33b3ff));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff000000));
        button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
        break;
    case Scheme::secondary:
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff252525));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2f2f2f));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0x8cffffff));
        button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xb2ffffff));
        break;
    }

    // The look and feel outlines buttons in the combo box's outline colour.
    if (withOutline)
        button.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x59009efe));
}

void setUpActionButton (juce::TextButton& button, Scheme scheme)
{
    applyScheme (button, scheme, true);
    button.setComponentID ("action-button");
}
} // namespace

TapewellAudioProcessorEditor::TapewellAudioProcessorEditor (TapewellAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , audioProcessor (p)
{
    // Runs resized at once, before the folders are read below. The folder text set there is
    // provisional, and updateSettingsText replaces it at the end.
    setSize (windowWidth, windowHeight);
    setLookAndFeel (&lookAndFeel);
    // With true the window also hears presses on its children, nested ones included. mouseDown
    // needs that to notice a press anywhere outside the name field.
    addMouseListener (this, true);
    keyboardFocus.watch (filenamePrefixEditor);

    {
        // Both folders are copied under one lock, so they belong to the same moment. The braces
        // let the lock go before the rest of the window is built.
        const juce::ScopedLock lock (audioProcessor.textMutex);
        shownSaveLocation = audioProcessor.saveLocation;
        shownDefaultSaveLocation = audioProcessor.defaultSaveLocation;
    }
    shownBufferLengthSeconds = audioProcessor.bufferLengthSeconds.load();
    shownDefaultBufferLengthSeconds = audioProcessor.defaultBufferLengthSeconds.load();

    // The result is null if the image can't be read, and paint then leaves the logo out.
    logo = juce::Drawable::createFromImageData (BinaryData::tapewelllogo_svg, (size_t) BinaryData::tapewelllogo_svgSize);

    const auto bold = juce::Font::bold;

    setUpActionButton (setLocationButton, Scheme::outline);
    setLocationButton.onClick = [this] { browseSaveLocation(); };
    addAndMakeVisible (setLocationButton);

    configureLabel (openFolderLabel, getCompactPathText(), 9.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft,
                    bold);
    openFolderLabel.setTooltip ("Open folder: " + shownSaveLocation.getFullPathName());
    openFolderLabel.onClick = [this] { openSaveFolder(); };
    addAndMakeVisible (openFolderLabel);

    filenamePrefixEditor.setFont (makeFont (11.0f, bold));
    filenamePrefixEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x0affffff));
    filenamePrefixEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x1affffff));
    filenamePrefixEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x80009efe));
    filenamePrefixEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    filenamePrefixEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x4c009efe));
    filenamePrefixEditor.setJustification (juce::Justification::centredLeft);
    filenamePrefixEditor.setIndents (9, 0);
    filenamePrefixEditor.setTextToShowWhenEmpty ("Filename", juce::Colour (0x80ffffff));
    // Filled in without notification and before onTextChange is set, so showing the stored prefix
    // doesn't send it back to the processor.
    filenamePrefixEditor.setText (readShared (audioProcessor.filenamePrefix), false);
    filenamePrefixEditor.onTextChange = [this] { audioProcessor.setFilenamePrefix (filenamePrefixEditor.getText()); };
    addAndMakeVisible (filenamePrefixEditor);

    settingsButton.onClick = [this] { setSettingsVisible (true); };
    addAndMakeVisible (settingsButton);

    setUpActionButton (takesButton, Scheme::outline);
    takesButton.onClick = [this] { setTakesVisible (true); };
    addAndMakeVisible (takesButton);

    setUpActionButton (quickSaveButton, Scheme::primary);
    quickSaveButton.onClick = [this] { quickSave(); };
    addAndMakeVisible (quickSaveButton);

    setUpActionButton (clearBufferButton, Scheme::secondary);
    clearBufferButton.onClick = [this] { clearBuffer(); };
    addAndMakeVisible (clearBufferButton);

    setUpActionButton (dragToTrackButton, Scheme::secondary);
    // A plain click shows a hint, while pressing and pulling goes to exportAndDrag through
    // onDragStart.
    dragToTrackButton.onClick = [this] { showDragHint(); };
    dragToTrackButton.onDragStart = [this] (DragAudioButton& source) { exportAndDrag (source); };
    addAndMakeVisible (dragToTrackButton);

    muteToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0x99ffffff));
    muteToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff009efe));
    muteToggle.setToggleState (audioProcessor.recordingMuted.load(), juce::dontSendNotification);
    muteToggle.onClick = [this] { audioProcessor.setRecordingMuted (muteToggle.getToggleState()); };
    addAndMakeVisible (muteToggle);

    const auto status = audioProcessor.statusBoard.getBanner(), detail = audioProcessor.statusBoard.getDetail();
    configureLabel (statusLabel, status, 11.0f, juce::Colour (0xff9fe870), juce::Justification::centredLeft, bold);
    addAndMakeVisible (statusLabel);
    configureLabel (statusDetailLabel, detail, 11.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    statusDetailLabel.setMinimumHorizontalScale (1.0f); // never squeezed: a second line, then the tooltip
    addAndMakeVisible (statusDetailLabel);
    configureLabel (lastSaveLabel, "Last save: -", 11.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    lastSaveLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (lastSaveLabel);
    configureLabel (bufferLabel, "Buffer", 10.5f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    addAndMakeVisible (bufferLabel);

    bufferLengthBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff252525));
    bufferLengthBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x29ffffff));
    bufferLengthBox.setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (0x8c009efe));
    bufferLengthBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xc7ffffff));
    bufferLengthBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xd9009efe));
    bufferLengthBox.setJustificationType (juce::Justification::centred);
    // Each fixed length has its seconds as its id, so bufferLengthChosen can use the id as the
    // length. Auto has 100, since JUCE keeps 0 for no selection; bufferLengthChosen,
    // lengthMenuText and updateSettingsText all rely on that number.
    bufferLengthBox.addItem ("10s", 10);
    bufferLengthBox.addItem ("20s", 20);
    bufferLengthBox.addItem ("30s", 30);
    bufferLengthBox.addItem ("1m", 60);
    bufferLengthBox.addItem ("Auto", 100);
    bufferLengthBox.onChange = [this] { bufferLengthChosen(); };
    bufferLengthBox.describe = [this] (int itemId) { return lengthMenuText (itemId); };
    addAndMakeVisible (bufferLengthBox);

    // Only a first text: updateSettingsText replaces it with the real length and format before the
    // constructor ends.
    configureLabel (formatLabel, formatText (10), 10.5f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    addAndMakeVisible (formatLabel);
    configureLabel (versionLabel, juce::String ("v") + JucePlugin_VersionString, 9.0f, juce::Colour (0xd9009efe),
                    juce::Justification::centredRight, bold);
    addAndMakeVisible (versionLabel);

    addAndMakeVisible (levelMeter);
    addAndMakeVisible (bufferProgressBar);
    // Children added later lie above earlier ones, so the backdrop goes in after the main controls
    // it covers and before the panel's own controls.
    addAndMakeVisible (settingsBackdrop);

    configureLabel (settingsTitleLabel, "SETTINGS", 13.0f, juce::Colour (0xbfffffff), juce::Justification::centredLeft, bold);
    addAndMakeVisible (settingsTitleLabel);

    applyScheme (closeSettingsButton, Scheme::secondary, false);
    closeSettingsButton.onClick = [this] { setSettingsVisible (false); };
    addAndMakeVisible (closeSettingsButton);

    configureLabel (defaultLengthLabel, "DEFAULT BUFFER LENGTH", 10.0f, juce::Colour (0x80ffffff),
                    juce::Justification::centredLeft, bold);
    addAndMakeVisible (defaultLengthLabel);

    addAndMakeVisible (defaultLength10Button);
    addAndMakeVisible (defaultLength20Button);
    addAndMakeVisible (defaultLength30Button);
    addAndMakeVisible (defaultLength60Button);
    addAndMakeVisible (defaultLengthAutoButton);
    defaultLength10Button.onClick = [this] { setDefaultLength (10); };
    defaultLength20Button.onClick = [this] { setDefaultLength (20); };
    defaultLength30Button.onClick = [this] { setDefaultLength (30); };
    defaultLength60Button.onClick = [this] { setDefaultLength (60); };
    defaultLengthAutoButton.onClick = [this] { setDefaultLengthAuto(); };

    configureLabel (thresholdLabel, "RECORDING THRESHOLD", 10.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft,
                    bold);
    addAndMakeVisible (thresholdLabel);
    configureLabel (thresholdValueLabel, thresholdText (audioProcessor.recordingThresholdDb.load()), 10.0f,
                    juce::Colour (0xff009efe), juce::Justification::centredRight, bold);
    addAndMakeVisible (thresholdValueLabel);

    // The range has to come before the value: a JUCE slider limits values to the range it has,
    // which starts as 0 to 10, so a threshold of -40 set first would become 0. The steps are whole
    // decibels.
    thresholdSlider.setRange (-100.0, 0.0, 1.0);
    thresholdSlider.setValue (audioProcessor.recordingThresholdDb.load(), juce::dontSendNotification);
    thresholdSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    thresholdSlider.onValueChange = [this] { thresholdChanged(); };
    thresholdSlider.setWantsKeyboardFocus (true); // Tab reaches it, and the arrows move it
    addAndMakeVisible (thresholdSlider);

    // The default every project follows, as the default length is.
    configureLabel (takeGapLabel, "TAKE GAP", 10.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    takeGapLabel.setTooltip ("A quiet shorter than this stays in the take, as played; a longer one ends the take");
    addAndMakeVisible (takeGapLabel);
    configureLabel (takeGapValueLabel, takeGapText (audioProcessor.takeGapSeconds.load()), 10.0f, juce::Colour (0xff009efe),
                    juce::Justification::centredRight, bold);
    addAndMakeVisible (takeGapValueLabel);
    takeGapSlider.setRange (tapewell::capture::minTakeGapSeconds, tapewell::capture::maxTakeGapSeconds, 0.1);
    // Puts 4 s at the middle of the track, so half of the slider's travel is left for the gaps
    // shorter than that. The skew is worked out from the range, so it must follow setRange.
    takeGapSlider.setSkewFactorFromMidPoint (4.0);
    takeGapSlider.setValue (audioProcessor.takeGapSeconds.load(), juce::dontSendNotification);
    takeGapSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    takeGapSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    takeGapSlider.setTooltip (takeGapLabel.getTooltip());
    takeGapSlider.onValueChange = [this] { takeGapChanged(); };
    takeGapSlider.setWantsKeyboardFocus (true);
    // The other half of takeGapChanged, which passes false while the mouse is down. A project with
    // a gap of its own hasn't touched the default, so there is nothing to save.
    takeGapSlider.onDragEnd = [this]
    {
        if (! audioProcessor.takeGapSessionOverride.load())
            audioProcessor.saveSharedDefaults();
    };
    addAndMakeVisible (takeGapSlider);

    configureLabel (defaultLocationLabel, "DEFAULT SAVE LOCATION", 10.0f, juce::Colour (0x80ffffff),
                    juce::Justification::centredLeft, bold);
    addAndMakeVisible (defaultLocationLabel);
    configureLabel (defaultLocationPathLabel, shownDefaultSaveLocation.getFullPathName(), 11.0f, juce::Colour (0xb2ffffff),
                    juce::Justification::centredLeft, bold);
    addAndMakeVisible (defaultLocationPathLabel);

    applyScheme (browseDefaultButton, Scheme::secondary, false);
    browseDefaultButton.onClick = [this] { browseDefaultSaveLocation(); };
    addAndMakeVisible (browseDefaultButton);

    configureLabel (fileFormatLabel, "FILE FORMAT", 10.0f, juce::Colour (0x80ffffff), juce::Justification::centredLeft, bold);
    addAndMakeVisible (fileFormatLabel);
    // Button i stands for allFileFormats[i], so that list must have at least as many entries as
    // there are buttons. updateSettingsText goes by the same index when it marks the chosen one.
    for (size_t i = 0; i < std::size (formatButtons); ++i)
    {
        const auto format = tapewell::allFileFormats[i];
        formatButtons[i].setButtonText (tapewell::fileFormatButtonText (format));
        formatButtons[i].setTooltip (tapewell::fileFormatName (format));
        // The format is captured by value, because the loop's variable is gone by the time the
        // button is clicked.
        formatButtons[i].onClick = [this, format] { fileFormatChosen (format); };
        addAndMakeVisible (formatButtons[i]);
    }
    for (auto* toggle : { &projectFormatToggle, &sessionFoldersToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colour (0x99ffffff));
        toggle->setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff009efe));
        addAndMakeVisible (*toggle);
    }
    projectFormatToggle.setTooltip ("Off: the format is the default for every project. On: this project keeps its own.");
    projectFormatToggle.onClick = [this] { projectFormatToggled(); };
    sessionFoldersToggle.setTooltip ("Saves go to <save folder>/<name or track>/<date>/");
    sessionFoldersToggle.onClick = [this] { audioProcessor.setSessionFolders (sessionFoldersToggle.getToggleState()); };

    desktopCalls.dragFileOut = [] (const juce::File& file, juce::Component& source)
    {
#if JUCE_LINUX
        // Our own XDND source where there is X: JUCE's drops only into targets that
        // answer Copy, and Qt hosts answer Move.
        if (X11FileTransfer::getInstance().startDrag ({ file }))
            return true;
#endif
        // Reached on other platforms, and on Linux when the X11 drag didn't start. The false tells
        // JUCE that the files may not be moved, so a drop leaves the source file where it is.
        return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, &source);
    };
    desktopCalls.revealFolder = [] (const juce::File& folder) { folder.revealToUser(); };
    desktopCalls.isPressHeld = [] (juce::Component& source) { return source.isMouseButtonDown(); };
    // Returns before the question is answered. The answer is called later from the message loop,
    // so whatever it captures has to last until then or be checked when it runs.
    desktopCalls.confirm = [this] (const juce::String& question, std::function<void (bool)> answer)
    {
        auto options = juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::QuestionIcon)
                           .withTitle ("Tapewell")
                           .withMessage (question)
                           .withButton ("Move to Trash")
                           .withButton ("Cancel")
                           .withAssociatedComponent (this);
        // With two buttons JUCE's alert window gives 1 for the first and 0 for the second. Only
        // Move to Trash therefore answers true; Cancel answers false.
        juce::AlertWindow::showAsync (options, [answer] (int button) { answer (button == 1); });
    };

    addChildComponent (focusRing);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    updateSettingsText();
    // The panel's parts were all made visible as they were added, and this hides them again.
    setSettingsVisible (false);
    // Started last, so the first tick finds the controls set up and filled in.
    startTimer (33);
}

TapewellAudioProcessorEditor::~TapewellAudioProcessorEditor()
{
    removeMouseListener (this);
    // The look and feel is a member and is destroyed before the Component base class, which would
    // otherwise still refer to it.
    setLookAndFeel (nullptr);
}

juce::Font TapewellAudioProcessorEditor::makeFont (float height, int styleFlags) const
{
    return juce::Font (FontOptions ("Poppins", height, styleFlags));
}

void TapewellAudioProcessorEditor::configureLabel (juce::Label& label, const juce::String& text, float fontHeight,
                                                   juce::Colour colour, juce::Justification justification, int styleFlags)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeFont (fontHeight, styleFlags));
    label.setColour (juce::Label::textColourId, colour);
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label.setJustificationType (justification);
}

// Positions are in window pixels, while paint draws in units 1.2 times as large. The two must be
// changed together: the dividing line painted at 340 lies at 408, where the level meter starts.
// The takes view isn't placed here but when it is opened.
void TapewellAudioProcessorEditor::resized()
{
    setLocationButton.setBounds (17, 46, 130, 29);
    filenamePrefixEditor.setBounds (156, 46, 151, 29);
    openFolderLabel.setBounds (317, 46, 202, 29);
    settingsButton.setBounds (528, 46, 31, 29);
    takesButton.setBounds (487, 8, 72, 22); // the header's free right end: nothing else moves
    // The elision depends on the label's width.
    openFolderLabel.setText (getCompactPathText(), juce::dontSendNotification);
    muteToggle.setBounds (271, 156, 110, 29);
    statusLabel.setBounds (48, 161, 156, 22);
    statusDetailLabel.setBounds (31, 203, 343, 32); // two lines
    lastSaveLabel.setBounds (31, 239, 343, 22);
    quickSaveButton.setBounds (17, 329, 110, 38);
    clearBufferButton.setBounds (149, 329, 110, 38);
    dragToTrackButton.setBounds (281, 329, 110, 38);
    levelMeter.setBounds (408, 86, 168, 352);
    bufferProgressBar.setBounds (17, 379, 374, 46);
    bufferLabel.setBounds (17, 438, 50, 42);
    bufferLengthBox.setBounds (72, 445, 84, 28);
    formatLabel.setBounds (170, 438, 222, 42); // room for what the capture holds; the version text keeps its place
    versionLabel.setBounds (382, 438, 84, 42);
    settingsBackdrop.setBounds (0, 0, getWidth(), getHeight());
    settingsTitleLabel.setBounds (113, 65, 216, 29);
    closeSettingsButton.setBounds (463, 65, 22, 22);
    // Five segments across the panel's 350 pixels, as the length row has them.
    const int segmentX[] = { 113, 182, 252, 322, 391 }, segmentWidth[] = { 70, 70, 70, 70, 72 };
    defaultLengthLabel.setBounds (113, 106, 240, 22);
    BufferLengthButton* const lengthRow[] = { &defaultLength10Button, &defaultLength20Button, &defaultLength30Button,
                                              &defaultLength60Button, &defaultLengthAutoButton };
    // The length row and the format row share their columns, so the buttons line up. The last
    // segment ends at 391 + 72 = 463, the right edge of the threshold slider as well. Both rows
    // need five buttons.
    for (size_t i = 0; i < 5; ++i)
    {
        lengthRow[i]->setBounds (segmentX[i], 130, segmentWidth[i], 34);
        formatButtons[i].setBounds (segmentX[i], 258, segmentWidth[i], 34);
    }
    thresholdLabel.setBounds (113, 174, 240, 22);
    thresholdValueLabel.setBounds (353, 174, 120, 22);
    thresholdSlider.setBounds (113, 196, 350, 28);
    fileFormatLabel.setBounds (113, 234, 180, 22);
    projectFormatToggle.setBounds (323, 234, 140, 22);
    sessionFoldersToggle.setBounds (109, 300, 354, 26);
    takeGapLabel.setBounds (113, 327, 90, 22);
    takeGapSlider.setBounds (203, 327, 210, 22);
    takeGapValueLabel.setBounds (413, 327, 50, 22);
    defaultLocationLabel.setBounds (113, 350, 264, 24);
    defaultLocationPathLabel.setBounds (125, 384, 233, 35);
    browseDefaultButton.setBounds (379, 384, 84, 35);
}

// Fits the logo into a box 95 wide and 16 high at (14, 6), centred in height and never enlarged. A
// logo of 190 by 20 at the origin gets the scale min(0.5, 0.8, 1) = 0.5, becomes 95 by 10 and is
// moved to (14, 9).
juce::AffineTransform TapewellAudioProcessorEditor::logoTransform (juce::Rectangle<float> bounds)
{
    const float bw = bounds.getWidth(), bh = bounds.getHeight();
    // An empty drawing would divide by zero below, so it gets the identity transform.
    if (bw <= 0.0f || bh <= 0.0f)
        return {};

    const float s = juce::jmin (95.0f / bw, 16.0f / bh, 1.0f);
    // The drawing's own origin is scaled and taken off, so a logo whose content doesn't start at 0
    // still lands on the box.
    return juce::AffineTransform::scale (s).translated (14.0f - s * bounds.getX(),
                                                        (16.0f - bh * s) / 2.0f + 6.0f - s * bounds.getY());
}

void TapewellAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff131313));
    // Everything after this is in a space 480 wide and 400 high, drawn 1.2 times as large. The
    // fill above comes first and covers the window whatever the scale.
    g.addTransform (juce::AffineTransform::scale (1.2f));

    g.setColour (juce::Colour (0xff0d0d0d));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 480.0f, 28.0f));

    if (logo != nullptr)
        logo->draw (g, 0.78f, logoTransform (logo->getDrawableBounds()));

    g.setColour (juce::Colour (0x0fffffff));
    g.fillRect (juce::Rectangle<float> (0.0f, 28.0f, 480.0f, 1.0f));

    g.setColour (juce::Colour (0xff151515));
    g.fillRect (juce::Rectangle<int> (0, 28, 480, 44));

    g.setColour (juce::Colour (0x0fffffff));
    g.fillRect (juce::Rectangle<float> (0.0f, 72.0f, 480.0f, 1.0f));
    g.fillRect (juce::Rectangle<float> (340.0f, 72.0f, 1.0f, 293.0f));

    tapewell::drawCard (g, { 14.0f, 106.0f, 312.0f, 150.0f }, 5.0f, juce::Colour (0x08ffffff), juce::Colour (0x12ffffff));

    // The dot covers about 31 to 40 across and 166 to 174 down in window pixels. refreshTexts
    // repaints just the square from (30, 164) to (42, 176) when the colour changes, so moving the
    // dot means moving that square.
    g.setColour (statusColours.dot);
    g.fillEllipse (26.0f, 138.0f, 7.0f, 7.0f);

    g.setColour (juce::Colour (0xff0f0f0f));
    g.fillRect (juce::Rectangle<int> (0, 365, 480, 35));
    g.setColour (juce::Colour (0x0fffffff));
    g.fillRect (juce::Rectangle<float> (0.0f, 365.0f, 480.0f, 1.0f));
}

namespace
{
// Tab order over what the window says the keyboard can reach now.
class TopLayerTraverser : public juce::ComponentTraverser
{
public:
    // Keeps only a reference to the window and asks it for the controls on each call, so a panel
    // opened in the meantime is taken into account. The window has to outlive the traverser.
    explicit TopLayerTraverser (TapewellAudioProcessorEditor& editorToTraverse) : editor (editorToTraverse) {}

    juce::Component* getDefaultComponent (juce::Component*) override
    {
        const auto controls = editor.keyboardControls();
        return controls.empty() ? nullptr : controls.front();
    }
    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }
    std::vector<juce::Component*> getAllComponents (juce::Component*) override { return editor.keyboardControls(); }

private:
    // Finds the neighbour of the current control in the given direction, going round at both ends.
    juce::Component* step (juce::Component* current, int direction)
    {
        const auto controls = editor.keyboardControls();
        if (controls.empty())
            return nullptr;
        const auto found = std::find (controls.begin(), controls.end(), current);
        // Nothing has the focus yet, or something outside the top layer has it: forwards starts at
        // the first control and backwards at the last.
        if (found == controls.end())
            return direction > 0 ? controls.front() : controls.back();
        const auto index = (int) (found - controls.begin()) + direction;
        const auto size = (int) controls.size();
        // Adding the size first keeps the remainder from going negative. With five controls,
        // forwards from the last gives (5 + 5) % 5 = 0, and backwards from the first gives (-1 +
        // 5) % 5 = 4.
        return controls[(size_t) ((index + size) % size)];
    }

    TapewellAudioProcessorEditor& editor;
};
} // namespace

// JUCE asks the window for this when it moves the focus itself, so its moves follow the same list
// as the Tab handling in keyPressed.
std::unique_ptr<juce::ComponentTraverser> TapewellAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<TopLayerTraverser> (*this);
}

std::vector<juce::Component*> TapewellAudioProcessorEditor::keyboardControls()
{
    std::vector<juce::Component*> controls;
    // JUCE's stock traverser supplies the order and the loop keeps what can be used now. It is
    // made directly, because the window's own traverser asks this method for its list and the two
    // would call each other without end.
    for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (this))
        if (c->isShowing() && c->isEnabled() && isInTopLayer (c))
            controls.push_back (c);
    return controls;
}

// Tells whether a component belongs to the layer that may have the keyboard: the takes view if it
// is open, else the settings panel if that is open, else the main controls. A component nested
// inside one of a layer's parts counts as well.
bool TapewellAudioProcessorEditor::isInTopLayer (const juce::Component* component)
{
    const auto within = [component] (const juce::Component& layer)
    { return component == &layer || layer.isParentOf (component); };
    if (takesView != nullptr)
        return within (*takesView);
    const auto panel = settingsComponents();
    const bool inPanel = std::any_of (panel.begin(), panel.end(), [&] (auto* c) { return within (*c); });
    // An open panel admits what is in it and a closed one what is not. With the panel open, the
    // quick save button gives true == false and is left out.
    return settingsVisible == inPanel;
}

// To be called after a layer has opened or closed, once takesView or settingsVisible has its new
// value, since isInTopLayer goes by them. Focus outside this window is left alone, so opening a
// panel doesn't take the keyboard from the host.
void TapewellAudioProcessorEditor::keepKeysInTopLayer()
{
    // The keyboard, when the window has it, goes to the topmost panel's first
    // control, or to the window itself, so Tab goes on from there.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused != nullptr && isParentOf (focused) && ! isInTopLayer (focused))
    {
        const auto controls = keyboardControls();
        if (! controls.empty())
            controls.front()->grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }
    focusRing.update();
}

bool TapewellAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Only the key code is compared, so Shift+Tab comes in here too and goes backwards.
    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        // Moved here rather than by JUCE, which would leave the window when
        // nothing in it has the keyboard yet.
        TopLayerTraverser traverser (*this);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* next =
            key.getModifiers().isShiftDown() ? traverser.getPreviousComponent (focused) : traverser.getNextComponent (focused);
        // There is no next control when none in the top layer can take the focus. The key still
        // counts as used, so it isn't passed on.
        if (next != nullptr)
            next->grabKeyboardFocus();
        focusRing.keyboardUsed(); // at once: the desktop tells focus changes later
        return true;
    }
    // This compares the modifiers as well: Escape together with Shift or Ctrl is not handled here
    // and goes on to the host.
    if (key != juce::KeyPress (juce::KeyPress::escapeKey))
        return false;
    // Escape closes one layer at a time, the topmost first. With the takes view open over the
    // settings, the first press closes the view and the second the panel.
    if (takesView != nullptr)
        setTakesVisible (false);
    else if (settingsVisible)
        setSettingsVisible (false);
    else
        return false; // the host's, then
    return true;
}

// Creates the takes view on opening and destroys it on closing, so whether takesView is null also
// tells the other methods whether the view is open. Closing a closed view and opening an open one
// do no harm.
void TapewellAudioProcessorEditor::setTakesVisible (bool visible)
{
    if (! visible)
    {
        // The watch ends while the view still exists, before the next step destroys it.
        if (takesView != nullptr)
            keyboardFocus.unwatch (*takesView);
        takesView = nullptr;
        keepKeysInTopLayer();
        return;
    }
    if (takesView != nullptr)
        return;

    // Made when opened, so a closed view costs nothing, and the calls go through
    // the window's own (which tests replace).
    takesCalls.dragFileOut = [this] (const juce::File& file, juce::Component& source)
    { return desktopCalls.dragFileOut (file, source); };
    takesCalls.revealFolder = [this] (const juce::File& folder) { desktopCalls.revealFolder (folder); };
    takesCalls.confirm = [this] (const juce::String& question, std::function<void (bool)> answer)
    { desktopCalls.confirm (question, std::move (answer)); };
    takesView = std::make_unique<TakesView> (audioProcessor, takesCalls);
    takesView->onClose = [this]
    {
        // The view calls onClose from inside its own code, and closing destroys it, so the closing
        // waits for the message loop. The window itself may be gone by then; the SafePointer is
        // null in that case and nothing happens.
        juce::MessageManager::callAsync (
            [safe = juce::Component::SafePointer (this)]
            {
                if (safe != nullptr)
                    safe->setTakesVisible (false);
            });
    };
    // Placed here because resized doesn't know the view.
    takesView->setBounds (getLocalBounds());
    addAndMakeVisible (*takesView);
    // Filled at once, so the view doesn't stand empty until the next timer tick.
    takesView->refresh();
    keyboardFocus.watch (*takesView);
    // JUCE gives the keyboard only to a component that is showing on screen, which the view isn't
    // while the window itself is hidden.
    if (takesView->isShowing())
        keyboardFocus.give (*takesView);
    keepKeysInTopLayer();
}

// Lists all that makes up the settings panel, from back to front: setSettingsVisible raises the
// parts in this order, so the backdrop must stay first or it would cover those before it. A
// control added to the panel has to be listed here too. Otherwise it would stay visible with the
// panel closed, and Tab would skip it while the panel is open.
std::vector<juce::Component*> TapewellAudioProcessorEditor::settingsComponents()
{
    return { &settingsBackdrop,        &settingsTitleLabel,       &closeSettingsButton,   &defaultLengthLabel,
             &defaultLength10Button,   &defaultLength20Button,    &defaultLength30Button, &defaultLength60Button,
             &defaultLengthAutoButton, &thresholdLabel,           &thresholdValueLabel,   &thresholdSlider,
             &defaultLocationLabel,    &defaultLocationPathLabel, &browseDefaultButton,   &fileFormatLabel,
             &projectFormatToggle,     &formatButtons[0],         &formatButtons[1],      &formatButtons[2],
             &formatButtons[3],        &formatButtons[4],         &sessionFoldersToggle,  &takeGapLabel,
             &takeGapSlider,           &takeGapValueLabel };
}

void TapewellAudioProcessorEditor::setSettingsVisible (bool visible)
{
    // Set before anything else, because keepKeysInTopLayer below reads it through isInTopLayer.
    settingsVisible = visible;

    for (auto* component : settingsComponents())
    {
        component->setVisible (visible);
        // Raised without taking the keyboard focus, which keepKeysInTopLayer settles once all the
        // parts are in place.
        component->toFront (false);
    }

    updateSettingsText();
    keepKeysInTopLayer();
    repaint();
}

// Called for presses on the window and on its children alike. A press anywhere but in the name
// field makes the field give up the keyboard.
void TapewellAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;
    // The press may land on a component inside the text field, so its children count as the field.
    if (pressed == &filenamePrefixEditor || filenamePrefixEditor.isParentOf (pressed))
        return;

    filenamePrefixEditor.giveAwayKeyboardFocus();
}

// Gives "Auto" for 0, "1m" from 60 up and otherwise the seconds, as "30.0s" for 30.
juce::String TapewellAudioProcessorEditor::lengthText (int seconds)
{
    if (seconds == 0)
        return "Auto";
    if (seconds >= 60)
        return "1m";
    return juce::String (seconds) + ".0s";
}

// Joins two or three parts with dashes. A length of 30 with 11,520,000 bytes held reads "Saves
// every 30.0s", the format's name and "12 MB"; a length of 0 reads "Saves each take", the name and
// "12 MB so far". With no bytes held the last part is left out.
juce::String TapewellAudioProcessorEditor::formatText (int seconds, tapewell::FileFormat format, juce::int64 heldBytes)
{
    // What the length means for the files, not the length's own name.
    auto text = (seconds < 1 ? juce::String ("Saves each take") : "Saves every " + lengthText (seconds)) + " - " +
                tapewell::fileFormatName (format);
    if (heldBytes > 0)
        text << " - " << memoryText (heldBytes) << (seconds < 1 ? " so far" : "");
    return text;
}

juce::String TapewellAudioProcessorEditor::memoryText (juce::int64 bytes)
{
    // Decimal megabytes: a million bytes each, and a thousand of them make a GB.
    const double mb = (double) bytes / 1.0e6;
    if (mb >= 1000.0)
        return juce::String (mb / 1000.0, 1) + " GB";
    // From 9.95 a single decimal would round up to "10.0", so whole numbers begin there: 9.94
    // reads "9.9 MB" and 9.96 reads "10 MB".
    if (mb >= 9.95)
        return juce::String (juce::roundToInt (mb)) + " MB";
    return juce::String (mb, 1) + " MB";
}

// The longer text for an item of the length menu. A fixed length tells how much memory it would
// take; Auto has no such figure and tells what is held now.
juce::String TapewellAudioProcessorEditor::lengthMenuText (int itemId) const
{
    if (itemId == 100)
    {
        // The bytes held count for Auto only while Auto is in use. Under a fixed length they
        // belong to that length, so the general text is shown.
        const auto held = audioProcessor.bufferLengthSeconds.load() == 0 ? audioProcessor.bytesHeldNow() : 0;
        return held > 0 ? "Auto - " + memoryText (held) + " so far" : juce::String ("Auto - grows with each take");
    }
    return juce::String (itemId) + " s - " + memoryText (audioProcessor.bytesForLength (itemId));
}

juce::String TapewellAudioProcessorEditor::takeGapText (double seconds)
{
    return juce::String (seconds, 1) + " s";
}

juce::String TapewellAudioProcessorEditor::thresholdText (float db)
{
    // The slider's lowest position reads as minus infinity; above it the value is rounded, so
    // -42.4 gives "-42 dB".
    if (db <= -100.0f)
        return "-inf";
    return juce::String (std::lround (db)) + " dB";
}

// Reads the settings from the processor again and shows them. The handlers call it after a change,
// the timer when something differs and on each tick while the panel is open. Values are set
// without notification, since a notified control would call its handler, which writes to the
// processor and comes back here.
void TapewellAudioProcessorEditor::updateSettingsText()
{
    shownSaveLocation = readShared (audioProcessor.saveLocation);
    shownDefaultSaveLocation = readShared (audioProcessor.defaultSaveLocation);
    shownBufferLengthSeconds = audioProcessor.bufferLengthSeconds.load();
    shownDefaultBufferLengthSeconds = audioProcessor.defaultBufferLengthSeconds.load();

    const int s = shownBufferLengthSeconds;
    // Auto is 0 in the processor but item 100 in the menu, the reverse of what bufferLengthChosen
    // does.
    bufferLengthBox.setSelectedId (s < 1 ? 100 : s, juce::dontSendNotification);
    shownFileFormat = (int) audioProcessor.getFileFormat();
    formatLabel.setText (formatText (s, (tapewell::FileFormat) shownFileFormat, audioProcessor.bytesHeldNow()),
                         juce::dontSendNotification);
    for (size_t i = 0; i < std::size (formatButtons); ++i)
    {
        formatButtons[i].selected = (int) tapewell::allFileFormats[i] == shownFileFormat;
        formatButtons[i].repaint();
    }
    projectFormatToggle.setToggleState (audioProcessor.fileFormatSessionOverride.load(), juce::dontSendNotification);
    sessionFoldersToggle.setToggleState (audioProcessor.sessionFolders.load(), juce::dontSendNotification);
    const auto gap = audioProcessor.takeGapSeconds.load();
    // A thumb held by the mouse is left alone, or the poll could pull it away from the pointer
    // during a drag. The value beside it is still updated.
    if (! takeGapSlider.isMouseButtonDown())
        takeGapSlider.setValue (gap, juce::dontSendNotification);
    takeGapValueLabel.setText (takeGapText (gap), juce::dontSendNotification);
    openFolderLabel.setText (getCompactPathText(), juce::dontSendNotification);
    openFolderLabel.setTooltip ("Open folder: " + shownSaveLocation.getFullPathName());
    defaultLocationPathLabel.setText (shownDefaultSaveLocation.getFullPathName(), juce::dontSendNotification);

    BufferLengthButton* const defaultButtons[] = { &defaultLength10Button, &defaultLength20Button, &defaultLength30Button,
                                                   &defaultLength60Button, &defaultLengthAutoButton };
    // All five are cleared before one is marked, so just one button is lit whichever was lit
    // before.
    for (auto* button : defaultButtons)
    {
        button->selected = false;
        button->repaint();
    }

    // The return type is spelled out to give a reference to the member; a plain auto return would
    // try to copy the button, and components can't be copied.
    auto& chosen = [this]() -> BufferLengthButton&
    {
        switch (shownDefaultBufferLengthSeconds)
        {
        case 0:
            return defaultLengthAutoButton;
        case 10:
            return defaultLength10Button;
        case 20:
            return defaultLength20Button;
        case 30:
            return defaultLength30Button;
        // Stands for 60, and takes any unlisted length too, so some button is always chosen.
        default:
            return defaultLength60Button;
        }
    }();
    chosen.selected = true;
    chosen.repaint();

    repaint();
}

juce::String TapewellAudioProcessorEditor::getCompactPathText() const
{
    // Leaves 8 pixels of the label free. Before the label has its size a width of 128 is assumed,
    // giving 120; at its full 202 pixels the text gets 194.
    const auto room = (float) (juce::jmax (openFolderLabel.getWidth(), 128) - 8);
    // Has to be the font the constructor gives openFolderLabel, or the measured width wouldn't be
    // the drawn one.
    const auto font = makeFont (9.0f, juce::Font::bold);
    return compactPathText (shownSaveLocation.getFullPathName(), room,
                            [&font] (const juce::String& text) { return getStringBounds (font, text).getWidth(); });
}

// Shortens a path from the left, since its end tells the most. The width comes from widthOf, so
// the method depends on neither a font nor a label.
juce::String TapewellAudioProcessorEditor::compactPathText (const juce::String& path, float room,
                                                            const std::function<float (const juce::String&)>& widthOf)
{
    if (widthOf (path) <= room)
        return path;

    const int n = path.length();
    // Tries the longest ending first, so the first that fits is the best one. A path of 50
    // characters starts with its last 34 and goes down to its last 9.
    if (n >= 9)
        for (int k = juce::jmin (n, 34); k >= 9; --k)
            if (const auto candidate = "..." + path.getLastCharacters (k); widthOf (candidate) <= room)
                return candidate;

    // The last resort is returned without measuring, so it can be wider than the room. A path of
    // up to 8 characters is kept whole behind the dots.
    return "..." + (n <= 8 ? path : path.getLastCharacters (8));
}
} // namespace tapewell
