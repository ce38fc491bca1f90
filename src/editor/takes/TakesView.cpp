/*
 * Shows the takes as a list with the selected one drawn large, and plays, drags, saves, copies or
 * trashes the selected stretch. refresh compares the index, the live capture and the unsaved audio
 * with what was last shown and rebuilds the list when one differs. Selecting a row runs
 * selectedRowsChanged, which hands the waveform either a file overview or audio frozen in memory.
 * The actions that need audio take it from getStretch, which joins the selected take, that memory
 * and the waveform's selection. Slow work runs on two pools, reader and fileWork; results that
 * touch the view come back through the message thread.
 */
#include "editor/takes/TakesView.h"

#include "editor/x11/X11FileTransfer.h"
#include "files/CaptureFileProbe.h"

#include <cmath>

namespace tapewell
{
using tapewell::TakeInfo;

namespace
{
const juce::Colour panel (0xff1f1f1f), outline (0xff3a3a3a), rowSelected (0xff123a5c), textBright (0xffe6e6e6),
    textDim (0xffb4b4b4), accent (0xff009efe);

// Shows dots until the whole overview is read, since a peak taken earlier could still rise. A peak
// of 0.5 reads "-6.0 dB"; silence has no finite level and reads "-inf".
juce::String peakText (const juce::AudioThumbnail* overview)
{
    if (overview == nullptr || ! overview->isFullyLoaded())
        return "...";
    const auto peak = overview->getApproximatePeak();
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dB" : juce::String ("-inf");
}

// Fills an overview from audio in memory, on the view's reader thread.
class MemoryOverviewJob : public juce::ThreadPoolJob
{
public:
    // Keeps its own CapturedAudio but just a reference to the thumbnail, so the job must be
    // finished or removed before the thumbnail is destroyed.
    MemoryOverviewJob (tapewell::CapturedAudio audioToRead, juce::AudioThumbnail& target)
        : juce::ThreadPoolJob ("overview")
        , audio (std::move (audioToRead))
        , overview (target)
    {
    }

    JobStatus runJob() override
    {
        juce::int64 position = 0;

        audio.forEachRun (
            [&] (const float* const* channels, int count)
            {
                // Wraps the run without copying it. AudioBuffer wants non-const pointers, hence
                // the cast; addBlock just reads from it.
                juce::AudioBuffer<float> block (const_cast<float* const*> (channels), audio.getNumChannels(), count);
                overview.addBlock (position, block, 0, count);
                // Places each run directly after the one before, so the overview has no gaps
                // between runs.
                position += count;
                // Turns false once the pool has asked the job to stop, so a long take need not be
                // read to its end.
                return ! shouldExit();
            });
        return jobHasFinished;
    }

private:
    tapewell::CapturedAudio audio;
    juce::AudioThumbnail& overview;
};
// Opens a take's file for its overview: the file as it was listed, read by the
// reader that reads no more than it holds. The overview takes it on the message
// thread, which then does no file work.
class FileOverviewJob : public juce::ThreadPoolJob
{
public:
    // whenOpen runs on the message thread and has to cope with a null reader, which is what a
    // failed open hands it.
    FileOverviewJob (TakeInfo takeToOpen, std::function<void (std::unique_ptr<juce::AudioFormatReader>)> whenOpen)
        : juce::ThreadPoolJob ("open")
        , take (std::move (takeToOpen))
        , opened (std::move (whenOpen))
    {
    }

