/*
 * Stores and restores a project's settings as a JUCE XML block, and reads and writes the shared
 * defaults as a JSON file. Input from either side passes size, UTF-8 and shape checks before a
 * JUCE parser sees it, and input that fails is dropped whole. Most settings exist as a default, a
 * current value and a session override flag: a changed default reaches the current value only
 * while the flag is off. Folders and texts are guarded by textMutex, while numbers and flags are
 * mostly atomics used without it. The setters for defaults change memory first and then write the
 * file.
 */
#include "capture/CaptureConstants.h"
#include "plugin/PluginProcessor.h"
#include "files/RegularFile.h"
#include "status/StatusTexts.h"
#include "util/Utf8.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

using namespace tapewell;

namespace
{
// The first four bytes, read as little-endian, of a block made by JUCE's copyXmlToBinary.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr const char* stateTag = "TapewellState";

// A state block and the defaults file come from outside; both are checked before
// JUCE's parsers see them.
constexpr int maxJsonDepth = 32;
// One mebibyte, 1048576 bytes. It also keeps the size well within the int that JUCE's string
// functions take.
constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

// Every number of 18 digits fits a signed 64-bit integer, whose largest value has 19.
constexpr int maxJsonDigitRun = 18;

// JUCE's number reading overflows a signed integer on an exponent of more than
// nine digits (1e9999999999).
bool hasOverlongExponent (const juce::String& text)
{
    // Each e is tried as the start of an exponent, with an optional sign: 1e999999999 has nine
    // digits and passes, while 1e9999999999 has ten and is refused.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        auto q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        int digits = 0;
        while (q.isDigit())
        {
            ++digits;
            ++q;
        }
        if (digits > 9)
            return true;
    }
    return false;
}

