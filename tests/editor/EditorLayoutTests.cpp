// The window: placement, the settings panel, the focus rule, the texts built from
// settings, and what it draws.
#include "support/EditorTestSupport.h"
#include "support/RenderSupport.h"

#include "editor/look/JuceCompat.h"

#include <BinaryData.h>

using namespace tapewell;
using namespace testing_support;
using render_support::colourNear;

namespace
{
// Checks the editor window through its live components: bounds, child order, texts, colours and
// rendered pixels. The fixture tests change the processor or press a control, let the window catch
// up through tick, updateSettingsText or reopen, and then read the labels and flags. Processor
// texts and folders written here directly are written under textMutex. The EditorTextRules tests
// need no window, as they call static functions of the editor class with plain values.
class EditorLayoutTest : public EditorTest
{
protected:
    // The order matters: it runs from the bottom of the stack to the top, backdrop first, and the
    // panel test expects child indices to rise along it. A component added to the panel has to be
    // entered at its place in that stacking.
    std::vector<juce::Component*> panelComponents()
    {
        auto& e = *editor;
        return { &e.settingsBackdrop,        &e.settingsTitleLabel,       &e.closeSettingsButton,   &e.defaultLengthLabel,
                 &e.defaultLength10Button,   &e.defaultLength20Button,    &e.defaultLength30Button, &e.defaultLength60Button,
                 &e.defaultLengthAutoButton, &e.thresholdLabel,           &e.thresholdValueLabel,   &e.thresholdSlider,
                 &e.defaultLocationLabel,    &e.defaultLocationPathLabel, &e.browseDefaultButton,   &e.fileFormatLabel,
                 &e.projectFormatToggle,     &e.formatButtons[0],         &e.formatButtons[1],      &e.formatButtons[2],
                 &e.formatButtons[3],        &e.formatButtons[4],         &e.sessionFoldersToggle,  &e.takeGapLabel,
                 &e.takeGapSlider,           &e.takeGapValueLabel };
    }

    // Changes the folder behind the window's back and then rebuilds the texts at once, so no tick
    // is needed. The inner scope holds textMutex for the assignment only; it is released before
    // the editor refreshes. An empty path gives a File with no path, which the compact path test
    // uses.
    void setSaveFolderPath (const juce::String& path)
    {
        {
            const juce::ScopedLock lock (processor->textMutex);
            processor->saveLocation = juce::File (path);
        }
        editor->updateSettingsText();
    }
};

TEST_F (EditorLayoutTest, FixedSizeAndEveryComponentsBounds)
{
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 576);
    EXPECT_EQ (e.getHeight(), 480);
    EXPECT_FALSE (e.isResizable());

