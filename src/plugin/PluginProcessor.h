#pragma once

#include "capture/CaptureConstants.h"
#include "capture/CaptureGate.h"
#include "capture/CaptureStore.h"
#include "capture/CapturedAudio.h"
#include "capture/SampleSink.h"
#include "files/CaptureFileWriter.h"
#include "files/FileFormat.h"
#include "journal/CaptureJournal.h"
#include "saving/DragExport.h"
#include "saving/SavePipeline.h"
#include "saving/TakeExport.h"
#include "saving/TakeIndex.h"
#include "saving/TakePlayback.h"
#include "state/SessionSettings.h"
#include "status/StatusBoard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace juce
{
class AudioFormatWriter;
}

namespace tapewell
{
// The capture engine: passes audio through untouched and keeps a level-gated
// rolling recording of it beside the signal path, which it saves as WAV files.
class TapewellAudioProcessor : public juce::AudioProcessor,
                               private juce::Timer,
                               private tapewell::SaveOwner,
                               public tapewell::SessionSettings
{
public:
    TapewellAudioProcessor();
    ~TapewellAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    // The settings (SessionSettings holds them and their rules); what a change
    // does beyond them: a new length empties the capture after saving what no
    // file holds, and a new default is written to the shared defaults.
    void applyBufferLength (int seconds, bool sessionOverride);
    void setRecordingMuted (bool muted);
    void setDefaultBufferLengthSeconds (int seconds); // 10, 20, 30 or 60
    void setDefaultBufferLengthAuto();
    void setSaveLocation (const juce::File& folder) { chooseSaveLocation (folder); }
    void setDefaultSaveLocation (const juce::File& folder);
    void setDefaultTakeGapSeconds (double seconds, bool writeDefaults = true);
    void setDefaultFileFormat (tapewell::FileFormat format);
    void setSessionFolders (bool on);
    // Writes the defaults every project without settings of its own follows.
    void saveSharedDefaults();

    // Capture
    void resizeCircularBuffer (int numChannels, int seconds);
    void clearCaptureBuffer();

    // Export
    void saveBufferAsync (bool isAutoSave) { saves.saveAsync (isAutoSave); }
    void restartBufferProgressAfterSave();
    // The last Auto take that was saved automatically; it shares the take's memory.
    tapewell::CapturedAudio copyLastCompletedAutoCapture() const { return saves.getLastCompletedTake(); }
    // The capture as it is now, oldest sample first, pinned rather than copied.
    tapewell::CapturedAudio copyCapturedAudio();

    // The Broadcast Wave fields and the cue points at joins of captured audio.
    juce::StringPairArray captureMetadata (const tapewell::CapturedAudio& audio) const;
    // The host's name for the track this instance is on (VST3 channel context).
    void updateTrackProperties (const TrackProperties& properties) override;

    // Stores the prefix, writes what a drag carries (the capture, or in Auto mode the
    // last completed take) to a new file in the export folder and sets the status
    // texts. Returns the file written, or a default File when nothing was written.
    juce::File writeDragExport (const juce::String& prefixFieldText);
    // The same without waiting: the file at once when the audio is saved whole
    // already (an Auto take), else a default File while a save worker writes it
    // (isPreparingDragExport), and takePreparedDragExport hands it over, once.
    juce::File beginDragExport (const juce::String& prefixFieldText);
    bool isPreparingDragExport() const;
    juce::File takePreparedDragExport();
    // Whether a drag would carry audio now: something captured with a fixed length;
    // in Auto mode a completed take while no take is running.
    bool hasAudioToDrag() const;

    void timerCallback() override;

    std::atomic<float> inputLevelDb{ -100.0f };
    std::atomic<float> bufferProgress{ 0.0f };
    std::atomic<int> bufferProgressSeconds{ 10 };
    std::atomic<bool> autoSaveRequested{ false };
    std::atomic<bool> recordingActive{ false };
    std::atomic<juce::int64> samplesProcessed{ 0 }; // the sample clock capture times are told by

    std::atomic<int> bufferChannels{ 2 };
    double currentSampleRate = 44100.0;

    bool isGateOpen() const noexcept { return gate.isOpen(); }

private:
    bool takeCutShortTold = false;
    // Every block reads the gate: it lies with the values above, a few cache
    // lines in all. It only keeps the store's address until the first block.
    tapewell::CaptureGate gate{ captureStore };
    void prefetchBlockState() const noexcept;

public:
    // The capture itself. Its own lock is held by other threads for a few pointer
    // operations only and never waited for by the audio thread.
    tapewell::CaptureStore captureStore{ bufferProgress, bufferProgressSeconds };

    // The banner, its detail, the last save and the notices the window shows.
    tapewell::StatusBoard statusBoard;

    std::atomic<bool> takeCutShortNoticeDue{ false }; // set by the audio thread, posted by the timer

    // The saves, what they keep after a failure, the standing error a failure
    // leaves, and the index of the session's files they feed. A standing error
    // stays on show: the live texts written meanwhile do not replace it.
    tapewell::SavePipeline saves{ *this, captureStore, statusBoard.notices };
    using StandingError = tapewell::SavePipeline::StandingError;
    // What DRAG TO TRACK carries, written on a save worker.
    tapewell::DragExport dragExport{ saves, statusBoard };
    std::vector<tapewell::CapturedAudio> copyUnsavedAudio() const { return saves.copyUnsavedAudio(); }

    // Every take of this session, newest first: the live capture ("Now"), audio
    // kept after a failed save, and the files saved or recovered for it.
    std::vector<tapewell::TakeInfo> listTakes();
    // A stretch of a take as a file: to drag (in the drag-export folder; a whole
    // saved take is its own file, with no rewrite) or kept (in the save folder,
    // under the usual naming). The default File when nothing was written.
    juce::File exportTakeStretch (const tapewell::TakeStretch& stretch, bool intoSaveFolder, juce::String& whyNot);
    // Playback of takes in the window: only the standalone recorder sets one, as a
    // plug-in never adds sound to its track's output.
    std::atomic<tapewell::TakePlayback*> takePlayback{ nullptr };
    // Tells the index the session and its folders when either changed.
    void syncTakeIndex();

    // Memory: what a length holds at the current rate and channel count (0: Auto,
    // nothing fixed), and what the capture and the audio kept from failed saves
    // hold now.
    juce::int64 bytesForLength (int seconds) const noexcept;
    juce::int64 bytesHeldNow() const;

    // What the capture holds, on disk, for recovery after a crash.
    std::unique_ptr<tapewell::CaptureJournal> journal;

    // Hands what the capture holds that no file has yet to the saves, before
    // the capture is emptied or goes; false when there was nothing.
    bool keepWhatIsNotSaved();

private:
    static BusesProperties defaultBuses(); // stereo, or mono for the LV2 build's mono plug-in
    void startJournal();
    bool capturePrepared = false; // the capture has been set up for a rate and channel count
    void logTakesWhenChanged();
    std::uint32_t loggedTakesVersion = 0;
    static constexpr int maxJournaledPathBytes = 4096;      // PATH_MAX
    static constexpr int maxJournaledTrackNameBytes = 1024; // more than a Broadcast Wave description holds
    // What a save asks of this instance.
    Naming getNaming() const override;
    juce::StringPairArray metadataFor (const tapewell::CapturedAudio& audio) const override { return captureMetadata (audio); }
    tapewell::CaptureJournal* getJournal() const override { return journal.get(); }
    bool isAutoMode() const override { return bufferLengthSeconds.load() == 0; }
    bool isRecording() const override { return recordingActive.load(); }
    void showStatus (const juce::String& banner, const juce::String& detail) override;
    void showLiveStatus() override;
    void savedFile (const juce::File& file) override;
    bool errorStands() const noexcept { return saves.standingError.load() != StandingError::none; }
    void readSharedDefaults();
    int samplesFor (double seconds) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapewellAudioProcessor)
};
} // namespace tapewell
