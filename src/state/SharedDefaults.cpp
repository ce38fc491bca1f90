/*
 * Reads and writes the defaults file as JSON. Reading narrows in steps: a size limit, a UTF-8
 * check, the JSON check from safe_text, then a type check on each property, so one unusable value
 * does not cost the others. Input refused as a whole gives a SharedDefaults with nothing filled
 * in, which the caller cannot tell from a file that names nothing. Writing builds a new object
 * from DefaultsToWrite, so a key not set there is gone after the next write.
 */
#include "state/SharedDefaults.h"

#include "capture/CaptureConstants.h"
#include "files/RegularFile.h"
#include "state/SafeText.h"
#include "util/Utf8.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tapewell
{
namespace
{
constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

// Brings a JSON number into int range before the cast. Converting a double that is out of range is
// undefined, and 3000000000 as a 64-bit integer would wrap to a negative length; limited, it
// becomes 2147483647. NaN is handled apart, since jlimit lets it through.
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

juce::File sharedSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tapewell")
        .getChildFile ("settings.json");
}

SharedDefaults parseSharedDefaults (const juce::String& text)
{
    SharedDefaults defaults;
    if (safe_text::jsonIsUnsafeToParse (text))
        return defaults;

    const auto json = juce::JSON::parse (text);
    // Null when parsing failed or the top level is not an object. The object belongs to json,
    // which must outlive this pointer.
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return defaults;

    // A missing property reads as an empty string, which folderFromPath turns into an empty File,
    // so it needs no test of its own.
    const auto folder = safe_text::folderFromPath (object->getProperty ("defaultSaveLocation").toString());
    if (safe_text::isExistingFolder (folder))
        defaults.saveLocation = folder;

    // A length that is not a number says nothing, like a missing one.
    const auto length = object->getProperty ("defaultBufferLengthSeconds");
    if (length.isInt() || length.isInt64() || length.isDouble())
        defaults.bufferLengthSeconds = capture::snapBufferLengthSeconds (lengthFromJson (length));
    if (const auto gap = object->getProperty ("defaultTakeGapSeconds"); gap.isInt() || gap.isInt64() || gap.isDouble())
        defaults.takeGapSeconds = capture::snapTakeGapSeconds ((double) gap);

    // A format that is present but not a string is looked up as an empty key, while a missing one
    // leaves the field unset.
    if (const auto format = object->getProperty ("defaultFileFormat"); ! format.isVoid())
        defaults.fileFormat = fileFormatFromKey (format.isString() ? format.toString() : juce::String());
    if (const auto folders = object->getProperty ("sessionFolders"); folders.isBool())
        defaults.sessionFolders = static_cast<bool> (folders);

    // Only an explicit false turns the journal off.
    if (const auto recovery = object->getProperty ("crashRecovery"); recovery.isBool())
        defaults.crashRecovery = static_cast<bool> (recovery);

    return defaults;
}

// The block is not null-terminated, so its size travels with it.
SharedDefaults readSharedDefaultsFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readRegularFile (file, data, (size_t) maxSettingsFileBytes))
        return {};
    return parseSharedDefaultsBytes (static_cast<const char*> (data.getData()), data.getSize());
}

SharedDefaults parseSharedDefaultsBytes (const char* text, size_t size)
{
    // UTF-8, with or without a byte-order mark; JUCE's strings must not see broken UTF-8.
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        size -= 3;
    }
    // The text ends at the first null byte: "{}" followed by a null and more bytes is read as
    // "{}".
    if (size > 0)
        if (const auto* end = static_cast<const char*> (std::memchr (text, 0, size)))
            size = (size_t) (end - text);
    // The limit also keeps the cast to int below in range.
    if (size == 0 || size > (size_t) maxSettingsFileBytes || ! isStrictUtf8 (text, size))
        return {};

    return parseSharedDefaults (juce::String::fromUTF8 (text, (int) size));
}

bool writeSharedDefaults (const juce::File& file, const DefaultsToWrite& defaults)
{
    file.getParentDirectory().createDirectory();

    // Owned by nobody until the var in the last statement takes it, so a return added in between
    // would leak it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("defaultSaveLocation", defaults.saveLocation.getFullPathName());
    object->setProperty ("defaultBufferLengthSeconds", defaults.bufferLengthSeconds);
    object->setProperty ("defaultTakeGapSeconds", defaults.takeGapSeconds);
    object->setProperty ("savedAt", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("defaultFileFormat", fileFormatKey (defaults.fileFormat));
    object->setProperty ("sessionFolders", defaults.sessionFolders);
    if (! defaults.crashRecovery)
        object->setProperty ("crashRecovery", false); // the switch outlives a rewrite; on is the default

    // JUCE writes a temporary file and then swaps it in, so a failed write leaves the old settings
    // in place and returns false.
    return file.replaceWithText (juce::JSON::toString (juce::var (object), true), false, false, "\n");
}
} // namespace tapewell
