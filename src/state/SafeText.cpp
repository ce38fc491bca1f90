/*
 * Inspects text character by character before it goes to a JUCE parser, without building a
 * document from it. For XML, isPlainElement runs a scanner whose cursor moves forward as each
 * piece of the expected shape is matched, and the first mismatch ends the scan. For JSON,
 * jsonIsUnsafeToParse looks for long exponents first, then makes one pass that tracks strings,
 * nesting, digit runs and minus signs. The folder helpers work as a pair: a refused path becomes
 * an empty File, which isExistingFolder then turns down.
 */
#include "state/SafeText.h"

#include <cstring>

namespace tapewell::safe_text
{
namespace
{
constexpr int maxJsonDepth = 32;
// Eighteen digits always fit a signed 64-bit integer, whose largest value has nineteen. A
// nineteenth digit is refused even where the value would still fit.
constexpr int maxJsonDigitRun = 18;

// Matching uses up the cursor, so each text needs a new scanner.
class PlainElementScanner
{
public:
    explicit PlainElementScanner (const juce::String& text) : p (text.getCharPointer()) {}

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
            // Also catches a declaration that is never closed: the loop then stopped at the end of
            // the text.
            if (! skip ("?>"))
                return false;
            skipSpace();
        }

        if (! skip ("<"))
            return false;
        const auto name = readName();
        if (name.isEmpty())
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();
            if (skip ("/>"))
                break;
            if (skip (">"))
            {
                skipSpace();
                // readName takes the longest name it can, so an end tag "ab" does not close an
                // element "a". Text or a child element between the tags already fails at the "</".
                if (! skip ("</") || readName() != name)
                    return false;
                skipSpace();
                if (! skip (">"))
                    return false;
                break;
            }
            // An attribute needs space before it: in a b="1"c="2" the c is refused.
            if (! spaced || ! readAttribute())
                return false;
        }

        skipSpace();
        // A second element or a comment after the first leaves the cursor short of the end.
        return p.isEmpty();
    }

private:
    juce::CharPointer_UTF8 p;

    bool startsWith (const char* s) const { return p.compareUpTo (juce::CharPointer_ASCII (s), (int) std::strlen (s)) == 0; }

    // Moves the cursor only on a full match, so after a failed try the caller can test for
    // something else at the same place.
    bool skip (const char* s)
    {
        if (! startsWith (s))
            return false;
        p += (int) std::strlen (s);
        return true;
    }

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
            // Without the end test, a missing closing quote would send the loop past the
            // terminator.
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
        const bool hex = skip ("x");
        int digits = 0;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            // A seventh digit is refused. "&#x41;" passes with two hex digits; "&#;" fails below
            // for having none.
            if (++digits > 6)
                return false;
        }
        return digits > 0 && skip (";");
    }
};

} // namespace

bool hasOverlongExponent (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        // Looks ahead on a copy, leaving the outer scan in place. In "1e+1234567890" the sign is
        // skipped and ten digits are counted, so the answer is true. An e inside a string or a
        // word is tested the same way.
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

bool jsonIsUnsafeToParse (const juce::String& text)
{
    if (hasOverlongExponent (text))
        return true;

    int depth = 0, digits = 0;
    bool inString = false, escaped = false, afterMinus = false;

    for (auto c : text)
    {
        const bool isDigit = c >= '0' && c <= '9';
        // Any other character restarts the count, so "1234.5678" is two runs of four.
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
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and the brackets behind it stay out of the depth count.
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
    // A minus followed by nothing but whitespace up to the end is refused too.
    return afterMinus;
}

bool isPlainElement (const juce::String& text)
{
    return PlainElementScanner (text).matches();
}

juce::File folderFromPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

bool isExistingFolder (const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory();
}

} // namespace tapewell::safe_text
