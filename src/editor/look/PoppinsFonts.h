#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tapewell
{
// The embedded Poppins faces, made resolvable by name. JUCE finds typefaces
// through the default look and feel, so while any window exists a small resolver
// is the default one, and a font asked for as "Poppins" gets the embedded face.
// Where a face cannot be loaded, the platform's fallback stays.
class PoppinsFonts
{
public:
    PoppinsFonts();
    ~PoppinsFonts();

    // The embedded face for a font naming "Poppins" (or the default sans-serif
    // face, which the window sets to "Poppins"); null for any other font.
    juce::Typeface::Ptr typefaceFor (const juce::Font& font) const;

private:
    struct Resolver : public juce::LookAndFeel_V4
    {
        explicit Resolver (const PoppinsFonts& f);
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
        const PoppinsFonts& fonts;
    };

    juce::Typeface::Ptr regular, bold;
    Resolver resolver;
    juce::LookAndFeel* previousDefault = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PoppinsFonts)
};
} // namespace tapewell