    JobStatus runJob() override
    {
        // Held so that a message never delivered (the window gone first) still frees it.
        auto reader = std::make_shared<std::unique_ptr<juce::AudioFormatReader>> (
            tapewell::openCaptureFile (take.file, nullptr, &take.identity));
        // callAsync takes a copyable function and a unique_ptr cannot be copied, so the reader
        // travels inside a shared_ptr. The callback is copied too, because the pool may delete
        // this job before the message is handled.
        juce::MessageManager::callAsync ([reader, whenOpen = opened] { whenOpen (std::move (*reader)); });
        return jobHasFinished;
    }

private:
    TakeInfo take;
    std::function<void (std::unique_ptr<juce::AudioFormatReader>)> opened;
};

// Identifies an overview in the thumbnail cache. Inode, size and modification time are mixed in
// with the path, so a file replaced under the same name is very likely to get a different key.
juce::int64 overviewHash (const TakeInfo& take)
{
    return take.file.hashCode64() ^ (juce::int64) take.identity.inode ^ take.identity.size ^ take.identity.modifiedNs;
}
} // namespace

TakesView::TakesView (TapewellAudioProcessor& p, Calls& desktopCalls) : processor (p), calls (desktopCalls)
{
    // Paired with stopWatching in the destructor.
    processor.saves.index.startWatching();
    formats.registerBasicFormats();
    setWantsKeyboardFocus (true);

    titleLabel.setText ("TAKES", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, textBright);
    addAndMakeVisible (titleLabel);

    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff151515));
    list.setColour (juce::ListBox::outlineColourId, outline);
    list.setOutlineThickness (1);
    // The list, like the buttons below, refuses keyboard focus so that arrows, space and Escape
    // reach keyPressed of this view.
    list.setWantsKeyboardFocus (false);
    addAndMakeVisible (list);

    waveform.onSelectionChanged = [this] { showSelection(); };
    addAndMakeVisible (waveform);

    infoLabel.setColour (juce::Label::textColourId, textDim);
    infoLabel.setFont (juce::Font (12.0f));
    addAndMakeVisible (infoLabel);

    dragButton.onDragStart = [this] (DragAudioButton& source) { dragOut (source); };
    // A plain click cannot start a drag, so it explains the button instead.
    dragButton.onClick = [this] { say ("Drag this button to a DAW audio track"); };
    saveButton.onClick = [this] { saveSelection(); };
    showButton.onClick = [this] { showInFolder(); };
    copyButton.onClick = [this] { copyToClipboard(); };
    trashButton.onClick = [this] { moveToTrash(); };
    undoButton.onClick = [this] { undoTrash(); };
    // The buttons are of different types, and an initializer list needs one common pointer type.
    for (auto* button : { static_cast<juce::Button*> (&dragButton), static_cast<juce::Button*> (&saveButton),
                          static_cast<juce::Button*> (&showButton), static_cast<juce::Button*> (&copyButton),
                          static_cast<juce::Button*> (&trashButton), static_cast<juce::Button*> (&undoButton) })
    {
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (button);
    }
    undoButton.setVisible (false); // until something is moved to the trash
}

TakesView::~TakesView()
{
    if (auto* playback = processor.takePlayback.load())
        playback->stop(); // it may be playing audio the view holds
    processor.saves.index.stopWatching();
    // Jobs are stopped before the members they use go away: the overview job writes into
    // memoryOverview, and a save uses the processor.
    reader.removeAllJobs (true, 5000);
    fileWork.removeAllJobs (true, 5000);
    // Detaches the waveform while the thumbnail it listens to still exists.
    waveform.setTake (nullptr, 0, 0.0);
    for (auto& [file, overview] : overviews)
        overview->removeChangeListener (this);
}