// JUCE's JSON parser recurses once per nesting level and overflows a signed
// integer on long digit runs: such text is refused before it gets there.
bool jsonIsUnsafeToParse (const juce::String& text)
{
    if (hasOverlongExponent (text))
        return true;

    int depth = 0, digits = 0;
    bool inString = false, escaped = false, afterMinus = false;

    for (auto c : text)
    {
        const bool isDigit = c >= '0' && c <= '9';
        // The run starts over at any character that is not a digit, and digits inside strings do
        // not count, so a long number in a folder name does no harm here.
        digits = (! inString && isDigit) ? digits + 1 : 0;
        if (digits > maxJsonDigitRun)
            return true;

        // JUCE reads whatever follows a minus sign as a number's first digit: "-~"
        // followed by digits overflows its integer. A minus must lead to a digit.
        if (afterMinus && ! juce::CharacterFunctions::isWhitespace (c))
        {
            if (! isDigit)
                return true;
            afterMinus = false;
        }

        if (inString)
        {
            // An escaped character is passed over without a look, so \" does not end the string.
            // Missing that would make the scan take text for structure, and brackets in a path
            // would count as nesting.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '-')
            afterMinus = true;
        else if ((c == '[' || c == '{') && ++depth > maxJsonDepth)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    // Text that ends on a minus sign never reached its digit and is refused as well.
    return afterMinus;
}

// An integer attribute as JUCE reads one (white space, a minus sign, digits;
// anything else reads as 0), saturating instead of overflowing.
int readIntAttribute (const juce::XmlElement& xml, const char* name)
{
    // Reading stops at the first character that is not a digit, so "-12abc" gives -12 and "abc"
    // gives 0.
    auto p = xml.getStringAttribute (name).getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    // The cap of 4294967296 lies beyond the range of int, yet is small enough that ten times it
    // still fits 64 bits. "99999999999" stops at the cap and comes out as 2147483647.
    juce::int64 value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = juce::jmin (value * 10 + (c - '0'), (juce::int64) 1 << 32);

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(),
                               negative ? -value : value);
}

// JUCE's XML parser loops for ever on some malformed input. A state block is one
// element with attributes, as copyXmlToBinary writes it, so only text of that
// shape reaches the parser: an optional declaration, the element, optionally
// closed by its end tag, and no other markup.
class PlainElementScanner
{
public:
    // The scanner keeps only a pointer into the text, so the string must outlive it.
    explicit PlainElementScanner (const juce::String& text) : p (text.getCharPointer()) {}

    // Walks the text once from front to back and answers true only when nothing but white space is
    // left behind the element.
    bool matches()
    {
        skipSpace();
        if (skip ("<?xml"))
        {
            while (! p.isEmpty() && ! startsWith ("?>"))
            {
                if (*p == '<')
                    return false;
                ++p;
            }
            if (! skip ("?>"))
                return false;
            skipSpace();
        }

        if (! skip ("<"))
            return false;
        const auto name = readName();
        if (name.isEmpty())
            return false;

        // Each round either ends the element or reads one attribute. White space is required
        // before an attribute, so a="1"b="2" is refused.
        for (;;)
        {
            const bool spaced = skipSpace();
            if (skip ("/>"))
                break;
            if (skip (">"))
            {
                skipSpace();
                // Only white space may stand between the start and end tags, and the names must be
                // equal: child elements and text content are refused.
                if (! skip ("</") || readName() != name)
                    return false;
                skipSpace();
                if (! skip (">"))
                    return false;
                break;
            }
            if (! spaced || ! readAttribute())
                return false;
        }

        skipSpace();
        return p.isEmpty();
    }

private:
    juce::CharPointer_UTF8 p;

    bool startsWith (const char* s) const { return p.compareUpTo (juce::CharPointer_ASCII (s), (int) std::strlen (s)) == 0; }

    // Moves on only after a full match, so callers can try one alternative after another from the
    // same place.
    bool skip (const char* s)
    {
        if (! startsWith (s))
            return false;
        p += (int) std::strlen (s);
        return true;
    }

    // Tells whether there was any white space, which matches needs to know before it reads an
    // attribute.
    bool skipSpace()
    {
        bool any = false;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        {
            ++p;
            any = true;
        }
        return any;
    }

    static bool isNameStart (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (juce::juce_wchar c)
    {
        return isNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.';
    }

    juce::String readName()
    {
        const auto start = p;
        if (! isNameStart (*p))
            return {};
        while (isNameChar (*p))
            ++p;
        return juce::String (start, p);
    }

    // Reads a name, an equals sign and a quoted value. The value ends at the same kind of quote
    // that opened it, so the other kind may stand inside.
    bool readAttribute()
    {
        if (readName().isEmpty())
            return false;
        skipSpace();
        if (! skip ("="))
            return false;
        skipSpace();

        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;

        while (*p != quote)
        {
            // Text that ends before the closing quote must be caught here, or the loop would run
            // past the terminator.
            if (p.isEmpty() || *p == '<')
                return false;
            if (*p != '&')
                ++p;
            else if (! readEntity())
                return false;
        }
        ++p;
        return true;
    }

    // Only the references JUCE writes: the five named ones and short character numbers.
    bool readEntity()
    {
        for (auto* named : { "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" })
            if (skip (named))
                return true;

        if (! skip ("&#"))
            return false;
        // Up to six digits are taken: &#x1F3B5; passes with five, while a seventh digit or a
        // missing semicolon refuses the whole text.
        const bool hex = skip ("x");
        int digits = 0;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            if (++digits > 6)
                return false;
        }
        return digits > 0 && skip (";");
    }
};

// A folder named from outside: only an absolute path is a folder; anything else
// would be resolved against whatever the host's working folder happens to be.
juce::File folderFromPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

// A default File has an empty path and so never counts as a folder, which lets callers pass on the
// result of folderFromPath unchecked.
bool isExistingFolder (const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory();
}

// Brings a JSON number into the range of int before it is converted, since converting a double
// that does not fit is undefined in C++. 1e300 becomes 2147483647 and NaN becomes 0; the caller
// snaps the result to a length.
int lengthFromJson (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (std::isnan (d))
            return 0;
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }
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
        // Held for the folders and texts only; the settings below are loaded one by one without
        // it.
        const juce::ScopedLock lock (textMutex);
        state.setAttribute ("saveLocation", saveLocation.getFullPathName());
        state.setAttribute ("defaultSaveLocation", defaultSaveLocation.getFullPathName());
        state.setAttribute ("saveLocationSessionOverride", saveLocationSessionOverride.load() ? 1 : 0);
        state.setAttribute ("filenamePrefix", filenamePrefix);
        state.setAttribute ("defaultSessionId", defaultSessionId);
    }

    // Loaded once, so that the length and the Auto flag written from it agree even if the setting
    // changes meanwhile.
    const int length = bufferLengthSeconds.load();
    state.setAttribute ("bufferLengthSeconds", length);
    state.setAttribute ("bufferLengthAuto", length == 0 ? 1 : 0);
    // On restore this and defaultTakeGapSeconds count only by being there: without them the
    // override flag beside them is ignored. Their values do not replace the defaults in use.
    state.setAttribute ("defaultBufferLengthSeconds", defaultBufferLengthSeconds.load());
    state.setAttribute ("bufferLengthSessionOverride", bufferLengthSessionOverride.load() ? 1 : 0);
    state.setAttribute ("takeGapSeconds", takeGapSeconds.load());
    state.setAttribute ("defaultTakeGapSeconds", defaultTakeGapSeconds.load());
    state.setAttribute ("takeGapSessionOverride", takeGapSessionOverride.load() ? 1 : 0);
    state.setAttribute ("recordingThresholdDb", (double) recordingThresholdDb.load());
    state.setAttribute ("recordingMuted", recordingMuted.load() ? 1 : 0);
    state.setAttribute ("fileFormat", fileFormatKey (getFileFormat()));
    state.setAttribute ("defaultFileFormat", fileFormatKey (getDefaultFileFormat()));
    state.setAttribute ("fileFormatSessionOverride", fileFormatSessionOverride.load() ? 1 : 0);
    state.setAttribute ("sessionFolders", sessionFolders.load() ? 1 : 0);

    copyXmlToBinary (state, destData);
}