    // Bounds are whole pixels, so evenly spaced rows show rounding. The left edges 113, 182, 252,
    // 322 and 391 are 94, 152, 210, 268 and 326 times 1.2, rounded. Neighbours may therefore
    // overlap by one pixel: 113 + 70 = 183, while the next button starts at 182.
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> table{
        { &e.setLocationButton, { 17, 46, 130, 29 } },
        { &e.filenamePrefixEditor, { 156, 46, 151, 29 } },
        { &e.openFolderLabel, { 317, 46, 202, 29 } },
        { &e.settingsButton, { 528, 46, 31, 29 } },
        { &e.takesButton, { 487, 8, 72, 22 } },
        { &e.muteToggle, { 271, 156, 110, 29 } },
        { &e.statusLabel, { 48, 161, 156, 22 } },
        { &e.statusDetailLabel, { 31, 203, 343, 32 } },
        { &e.lastSaveLabel, { 31, 239, 343, 22 } },
        { &e.quickSaveButton, { 17, 329, 110, 38 } },
        { &e.clearBufferButton, { 149, 329, 110, 38 } },
        { &e.dragToTrackButton, { 281, 329, 110, 38 } },
        { &e.levelMeter, { 408, 86, 168, 352 } },
        { &e.bufferProgressBar, { 17, 379, 374, 46 } },
        { &e.bufferLabel, { 17, 438, 50, 42 } },
        { &e.bufferLengthBox, { 72, 445, 84, 28 } },
        { &e.formatLabel, { 170, 438, 222, 42 } },
        { &e.versionLabel, { 382, 438, 84, 42 } },
        { &e.settingsBackdrop, { 0, 0, 576, 480 } },
        { &e.settingsTitleLabel, { 113, 65, 216, 29 } },
        { &e.closeSettingsButton, { 463, 65, 22, 22 } },
        { &e.defaultLengthLabel, { 113, 106, 240, 22 } },
        { &e.defaultLength10Button, { 113, 130, 70, 34 } },
        { &e.defaultLength20Button, { 182, 130, 70, 34 } },
        { &e.defaultLength30Button, { 252, 130, 70, 34 } },
        { &e.defaultLength60Button, { 322, 130, 70, 34 } },
        { &e.defaultLengthAutoButton, { 391, 130, 72, 34 } },
        { &e.thresholdLabel, { 113, 174, 240, 22 } },
        { &e.thresholdValueLabel, { 353, 174, 120, 22 } },
        { &e.thresholdSlider, { 113, 196, 350, 28 } },
        { &e.fileFormatLabel, { 113, 234, 180, 22 } },
        { &e.projectFormatToggle, { 323, 234, 140, 22 } },
        { &e.formatButtons[0], { 113, 258, 70, 34 } },
        { &e.formatButtons[1], { 182, 258, 70, 34 } },
        { &e.formatButtons[2], { 252, 258, 70, 34 } },
        { &e.formatButtons[3], { 322, 258, 70, 34 } },
        { &e.formatButtons[4], { 391, 258, 72, 34 } },
        { &e.sessionFoldersToggle, { 109, 300, 354, 26 } },
        { &e.takeGapLabel, { 113, 327, 90, 22 } },
        { &e.takeGapSlider, { 203, 327, 210, 22 } },
        { &e.takeGapValueLabel, { 413, 327, 50, 22 } },
        { &e.defaultLocationLabel, { 113, 350, 264, 24 } },
        { &e.defaultLocationPathLabel, { 125, 384, 233, 35 } },
        { &e.browseDefaultButton, { 379, 384, 84, 35 } },
    };

    // Bounds are relative to the parent, so the parent is checked too: the same numbers inside
    // another component would be a different place on screen.
    for (const auto& [component, bounds] : table)
    {
        EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getComponentID();
        EXPECT_EQ (component->getParentComponent(), &e);
    }
    EXPECT_EQ (e.focusRing.getParentComponent(), &e); // placed on whatever has the keyboard
    // Catches a child that was added without a row above: 44 rows and the focus ring make 45.
    EXPECT_EQ (e.getNumChildComponents(), (int) table.size() + 1);
}

// Opening must show the whole panel and put it on top; closing must hide it and give the main page
// its presses back.
TEST_F (EditorLayoutTest, SettingsPanelOpensAboveEverythingAndClosesAgain)
{
    showOnDesktop();
    const auto panel = panelComponents();
    for (auto* c : panel)
        EXPECT_FALSE (c->isVisible());
    EXPECT_FALSE (editor->settingsVisible);

    click (editor->settingsButton);
    EXPECT_TRUE (editor->settingsVisible);

    // Each panel component lies above the one before it, the backdrop above the main page.
    int previous = -1;
    for (auto* c : panel)
    {
        EXPECT_TRUE (c->isVisible());
        // A higher index is nearer the front, and a component that is not a child gives -1. As
        // previous starts at -1, a missing backdrop fails here as well.
        const int index = editor->getIndexOfChildComponent (c);
        EXPECT_GT (index, previous);
        previous = index;
    }
    // Together with the rising indices this leaves no gap. With 45 children and 26 panel
    // components the backdrop must be at 19, so the rest have to fill 20 to 44 and no main page
    // component can lie among them.
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->settingsBackdrop),
               editor->getNumChildComponents() - (int) panel.size());

    // The backdrop takes a press meant for the main page below it.
    int saves = 0;
    // The handler is replaced by a counter, so the presses are counted without starting a save.
    editor->quickSaveButton.onClick = [&saves] { ++saves; };
    click (editor->quickSaveButton);
    EXPECT_EQ (saves, 0);

    click (editor->closeSettingsButton);
    EXPECT_FALSE (editor->settingsVisible);
    for (auto* c : panel)
        EXPECT_FALSE (c->isVisible());

    // The same press now arrives, which shows that the panel stopped the earlier one, not a button
    // that never responds.
    click (editor->quickSaveButton);
    EXPECT_EQ (saves, 1);
}

