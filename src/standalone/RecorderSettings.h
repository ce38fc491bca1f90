#pragma once

#include <juce_core/juce_core.h>

namespace tapewell
{
// What the standalone recorder remembers between runs, in JUCE's properties file
// format (a PROPERTIES element of VALUE elements). The file is read the way the
// shared defaults are: a regular file only, never blocking, of bounded size, in
// well-formed UTF-8; anything else starts the recorder with its defaults.
class RecorderSettings
{
public:
    explicit RecorderSettings (const juce::File& fileToUse);

    // ~/.config/Tapewell/Standalone.settings
    static juce::File defaultFile();

    juce::PropertySet& values() noexcept { return properties; }
    const juce::File& getFile() const noexcept { return file; }

    // Written whole through a temporary file, so a crash never leaves half of it.
    bool save();

    // The processor's state block, refused when its text is not what we write.
    bool readProcessorState (juce::MemoryBlock& state) const;
    void writeProcessorState (const juce::MemoryBlock& state);

    static constexpr size_t maxFileBytes = 1 << 20;

private:
    juce::File file;
    juce::PropertySet properties;
};
} // namespace tapewell
