#pragma once

#include "editor/takes/TakeWaveform.h"
#include "editor/widgets/DragAudioButton.h"
#include "files/Trash.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tapewell
{
// The TAKES view, over the main card as the settings are: every take of the
// session, newest first, with its time of day, length, name, peak and overview;
// the selected one drawn large, where a stretch can be selected; and what can be
// done with the take or stretch: drag it to a track, save it, show it in its
// folder, copy it, move it to the trash. Overviews are read in the background.
class TakesView : public juce::Component, private juce::ListBoxModel, private juce::ChangeListener
{
public:
    // What leaves the window for the desktop; the window's own, so tests replace them.
    struct Calls
    {
        std::function<bool (const juce::File& file, juce::Component& source)> dragFileOut;
        std::function<void (const juce::File& folder)> revealFolder;
        std::function<void (const juce::String& question, std::function<void (bool)> answer)> confirm;
    };

    TakesView (TapewellAudioProcessor& processor, Calls& calls);
    ~TakesView() override;

    // From the window's poll while the view is open: a changed list is taken in.
    void refresh();

    int getNumTakes() const noexcept { return (int) takes.size(); }
    const tapewell::TakeInfo* getSelectedTake() const;
    void selectTake (int row);
    // Whether the mouse is over the list: then the list holds still.
    bool isPointerOverList() const;
    // The selected stretch, or the whole take when nothing is selected.
    tapewell::TakeStretch getStretch() const;

    // Whether a file's overview has been read whole.
    bool isOverviewRead (const juce::File& file) const
    {
        const auto found = overviews.find (file.getFullPathName());
        return found != overviews.end() && found->second->isFullyLoaded();
    }

    // The actions. Each returns the file it worked on, or a default File.
    juce::File dragOut (juce::Component& source);
    // Writes on a worker; the answer comes back to the view (savedSelection).
    void saveSelection();
    juce::File showInFolder();
    juce::File copyToClipboard();
    void moveToTrash();
    // Puts the file last moved to the trash back; the name it came back under.
    juce::File undoTrash();
    bool canUndoTrash() const noexcept { return lastTrashed.has_value(); }
    // The last SAVE SELECTION's file once written, or a default File; and whether one is under way.
    juce::File savedSelection() const { return lastSavedSelection; }
    bool isSavingSelection() const noexcept { return savingSelection; }
    // Plays the selected take or stretch, or stops it; where there is playback at
    // all (the standalone recorder). Whether it plays now.
    bool togglePlayback();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void()> onClose;

    juce::Label titleLabel, infoLabel;
    juce::TextButton closeButton{ "X" };
    juce::ListBox list{ "Takes", this };
    TakeWaveform waveform;
    DragAudioButton dragButton{ "DRAG TO TRACK" };
    juce::TextButton saveButton{ "SAVE SELECTION" }, showButton{ "SHOW IN FOLDER" }, copyButton{ "COPY" },
        trashButton{ "MOVE TO TRASH" }, undoButton{ "UNDO" };

    static constexpr int rowHeight = 30;
    static constexpr int samplesPerOverviewPoint = 512; // 1.4 MB of overview per hour of stereo at 48 kHz
    static constexpr int overviewsKept = 256;

private:
    int getNumRows() override { return (int) takes.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemClicked (int, const juce::MouseEvent&) override {}

    juce::AudioThumbnail* overviewOf (const tapewell::TakeInfo& take);
    void changeListenerCallback (juce::ChangeBroadcaster*) override { list.repaint(); } // an overview read further
    void showSelection();
    void say (const juce::String& text);

    TapewellAudioProcessor& processor;
    Calls& calls;
    std::vector<tapewell::TakeInfo> takes;
    std::uint32_t shownVersion = 0;
    juce::int64 shownLiveFrames = -1;
    int shownUnsaved = -1;

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{ overviewsKept };
    std::map<juce::String, std::unique_ptr<juce::AudioThumbnail>> overviews; // by file
    // A take still in memory, frozen when selected, and its overview.
    tapewell::CapturedAudio memory;
    std::unique_ptr<juce::AudioThumbnail> memoryOverview;
    juce::ThreadPool reader{ 1 };
    // Opens files for their overviews, and writes SAVE SELECTION: file work is
    // never done on the message thread.
    juce::ThreadPool fileWork{ 1 };
    std::optional<tapewell::trash::Trashed> lastTrashed;
    juce::File lastSavedSelection;
    bool savingSelection = false;
    bool keepingSelection = false; // while the selected take's row moves

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TakesView)
};
} // namespace tapewell
