/*
 * Keeps the values in force beside the defaults, and copies a new default into the value in force
 * where the project has no override. Changes arrive one at a time through the setters, or together
 * from a restored project or the defaults file; toProjectState, followedDefaults and
 * defaultsToWrite copy the fields out again into plain structs. After construction, folders,
 * prefix and session id are touched here only under textMutex, while the numbers are loaded and
 * stored one by one.
 */
#include "state/SessionSettings.h"

#include "files/CaptureFileWriter.h"

#include <cmath>

namespace tapewell
{
// Both folders start out equal, as they must while no override is set.
SessionSettings::SessionSettings()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    defaultSaveLocation = desktop;
    saveLocation = desktop;
    defaultSessionId = createSessionId();
}

void SessionSettings::setRecordingThresholdDb (float db)
{
    // NaN compares false with both limits, so jlimit would hand it back unchanged; hence the test
    // before it. Infinities are limited like other values.
    recordingThresholdDb =
        std::isnan (db) ? capture::minThresholdDb : juce::jlimit (capture::minThresholdDb, capture::maxThresholdDb, db);
}

void SessionSettings::applyTakeGap (double seconds, bool sessionOverride)
{
    takeGapSeconds = capture::snapTakeGapSeconds (seconds);
    takeGapSessionOverride = sessionOverride;
}

void SessionSettings::followDefaultTakeGap (double seconds)
{
    // The default is recorded even when the project has a gap of its own, since defaultsToWrite
    // reports it. With an override set, a new default changes defaultTakeGapSeconds and leaves
    // takeGapSeconds as it was.
    defaultTakeGapSeconds = capture::snapTakeGapSeconds (seconds);
    if (! takeGapSessionOverride.load())
        applyTakeGap (defaultTakeGapSeconds.load(), false);
}

void SessionSettings::applyFileFormat (FileFormat format, bool sessionOverride)
{
    fileFormat = (int) format;
    fileFormatSessionOverride = sessionOverride;
}

void SessionSettings::followDefaultFileFormat (FileFormat format)
{
    defaultFileFormat = (int) format;
    if (! fileFormatSessionOverride.load())
        applyFileFormat (format, false);
}

bool SessionSettings::chooseSaveLocation (const juce::File& folder)
{
    // The disk is asked before the lock is taken, so a slow drive does not hold up threads waiting
    // for the texts.
    if (! folder.isDirectory())
        return false;
    const juce::ScopedLock lock (textMutex);
    saveLocation = folder;
    // Set under the same lock as the folder: toProjectState reads both under it and so cannot pair
    // the new folder with the old flag.
    saveLocationSessionOverride = true;
    return true;
}

bool SessionSettings::followDefaultSaveLocation (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;
    const juce::ScopedLock lock (textMutex);
    defaultSaveLocation = folder;
    // Tested under the lock, so a folder chosen on another thread cannot slip in between the test
    // and the write and be overwritten. The result is true even when the project keeps its own
    // folder.
    if (! saveLocationSessionOverride.load())
        saveLocation = folder;
    return true;
}

void SessionSettings::setFilenamePrefix (const juce::String& prefix)
{
    const juce::ScopedLock lock (textMutex);
    filenamePrefix = prefix.trim();
}

void SessionSettings::chooseSessionFolders (bool on)
{
    // Session folders have no override flag: a choice made here changes the project and the
    // default together.
    sessionFolders = on;
    defaultSessionFolders = on;
}

ProjectState SessionSettings::toProjectState() const
{
    ProjectState state;
    {
        const juce::ScopedLock lock (textMutex);
        state.saveLocation = saveLocation.getFullPathName();
        state.defaultSaveLocation = defaultSaveLocation.getFullPathName();
        state.saveLocationSessionOverride = saveLocationSessionOverride.load();
        state.filenamePrefix = filenamePrefix;
        state.defaultSessionId = defaultSessionId;
    }

    // Loaded once, so that the length and the Auto flag agree even if another thread changes it
    // meanwhile: 0 gives Auto, 10 does not.
    const int length = bufferLengthSeconds.load();
    state.bufferLengthSeconds = length;
    state.bufferLengthAuto = length == 0;
    state.defaultBufferLengthSeconds = defaultBufferLengthSeconds.load();
    state.bufferLengthSessionOverride = bufferLengthSessionOverride.load();
    state.takeGapSeconds = takeGapSeconds.load();
    state.defaultTakeGapSeconds = defaultTakeGapSeconds.load();
    state.takeGapSessionOverride = takeGapSessionOverride.load();
    state.recordingThresholdDb = recordingThresholdDb.load();
    state.recordingMuted = recordingMuted.load();
    state.fileFormat = fileFormatKey (getFileFormat());
    state.defaultFileFormat = fileFormatKey (getDefaultFileFormat());
    state.fileFormatSessionOverride = fileFormatSessionOverride.load();
    state.sessionFolders = sessionFolders.load();
    return state;
}