void TakesView::refresh()
{
    // Done ahead of the early returns below, so the play line moves even when the list stays as it
    // is.
    if (auto* playback = processor.takePlayback.load())
        waveform.setPlayFrame (playback->getPlayingFrame());

    // The list changes with the index, with audio kept after a failed save, and
    // with the live capture's length (shown as it grows).
    const auto version = processor.saves.index.getVersion();
    const auto liveFrames = processor.captureStore.getSamplesCaptured();
    const auto unsaved = (int) processor.copyUnsavedAudio().size();
    // The common case: nothing changed, so the list is not rebuilt.
    if (version == shownVersion && liveFrames == shownLiveFrames && unsaved == shownUnsaved)
        return;
    // While the pointer is over the list, what it points at stays there: a take
    // that arrives is taken in once the pointer leaves.
    if (isPointerOverList() && ! takes.empty())
        return;
    // Noted after the pointer check, not before it. A change held back there still differs on the
    // next call and is taken in then.
    shownVersion = version;
    shownLiveFrames = liveFrames;
    shownUnsaved = unsaved;

    // The selected take stays selected, with its stretch, wherever its row went.
    const auto same = [] (const TakeInfo& a, const TakeInfo& b)
    { return a.kind == b.kind && a.file == b.file && (a.kind != TakeInfo::Kind::unsaved || a.unsavedIndex == b.unsavedIndex); };
    // A copy, because getSelectedTake points into takes, which is replaced just below.
    const auto selected = getSelectedTake() != nullptr ? std::optional<TakeInfo> (*getSelectedTake()) : std::nullopt;

    takes = processor.listTakes();
    list.updateContent();

    const auto rowOf = [&] (const std::optional<TakeInfo>& take)
    {
        if (take.has_value())
            for (int i = 0; i < (int) takes.size(); ++i)
                if (same (takes[(size_t) i], *take))
                    return i;
        return -1;
    };

    // A take found again may sit on another row: when a new one arrives above it, row 2 becomes
    // row 3.
    if (const int row = rowOf (selected); row >= 0)
    {
        // The same take: its row is marked again, and nothing of it is read anew.
        if (takes[(size_t) row].kind == TakeInfo::Kind::live && ! memory.isEmpty())
            takes[(size_t) row].lengthFrames = memory.getNumSamples(); // frozen when it was selected
        if (row != list.getSelectedRow())
        {
            // While this is set, selectedRowsChanged returns at once, so moving the mark leaves
            // playback, zoom and the selected stretch alone. The list is not scrolled either.
            const juce::ScopedValueSetter<bool> keep (keepingSelection, true);
            list.selectRow (row, true, true);
        }
    }
    else
    {
        // Gone: the newest is selected, and read even when it lands on the row the
        // one that went had.
        const int newest = takes.empty() ? -1 : 0;
        // Has to be asked before selectTake changes the row. A ListBox reports nothing when told
        // to select the row it already has, so if row 0 went and another take now sits there, the
        // handler is called by hand.
        const bool sameRow = newest == list.getSelectedRow();
        selectTake (newest);
        if (sameRow)
            selectedRowsChanged (newest);
    }
    // Names and lengths can change while the number of rows stays the same.
    list.repaint();
}

// The rows are children of the list, so the pointer counts as over it when it is over one of them.
bool TakesView::isPointerOverList() const
{
    // As the mouse events told it (not the pointer asked anew), so what a host's
    // own events say is what counts.
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        if (auto* under = source.getComponentUnderMouse(); under != nullptr && (under == &list || list.isParentOf (under)))
            return true;
    return false;
}

// Points into takes, so the result holds just until the list is rebuilt; copy the take to keep it
// longer. Null when no row is selected.
const TakeInfo* TakesView::getSelectedTake() const
{
    const auto row = list.getSelectedRow();
    return row >= 0 && row < (int) takes.size() ? &takes[(size_t) row] : nullptr;
}

// A row outside the list, such as -1, clears the selection.
void TakesView::selectTake (int row)
{
    if (row < 0 || row >= (int) takes.size())
    {
        list.deselectAllRows();
        // Called by hand because deselectAllRows reports nothing when no row was selected.
        selectedRowsChanged (-1);
        return;
    }
    list.selectRow (row);
    list.scrollToEnsureRowIsOnscreen (row);
}