namespace
{
// The settings element of a state block, or nothing when the block is not one of ours.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    // Eight bytes of header, the magic number and the text length, and at least one byte of text.
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto declaredLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength < 1)
        return {};

    // The declared length is not taken at its word: a block of 108 bytes that declares 500 yields
    // at most 100 bytes of text. The text then ends at its first zero byte, if it has one.
    auto textLength = (int) juce::jmin ((juce::int64) declaredLength, (juce::int64) sizeInBytes - 8);
    if (const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, (size_t) textLength)))
        textLength = (int) (end - (bytes + 8));

    // Only well-formed UTF-8 becomes a JUCE string; what we write always is.
    if (! tapewell::isStrictUtf8 (bytes + 8, (size_t) textLength))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);
    if (! PlainElementScanner (text).matches())
        return {};

    // Reached only after the UTF-8 check and the scanner, and that order must stay: the scanner
    // needs a valid string, and the parser needs text the scanner has accepted.
    auto state = juce::parseXML (text);
    if (state == nullptr || ! state->getTagName().equalsIgnoreCase (stateTag))
        return {};
    return state;
}
} // namespace

void TapewellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // An empty block is a host's way of saying there is nothing to restore.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto state = parseStateBlock (data, sizeInBytes);
    // The settings in use stay as they were; the user is told by a notice.
    if (state == nullptr)
    {
        statusBoard.notices.post (status::stateUnreadable);
        return;
    }

    // The default in use now decides, not the one stored in the block. A project saved at 30
    // seconds without an override opens at 20 when the default is 20; with the override it opens
    // at 30.
    const int currentDefault = defaultBufferLengthSeconds.load();
    const bool sessionOverride =
        state->hasAttribute ("defaultBufferLengthSeconds") && state->getBoolAttribute ("bufferLengthSessionOverride");
    // The Auto flag wins over a stored number, and a block with neither falls back to the default.
    int requested = capture::snapBufferLengthSeconds (currentDefault);
    if (state->getBoolAttribute ("bufferLengthAuto"))
        requested = 0;
    else if (state->hasAttribute ("bufferLengthSeconds"))
        requested = capture::snapBufferLengthSeconds (readIntAttribute (*state, "bufferLengthSeconds"));

    applyBufferLength (capture::snapBufferLengthSeconds (sessionOverride ? requested : currentDefault), sessionOverride);

    // The take gap follows the same rule: the project's own only when it says so.
    const bool gapOverride = state->hasAttribute ("defaultTakeGapSeconds") && state->getBoolAttribute ("takeGapSessionOverride");
    const auto gapText = state->getStringAttribute ("takeGapSeconds");
    // The text is checked before getDoubleValue, as number text in the defaults file is before
    // parsing. A missing or refused gap falls back to the default and clears the override.
    if (gapOverride && state->hasAttribute ("takeGapSeconds") && ! hasOverlongExponent (gapText))
        applyTakeGap (gapText.getDoubleValue(), true);
    else
        applyTakeGap (defaultTakeGapSeconds.load(), false);

    const auto thresholdText = state->getStringAttribute ("recordingThresholdDb");
    const bool thresholdReadable = state->hasAttribute ("recordingThresholdDb") && ! hasOverlongExponent (thresholdText);
    // A missing or refused threshold becomes the lowest one rather than keeping the value in use.
    setRecordingThresholdDb (thresholdReadable ? (float) thresholdText.getDoubleValue() : capture::minThresholdDb);
    setRecordingMuted (state->getBoolAttribute ("recordingMuted"));

    // A block from before formats were chosen knew only 24-bit WAV, and follows
    // the default unless it says otherwise, as lengths do.
    const bool formatOverride = state->getBoolAttribute ("fileFormatSessionOverride");
    applyFileFormat (formatOverride ? fileFormatFromKey (state->getStringAttribute ("fileFormat")) : getDefaultFileFormat(),
                     formatOverride);
    // A block without this attribute follows the default.
    sessionFolders =
        state->hasAttribute ("sessionFolders") ? state->getBoolAttribute ("sessionFolders") : defaultSessionFolders.load();

    const juce::ScopedLock lock (textMutex);

    const auto folder = folderFromPath (state->getStringAttribute ("saveLocation"));
    // A block without the override flag counts as having a folder of its own. The folder must also
    // exist here: a project brought from another computer usually names one that does not, and
    // then follows the default folder.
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

    // The project's identifier is taken if valid, in trimmed lower-case form. Failing that, the
    // present one is kept if it is valid, and only then is a new one made.
    const auto sessionId = state->getStringAttribute ("defaultSessionId");
    if (isValidDefaultSessionId (sessionId))
        defaultSessionId = sessionId.trim().toLowerCase();
    else if (! isValidDefaultSessionId (defaultSessionId))
        defaultSessionId = createDefaultSessionId();

    // A project opened again: the index looks for the session's earlier files.
    syncTakeIndex();
}