TEST (EditorTextRules, ThresholdText)
{
    const std::vector<std::pair<float, const char*>> table{
        { -100.0f, "-inf" },  { -120.0f, "-inf" },  { -99.6f, "-100 dB" }, { -60.0f, "-60 dB" }, { -24.0f, "-24 dB" },
        { -24.5f, "-25 dB" }, { -24.4f, "-24 dB" }, { -0.4f, "0 dB" },     { 0.0f, "0 dB" },
    };
    for (const auto& [db, text] : table)
        EXPECT_EQ (TapewellAudioProcessorEditor::thresholdText (db), text) << db;
}

TEST (EditorTextRules, CompactPathFallsBackThroughShorterEndings)
{
    // Dots 1 pixel wide, everything else 10, so each case is exact.
    const auto widthOf = [] (const juce::String& text)
    {
        float w = 0.0f;
        for (auto c : text)
            w += c == '.' ? 1.0f : 10.0f;
        return w;
    };
    // twelve measures 120. long50 counts 1 + 40 + 10 = 51 characters and measures 510, so it never
    // fits whole into 400.
    const juce::String twelve = "/abcdefghijk", long50 = "/" + juce::String::repeatedString ("x", 40) + "/Takes1234";

    // A path that fits is left alone. Otherwise endings are tried from the longest down to 9
    // characters, and the last 8 are taken whether they fit or not: "/abcdefg" in 10 pixels comes
    // back 83 wide. For long50 the cap decides, not the room, since 35 characters would need only
    // 353 of 400. The umlaut row shows that characters are counted and not bytes.
    const std::vector<std::tuple<juce::String, float, juce::String>> table{
        { twelve, 120.0f, twelve },                                // fits as it is
        { twelve, 119.0f, "...abcdefghijk" },                      // 11 characters: 113
        { twelve, 105.0f, "...bcdefghijk" },                       // 10: 103
        { twelve, 95.0f, "...cdefghijk" },                         // 9: 93
        { twelve, 90.0f, "...defghijk" },                          // nothing fits: the last 8, unmeasured
        { "/abcd", 40.0f, ".../abcd" },                            // below 9 characters: all of it
        { "/abcdefg", 10.0f, ".../abcdefg" },                      // 8 characters: all of it
        { long50, 400.0f, "..." + long50.getLastCharacters (34) }, // never more than 34
        { juce::String::fromUTF8 (u8"/Aufnahmen/\u00fcber"), 90.0f, juce::String::fromUTF8 (u8"...men/\u00fcber") },
        { juce::String(), 120.0f, juce::String() },
    };
    for (const auto& [path, room, expected] : table)
        EXPECT_EQ (TapewellAudioProcessorEditor::compactPathText (path, room, widthOf), expected) << path << " in " << room;
}