// Ignores the row it is given and asks the list through getSelectedTake. refresh and selectTake
// also call it directly when the list box itself would stay silent.
void TakesView::selectedRowsChanged (int)
{
    if (keepingSelection)
        return; // the same take on another row
    // Stopped first, since it may be playing the audio released below.
    if (auto* playback = processor.takePlayback.load())
        playback->stop();
    waveform.setPlayFrame (-1);
    // Asks a running overview job to stop and waits up to two seconds for it, because it writes
    // into the thumbnail released below.
    reader.removeAllJobs (true, 2000);
    memory = {};
    memoryOverview = nullptr;

    const auto* take = getSelectedTake();
    if (take == nullptr)
    {
        waveform.setTake (nullptr, 0, 0.0);
        showSelection();
        return;
    }

    // A take with a file is drawn from that file, even an unsaved one; the rest are drawn from
    // memory.
    if (take->file != juce::File())
    {
        waveform.setTake (overviewOf (*take), take->lengthFrames, take->sampleRate);
    }
    else
    {
        // Frozen as it is now: a ring moves on, and what is selected must not.
        // A ring is copied out, so no pin is held while the take stays selected;
        // a running take's blocks stay as they are anyway.
        if (take->kind == TakeInfo::Kind::live)
            memory = processor.bufferLengthSeconds.load() == 0 ? processor.copyCapturedAudio()
                                                               : processor.copyCapturedAudio().unpinned();
        else if (const auto kept = processor.copyUnsavedAudio();
                 take->unsavedIndex >= 0 && take->unsavedIndex < (int) kept.size())
            memory = kept[(size_t) take->unsavedIndex];

        // The listed length may be older than the audio just frozen. It is overwritten so that the
        // row, the waveform and getStretch agree on where the take ends.
        auto& selected = takes[(size_t) list.getSelectedRow()];
        selected.lengthFrames = memory.getNumSamples();
        memoryOverview = std::make_unique<juce::AudioThumbnail> (samplesPerOverviewPoint, formats, cache);
        // The thumbnail needs its format and length before blocks are added. An empty capture may
        // have no channels, so at least one is given.
        memoryOverview->reset (juce::jmax (1, memory.getNumChannels()), selected.sampleRate, selected.lengthFrames);
        // The pool owns and deletes the job. It gets its own copy of memory, and the waveform
        // fills in as blocks arrive.
        reader.addJob (new MemoryOverviewJob (memory, *memoryOverview), true);
        waveform.setTake (memoryOverview.get(), selected.lengthFrames, selected.sampleRate);
    }
    // setTake cleared the selection without a callback, so the text is brought up to date here.
    showSelection();
}

// Gathers what export and playback need into one value that can be handed to a worker. An empty
// selection becomes the whole take: 480000 frames with nothing selected give 0 to 480000. Without
// a selected take the result is a default one.
tapewell::TakeStretch TakesView::getStretch() const
{
    tapewell::TakeStretch stretch;
    if (const auto* take = getSelectedTake())
    {
        stretch.take = *take;
        stretch.memory = memory;
        const auto selection = waveform.getSelection();
        stretch.from = selection.isEmpty() ? 0 : selection.getStart();
        stretch.to = selection.isEmpty() ? take->lengthFrames : selection.getEnd();
    }
    return stretch;
}

// Returns at once. For a path not met before the thumbnail is still empty, and its file is opened
// on fileWork; until then its total length is 0 and callers draw no waveform.
juce::AudioThumbnail* TakesView::overviewOf (const TakeInfo& take)
{
    const auto key = take.file.getFullPathName();
    if (auto found = overviews.find (key); found != overviews.end())
        return found->second.get();

    // Bounded: a session of thousands of files keeps the overviews of those looked at last.
    if ((int) overviews.size() >= overviewsKept)
    {
        const auto* selected = getSelectedTake();
        for (auto it = overviews.begin(); it != overviews.end();)
        {
            if (selected != nullptr && it->first == selected->file.getFullPathName())
            {
                ++it;
                continue;
            }
            it->second->removeChangeListener (this);
            it = overviews.erase (it);
        }
    }

    auto overview = std::make_unique<juce::AudioThumbnail> (samplesPerOverviewPoint, formats, cache);
    overview->addChangeListener (this);
    // Serves as the return value and as a token: the callback compares it with the stored pointer
    // to tell whether the entry was dropped and made anew in the meantime.
    auto* raw = overview.get();
    overviews[key] = std::move (overview);
    // The view may be closed before the file is open; the pointer is then null and the reader is
    // simply freed.
    juce::Component::SafePointer<TakesView> self (this);
    const auto hash = overviewHash (take);
    fileWork.addJob (new FileOverviewJob (take,
                                          [self, key, raw, hash] (std::unique_ptr<juce::AudioFormatReader> opened)
                                          {
                                              if (self == nullptr || opened == nullptr)
                                                  return;
                                              // Only into the overview it was opened for, if still kept.
                                              const auto found = self->overviews.find (key);
                                              if (found != self->overviews.end() && found->second.get() == raw)
                                                  raw->setReader (opened.release(), hash);
                                          }),
                     true);
    return raw;
}