// The folder that holds this file is also the parent of the drag exports, so moving it moves both.
juce::File TapewellAudioProcessor::getSharedSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tapewell")
        .getChildFile ("settings.json");
}

// Each entry is judged alone: one that is missing or of the wrong type leaves its field unset, and
// the others still count. Text that is refused or is not a JSON object leaves them all unset.
TapewellAudioProcessor::SharedDefaults TapewellAudioProcessor::parseSharedDefaults (const juce::String& text)
{
    SharedDefaults defaults;
    if (jsonIsUnsafeToParse (text))
        return defaults;

    const auto json = juce::JSON::parse (text);
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return defaults;

    const auto folder = folderFromPath (object->getProperty ("defaultSaveLocation").toString());
    if (isExistingFolder (folder))
        defaults.saveLocation = folder;

    // A length that is not a number says nothing, like a missing one.
    const auto length = object->getProperty ("defaultBufferLengthSeconds");
    if (length.isInt() || length.isInt64() || length.isDouble())
        defaults.bufferLengthSeconds = capture::snapBufferLengthSeconds (lengthFromJson (length));
    if (const auto gap = object->getProperty ("defaultTakeGapSeconds"); gap.isInt() || gap.isInt64() || gap.isDouble())
        defaults.takeGapSeconds = capture::snapTakeGapSeconds ((double) gap);

    // Any value that is present sets a format; one that is not a string goes to fileFormatFromKey
    // as an empty key.
    if (const auto format = object->getProperty ("defaultFileFormat"); ! format.isVoid())
        defaults.fileFormat = fileFormatFromKey (format.isString() ? format.toString() : juce::String());
    if (const auto folders = object->getProperty ("sessionFolders"); folders.isBool())
        defaults.sessionFolders = static_cast<bool> (folders);

    // Only an explicit false turns the journal off.
    if (const auto recovery = object->getProperty ("crashRecovery"); recovery.isBool())
        defaults.crashRecovery = static_cast<bool> (recovery);

    return defaults;
}

