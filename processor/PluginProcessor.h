#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

// The capture engine: passes audio through untouched and keeps a level-gated
// rolling recording of it beside the signal path, which it saves as WAV files.
class TapewellAudioProcessor : public juce::AudioProcessor, private juce::Timer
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

    // Settings model
    void applyBufferLength (int seconds, bool sessionOverride);
    void setRecordingThresholdDb (float db);
    void setRecordingMuted (bool muted);
    void setDefaultBufferLengthSeconds (int seconds);
    void setFilenamePrefix (const juce::String& prefix);
    void saveSharedDefaults() const;
    static juce::File getSharedSettingsFile();

    // What a defaults file's text says that can be used: an existing absolute
    // folder, and a snapped length when the file names one.
    struct SharedDefaults
    {
        juce::File saveLocation;
        std::optional<int> bufferLengthSeconds;
    };
    static SharedDefaults parseSharedDefaults (const juce::String& text);
    static SharedDefaults readSharedDefaultsFile (const juce::File& file);

    static bool isValidDefaultSessionId (const juce::String& id);
    static juce::String createDefaultSessionId();

    // Capture
    void resizeCircularBuffer (int numChannels, int seconds);
    void clearCaptureBuffer();

    // Export
    void saveBufferAsync (bool isAutoSave);
    void restartBufferProgressAfterSave();
    juce::AudioBuffer<float> copyLastCompletedAutoCapture() const;
    // The captured audio, oldest sample first. With emptyAfterCopy the capture is
    // restarted in the same locked section, so no block falls between the two.
    juce::AudioBuffer<float> copyCapturedAudio (bool emptyAfterCopy = false);

    // Writes a 24-bit WAV file. Never replaces an existing file: when the target's
    // name is taken, "-2", "-3", ... go before the "_tw.wav" ending. The name that
    // was written goes to writtenFile.
    bool writeAudioBufferToWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target,
                                    juce::File* writtenFile = nullptr) const;
    static juce::String sanitiseFilenamePart (const juce::String& text);
    static juce::String makeCaptureFileName (const juce::String& prefix, const juce::String& sessionId, juce::Time startTime);

    // Drag-out export. The folder is private to the plug-in and never emptied: a DAW
    // may keep referring to a dropped file where it lies.
    static juce::File getDragExportFolder();
    // Stores the prefix, writes what a drag carries (the capture, or in Auto mode the
    // last completed take) to a new file in the export folder and sets the status
    // texts. Returns the file written, or a default File when nothing was written.
    juce::File writeDragExport (const juce::String& prefixFieldText);
    // Whether a drag would carry audio now: something captured with a fixed length;
    // in Auto mode a completed take while no take is running.
    bool hasAudioToDrag() const;

    void timerCallback() override;

    std::atomic<float> inputLevelDb{ -100.0f };
    std::atomic<float> recordingThresholdDb{ -60.0f };
    std::atomic<float> bufferProgress{ 0.0f };
    std::atomic<int> bufferProgressSeconds{ 10 };
    std::atomic<int> bufferLengthSeconds{ 10 };
    std::atomic<int> defaultBufferLengthSeconds{ 10 };
    std::atomic<bool> bufferLengthSessionOverride{ false };
    std::atomic<bool> saveLocationSessionOverride{ false };
    std::atomic<bool> autoSaveRequested{ false };
    std::atomic<bool> saveInProgress{ false };
    std::atomic<bool> recordingMuted{ false };
    std::atomic<bool> recordingActive{ false };

    juce::CriticalSection bufferMutex;
    juce::AudioBuffer<float> circularBuffer;
    juce::AudioBuffer<float> preRollBuffer;
    juce::AudioBuffer<float> lastCompletedAutoCapture;
    int writePosition = 0;
    int samplesCaptured = 0;
    int samplesSinceRestart = 0;
    int preRollWritePosition = 0;
    int preRollSamples = 0;
    int holdSamplesRemaining = 0;
    int bufferChannels = 2;
    double currentSampleRate = 44100.0;
    float levelEnvelope = 0.0f;
    bool autoCaptureHasAudio = false;
    bool gateOpen = false;

    juce::CriticalSection textMutex;
    juce::File saveLocation;
    juce::File defaultSaveLocation;
    juce::String filenamePrefix;
    juce::String defaultSessionId;
    juce::String lastSaveTimeText{ "-" };
    juce::File lastSavedFile;
    juce::String statusText;
    juce::String statusDetailText;
    juce::String lastSaveMessage;

    std::unique_ptr<std::thread> saveThread;

private:
    struct SaveJob
    {
        TapewellAudioProcessor* processor = nullptr;
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        juce::File target;
        bool isAutoSave = false;
        bool isAutoCapture = false;
        int ringSamplesSaved = 0; // samples taken from the front of the capture
        int copyGeneration = 0;
    };

    static void runSaveJob (std::unique_ptr<SaveJob> job);
    void restartAfterQuickSave (int ringSamplesSaved, int copyGeneration);
    void writeToCapture (const juce::AudioBuffer<float>& source, int start, int count);
    void closeGate();
    void feedPreRoll (const juce::AudioBuffer<float>& source, int numSamples);
    void setStatus (const juce::String& banner, const juce::String& detail);
    void readSharedDefaults();
    int samplesFor (double seconds) const noexcept;

    // Taken once at the start of each block's capture section; audio thread only.
    int blockLengthSeconds = 10;
    bool blockIsAuto = false;
    int blockTargetSamples = 1;
    bool blockCaptureDue = false;

    // Counts every emptying of the capture (under bufferMutex), so a late restart
    // can tell whether the audio it would drop is still the audio that was saved.
    int captureGeneration = 0;
    int lastCopyGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapewellAudioProcessor)
};
