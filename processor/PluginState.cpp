/*
 * Turns the processor's settings into the block a host stores, reads such a block back, and keeps
 * defaults shared between instances in a JSON file. Input from either place passes size, nesting
 * and form checks before a field is used, and a refused block or file leaves the settings as they
 * were. An override flag marks a folder or length as the session's own; without it a restore falls
 * back to the current default. Folders and texts are guarded by textMutex, while lengths,
 * threshold and flags are atomics.
 */
#include "processor/CaptureConstants.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <limits>

using namespace tapewell;

namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr const char* stateTag = "TapewellState";

// A state block and the defaults file come from outside. The parsers recurse once
// per nesting level, so deep nesting is refused before parsing; what we write has
// one element, or one object.
constexpr int maxXmlTags = 256;
constexpr int maxJsonDepth = 32;
constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

// Counts the brackets open at once outside strings, so a folder named "[[[" adds no depth. The
// escaped flag keeps a quote after a backslash from ending the string early. The 32nd level still
// passes and the 33rd refuses the text.
bool jsonNestsTooDeep (const juce::String& text)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (auto c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > maxJsonDepth)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

// A folder named from outside: only an absolute path is a folder; anything else
// would be resolved against whatever the host's working folder happens to be.
juce::File folderFromPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

// The path check makes the default File that folderFromPath returns for a refused path count as no
// folder, whatever isDirectory says of it.
bool isExistingFolder (const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory();
}

int lengthFromJson (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (std::isnan (d))
            return 0;
        // Casting a double outside int's range is undefined, so it is clamped first: 12.7 becomes
        // 12, and 1e12 becomes 2147483647.
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }
    // A plain cast would wrap here: 4294967306 would come out as 10, a plausible length, instead
    // of the largest int.
    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(),
                                   (juce::int64) value);
    return (int) value;
}
} // namespace

void TapewellAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    {
        // The override flag is read under the same lock as the folder because setStateInformation
        // changes both while holding it, so a restore cannot fall between the two.
        const juce::ScopedLock lock (textMutex);
        state.setAttribute ("saveLocation", saveLocation.getFullPathName());
        state.setAttribute ("defaultSaveLocation", defaultSaveLocation.getFullPathName());
        state.setAttribute ("saveLocationSessionOverride", saveLocationSessionOverride.load() ? 1 : 0);
        state.setAttribute ("filenamePrefix", filenamePrefix);
        state.setAttribute ("defaultSessionId", defaultSessionId);
    }

    // Read once, so that both length attributes describe the same value; 0 stands for Auto.
    const int length = bufferLengthSeconds.load();
    state.setAttribute ("bufferLengthSeconds", length);
    state.setAttribute ("bufferLengthAuto", length == 0 ? 1 : 0);
    state.setAttribute ("defaultBufferLengthSeconds", defaultBufferLengthSeconds.load());
    state.setAttribute ("bufferLengthSessionOverride", bufferLengthSessionOverride.load() ? 1 : 0);
    state.setAttribute ("recordingThresholdDb", (double) recordingThresholdDb.load());
    state.setAttribute ("recordingMuted", recordingMuted.load() ? 1 : 0);

    copyXmlToBinary (state, destData);
}

void TapewellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Four bytes of marker, four of little-endian text length and at least one of text make 9 the
    // minimum.
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return;

    const auto declaredLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength < 1)
        return;

    // The declared length may exceed what the host handed over, so the smaller one counts. The
    // comparison is made in 64 bits, where 0xffffffff stays positive: a 100-byte block yields at
    // most 92 bytes of text.
    const auto textLength = (int) juce::jmin ((juce::int64) declaredLength, (juce::int64) sizeInBytes - 8);
    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);
    if (text.length() > 0 && text.indexOfChar ('<') >= 0)
    {
        // Each nesting level needs its own '<', so capping their number also caps the parser's
        // recursion. Closing tags count too, which makes the limit stricter than the depth.
        int tags = 0;
        for (auto c : text)
            if (c == '<' && ++tags > maxXmlTags)
                return;
    }

    const auto state = juce::parseXML (text);
    if (state == nullptr || ! state->getTagName().equalsIgnoreCase (stateTag))
        return;

    const int currentDefault = defaultBufferLengthSeconds.load();
    // The stored default serves only as a sign that the block can tell an own length from a
    // default one; its value is not used. Without it, or without the flag, the length in the block
    // is ignored and the current default applies.
    const bool sessionOverride =
        state->hasAttribute ("defaultBufferLengthSeconds") && state->getBoolAttribute ("bufferLengthSessionOverride");
    int requested = capture::snapBufferLengthSeconds (currentDefault);
    if (state->getBoolAttribute ("bufferLengthAuto"))
        requested = 0;
    else if (state->hasAttribute ("bufferLengthSeconds"))
        requested = capture::snapBufferLengthSeconds (state->getIntAttribute ("bufferLengthSeconds"));

    applyBufferLength (capture::snapBufferLengthSeconds (sessionOverride ? requested : currentDefault), sessionOverride);

    setRecordingThresholdDb ((float) state->getDoubleAttribute ("recordingThresholdDb", capture::minThresholdDb));
    setRecordingMuted (state->getBoolAttribute ("recordingMuted"));

    const juce::ScopedLock lock (textMutex);

    const auto folder = folderFromPath (state->getStringAttribute ("saveLocation"));
    // A block without the flag counts as having its own folder. If that folder no longer exists,
    // the flag is cleared along with it, so readSharedDefaults may set the location again.
    const bool keepsOwnFolder =
        ! state->hasAttribute ("saveLocationSessionOverride") || state->getBoolAttribute ("saveLocationSessionOverride");
    if (keepsOwnFolder && isExistingFolder (folder))
    {
        saveLocation = folder;
        saveLocationSessionOverride = true;
    }
    else
    {
        saveLocation = defaultSaveLocation;
        saveLocationSessionOverride = false;
    }

    filenamePrefix = state->getStringAttribute ("filenamePrefix");

    // A valid id from the block wins, in the trimmed lower-case form makeCaptureFileName uses.
    // Otherwise the current id stays if it is valid, and a new one is made only when neither is.
    const auto sessionId = state->getStringAttribute ("defaultSessionId");
    if (isValidDefaultSessionId (sessionId))
        defaultSessionId = sessionId.trim().toLowerCase();
    else if (! isValidDefaultSessionId (defaultSessionId))
        defaultSessionId = createDefaultSessionId();
}

juce::File TapewellAudioProcessor::getSharedSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tapewell")
        .getChildFile ("settings.json");
}

void TapewellAudioProcessor::readSharedDefaults()
{
    const auto file = getSharedSettingsFile();
    // The size is checked before loading, so an oversized file is never read into memory; exactly
    // 1 MiB still passes.
    if (! file.existsAsFile() || file.getSize() > maxSettingsFileBytes)
        return;

    const auto text = file.loadFileAsString();
    if (jsonNestsTooDeep (text))
        return;

    const auto json = juce::JSON::parse (text);
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return;

    // A missing property gives an empty string and so no folder. The folder and the length are
    // taken independently: one being unusable does not hold back the other.
    const auto folder = folderFromPath (object->getProperty ("defaultSaveLocation").toString());
    if (isExistingFolder (folder))
    {
        const juce::ScopedLock lock (textMutex);
        defaultSaveLocation = folder;
        if (! saveLocationSessionOverride.load())
            saveLocation = folder;
    }

    if (object->hasProperty ("defaultBufferLengthSeconds"))
    {
        const int length = capture::snapBufferLengthSeconds (lengthFromJson (object->getProperty ("defaultBufferLengthSeconds")));
        defaultBufferLengthSeconds = length;
        applyBufferLength (length, false);
    }
}

// Without an existing default folder nothing is written, the length included. The folder is copied
// under the lock so that no disk work happens while holding it.
void TapewellAudioProcessor::saveSharedDefaults() const
{
    const int length = defaultBufferLengthSeconds.load();
    juce::File folder;
    {
        const juce::ScopedLock lock (textMutex);
        folder = defaultSaveLocation;
    }

    if (! isExistingFolder (folder))
        return;

    const auto file = getSharedSettingsFile();
    file.getParentDirectory().createDirectory();

    // The var made below takes over this reference-counted object, so it needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("defaultSaveLocation", folder.getFullPathName());
    object->setProperty ("defaultBufferLengthSeconds", length);
    object->setProperty ("savedAt", juce::Time::getCurrentTime().toISO8601 (true));

    // JUCE writes the text to a temporary file and then puts that in place of the old one, so
    // another instance does not read a half-written file.
    file.replaceWithText (juce::JSON::toString (juce::var (object), true), false, false, "\n");
}

void TapewellAudioProcessor::setDefaultBufferLengthSeconds (int seconds)
{
    // Raised to at least 10, so Auto (0) cannot become the default through this setter.
    const int length = juce::jmax (10, capture::snapBufferLengthSeconds (seconds));
    defaultBufferLengthSeconds = length;

    if (! bufferLengthSessionOverride.load())
        applyBufferLength (length, false);

    // Comes after the store above, because saveSharedDefaults reads the length back from the
    // atomic.
    saveSharedDefaults();
}

void TapewellAudioProcessor::setFilenamePrefix (const juce::String& prefix)
{
    const juce::ScopedLock lock (textMutex);
    filenamePrefix = prefix.trim();
}