// A file that cannot be read gives the same result as one with no entries.
TapewellAudioProcessor::SharedDefaults TapewellAudioProcessor::readSharedDefaultsFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! tapewell::readRegularFile (file, data, (size_t) maxSettingsFileBytes))
        return {};
    return parseSharedDefaultsBytes (static_cast<const char*> (data.getData()), data.getSize());
}

// Applies the byte-level checks and then hands the text to parseSharedDefaults. The size is
// checked here too, because the bytes need not come from readSharedDefaultsFile.
TapewellAudioProcessor::SharedDefaults TapewellAudioProcessor::parseSharedDefaultsBytes (const char* text, size_t size)
{
    // UTF-8, with or without a byte-order mark; JUCE's strings must not see broken UTF-8.
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        size -= 3;
    }
    // The text ends at its first zero byte. An empty input is kept away from memchr, as its
    // pointer may be null.
    if (size > 0)
        if (const auto* end = static_cast<const char*> (std::memchr (text, 0, size)))
            size = (size_t) (end - text);
    if (size == 0 || size > (size_t) maxSettingsFileBytes || ! tapewell::isStrictUtf8 (text, size))
        return {};

    return parseSharedDefaults (juce::String::fromUTF8 (text, (int) size));
}

// Puts the file's defaults into use. Entries the file leaves out change nothing here, except that
// crash recovery is set from the parsed value every time.
void TapewellAudioProcessor::readSharedDefaults()
{
    const auto defaults = readSharedDefaultsFile (getSharedSettingsFile());
    crashRecoveryEnabled = defaults.crashRecovery;

    if (defaults.saveLocation != juce::File())
    {
        const juce::ScopedLock lock (textMutex);
        defaultSaveLocation = defaults.saveLocation;
        // A folder the project chose for itself stays, and only the default behind it changes.
        if (! saveLocationSessionOverride.load())
            saveLocation = defaults.saveLocation;
    }

    if (defaults.bufferLengthSeconds.has_value())
    {
        defaultBufferLengthSeconds = *defaults.bufferLengthSeconds;
        applyBufferLength (*defaults.bufferLengthSeconds, false);
    }

    if (defaults.takeGapSeconds.has_value())
    {
        defaultTakeGapSeconds = *defaults.takeGapSeconds;
        if (! takeGapSessionOverride.load())
            applyTakeGap (*defaults.takeGapSeconds, false);
    }

    if (defaults.fileFormat.has_value())
    {
        // The default is stored in any case, while the format in use follows only without an
        // override.
        defaultFileFormat = (int) *defaults.fileFormat;
        if (! fileFormatSessionOverride.load())
            fileFormat = (int) *defaults.fileFormat;
    }

    if (defaults.sessionFolders.has_value())
        sessionFolders = defaultSessionFolders = *defaults.sessionFolders;
}

