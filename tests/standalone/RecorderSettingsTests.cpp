// What comes back as text from outside: JUCE's base64 with a byte count checked
// before JUCE decodes it, and the recorder's settings file read like the shared
// defaults (never blocking, never unbounded).
#include "support/TestSupport.h"

#include "standalone/RecorderSettings.h"
#include "util/Base64Text.h"

#include <future>
#include <sys/stat.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
struct Base64Case
{
    // Laid out as JUCE writes it: the byte count in decimal, a dot, then characters that carry six
    // bits each.
    const char* text;
    bool accepted;
};

class Base64TextTest : public ::testing::TestWithParam<Base64Case>
{
};

// The body runs once for each case listed below. A refusal must also leave the block empty, so a
// caller that ignores the result finds no half-decoded bytes.
TEST_P (Base64TextTest, OnlyACountTheTextCanHoldIsAccepted)
{
    juce::MemoryBlock block;
    EXPECT_EQ (tapewell::decodeJuceBase64 (GetParam().text, block), GetParam().accepted);
    if (! GetParam().accepted)
    {
        EXPECT_EQ (block.getSize(), 0u);
    }
}

// A count passes only if the characters can hold it: "3.AAAA" carries 4 * 6 = 24 bits, just 3
// bytes, while "4.AAAAA" carries 30 bits, short of the 32 that 4 bytes need. Signs, spaces, a
// missing count or dot and foreign characters are refused too, but a zero count with nothing after
// the dot is valid.
INSTANTIATE_TEST_SUITE_P (Texts, Base64TextTest,
                          ::testing::Values (Base64Case{ "-1.AAAA", false },         // the finding: JUCE allocates without end
                                             Base64Case{ "4294967295.A", false },    // wraps to -1
                                             Base64Case{ "2000000000.AAAA", false }, // 2 GB for four characters
                                             Base64Case{ "99999999999.A", false }, Base64Case{ "4.AAAAA", false },
                                             Base64Case{ "+3.AAAA", false }, Base64Case{ " 3.AAAA", false },
                                             Base64Case{ "3.AA*A", false }, Base64Case{ "3", false },
                                             Base64Case{ ".AAAA", false }, Base64Case{ "", false }, Base64Case{ "3.AAAA", true },
                                             Base64Case{ "0.", true }));

TEST (Base64TextRoundTripTest, WhatJuceWritesIsAccepted)
{
    juce::Random random (42);
    // The small sizes end at different places within a six-bit character: 1 byte takes 2
    // characters, 3 take exactly 4, and 4 take 6. The fixed seed repeats the same bytes on every
    // run.
    for (const int size : { 1, 2, 3, 4, 5, 100, 4097 })
    {
        juce::MemoryBlock original ((size_t) size);
        random.fillBitsRandomly (original.getData(), original.getSize());
        juce::MemoryBlock decoded;
        ASSERT_TRUE (tapewell::decodeJuceBase64 (original.toBase64Encoding(), decoded)) << size;
        EXPECT_EQ (decoded, original);
    }
}

class RecorderSettingsTest : public ::testing::Test
{
protected:
    // Declared before the file, whose path is built from it; members are initialised in this
    // order.
    TemporaryHome home;
    juce::File file = home.home().getChildFile (".config/Tapewell/Standalone.settings");

    std::unique_ptr<tapewell::RecorderSettings> load()
    {
        // Read on a thread of its own, so that a constructor stuck on the file is reported after
        // ten seconds.
        auto loading = std::async (std::launch::async, [this] { return std::make_unique<tapewell::RecorderSettings> (file); });
        EXPECT_EQ (loading.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "reading the settings hangs";
        return loading.get();
    }
};

TEST_F (RecorderSettingsTest, WhatIsSavedComesBack)
{
    tapewell::RecorderSettings settings (file);
    settings.values().setValue ("hearInput", true);
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    settings.values().setValue ("audioSetup", &setup);
    juce::MemoryBlock state ("state block", 11);
    settings.writeProcessorState (state);
    ASSERT_TRUE (settings.save());

    // A second object on the same path, so the values compared below have been through the file.
    const auto loaded = load();
    EXPECT_TRUE (loaded->values().getBoolValue ("hearInput"));
    ASSERT_NE (loaded->values().getXmlValue ("audioSetup"), nullptr);
    EXPECT_EQ (loaded->values().getXmlValue ("audioSetup")->getStringAttribute ("deviceType"), "JACK");
    juce::MemoryBlock back;
    ASSERT_TRUE (loaded->readProcessorState (back));
    EXPECT_EQ (back, state);
}

// A FIFO blocked the recorder in open() at every start; a damaged state count
// crashed it. Both now start it with its defaults.
TEST_F (RecorderSettingsTest, AFifoOrADamagedStateStartsWithTheDefaults)
{
    // mkfifo creates no parent folders, so the settings folder has to exist first.
    file.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (load()->values().getAllProperties().size(), 0);
    ASSERT_TRUE (file.deleteFile());

    ASSERT_TRUE (
        juce::File (TAPEWELL_TEST_DATA_DIR).getChildFile ("standalone-processorState-count-minus-1.settings").copyFileTo (file));
    const auto loaded = load();
    // The damaged text loads as an ordinary value; its count is refused only when the state is
    // decoded.
    EXPECT_EQ (loaded->values().getValue ("processorState"), "-1.AAAA");
    juce::MemoryBlock state;
    EXPECT_FALSE (loaded->readProcessorState (state));
}
} // namespace
