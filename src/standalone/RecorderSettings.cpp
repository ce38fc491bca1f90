/*
 * Loads named values from an XML file into a property set and writes the whole set back on
 * request. Loading happens once, in the constructor, which leaves the set empty when the file
 * cannot be read or its text fails a check. Later changes, the processor state included, reach the
 * disk only through save().
 */
#include "standalone/RecorderSettings.h"

#include "files/RegularFile.h"
#include "util/Base64Text.h"
#include "util/Utf8.h"

namespace tapewell
{
namespace
{
constexpr auto fileTag = "PROPERTIES";
constexpr auto valueTag = "VALUE";
constexpr auto processorStateKey = "processorState";
} // namespace

RecorderSettings::RecorderSettings (const juce::File& fileToUse) : file (fileToUse)
{
    juce::MemoryBlock data;
    if (! readRegularFile (file, data, maxFileBytes))
        return;

    const auto* text = static_cast<const char*> (data.getData());
    // The text ends at its first zero byte, if it has one.
    auto size = data.getSize();
    if (const auto* end = static_cast<const char*> (std::memchr (text, 0, size)))
        size = (size_t) (end - text);
    if (size == 0 || ! isStrictUtf8 (text, size))
        return;

    const auto document = juce::parseXMLIfTagMatches (juce::String::fromUTF8 (text, (int) size), fileTag);
    if (document == nullptr)
        return;

    for (auto* element : document->getChildWithTagNameIterator (valueTag))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        // A child element wins over the val attribute and is kept as one line of XML text, which
        // save() can parse back into an element.
        const auto* child = element->getFirstChildElement();
        properties.setValue (name, child != nullptr
                                       ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                       : element->getStringAttribute ("val"));
    }
}

juce::File RecorderSettings::defaultFile()
{
    return juce::File ("~/.config/Tapewell/Standalone.settings");
}

bool RecorderSettings::save()
{
    juce::XmlElement document (fileTag);
    const auto& all = properties.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute ("name", all.getAllKeys()[i]);
        // A value that parses as XML is nested as a child, which the new element then owns; other
        // text goes into val.
        if (auto child = juce::parseXML (all.getAllValues()[i]))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", all.getAllValues()[i]);
    }

    file.getParentDirectory().createDirectory();
    return document.writeTo (file);
}

bool RecorderSettings::readProcessorState (juce::MemoryBlock& state) const
{
    // A block that decodes to zero bytes counts as no state.
    return decodeJuceBase64 (properties.getValue (processorStateKey), state) && state.getSize() > 0;
}

void RecorderSettings::writeProcessorState (const juce::MemoryBlock& state)
{
    properties.setValue (processorStateKey, state.toBase64Encoding());
}
} // namespace tapewell