void TapewellAudioProcessor::saveSharedDefaults()
{
    const int length = defaultBufferLengthSeconds.load();
    juce::File folder;
    {
        // The folder is copied so that the lock is not held while the file is written.
        const juce::ScopedLock lock (textMutex);
        folder = defaultSaveLocation;
    }

    // Without an existing default folder nothing is written, and the file on disk stays as it is.
    if (! isExistingFolder (folder))
        return;

    const auto file = getSharedSettingsFile();
    file.getParentDirectory().createDirectory();

    // The object is reference counted; the var made from it below takes it over and frees it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("defaultSaveLocation", folder.getFullPathName());
    object->setProperty ("defaultBufferLengthSeconds", length);
    object->setProperty ("defaultTakeGapSeconds", defaultTakeGapSeconds.load());
    object->setProperty ("savedAt", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("defaultFileFormat", fileFormatKey (getDefaultFileFormat()));
    object->setProperty ("sessionFolders", defaultSessionFolders.load());
    if (! crashRecoveryEnabled)
        object->setProperty ("crashRecovery", false); // the switch outlives a rewrite; on is the default

    // The defaults have changed in memory either way; the user hears when they
    // will not outlive the session.
    if (! file.replaceWithText (juce::JSON::toString (juce::var (object), true), false, false, "\n"))
    {
        const juce::ScopedLock lock (textMutex);
        statusBoard.notices.post (status::defaultsNotSavedPrefix + file.getFullPathName());
    }
}

void TapewellAudioProcessor::setDefaultBufferLengthSeconds (int seconds)
{
    // Zero stands for Auto, which has its own setter, so the floor of 10 keeps a snapped zero from
    // switching the default to Auto.
    const int length = juce::jmax (10, capture::snapBufferLengthSeconds (seconds));
    defaultBufferLengthSeconds = length;

    // A project with a length of its own keeps it, and with it its capture.
    if (! bufferLengthSessionOverride.load())
        applyBufferLength (length, false);

    saveSharedDefaults();
}

void TapewellAudioProcessor::setDefaultBufferLengthAuto()
{
    // Zero is the stored form of Auto, here and in bufferLengthSeconds.
    defaultBufferLengthSeconds = 0;
    if (! bufferLengthSessionOverride.load())
        applyBufferLength (0, false);
    saveSharedDefaults();
}

void TapewellAudioProcessor::setSaveLocation (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    const juce::ScopedLock lock (textMutex);
    saveLocation = folder;
    // From now on a new default folder no longer moves this project's folder. The shared defaults
    // are left alone.
    saveLocationSessionOverride = true;
}

void TapewellAudioProcessor::setDefaultSaveLocation (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    {
        const juce::ScopedLock lock (textMutex);
        defaultSaveLocation = folder;
        if (! saveLocationSessionOverride.load())
            saveLocation = folder;
    }
    // Called after the lock's block has ended, so the file is written without holding it.
    saveSharedDefaults();
}

// Sets the gap and whether it is the project's own together, because later default changes go by
// that flag.
void TapewellAudioProcessor::applyTakeGap (double seconds, bool sessionOverride)
{
    takeGapSeconds = capture::snapTakeGapSeconds (seconds);
    takeGapSessionOverride = sessionOverride;
}

// With writeDefaults false the new default holds in memory only, so a caller that sends many
// values in a row can leave the file for the last one.
void TapewellAudioProcessor::setDefaultTakeGapSeconds (double seconds, bool writeDefaults)
{
    defaultTakeGapSeconds = capture::snapTakeGapSeconds (seconds);
    if (! takeGapSessionOverride.load())
        applyTakeGap (defaultTakeGapSeconds.load(), false);
    if (writeDefaults)
        saveSharedDefaults();
}

// Like applyTakeGap, records the value together with whose choice it is. The format is held as an
// int.
void TapewellAudioProcessor::applyFileFormat (FileFormat format, bool sessionOverride)
{
    fileFormat = (int) format;
    fileFormatSessionOverride = sessionOverride;
}

void TapewellAudioProcessor::setDefaultFileFormat (FileFormat format)
{
    defaultFileFormat = (int) format;
    if (! fileFormatSessionOverride.load())
        applyFileFormat (format, false);
    saveSharedDefaults();
}

void TapewellAudioProcessor::setSessionFolders (bool on)
{
    // This setting has no override flag: a change in one project becomes the default as well.
    sessionFolders = on;
    defaultSessionFolders = on;
    saveSharedDefaults();
}

void TapewellAudioProcessor::setFilenamePrefix (const juce::String& prefix)
{
    const juce::ScopedLock lock (textMutex);
    // Trimmed here, so spaces typed around the prefix do not get into file names.
    filenamePrefix = prefix.trim();
}
