// Capture file names: prefix cleaning, product form, session ids.
#include "files/CaptureFileWriter.h"
#include "support/CoreTestSupport.h"

using namespace tapewell;

namespace
{

// Runs prefixes, track names and session ids through makeCaptureFileName and compares whole file
// names, then checks the cutting of long prefixes and the session ids on their own. An invalid id
// is replaced inside the name maker, so those tests cut the id back out of the name. The shared
// time is fixed, so the dated names can be written out in full. JUCE counts months from 0, so 2 is
// March, and the last argument makes it local time.
const juce::Time march14 (2025, 2, 14, 10, 22, 5, 0, true);

struct NameCase
{
    juce::String prefix, sessionId, expected;
};

class CaptureNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P (CaptureNameTest, NameFollowsTheRule)
{
    const auto& c = GetParam();
    EXPECT_EQ (tapewell::makeCaptureFileName (c.prefix, c.sessionId, march14), c.expected);
}

// Each run of unusable characters becomes one underscore, so the colon and space in "Kick: take 2"
// give "Kick_take_2", while inner dots and dashes stay. Leading dots, tildes and underscores go,
// and so do underscores left at the end. If nothing remains, the name falls back to product, date
// and lower-case id.
INSTANTIATE_TEST_SUITE_P (
    Names, CaptureNameTest,
    ::testing::Values (NameCase{ "Kick Drum: take 1", "0c9f3a", "Kick_Drum_take_1_tw.wav" },
                       NameCase{ "  Kick Drum: take 1 ", "0c9f3a", "Kick_Drum_take_1_tw.wav" },
                       NameCase{ "  My Take  ", "0c9f3a", "My_Take_tw.wav" }, NameCase{ "a:b", "0c9f3a", "a_b_tw.wav" },
                       NameCase{ "__a / b__", "0c9f3a", "a_b_tw.wav" },
                       NameCase{ "Kick: take 2", "0c9f3a", "Kick_take_2_tw.wav" },
                       NameCase{ "v1.2-final", "0c9f3a", "v1.2-final_tw.wav" },
                       NameCase{ "../../etc/x", "0c9f3a", "etc_x_tw.wav" }, NameCase{ "~draft", "0c9f3a", "draft_tw.wav" },
                       NameCase{ "~/x", "0c9f3a", "x_tw.wav" }, NameCase{ ".hidden", "0c9f3a", "hidden_tw.wav" },
                       NameCase{ "../", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "..", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "~", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "___", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "???", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "", "0c9f3a", "Tapewell_2025-03-14_0c9f3a_tw.wav" },
                       NameCase{ "", "3FA91C", "Tapewell_2025-03-14_3fa91c_tw.wav" },
                       // Control characters: a newline, a tab, ESC, DEL, a C1 control.
                       NameCase{ "Take\n1", "0c9f3a", "Take_1_tw.wav" }, NameCase{ "a\tb", "0c9f3a", "a_b_tw.wav" },
                       NameCase{ "\x1b[31mRed", "0c9f3a", "[31mRed_tw.wav" }, NameCase{ "x\x7fy", "0c9f3a", "x_y_tw.wav" },
                       NameCase{ juce::String (juce::CharPointer_UTF8 ("c1\xc2\x85z")), "0c9f3a", "c1_z_tw.wav" }));

// The track name follows the prefix's rule, control characters included.
TEST (CaptureNameTrackTest, TrackNamesLoseControlCharacters)
{
    // With an empty prefix the track name takes the product's place in the dated form.
    EXPECT_EQ (tapewell::makeCaptureFileName ({}, "0c9f3a", march14, "Lead\nVox\t2"), "Lead_Vox_2_2025-03-14_0c9f3a_tw.wav");
}

// A recovered file's name has "-recovered" once, before the ending, whatever the
// prefix holds, and still fits.
TEST (CaptureNameRecoveredTest, TheRecoveredEndingGoesOnlyAtTheEnd)
{
    // 320 bytes, so the prefix must be cut, and full of the normal ending, so a search for
    // "_tw.wav" from the front would hit the wrong place.
    const auto prefix = juce::String::repeatedString ("x_tw.wav", 40);
    const auto name = tapewell::makeCaptureFileName (prefix, "0c9f3a", march14, {}, "-recovered_tw.wav");
    EXPECT_TRUE (name.endsWith ("-recovered_tw.wav")) << name;
    // Equal first and last positions mean one occurrence; the check above rules out both being -1.
    EXPECT_EQ (name.indexOf ("-recovered"), name.lastIndexOf ("-recovered"));
    EXPECT_LE ((int) name.getNumBytesAsUTF8() + 1 + 12, 255); // "." and ".writing-64" of its temporary name
}

// Every name the writer makes from a prefix, temporary ones included, must fit a
// file name's 255 bytes: the prefix is cut between characters, never inside one.
TEST (CaptureNameLengthTest, LongPrefixesAreCutToFitBetweenCharacters)
{
    const juce::String twoBytes (juce::CharPointer_UTF8 ("\xc3\xa9")), threeBytes (juce::CharPointer_UTF8 ("\xe9\x8c\xb2"));
    for (const auto& unit : { juce::String ("a"), twoBytes, threeBytes })
    {
        // 300, 600 or 900 bytes, each well over the limit.
        const auto prefix = juce::String::repeatedString (unit, 300);
        const auto cleaned = tapewell::sanitiseFilenamePart (prefix);
        const auto bytes = (int) cleaned.getNumBytesAsUTF8();
        EXPECT_LE (bytes + 30, 255) << unit; // "." + prefix + "-recovered_tw.writing-64.flac"
        // The cut may waste less than one character. With 225 bytes available, the one-byte and
        // three-byte units fill all 225, and the two-byte unit stops at 224.
        EXPECT_GT (bytes + 30, 255 - (int) unit.getNumBytesAsUTF8()) << unit;
        EXPECT_TRUE (prefix.startsWith (cleaned)) << unit;
    }
}

TEST (CaptureNameRandomIdTest, InvalidStoredIdGetsAFreshRandomIdForEachName)
{
    // Wrong letters, nothing at all, one digit short, and seven characters with a "g".
    for (const juce::String stored : { "xyz", "", "0c9f3", "0c9f3ag" })
    {
        // Both calls get the same arguments, so only the id can make the names differ.
        const auto first = tapewell::makeCaptureFileName ({}, stored, march14);
        const auto second = tapewell::makeCaptureFileName ({}, stored, march14);
        ASSERT_TRUE (first.startsWith ("Tapewell_2025-03-14_") && first.endsWith ("_tw.wav")) << first;
        const auto id = first.fromFirstOccurrenceOf ("2025-03-14_", false, false).upToFirstOccurrenceOf ("_tw", false, false);
        EXPECT_TRUE (tapewell::isValidSessionId (id)) << id;
        EXPECT_EQ (id, id.toLowerCase());
        EXPECT_NE (first, second); // 1 in 16.7 million to fail by chance
    }
}

TEST (SessionIdTest, ValidityAndCreation)
{
    EXPECT_TRUE (tapewell::isValidSessionId ("0c9f3a"));
    // Capitals and surrounding white space are accepted; a space inside is not, as the last case
    // shows.
    EXPECT_TRUE (tapewell::isValidSessionId (" ABC123\t"));
    EXPECT_FALSE (tapewell::isValidSessionId ("xyz"));
    EXPECT_FALSE (tapewell::isValidSessionId ("abc12"));
    EXPECT_FALSE (tapewell::isValidSessionId ("abc12g"));
    // Six characters long, so it is the space that fails it and not the length.
    EXPECT_FALSE (tapewell::isValidSessionId ("ab c12"));

    juce::StringArray ids;
    for (int i = 0; i < 50; ++i)
    {
        const auto id = tapewell::createSessionId();
        ASSERT_TRUE (tapewell::isValidSessionId (id) && id == id.toLowerCase()) << id;
        ids.addIfNotAlreadyThere (id);
    }
    // Ids are random and may repeat by chance, so a few duplicates among the 50 are tolerated.
    EXPECT_GT (ids.size(), 45);
}
} // namespace