void TakesView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list box may ask for rows beyond the current list.
    if (row < 0 || row >= (int) takes.size())
        return;
    const auto& take = takes[(size_t) row];

    if (selected)
        g.fillAll (rowSelected);

    // The columns are cut from this strip in turn, so their order matters. In a row 500 wide, 484
    // remain after the margins; 62, 64, 120 and 64 are taken, and the name gets the 174 left.
    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (8, 0);
    g.setFont (12.0f);
    g.setColour (take.kind == TakeInfo::Kind::live ? accent : textBright);
    g.drawText (take.kind == TakeInfo::Kind::live ? juce::String ("Now") : take.startTime.formatted ("%H:%M:%S"),
                area.removeFromLeft (62), juce::Justification::centredLeft);
    g.setColour (textDim);
    g.drawText (TakeWaveform::timeText (take.getSeconds()), area.removeFromLeft (64), juce::Justification::centredLeft);

    auto overviewArea = area.removeFromRight (120).reduced (0, 4);
    // Asking for a file's overview here starts loading it, so files are read as their rows are
    // drawn. Audio in memory has an overview just while it is selected; other such rows show dots
    // for the peak.
    auto* overview =
        take.file != juce::File() ? overviewOf (take) : (selected && memoryOverview != nullptr ? memoryOverview.get() : nullptr);
    g.drawText (peakText (overview), area.removeFromRight (64), juce::Justification::centredRight);

    juce::String name = take.name;
    if (take.kind == TakeInfo::Kind::unsaved)
        name = take.file != juce::File() ? "Not saved - kept for this session" : "Not saved - kept in memory";
    else if (take.kind == TakeInfo::Kind::live)
        name = "The capture now";
    g.setColour (take.kind == TakeInfo::Kind::unsaved ? juce::Colour (0xffff8a80) : textBright);
    g.drawText (name, area.reduced (4, 0), juce::Justification::centredLeft, true);

    // The length is 0 until the source is known, and there is nothing to draw before that.
    if (overview != nullptr && overview->getTotalLength() > 0.0)
    {
        g.setColour (accent.withAlpha (0.8f));
        overview->drawChannels (g, overviewArea, 0.0, overview->getTotalLength(), 1.0f);
    }
}

void TakesView::showSelection()
{
    const auto* take = getSelectedTake();
    if (take == nullptr)
    {
        infoLabel.setText (takes.empty() ? "Nothing captured in this session yet" : "", juce::dontSendNotification);
        return;
    }
    const auto stretch = getStretch();
    // The rate is held at 1 or more so that a take without one does not divide by zero.
    const auto seconds = [&] (juce::int64 frames) { return (double) frames / juce::jmax (1.0, take->sampleRate); };
    // At 48000 Hz, frames 48000 to 120000 read "Selection 0:01.000 - 0:02.500 (0:01.500)".
    const auto text = waveform.getSelection().isEmpty() ? "Whole take, " + TakeWaveform::timeText (take->getSeconds())
                                                        : "Selection " + TakeWaveform::timeText (seconds (stretch.from)) + " - " +
                                                              TakeWaveform::timeText (seconds (stretch.to)) + " (" +
                                                              TakeWaveform::timeText (seconds (stretch.to - stretch.from)) + ")";
    infoLabel.setText (text, juce::dontSendNotification);
    // Both act on a file, which a take held in memory does not have.
    trashButton.setEnabled (take->file != juce::File());
    showButton.setEnabled (take->file != juce::File());
}

// Shares the label with showSelection, so a message lasts until the selection is next described.
void TakesView::say (const juce::String& text)
{
    infoLabel.setText (text, juce::dontSendNotification);
}