FollowedDefaults SessionSettings::followedDefaults() const
{
    FollowedDefaults defaults;
    defaults.bufferLengthSeconds = defaultBufferLengthSeconds.load();
    defaults.takeGapSeconds = defaultTakeGapSeconds.load();
    defaults.fileFormat = getDefaultFileFormat();
    defaults.sessionFolders = defaultSessionFolders.load();
    const juce::ScopedLock lock (textMutex);
    defaults.saveLocation = defaultSaveLocation;
    defaults.sessionId = defaultSessionId;
    return defaults;
}

void SessionSettings::applyRestored (const ProjectSettings& settings)
{
    // Restored numbers go through the ordinary setters, so the gap is snapped and the threshold
    // limited as for any other change. The buffer length and the mute flag are not touched here.
    applyTakeGap (settings.takeGapSeconds, settings.takeGapSessionOverride);
    setRecordingThresholdDb (settings.recordingThresholdDb);
    applyFileFormat (settings.fileFormat, settings.fileFormatSessionOverride);
    // Only the project's own value: unlike chooseSessionFolders, a restore leaves the default
    // alone, and with it what defaultsToWrite reports.
    sessionFolders = settings.sessionFolders;
    const juce::ScopedLock lock (textMutex);
    saveLocation = settings.saveLocation;
    saveLocationSessionOverride = settings.saveLocationSessionOverride;
    filenamePrefix = settings.filenamePrefix;
    defaultSessionId = settings.sessionId;
}

DefaultsToWrite SessionSettings::defaultsToWrite() const
{
    DefaultsToWrite defaults;
    {
        const juce::ScopedLock lock (textMutex);
        defaults.saveLocation = defaultSaveLocation;
    }
    defaults.bufferLengthSeconds = defaultBufferLengthSeconds.load();
    defaults.takeGapSeconds = defaultTakeGapSeconds.load();
    defaults.fileFormat = getDefaultFileFormat();
    defaults.sessionFolders = defaultSessionFolders.load();
    // Handed back as applySharedDefaults took it, so that rewriting the file keeps a false.
    defaults.crashRecovery = crashRecoveryEnabled;
    return defaults;
}

std::optional<int> SessionSettings::applySharedDefaults (const SharedDefaults& defaults)
{
    crashRecoveryEnabled = defaults.crashRecovery;

    // An empty File means no folder was named. Like the other values missing from the file, it
    // leaves the current one in place.
    if (defaults.saveLocation != juce::File())
    {
        const juce::ScopedLock lock (textMutex);
        defaultSaveLocation = defaults.saveLocation;
        if (! saveLocationSessionOverride.load())
            saveLocation = defaults.saveLocation;
    }

    if (defaults.takeGapSeconds.has_value())
    {
        defaultTakeGapSeconds = *defaults.takeGapSeconds;
        if (! takeGapSessionOverride.load())
            applyTakeGap (*defaults.takeGapSeconds, false);
    }

    if (defaults.fileFormat.has_value())
    {
        defaultFileFormat = (int) *defaults.fileFormat;
        if (! fileFormatSessionOverride.load())
            fileFormat = (int) *defaults.fileFormat;
    }

    // Both take the file's value, again without an override to ask.
    if (defaults.sessionFolders.has_value())
        sessionFolders = defaultSessionFolders = *defaults.sessionFolders;

    // Only the default changes here; bufferLengthSeconds keeps its value until the caller acts on
    // the result. An empty result means the file named no length.
    if (defaults.bufferLengthSeconds.has_value())
        defaultBufferLengthSeconds = *defaults.bufferLengthSeconds;
    return defaults.bufferLengthSeconds;
}
} // namespace tapewell
