/*
 * Turns a project's settings into the bytes a host stores, reads such bytes back, and works out
 * what the project then runs with. Decoding checks the header, the encoding and the shape of the
 * text before JUCE parses it, and hands on raw values that are not yet checked for range.
 * Resolving comes after it: it snaps lengths, checks the folder and chooses between the project's
 * own value and the default. In between, an empty optional marks an attribute the block did not
 * carry or whose number could not be read, which resolving treats differently from a plain no.
 */
#include "state/StateChunk.h"

#include "capture/CaptureConstants.h"
#include "files/CaptureFileWriter.h"
#include "state/SafeText.h"
#include "util/Utf8.h"

#include <cstring>
#include <limits>

namespace tapewell
{
namespace
{
// The layout hosts have stored since the first release: JUCE's binary XML.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr const char* stateTag = "TapewellState";

// An integer attribute as JUCE reads one (white space, a minus sign, digits;
// anything else reads as 0), saturating instead of overflowing.
int readIntAttribute (const juce::XmlElement& xml, const char* name)
{
    // JUCE hands out a reference to the element's own string, so the pointer stays valid after
    // this statement. A missing attribute gives an empty string, which ends the loop at once and
    // reads as 0.
    auto p = xml.getStringAttribute (name).getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    // The cap of 2^32 lies outside the int range but far enough below the 64-bit limit that
    // another digit cannot overflow. "99999999999" stops at 4294967296 and comes out as
    // 2147483647; "12abc" reads as 12.
    juce::int64 value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = juce::jmin (value * 10 + (c - '0'), (juce::int64) 1 << 32);

    // The sign is applied in 64 bits, before the clamp, so that the lowest int, -2147483648, can
    // be reached too.
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(),
                               negative ? -value : value);
}

// A number attribute, when it is there and JUCE can read it safely.
std::optional<double> readDoubleAttribute (const juce::XmlElement& xml, const char* name)
{
    if (! xml.hasAttribute (name))
        return {};
    const auto text = xml.getStringAttribute (name);
    if (safe_text::hasOverlongExponent (text))
        return {};
    // Text without a number reads as 0 here, not as nothing.
    return text.getDoubleValue();
}

// The settings element of a state block, or nothing when the block is not one of ours.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    // Eight bytes of header and at least one of text; this also keeps sizeInBytes - 8 positive
    // below.
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto declaredLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength < 1)
        return {};

    // The declared length is only an upper bound: a block of 108 bytes that claims 5000 gives 100.
    // Comparing in 64 bits keeps a claim above the int range from turning negative.
    auto textLength = (int) juce::jmin ((juce::int64) declaredLength, (juce::int64) sizeInBytes - 8);
    // The text ends at the first zero byte, which for a block written here is the terminator.
    if (const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, (size_t) textLength)))
        textLength = (int) (end - (bytes + 8));

    // Only well-formed UTF-8 becomes a JUCE string; what we write always is.
    if (! isStrictUtf8 (bytes + 8, (size_t) textLength))
        return {};

    // The length is passed because the block need not end in a zero byte.
    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);
    if (! safe_text::isPlainElement (text))
        return {};

    auto state = juce::parseXML (text);
    if (state == nullptr || ! state->getTagName().equalsIgnoreCase (stateTag))
        return {};
    return state;
}
} // namespace