// The stretch is exported before the drag starts, since a drag hands over a file. Returns no file
// when the export fails, but the exported file even when the drag could not start.
juce::File TakesView::dragOut (juce::Component& source)
{
    juce::String whyNot;
    const auto file = processor.exportTakeStretch (getStretch(), false, whyNot);
    if (file == juce::File())
    {
        say ("Could not prepare drag audio: " + whyNot);
        return {};
    }
    say (calls.dragFileOut != nullptr && calls.dragFileOut (file, source) ? "Drop WAV onto a DAW audio track"
                                                                          : "Could not start drag operation");
    return file;
}

void TakesView::saveSelection()
{
    // One save at a time; the flag also covers callers other than the button.
    if (savingSelection)
        return;
    savingSelection = true;
    // Emptied first, so it stays empty while a save is running and after one that failed.
    lastSavedSelection = juce::File();
    saveButton.setEnabled (false);
    say ("Saving the selection...");
    // Written on a worker: a long stretch takes a while, and the window stays live.
    juce::Component::SafePointer<TakesView> self (this);
    // The worker reaches the processor through this pointer and leaves self alone: a SafePointer
    // may be looked at just on the message thread, where the view is destroyed.
    auto* owner = &processor;
    // The stretch is captured now, so selecting something else while the job waits does not change
    // what is saved.
    fileWork.addJob (
        [self, owner, stretch = getStretch()]
        {
            juce::String whyNot;
            const auto file = owner->exportTakeStretch (stretch, true, whyNot);
            juce::MessageManager::callAsync (
                [self, file, whyNot]
                {
                    if (self == nullptr)
                        return;
                    // Reset on success and failure alike, so that another save can be started.
                    self->savingSelection = false;
                    self->lastSavedSelection = file;
                    self->saveButton.setEnabled (true);
                    self->say (file != juce::File()
                                   ? "Saved to " + file.getParentDirectory().getFileName() + "/" + file.getFileName()
                                   : "Could not save the selection: " + whyNot);
                });
        });
}

juce::File TakesView::showInFolder()
{
    const auto* take = getSelectedTake();
    // The file may have gone since it was listed, so the disk is asked again.
    if (take == nullptr || ! take->file.existsAsFile())
        return {};
    if (calls.revealFolder)
        calls.revealFolder (take->file.getParentDirectory());
    return take->file;
}

juce::File TakesView::copyToClipboard()
{
    // The whole take is its own file; a stretch is written first, as for a drag.
    juce::String whyNot;
    const auto file = processor.exportTakeStretch (getStretch(), false, whyNot);
    if (file == juce::File())
    {
        say ("Could not copy: " + whyNot);
        return {};
    }
    // As a file list where an X display serves it, else the path as text.
    if (! X11FileTransfer::getInstance().copyToClipboard ({ file }))
        juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
    say ("Copied " + file.getFullPathName());
    return file;
}

// Works in two halves: the question is asked here, and the move happens in the callback once it is
// answered. Without a confirm function nothing is moved.
void TakesView::moveToTrash()
{
    const auto* selected = getSelectedTake();
    if (selected == nullptr || selected->file == juce::File() || ! calls.confirm)
        return;
    // Copied because the list can be rebuilt while the question is open, which would leave the
    // pointer stale.
    const auto take = *selected;
    juce::Component::SafePointer<TakesView> self (this);
    calls.confirm ("Move " + take.file.getFileName() + " to the trash?",
                   [self, take] (bool yes)
                   {
                       if (! yes || self == nullptr)
                           return;
                       const auto name = take.file.getFileName();
                       // Only the file that was listed, and only into a trash: never deleted.
                       tapewell::trash::Trashed trashed;
                       juce::String whyNot;
                       // Checked after the answer, because the file may have changed while the
                       // question was open.
                       if (! tapewell::TakeIndex::isStillAsListed (take))
                           self->say (name + " changed or is gone since it was listed: it was not moved");
                       else if (tapewell::trash::moveToTrash (take.file, trashed, whyNot))
                       {
                           // One level of undo: a later successful move replaces this one.
                           self->lastTrashed = trashed;
                           self->say ("Moved " + name + " to the trash");
                       }
                       else
                           self->say ("Could not move " + name + " to the trash: " + whyNot + ". The file stays.");
                       // Asks for the stored value and not for the outcome, so a failed move
                       // leaves an earlier undo on offer.
                       self->undoButton.setVisible (self->lastTrashed.has_value());
                       // The info label is narrower while the undo button is visible.
                       self->resized();
                       self->processor.saves.index.lookAgain();
                   });
}

