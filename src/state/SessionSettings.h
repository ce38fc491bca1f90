#pragma once

#include "capture/CaptureConstants.h"
#include "files/FileFormat.h"
#include "state/SharedDefaults.h"
#include "state/StateChunk.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace tapewell
{
// The settings a project runs with and the defaults it follows, with their
// rules: a project keeps a value of its own only where it chose one (a session
// override); everywhere else it follows the default, and a new default reaches
// it at once. Any thread: the numbers are atomic, the texts under textMutex.
// What a change must do beyond the settings (empty the capture, write the
// defaults file) is the owner's.
class SessionSettings
{
public:
    SessionSettings();

    juce::CriticalSection textMutex;
    juce::File saveLocation;
    juce::File defaultSaveLocation;
    juce::String filenamePrefix;
    juce::String defaultSessionId;
    juce::String trackName; // empty when the host does not tell it
    // What the capture holds, on disk, for recovery after a crash; off when the
    // defaults file says "crashRecovery": false.
    bool crashRecoveryEnabled = true;

    std::atomic<int> bufferLengthSeconds{ 10 }; // 0: Auto
    std::atomic<int> defaultBufferLengthSeconds{ 10 };
    std::atomic<bool> bufferLengthSessionOverride{ false };
    std::atomic<double> defaultTakeGapSeconds{ capture::defaultTakeGapSeconds };
    std::atomic<bool> takeGapSessionOverride{ false };
    std::atomic<bool> saveLocationSessionOverride{ false };
    std::atomic<int> fileFormat{ (int) factoryFileFormat };
    std::atomic<int> defaultFileFormat{ (int) factoryFileFormat };
    std::atomic<bool> fileFormatSessionOverride{ false };
    std::atomic<bool> sessionFolders{ false };
    std::atomic<bool> defaultSessionFolders{ false };
    // Read by the audio thread every block: last, beside its owner's own fields.
    std::atomic<double> takeGapSeconds{ capture::defaultTakeGapSeconds };
    std::atomic<float> recordingThresholdDb{ -60.0f };
    std::atomic<bool> recordingMuted{ false };

    FileFormat getFileFormat() const noexcept { return (FileFormat) fileFormat.load(); }
    FileFormat getDefaultFileFormat() const noexcept { return (FileFormat) defaultFileFormat.load(); }

    // A value that is not a number (from a damaged state) reads as the lowest threshold.
    void setRecordingThresholdDb (float db);
    // The take gap: this project's own when sessionOverride, else the default,
    // which this project follows. Snapped to 0.5..30 s.
    void applyTakeGap (double seconds, bool sessionOverride);
    void followDefaultTakeGap (double seconds);
    // The format files are written in, by the same rule.
    void applyFileFormat (FileFormat format, bool sessionOverride);
    void followDefaultFileFormat (FileFormat format);
    // This project's own save folder, or the default every project without one
    // follows. Only an existing folder is taken: false otherwise.
    bool chooseSaveLocation (const juce::File& folder);
    bool followDefaultSaveLocation (const juce::File& folder);
    void setFilenamePrefix (const juce::String& prefix);
    // Saves go to <save folder>/<project or track>/<date>/ when on; the default
    // for new projects follows the last choice.
    void chooseSessionFolders (bool on);

    // The project's state block, and what it restores to. The length is the
    // owner's to apply, as it empties the capture.
    ProjectState toProjectState() const;
    FollowedDefaults followedDefaults() const;
    void applyRestored (const ProjectSettings& settings);

    // The defaults file: what it holds, and what of it this project takes. The
    // length it names, when it names one, is the owner's to apply.
    DefaultsToWrite defaultsToWrite() const;
    std::optional<int> applySharedDefaults (const SharedDefaults& defaults);
};
} // namespace tapewell