// Every attribute is written, even for an empty optional, which becomes a definite value. An empty
// buffer length therefore comes back from decodeProjectState as 0, not as empty.
void encodeProjectState (const ProjectState& state, juce::MemoryBlock& destination)
{
    juce::XmlElement xml (stateTag);
    xml.setAttribute ("saveLocation", state.saveLocation);
    xml.setAttribute ("defaultSaveLocation", state.defaultSaveLocation);
    xml.setAttribute ("saveLocationSessionOverride", state.saveLocationSessionOverride.value_or (false) ? 1 : 0);
    xml.setAttribute ("filenamePrefix", state.filenamePrefix);
    xml.setAttribute ("defaultSessionId", state.defaultSessionId);
    xml.setAttribute ("bufferLengthSeconds", state.bufferLengthSeconds.value_or (0));
    xml.setAttribute ("bufferLengthAuto", state.bufferLengthAuto ? 1 : 0);
    xml.setAttribute ("defaultBufferLengthSeconds", state.defaultBufferLengthSeconds.value_or (0));
    xml.setAttribute ("bufferLengthSessionOverride", state.bufferLengthSessionOverride ? 1 : 0);
    xml.setAttribute ("takeGapSeconds", state.takeGapSeconds.value_or (capture::defaultTakeGapSeconds));
    xml.setAttribute ("defaultTakeGapSeconds", state.defaultTakeGapSeconds.value_or (capture::defaultTakeGapSeconds));
    xml.setAttribute ("takeGapSessionOverride", state.takeGapSessionOverride ? 1 : 0);
    xml.setAttribute ("recordingThresholdDb", (double) state.recordingThresholdDb.value_or (capture::minThresholdDb));
    xml.setAttribute ("recordingMuted", state.recordingMuted ? 1 : 0);
    xml.setAttribute ("fileFormat", state.fileFormat);
    xml.setAttribute ("defaultFileFormat", state.defaultFileFormat);
    xml.setAttribute ("fileFormatSessionOverride", state.fileFormatSessionOverride ? 1 : 0);
    xml.setAttribute ("sessionFolders", state.sessionFolders.value_or (false) ? 1 : 0);

    destination.reset();
    {
        // The stream may grow the block beyond what it holds and trims it when destroyed, so it
        // must be gone before the size is taken below.
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) binaryXmlMagic);
        // Holds the length's place, since the length is known only once the XML is written.
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }
    // The text's length, without its terminating zero, after the magic number.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destination.getSize() - 9);
    // For 300 bytes of text the block is 309 bytes long, and 300 goes in over the placeholder at
    // offset 4.
    std::memcpy (static_cast<char*> (destination.getData()) + 4, &length, sizeof (length));
}

// Missing strings come back empty and missing flags false. Fields are optional where
// resolveProjectSettings must know that the attribute was absent.
std::optional<ProjectState> decodeProjectState (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return {};

    ProjectState state;
    state.saveLocation = xml->getStringAttribute ("saveLocation");
    state.defaultSaveLocation = xml->getStringAttribute ("defaultSaveLocation");
    if (xml->hasAttribute ("saveLocationSessionOverride"))
        state.saveLocationSessionOverride = xml->getBoolAttribute ("saveLocationSessionOverride");
    state.filenamePrefix = xml->getStringAttribute ("filenamePrefix");
    state.defaultSessionId = xml->getStringAttribute ("defaultSessionId");
    if (xml->hasAttribute ("bufferLengthSeconds"))
        state.bufferLengthSeconds = readIntAttribute (*xml, "bufferLengthSeconds");
    state.bufferLengthAuto = xml->getBoolAttribute ("bufferLengthAuto");
    if (xml->hasAttribute ("defaultBufferLengthSeconds"))
        state.defaultBufferLengthSeconds = readIntAttribute (*xml, "defaultBufferLengthSeconds");
    state.bufferLengthSessionOverride = xml->getBoolAttribute ("bufferLengthSessionOverride");
    state.takeGapSeconds = readDoubleAttribute (*xml, "takeGapSeconds");
    // Unlike the project's own gap, an unreadable default still yields a value: its mere presence
    // tells resolveProjectSettings that the block knows of defaults.
    if (xml->hasAttribute ("defaultTakeGapSeconds"))
        state.defaultTakeGapSeconds =
            readDoubleAttribute (*xml, "defaultTakeGapSeconds").value_or (capture::defaultTakeGapSeconds);
    state.takeGapSessionOverride = xml->getBoolAttribute ("takeGapSessionOverride");
    if (const auto threshold = readDoubleAttribute (*xml, "recordingThresholdDb"))
        state.recordingThresholdDb = (float) *threshold;
    state.recordingMuted = xml->getBoolAttribute ("recordingMuted");
    state.fileFormat = xml->getStringAttribute ("fileFormat");
    state.defaultFileFormat = xml->getStringAttribute ("defaultFileFormat");
    state.fileFormatSessionOverride = xml->getBoolAttribute ("fileFormatSessionOverride");
    if (xml->hasAttribute ("sessionFolders"))
        state.sessionFolders = xml->getBoolAttribute ("sessionFolders");
    return state;
}