// The box is 95 by 16 units at (14, 6). The scale is the smallest of 95 / width, 16 / height and
// 1, and the result sits at the left edge, centred in height.
TEST (EditorTextRules, LogoFitsItsBoxKeepingProportions)
{
    // Height governs here: 16 / 23 is about 0.70, less than 95 / 126, about 0.75.
    const auto s = 16.0f / 23.0f;
    auto t = TapewellAudioProcessorEditor::logoTransform ({ 0.0f, 0.0f, 126.0f, 23.0f });
    auto drawn = juce::Rectangle<float> (126.0f, 23.0f).transformedBy (t);
    EXPECT_NEAR (drawn.getX(), 14.0f, 1e-4f);
    EXPECT_NEAR (drawn.getY(), 6.0f, 1e-4f);
    EXPECT_NEAR (drawn.getWidth(), 126.0f * s, 1e-3f); // 87.65
    EXPECT_NEAR (drawn.getHeight(), 16.0f, 1e-4f);

    // Never enlarged; centred in the 16-unit height; offset bounds moved to the box.
    t = TapewellAudioProcessorEditor::logoTransform ({ 5.0f, 3.0f, 40.0f, 8.0f });
    // Without the limit of 1 the scale would be 2 (16 / 8). The transform has to take off the
    // artwork's own origin: x goes from 5 to 14, and y from 3 to 6 + (16 - 8) / 2 = 10.
    drawn = juce::Rectangle<float> (5.0f, 3.0f, 40.0f, 8.0f).transformedBy (t);
    EXPECT_EQ (drawn, juce::Rectangle<float> (14.0f, 10.0f, 40.0f, 8.0f));

    // Wide artwork is limited by the 95-unit width.
    t = TapewellAudioProcessorEditor::logoTransform ({ 0.0f, 0.0f, 190.0f, 10.0f });
    // 95 / 190 halves the artwork, so it is 5 high and starts at 6 + 5.5 = 11.5.
    drawn = juce::Rectangle<float> (190.0f, 10.0f).transformedBy (t);
    EXPECT_NEAR (drawn.getWidth(), 95.0f, 1e-4f);
    EXPECT_NEAR (drawn.getY(), 6.0f + (16.0f - 5.0f) / 2.0f, 1e-4f);

    // With no width there is nothing to divide by, so the identity comes back instead of an
    // infinite scale.
    EXPECT_TRUE (TapewellAudioProcessorEditor::logoTransform ({ 0.0f, 0.0f, 0.0f, 10.0f }).isIdentity());
}

// The logo test above works with 126 by 23, and this ties those numbers to the embedded file.
// Bounds taken from the drawn outline instead of the view box would change both scale and margins.
TEST_F (EditorLayoutTest, EmbeddedLogoParsesWithItsViewBoxAsBounds)
{
    // An assertion, as the next line dereferences the pointer.
    ASSERT_NE (editor->logo, nullptr);
    EXPECT_EQ (editor->logo->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 126.0f, 23.0f));
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("tapewelllogo_svg"), "tapewell-logo.svg");
}

// A length of 0 stands for Auto, where the line speaks of takes instead of seconds. The two texts
// are formed differently: 10 seconds is "10.0s" in the line but "10s" in the box.
TEST_F (EditorLayoutTest, FormatLineAndComboBoxFollowTheSessionLength)
{
    const std::vector<std::tuple<int, const char*, const char*>> table{
        { 10, "Saves every 10.0s - 24-bit WAV", "10s" }, { 20, "Saves every 20.0s - 24-bit WAV", "20s" },
        { 30, "Saves every 30.0s - 24-bit WAV", "30s" }, { 60, "Saves every 1m - 24-bit WAV", "1m" },
        { 0, "Saves each take - 24-bit WAV", "Auto" },
    };
    for (const auto& [seconds, format, item] : table)
    {
        processor->applyBufferLength (seconds, true);
        tick();
        EXPECT_EQ (editor->formatLabel.getText(), format);
        EXPECT_EQ (editor->bufferLengthBox.getText(), item);
    }
    // Lengths that the table lacks. Below a minute one decimal is shown; 90 seconds counts whole
    // minutes only, 90 / 60 = 1.
    EXPECT_EQ (TapewellAudioProcessorEditor::lengthText (15), "15.0s");
    EXPECT_EQ (TapewellAudioProcessorEditor::lengthText (90), "1m");
}

