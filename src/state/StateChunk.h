#pragma once

#include "files/FileFormat.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tapewell
{
// A project's settings as its state block holds them: what the host stores
// with the project and hands back, byte for byte, when it opens again.
struct ProjectState
{
    juce::String saveLocation, defaultSaveLocation;
    std::optional<bool> saveLocationSessionOverride; // blocks before the rule keep their folder
    juce::String filenamePrefix, defaultSessionId;
    std::optional<int> bufferLengthSeconds;
    bool bufferLengthAuto = false;
    std::optional<int> defaultBufferLengthSeconds; // blocks before defaults follow the default
    bool bufferLengthSessionOverride = false;
    std::optional<double> takeGapSeconds, defaultTakeGapSeconds;
    bool takeGapSessionOverride = false;
    std::optional<float> recordingThresholdDb;
    bool recordingMuted = false;
    juce::String fileFormat, defaultFileFormat; // keys
    bool fileFormatSessionOverride = false;
    std::optional<bool> sessionFolders;
};

void encodeProjectState (const ProjectState& state, juce::MemoryBlock& destination);
// Nothing when the block is not one of ours, however damaged or hostile.
std::optional<ProjectState> decodeProjectState (const void* data, int sizeInBytes);

// What a project runs with once its block is restored: its own settings where
// it keeps them, else the defaults it follows.
struct ProjectSettings
{
    int bufferLengthSeconds = 10;
    bool bufferLengthSessionOverride = false;
    double takeGapSeconds = 2.0;
    bool takeGapSessionOverride = false;
    float recordingThresholdDb = -60.0f;
    bool recordingMuted = false;
    FileFormat fileFormat = factoryFileFormat;
    bool fileFormatSessionOverride = false;
    bool sessionFolders = false;
    juce::File saveLocation;
    bool saveLocationSessionOverride = false;
    juce::String filenamePrefix;
    juce::String sessionId;
};
struct FollowedDefaults
{
    int bufferLengthSeconds = 10;
    double takeGapSeconds = 2.0;
    FileFormat fileFormat = factoryFileFormat;
    bool sessionFolders = false;
    juce::File saveLocation;
    juce::String sessionId; // the instance's own until a block names one
};
ProjectSettings resolveProjectSettings (const ProjectState& state, const FollowedDefaults& defaults);
} // namespace tapewell
