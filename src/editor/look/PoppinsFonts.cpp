/*
 * Loads two embedded Poppins faces and installs a resolver as JUCE's default look and feel. Font
 * lookups then reach typefaceFor, whose null answer passes them on to the stock LookAndFeel_V4
 * search. Setup and teardown both clear the typeface cache, so earlier lookups are made afresh.
 */
#include "editor/look/PoppinsFonts.h"

#include "BinaryData.h"

namespace tapewell
{
PoppinsFonts::PoppinsFonts()
    : regular (
          juce::Typeface::createSystemTypefaceFor (BinaryData::Poppins_400Regular_ttf, BinaryData::Poppins_400Regular_ttfSize))
    , bold (juce::Typeface::createSystemTypefaceFor (BinaryData::Poppins_700Bold_ttf, BinaryData::Poppins_700Bold_ttfSize))
    , resolver (*this)
{
    previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (&resolver);

    // Glyphs of a fallback face looked up before now must not stay cached.
    juce::Typeface::clearTypefaceCache();
}

PoppinsFonts::~PoppinsFonts()
{
    // Null restores JUCE's built-in default before the resolver dies; a default set by other code
    // since is kept.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &resolver)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr PoppinsFonts::typefaceFor (const juce::Font& font) const
{
    // The window makes Poppins the default sans-serif face as well.
    const auto name = font.getTypefaceName();
    if (name != "Poppins" && name != juce::Font::getDefaultSansSerifFontName())
        return nullptr;

    return font.isBold() ? bold : regular;
}

PoppinsFonts::Resolver::Resolver (const PoppinsFonts& f) : fonts (f)
{
    setDefaultSansSerifTypefaceName ("Poppins");
}

juce::Typeface::Ptr PoppinsFonts::Resolver::getTypefaceForFont (const juce::Font& font)
{
    // Null also when the embedded face failed to load.
    if (auto face = fonts.typefaceFor (font))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
} // namespace tapewell