// Repeats the shortening rule with the real font, whose widths are not known in advance, so the
// long path is checked by its properties and not against a fixed text.
TEST_F (EditorLayoutTest, CompactPathKeepsTheEndOfThePath)
{
    auto& label = editor->openFolderLabel;
    // Must be the font the editor measures with, or the width checks below say nothing about its
    // choice. The 194 pixels are the label's width of 202 less 8.
    const auto font = editor->makeFont (9.0f, juce::Font::bold);
    const auto width = [&] (const juce::String& text) { return tapewell::getStringBounds (font, text).getWidth(); };

    setSaveFolderPath ("/home/musician/Takes");
    EXPECT_EQ (label.getText(), "/home/musician/Takes");
    EXPECT_EQ (label.getTooltip(), "Open folder: /home/musician/Takes");

    // Long: the longest ending (at most 34 characters) that fits 194 pixels.
    const juce::String longPath = "/home/musician/Projects/2026/Album sessions/Drums/Overheads and room/Takes";
    setSaveFolderPath (longPath);
    const auto text = label.getText();
    ASSERT_TRUE (text.startsWith ("..."));
    // The number of path characters kept behind the three dots.
    const int k = text.length() - 3;
    EXPECT_LE (k, 34);
    EXPECT_TRUE (longPath.endsWith (text.substring (3)));
    EXPECT_LE (width (text), 194.0f);
    // Below the cap of 34 only the width can have ended the search, so one character more must be
    // too wide. At 34 the cap may have been the reason, and there is nothing to prove.
    if (k < 34)
    {
        EXPECT_GT (width ("..." + longPath.getLastCharacters (k + 1)), 194.0f);
    }
    EXPECT_EQ (label.getTooltip(), "Open folder: " + longPath);

    setSaveFolderPath ({});
    EXPECT_EQ (editor->getCompactPathText(), "");
    EXPECT_EQ (label.getTooltip(), "Open folder: ");
}

// Everything is set on the processor first, then the window is closed and built again. What it
// shows afterwards can only have come from the processor, which outlives it.
TEST_F (EditorLayoutTest, WindowIsBuiltFromTheProcessorEachTimeItOpens)
{
    const auto takes = home->home().getChildFile ("Takes");
    const auto defaults = home->home().getChildFile ("Defaults");
    takes.createDirectory();
    defaults.createDirectory();
    processor->setFilenamePrefix ("Snare");
    processor->setRecordingMuted (true);
    processor->setRecordingThresholdDb (-42.0f);
    processor->applyBufferLength (30, true);
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->saveLocation = takes;
        processor->defaultSaveLocation = defaults;
        processor->statusBoard.show ("MUTED", "Recording muted - buffer paused");
    }
    // Left open on purpose: the open panel belongs to the window and must not come back with the
    // next one.
    editor->setSettingsVisible (true);
    reopen();

    // Taken after reopen, since a reference to the earlier editor would no longer be valid.
    auto& e = *editor;
    EXPECT_FALSE (e.settingsVisible);
    EXPECT_FALSE (e.settingsBackdrop.isVisible());
    EXPECT_EQ (e.filenamePrefixEditor.getText(), "Snare");
    EXPECT_TRUE (e.muteToggle.getToggleState());
    EXPECT_EQ (e.thresholdSlider.getValue(), -42.0);
    EXPECT_EQ (e.thresholdValueLabel.getText(), "-42 dB");
    EXPECT_EQ (e.bufferLengthBox.getSelectedId(), 30);
    EXPECT_EQ (e.formatLabel.getText(), "Saves every 30.0s - 24-bit WAV");
    EXPECT_EQ (e.openFolderLabel.getText(), takes.getFullPathName());
    EXPECT_EQ (e.defaultLocationPathLabel.getText(), defaults.getFullPathName());
    EXPECT_EQ (statusShown(), "MUTED");
    EXPECT_EQ (detailShown(), "Recording muted - buffer paused");
    EXPECT_EQ (e.lastSaveLabel.getText(), "Last save: -");
    EXPECT_EQ (e.versionLabel.getText(), "v1.0.0");
    // The session length of 30 set above leaves the default length alone, so the panel still marks
    // 10.
    EXPECT_TRUE (e.defaultLength10Button.selected);
    EXPECT_EQ (&e.getLookAndFeel(), &e.lookAndFeel);
}

