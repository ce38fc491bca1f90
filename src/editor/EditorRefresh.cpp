// The window's 33 ms poll of the processor.
#include "editor/PluginEditor.h"

#include <cmath>

namespace tapewell
{
namespace
{
constexpr juce::uint32 noticeDurationMs = 4000;
constexpr juce::uint32 noticeTurnMs = 1500; // when another notice waits
} // namespace

// Looks for what changed in the processor and passes it on to the controls. The poll reads the
// processor's values, so the processor needs no knowledge of the window.
void TapewellAudioProcessorEditor::timerCallback()
{
    const int length = audioProcessor.bufferLengthSeconds.load();
    const int defaultLength = audioProcessor.defaultBufferLengthSeconds.load();
    // Catches a length or format that was changed other than through this window's controls.
    // shownFileFormat isn't set here because updateSettingsText does it.
    if (length != shownBufferLengthSeconds || defaultLength != shownDefaultBufferLengthSeconds ||
        (int) audioProcessor.getFileFormat() != shownFileFormat)
    {
        shownBufferLengthSeconds = length;
        shownDefaultBufferLengthSeconds = defaultLength;
        updateSettingsText();
    }

    refreshMeter();
    refreshActivityStrip();
    refreshTexts();
    dragPreparedExport();

    dragToTrackButton.setEnabled (audioProcessor.hasAudioToDrag());

    // With the panel open everything in it is read again on each tick, so values the comparison
    // above leaves out, such as the take gap and the toggles, are followed too.
    if (settingsVisible)
        updateSettingsText();

    if (takesView != nullptr)
        takesView->refresh();
}

void TapewellAudioProcessorEditor::refreshMeter()
{
    auto& m = levelMeter;

    m.levelDb = juce::jlimit (LevelMeterComponent::floorDb, 0.0f, audioProcessor.inputLevelDb.load());
    m.level = LevelMeterComponent::fractionForDb (m.levelDb);
    m.thresholdDb = audioProcessor.recordingThresholdDb.load();
    // The peak jumps up with the level and then falls by 4 percent a tick: from 1.0 it reaches a
    // half after 17 ticks, about 0.56 s.
    m.peakLevel = juce::jmax (m.peakLevel * 0.96f, m.level);

    const float fill = juce::jlimit (0.0f, 1.0f, audioProcessor.bufferProgress.load());
    // The comparison is with the last fill taken over, not the last one read, so steps too small
    // to count add up until they do.
    if (std::abs (fill - m.bufferFill) >= 0.0005f)
    {
        m.bufferFill = fill;
        m.displayedBufferFill = fill;
    }

    const int length = audioProcessor.bufferLengthSeconds.load();
    // A length of 0 is Auto, which has no end to measure against, so the meter gets 10 seconds as
    // a nominal length.
    m.autoMode = length < 1;
    m.bufferSeconds = m.autoMode ? 10 : length;

    const int seconds = audioProcessor.bufferProgressSeconds.load();
    // Auto passes the seconds on, with negatives as 0. A fixed length keeps them between 1 and
    // itself: for 30 s, 0 becomes 1, 12 stays 12 and 45 becomes 30.
    if (m.autoMode)
        m.remainingSeconds = juce::jmax (0, seconds);
    else
        m.remainingSeconds = seconds < 1 ? 1 : juce::jmin (seconds, m.bufferSeconds);

    m.repaint();
}

void TapewellAudioProcessorEditor::refreshActivityStrip()
{
    auto& strip = bufferProgressBar;
    const bool capturing = audioProcessor.recordingActive.load();
    const float inputDb = audioProcessor.inputLevelDb.load();

    strip.capturing = capturing;
    // Maps -60 to 0 dB onto 0 to 1, so -15 dB gives 0.75. Anything louder counts as 0 dB, and
    // without capture the target is 0.
    strip.targetLevel = (! capturing || inputDb < -60.0f) ? 0.0f : (juce::jmin (inputDb, 0.0f) + 60.0f) / 60.0f;

    const float attack = capturing ? 0.35f : 0.12f;
    const float phaseStep = capturing ? 0.42f : 0.16f;
    const float decay = capturing ? 0.99f : 0.94f;

    // Covers a fixed share of the remaining distance each tick. With 0.35 and a target of 1, the
    // level goes from 0 to 0.35 and then to about 0.58.
    strip.smoothedLevel += (strip.targetLevel - strip.smoothedLevel) * attack;
    strip.phase += phaseStep;

    auto& history = strip.waveHistory;
    // Moves the trace one place towards the front, dropping the oldest value and fading the others
    // a little on the way.
    for (size_t k = 0; k + 1 < history.size(); ++k)
        history[k] = history[k + 1] * decay;

    const float phase = strip.phase;
    // The trace is made from sines, not from samples; only its height follows the input. The
    // weights 0.7 and 0.3 add up to 1 and the second factor lies between 0.45 and 1, so the wave
    // stays within -1 and 1.
    const float wave =
        (std::sin (phase) * 0.7f + std::sin (phase * 2.17f) * 0.3f) * (std::abs (std::sin (phase * 0.73f)) * 0.55f + 0.45f);
    history.back() = capturing ? juce::jlimit (-1.0f, 1.0f, strip.smoothedLevel * wave) : 0.0f;

    strip.repaint();
}

juce::String TapewellAudioProcessorEditor::folderText (const juce::File& folder)
{
    // The whole folder, the home folder as "~": a dated folder's name alone says little.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The home folder is not a child of itself, so it is shown by its full path.
    return folder.isAChildOf (home) ? "~/" + folder.getRelativePathFrom (home) : folder.getFullPathName();
}

void TapewellAudioProcessorEditor::refreshTexts()
{
    auto& p = audioProcessor;

    const auto banner = p.statusBoard.getBanner();
    statusLabel.setText (banner, juce::dontSendNotification);
    // Colours are set again only when the banner's have changed, which spares a repaint on most
    // ticks.
    if (const auto colours = StatusColours::forBanner (banner);
        colours.dot != statusColours.dot || colours.banner != statusColours.banner)
    {
        statusColours = colours;
        statusLabel.setColour (juce::Label::textColourId, colours.banner);
        repaint (30, 164, 12, 12); // the dot, in the window's scale
    }

    // Notices are shown in turn, each once: a notice that others wait behind gives
    // way after a shorter time, so none hides another and none lags far behind.
    // A signed difference survives the counter's wrap-around.
    const auto now = juce::Time::getMillisecondCounter();
    const auto msLeft = (juce::int32) (noticeExpiryMs - now);
    const bool othersWaiting = ! p.statusBoard.notices.isEmpty();
    // What has passed of a notice's 4000 ms is 4000 less msLeft. With others waiting, 2400 ms left
    // means 1600 shown, so the next takes over; 2700 left means 1300 shown, so it stays.
    const bool shownLongEnough = noticeText.isEmpty() || msLeft < 1 ||
                                 (othersWaiting && (juce::int32) noticeDurationMs - msLeft >= (juce::int32) noticeTurnMs);
    if (othersWaiting && shownLongEnough)
    {
        noticeText = p.statusBoard.notices.take();
        noticeExpiryMs = now + noticeDurationMs;
    }

    if (noticeText.isNotEmpty() && (juce::int32) (noticeExpiryMs - juce::Time::getMillisecondCounter()) >= 1)
    {
        statusDetailLabel.setText (noticeText, juce::dontSendNotification);
    }
    else
    {
        // An empty text marks the place as free, so the next notice is shown without a wait.
        noticeText = {};
        statusDetailLabel.setText (p.statusBoard.getDetail(), juce::dontSendNotification);
    }
    // Two lines at the detail's own size; what still does not fit is read whole on hover.
    const auto detail = statusDetailLabel.getText();
    // Two lines broken between words are seldom full, so 1.8 widths are counted instead of 2: for
    // a label 343 wide, texts up to about 617 pixels.
    const bool fits = statusDetailLabel.getFont().getStringWidthFloat (detail) <= 1.8f * (float) statusDetailLabel.getWidth();
    statusDetailLabel.setTooltip (fits ? juce::String() : detail);

    const auto [lastSaveTime, lastSaved] = p.statusBoard.getLastSave();

    const auto lastSavedPath = lastSaved.getFullPathName();
    auto line = "Last save: " + lastSaveTime;
    if (lastSavedPath.isNotEmpty())
        line << " in " << folderText (lastSaved.getParentDirectory());
    lastSaveLabel.setText (line, juce::dontSendNotification);
    lastSaveLabel.setTooltip (lastSavedPath);

    // What the capture holds grows as it records.
    formatLabel.setText (formatText (shownBufferLengthSeconds, (tapewell::FileFormat) shownFileFormat, p.bytesHeldNow()),
                         juce::dontSendNotification);
}
} // namespace tapewell
