#pragma once

#include "files/FileFormat.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tapewell
{
// The defaults every project without settings of its own follows, shared by
// every instance of the user's: ~/.config/Tapewell/settings.json. Any program
// may write that file, so what it says is checked before anything uses it.
struct SharedDefaults
{
    juce::File saveLocation; // an existing absolute folder, or none
    std::optional<int> bufferLengthSeconds;
    std::optional<double> takeGapSeconds;
    std::optional<FileFormat> fileFormat;
    std::optional<bool> sessionFolders;
    bool crashRecovery = true; // only an explicit false turns the journal off
};

juce::File sharedSettingsFile();

SharedDefaults parseSharedDefaults (const juce::String& text);
SharedDefaults parseSharedDefaultsBytes (const char* text, size_t size); // the file's bytes
// A regular file of at most 1 MiB; anything else says nothing.
SharedDefaults readSharedDefaultsFile (const juce::File& file);

// What is written: every value, and crashRecovery only when off. False when the
// file could not be written.
struct DefaultsToWrite
{
    juce::File saveLocation;
    int bufferLengthSeconds = 10;
    double takeGapSeconds = 2.0;
    FileFormat fileFormat = factoryFileFormat;
    bool sessionFolders = false;
    bool crashRecovery = true;
};
bool writeSharedDefaults (const juce::File& file, const DefaultsToWrite& defaults);
} // namespace tapewell