TEST_F (EditorLayoutTest, PaintsTheBackgroundAndTheLogo)
{
    auto image = render_support::render (*editor, "window-main");

    // Takes design units, of which the window has 480 by 400, and reads the pixel at 1.2 times
    // that place: (29.5, 141.5) becomes (35, 170).
    const auto at = [&] (float designX, float designY)
    { return image.getPixelAt (juce::roundToInt (designX * 1.2f), juce::roundToInt (designY * 1.2f)); };
    EXPECT_TRUE (colourNear (at (300.0f, 14.0f), juce::Colour (0xff0d0d0d)));                    // header
    EXPECT_TRUE (colourNear (at (300.0f, 60.0f), juce::Colour (0xff151515)));                    // tool bar band
    // The expected colour is looked up from the banner on show, so the check holds whichever state
    // the window starts in.
    EXPECT_TRUE (colourNear (at (29.5f, 141.5f), StatusColours::forBanner (statusShown()).dot)); // status dot
    EXPECT_TRUE (colourNear (at (200.0f, 395.0f), juce::Colour (0xff0f0f0f)));                   // footer, below its texts
    EXPECT_TRUE (colourNear (at (150.0f, 268.0f), juce::Colour (0xff131313)));                   // main area

    // The word mark is drawn in white (at 0.78 opacity) inside its box, the accent in blue.
    const juce::Rectangle<int> logoBox (17, 7, 106, 20);
    // 0xc6 is 198, about 0.78 of 255. The box is the logo's place in pixels: 87.65 units times 1.2
    // is about 105 wide, starting at 16.8.
    EXPECT_GT (render_support::countNear (image, logoBox, juce::Colour (0xffc6c6c6), 12), 100);
    EXPECT_GT (render_support::countNear (image, logoBox, juce::Colour (0xff1585bf), 24), 10);
    // Nothing of the word mark may spill out to the right. The strip ends at 425, short of the
    // TAKES button at 487.
    EXPECT_EQ (render_support::countNear (image, { 125, 0, 300, 33 }, juce::Colour (0xffc6c6c6), 40), 0);

    editor->setSettingsVisible (true);
    render_support::render (*editor, "window-settings");
}
} // namespace

namespace
{
// The status dot and the banner tell the states apart: recording red, waiting dim
// grey, muted amber, a failed save red in the banner too.
TEST_F (EditorLayoutTest, TheDotAndTheBannerTakeTheColourOfEachState)
{
    struct Case
    {
        const juce::String& banner;
        juce::uint32 dot, text;
    };
    namespace status = tapewell::status;
    // Recording and a failed save share the red dot, and only the banner's colour separates them.
    // While waiting the two differ as well: grey dot, green text.
    const Case cases[] = { { status::waitingToRecord, 0xff6e6e6e, 0xff9fe870 },
                           { status::recording, 0xffff5050, 0xffe6e6e6 },
                           { status::muted, 0xffffb020, 0xffffb020 },
                           { status::saveError, 0xffff5050, 0xffff5050 } };
    for (const auto& c : cases)
    {
        setTexts (c.banner, "detail");
        // The banner reaches the label and the dot by way of the poll, so it has to run before the
        // picture is made.
        tick();
        const auto image =
            render_support::render (*editor, "window-status-" + c.banner.replaceCharacter (' ', '-').toLowerCase());
        const auto dot = image.getPixelAt (juce::roundToInt (29.5f * 1.2f), juce::roundToInt (141.5f * 1.2f));
        EXPECT_TRUE (colourNear (dot, juce::Colour (c.dot))) << c.banner << " " << dot.toDisplayString (true);
        // The label's colour is read from the component, as the smoothed edges of small text give
        // few pixels of the pure colour. The dot is painted by the window and has to be sampled.
        EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), juce::Colour (c.text)) << c.banner;
    }
}
} // namespace

namespace
{
// Escape closes the topmost panel, and with none open goes on to the host.
TEST_F (EditorLayoutTest, EscapeClosesTheTopmostPanel)
{
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    // False means the key was not used, which leaves it to the host.
    EXPECT_FALSE (editor->keyPressed (escape));

    editor->settingsButton.onClick();
    ASSERT_TRUE (editor->settingsVisible);
    // The handlers are called directly. A real press on this button would be taken by the settings
    // backdrop, which now covers it.
    editor->takesButton.onClick();
    ASSERT_NE (editor->takesView, nullptr);

    EXPECT_TRUE (editor->keyPressed (escape)); // TAKES first
    // Closing TAKES destroys its view, so the pointer is the sign of whether it is open; the
    // settings panel is merely hidden and has a flag.
    EXPECT_EQ (editor->takesView, nullptr);
    EXPECT_TRUE (editor->settingsVisible);
    EXPECT_TRUE (editor->keyPressed (escape)); // then the settings
    EXPECT_FALSE (editor->settingsVisible);
    EXPECT_FALSE (editor->keyPressed (escape));
}
} // namespace