// Gives every field a usable value, whatever the block left out. The override flags in the result
// can differ from those in the block, because a project only keeps a setting that is really there.
ProjectSettings resolveProjectSettings (const ProjectState& state, const FollowedDefaults& defaults)
{
    ProjectSettings settings;

    // A block from before defaults existed follows the default; one that kept its
    // own length says so.
    settings.bufferLengthSessionOverride = state.defaultBufferLengthSeconds.has_value() && state.bufferLengthSessionOverride;
    // A block that claims its own length but holds none, and is not automatic, ends up with the
    // default's length while its override flag stays set.
    int requested = capture::snapBufferLengthSeconds (defaults.bufferLengthSeconds);
    if (state.bufferLengthAuto)
        requested = 0;
    else if (state.bufferLengthSeconds.has_value())
        requested = capture::snapBufferLengthSeconds (*state.bufferLengthSeconds);
    // An automatic length arrives here as a bare 0, so it still has to pass through the snap.
    settings.bufferLengthSeconds =
        capture::snapBufferLengthSeconds (settings.bufferLengthSessionOverride ? requested : defaults.bufferLengthSeconds);

    // The take gap follows the same rule: the project's own only when it says so.
    settings.takeGapSessionOverride =
        state.defaultTakeGapSeconds.has_value() && state.takeGapSessionOverride && state.takeGapSeconds.has_value();
    // The flag is set only when a gap was read, which is what makes the dereference valid. An
    // unreadable gap thus falls back to the default.
    settings.takeGapSeconds =
        capture::snapTakeGapSeconds (settings.takeGapSessionOverride ? *state.takeGapSeconds : defaults.takeGapSeconds);

    settings.recordingThresholdDb = state.recordingThresholdDb.value_or (capture::minThresholdDb);
    settings.recordingMuted = state.recordingMuted;

    // A block from before formats were chosen knew only 24-bit WAV, and follows
    // the default unless it says otherwise, as lengths do.
    settings.fileFormatSessionOverride = state.fileFormatSessionOverride;
    settings.fileFormat = state.fileFormatSessionOverride ? fileFormatFromKey (state.fileFormat) : defaults.fileFormat;
    settings.sessionFolders = state.sessionFolders.value_or (defaults.sessionFolders);

    const auto folder = safe_text::folderFromPath (state.saveLocation);
    const bool keepsOwnFolder = state.saveLocationSessionOverride.value_or (true);
    // A project whose folder no longer exists follows the default folder and loses its override.
    settings.saveLocationSessionOverride = keepsOwnFolder && safe_text::isExistingFolder (folder);
    settings.saveLocation = settings.saveLocationSessionOverride ? folder : defaults.saveLocation;

    settings.filenamePrefix = state.filenamePrefix;
    // The block's id comes first, so that a reopened project keeps its session; then the
    // instance's own. A new one is made only when neither is valid.
    if (isValidSessionId (state.defaultSessionId))
        settings.sessionId = state.defaultSessionId.trim().toLowerCase();
    else if (isValidSessionId (defaults.sessionId))
        settings.sessionId = defaults.sessionId;
    else
        settings.sessionId = createSessionId();
    return settings;
}
} // namespace tapewell