juce::File TakesView::undoTrash()
{
    if (! lastTrashed.has_value())
        return {};
    juce::File restored;
    juce::String whyNot;
    if (tapewell::trash::restore (*lastTrashed, restored, whyNot))
    {
        say ("Put " + restored.getFileName() + " back");
        // Tells the index about the restored file directly.
        processor.saves.index.addWrittenFile (restored);
    }
    else
        say ("Could not put " + lastTrashed->original.getFileName() + " back: " + whyNot);
    // Forgotten whether or not it worked, so there is one attempt per move. It comes after the
    // messages above, which still read the original name.
    lastTrashed.reset();
    undoButton.setVisible (false);
    resized();
    processor.saves.index.lookAgain();
    return restored;
}

// Returns true just when playback has been started; stopping returns false, as does having nothing
// to play.
bool TakesView::togglePlayback()
{
    auto* playback = processor.takePlayback.load();
    if (playback == nullptr || getSelectedTake() == nullptr)
        return false;
    if (playback->getPlayingFrame() >= 0)
    {
        playback->stop();
        waveform.setPlayFrame (-1);
        return false;
    }
    const bool playing = playback->play (getStretch());
    if (! playing)
        say ("Could not play the take");
    return playing;
}

void TakesView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
    // The same fixed coordinates as in resized: the controls there have to stay within x 17 to 559
    // and y 40 to 472.
    const auto card = juce::Rectangle<float> (17.0f, 40.0f, 542.0f, 432.0f);
    g.setColour (panel);
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (card, 10.0f, 1.0f);
}

void TakesView::resized()
{
    titleLabel.setBounds (33, 50, 200, 26);
    closeButton.setBounds (525, 52, 22, 22);
    list.setBounds (37, 84, 502, 150);
    waveform.setBounds (37, 244, 502, 104);
    // Ends at 473 when the undo button is shown, six pixels before it starts at 479.
    infoLabel.setBounds (33, 352, undoButton.isVisible() ? 440 : 510, 24);
    undoButton.setBounds (479, 352, 60, 24);
    // The five buttons stand six pixels apart and end at 539, level with the right edge of the
    // list: 37 + 120 + 6 = 163 starts the second.
    dragButton.setBounds (37, 384, 120, 34);
    saveButton.setBounds (163, 384, 104, 34);
    showButton.setBounds (273, 384, 100, 34);
    copyButton.setBounds (379, 384, 60, 34);
    trashButton.setBounds (445, 384, 94, 34);
}

// Returns true for the keys it uses; the others return false, and JUCE offers them to the parent
// component.
bool TakesView::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // Stops at the first and last rows: with five takes, down on row 4 asks for 5 and stays on
        // 4.
        selectTake (juce::jlimit (0, (int) takes.size() - 1, list.getSelectedRow() + (code == juce::KeyPress::upKey ? -1 : 1)));
        return true;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        // The end edge, or with Shift the start edge; with Alt a second at a time.
        waveform.nudge (mods.isShiftDown(), code == juce::KeyPress::leftKey ? -1 : 1, mods.isAltDown());
        return true;
    }
    // Without a playback object space is left unused, so it can still reach the parent.
    if (code == juce::KeyPress::spaceKey && processor.takePlayback.load() != nullptr)
    {
        togglePlayback();
        return true;
    }
    // Taken just while there is a move to undo; otherwise the shortcut is passed on.
    if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0) && canUndoTrash())
    {
        undoTrash();
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}
} // namespace tapewell
