// The plug-in state block that hosts store with projects.
#include "support/TestSupport.h"
#include "util/Utf8.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
// Checks what the processor stores in a host's project and what it accepts back. Tests go through
// save and load, which wrap the two state calls of the fixture's processor. Well-formed states
// come in through loadXml, while damaged ones are assembled byte by byte. Because equal state
// gives equal bytes, many tests save once, load something, save again and compare the blocks to
// show that nothing changed.
class StateChunkTest : public ProcessorTest
{
protected:
    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    void load (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }

    // Lets JUCE add the header and the closing zero. The parse result is dereferenced at once, so
    // the text must be well-formed XML; malformed input needs a block built by hand.
    void loadXml (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        load (block);
    }

    juce::String xmlText (const juce::MemoryBlock& block)
    {
        // Skips the two 32-bit words at the front. The 9 is those 8 bytes plus the zero at the
        // end, so a block of 500 bytes holds 491 bytes of text.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }
};

TEST_F (StateChunkTest, BlockLayoutAndAttributeOrder)
{
    processor->setRecordingThresholdDb (-40.0f);
    const auto block = save();
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // The word is stored low byte first, so the block begins with the bytes 56 43 32 21. The
    // hand-made blocks further down start with the same word.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts the text alone, without the header or the final zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TapewellState ")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    const juce::StringArray order{ "saveLocation",
                                   "defaultSaveLocation",
                                   "saveLocationSessionOverride",
                                   "filenamePrefix",
                                   "defaultSessionId",
                                   "bufferLengthSeconds",
                                   "bufferLengthAuto",
                                   "defaultBufferLengthSeconds",
                                   "bufferLengthSessionOverride",
                                   "recordingThresholdDb",
                                   "recordingMuted" };
    // Starts at -1, which is also what indexOf returns for a missing name, so an absent attribute
    // fails the strict comparison just as one out of order does.
    int previous = -1;
    for (const auto& name : order)
    {
        // The space and the equals sign pin down the whole name; without the latter, saveLocation
        // would also match the start of saveLocationSessionOverride.
        const int at = text.indexOf (" " + name + "=");
        EXPECT_GT (at, previous) << name;
        previous = at;
    }
    EXPECT_TRUE (text.contains ("recordingThresholdDb=\"-40.0\"")) << text;

    processor->setRecordingThresholdDb (-37.5f);
    EXPECT_TRUE (xmlText (save()).contains ("recordingThresholdDb=\"-37.5\""));
}

TEST_F (StateChunkTest, SaveThenLoadChangesNothingAndGivesTheSameBytes)
{
    const auto folder = home->home().getChildFile ("Session");
    // The prefix contains the characters that XML has to escape in an attribute, so the round trip
    // covers escaping too.
    saveInto (folder, "Vox <take> & \"more\"");
    processor->saveLocationSessionOverride = true;
    processor->applyBufferLength (30, true);
    // Needs more than one decimal: the text must carry enough digits to give back the identical
    // float, which is compared exactly below.
    processor->setRecordingThresholdDb (-47.123456f);
    processor->setRecordingMuted (true);

    const auto first = save();
    load (first);
    EXPECT_EQ (save(), first);
    // Equal bytes alone would not reveal a value that was lost before the first save, so the
    // fields are also compared with what was set.
    EXPECT_EQ (processor->recordingThresholdDb.load(), -47.123456f);
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 30);
    EXPECT_TRUE (processor->bufferLengthSessionOverride.load());
    EXPECT_TRUE (processor->recordingMuted.load());
    EXPECT_EQ (processor->saveLocation, folder);
    EXPECT_EQ (processor->filenamePrefix, "Vox <take> & \"more\"");
}

struct LengthCase
{
    // Pasted as it is into the root element, so quotes are part of the text.
    const char* attributes;
    int expectedLength;
    bool expectedOverride;
};

class StateLengthTest : public StateChunkTest, public ::testing::WithParamInterface<LengthCase>
{
};

TEST_P (StateLengthTest, BufferLengthRule)
{
    // Differs from the 10 and 60 that the states name as their default, so a result of 20 can come
    // only from this instance.
    processor->defaultBufferLengthSeconds = 20;
    loadXml (juce::String ("<TapewellState ") + GetParam().attributes + "/>");
    EXPECT_EQ (processor->bufferLengthSeconds.load(), GetParam().expectedLength);
    EXPECT_EQ (processor->bufferLengthSessionOverride.load(), GetParam().expectedOverride);
}

// The stored length counts only when the override flag is 1 and a default length is present too;
// otherwise the instance's 20 applies. When it counts, auto wins over the number and gives 0.
// Other numbers move to a step: 7 to 10, 90 to 60, and 45, midway between 30 and 60, to 30. Text
// that is no number reads as 0.
INSTANTIATE_TEST_SUITE_P (
    Rules, StateLengthTest,
    ::testing::Values (
        LengthCase{ "bufferLengthSeconds=\"30\" bufferLengthAuto=\"1\" defaultBufferLengthSeconds=\"10\" "
                    "bufferLengthSessionOverride=\"1\"",
                    0, true },
        LengthCase{ "bufferLengthSeconds=\"45\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"", 30, true },
        LengthCase{ "bufferLengthSeconds=\"7\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"", 10, true },
        LengthCase{ "bufferLengthSeconds=\"90\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"", 60, true },
        LengthCase{ "bufferLengthSeconds=\"0\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"", 0, true },
        LengthCase{ "bufferLengthSeconds=\"abc\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"", 0, true },
        LengthCase{ "bufferLengthSeconds=\"60\" bufferLengthSessionOverride=\"1\"", 20, false },
        LengthCase{ "bufferLengthSeconds=\"60\" defaultBufferLengthSeconds=\"60\" bufferLengthSessionOverride=\"0\"", 20,
                    false }));

struct FieldCase
{
    const char* attributes;
    float threshold;
    const char* sessionId; // nullptr: the instance's id is kept
};

class StateFieldTest : public StateChunkTest, public ::testing::WithParamInterface<FieldCase>
{
};

TEST_P (StateFieldTest, ThresholdAndSessionIdRules)
{
    // Taken before loading, since an id that is refused must leave this one in place.
    const auto before = processor->defaultSessionId;
    loadXml (juce::String ("<TapewellState ") + GetParam().attributes + "/>");
    EXPECT_EQ (processor->recordingThresholdDb.load(), GetParam().threshold);
    EXPECT_EQ (processor->defaultSessionId, GetParam().sessionId != nullptr ? juce::String (GetParam().sessionId) : before);
}

// Thresholds are clamped to the range from -100 to 0, so 12 becomes 0 and -250 becomes -100. A
// missing one or "nan" gives -100, not the previous value. A session id is accepted in capitals
// but kept in lower case, while "xyz" is refused.
INSTANTIATE_TEST_SUITE_P (Rules, StateFieldTest,
                          ::testing::Values (FieldCase{ "defaultSessionId=\"ABC123\"", -100.0f, "abc123" },
                                             FieldCase{ "recordingThresholdDb=\"12\" defaultSessionId=\"xyz\"", 0.0f, nullptr },
                                             FieldCase{ "recordingThresholdDb=\"-250\"", -100.0f, nullptr },
                                             FieldCase{ "recordingThresholdDb=\"-12.5\"", -12.5f, nullptr },
                                             FieldCase{ "recordingThresholdDb=\"nan\"", -100.0f, nullptr }));

TEST_F (StateChunkTest, SaveFolderRule)
{
    const auto existing = home->home().getChildFile ("Kept");
    existing.createDirectory();
    const auto desktop = home->desktop().getFullPathName();

    struct Case
    {
        juce::String attributes;
        juce::File folder;
        bool override;
    };
    // Without the flag, an existing folder counts as chosen for the session; an explicit 0 turns
    // that off. A deleted or relative folder falls back to the desktop and clears the override,
    // even where the flag says 1.
    const std::vector<Case> cases{
        { "saveLocation=\"" + existing.getFullPathName() + "\"", existing, true },
        { "saveLocation=\"" + existing.getFullPathName() + "\" saveLocationSessionOverride=\"1\"", existing, true },
        { "saveLocation=\"" + existing.getFullPathName() + "\" saveLocationSessionOverride=\"0\"", home->desktop(), false },
        { "saveLocation=\"" + home->home().getChildFile ("Gone").getFullPathName() + "\"", home->desktop(), false },
        { "saveLocation=\"relative/folder\" saveLocationSessionOverride=\"1\"", home->desktop(), false },
        { "", home->desktop(), false },
    };

    // The cases run in order on one processor, so the third also shows that a load undoes the
    // folder and the override set by the second.
    for (const auto& c : cases)
    {
        loadXml ("<TapewellState " + c.attributes + "/>");
        EXPECT_EQ (processor->saveLocation, c.folder) << c.attributes;
        EXPECT_EQ (processor->saveLocationSessionOverride.load(), c.override) << c.attributes;
    }
}

TEST_F (StateChunkTest, InvalidBlocksChangeNothing)
{
    // Values away from the defaults, so that a refused block which reset the state would be
    // noticed as well as one that was applied.
    processor->applyBufferLength (30, true);
    processor->setRecordingThresholdDb (-33.0f);
    const auto before = save();

    // A good block that the damaged copies start from. If accepted, it would change both the
    // length and the threshold, so wrongly taking a damaged copy cannot go unseen.
    const auto valid = [&]
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (
            *juce::parseXML ("<TapewellState bufferLengthAuto=\"1\" recordingThresholdDb=\"-1\"/>"), block);
        return block;
    }();

    std::vector<juce::MemoryBlock> blocks;
    // Just the header: the length field promises text, but none follows.
    blocks.emplace_back (valid.getData(), 8);
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 0x57;
    blocks.push_back (wrongMagic);
    auto zeroLength = valid;
    // Clears bytes 4 to 7, the length field, and leaves the text in place.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    blocks.push_back (zeroLength);
    juce::MemoryBlock broken;
    // Correct framing and valid XML, but under another root name.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<Other/>"), broken);
    blocks.push_back (broken);
    auto unparsable = valid;
    // Counting back over the final zero and the closing bracket, this is the slash of the
    // self-closing tag.
    static_cast<char*> (unparsable.getData())[unparsable.getSize() - 3] = '<';
    blocks.push_back (unparsable);
    // Deep nesting is refused without recursing through it.
    const auto deep = "<TapewellState>" + juce::String::repeatedString ("<a>", 200000) + "</TapewellState>";
    // Framed by hand because the nested elements are never closed, so parseXML could not supply
    // the element that copyXmlToBinary needs.
    juce::MemoryBlock deepBlock;
    juce::MemoryOutputStream out (deepBlock, false);
    out.writeInt (0x21324356);
    // The field holds bytes, not characters.
    out.writeInt ((int) deep.getNumBytesAsUTF8());
    out.write (deep.toRawUTF8(), deep.getNumBytesAsUTF8());
    out.writeByte (0);
    // The stream may reserve more room than it has filled. Flushing trims the block to what was
    // written, which matters here because the stream is still alive when the block is copied.
    out.flush();
    blocks.push_back (deepBlock);

    // Markup beyond one element: JUCE's parser once looped for ever on the first,
    // and would expand the entities of the second.
    auto rawBlock = [] (const char* text, size_t length)
    {
        // Same layout as above but without the zero at the end, so the text runs right up to the
        // end of the block.
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        stream.writeInt (0x21324356);
        stream.writeInt ((int) length);
        stream.write (text, length);
        stream.flush();
        return block;
    };
    const char hang[] = "<?FF-8\"?> <tap> <t> <tapdapTFF-4\"<?> tap> <\x17\x17\x17\x17\x17\x17\x17\x17\x17t-6\"?> gwl <cVC1at";
    blocks.push_back (rawBlock (hang, sizeof (hang) - 1));
    // Each b stands for four times eight letters, so the prefix would grow to 64. The auto flag is
    // there to make an accepted block visible in the saved state.
    const char entities[] = "<!DOCTYPE s [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                            "<TapewellState filenamePrefix=\"&b;&b;\" bufferLengthAuto=\"1\"/>";
    blocks.push_back (rawBlock (entities, sizeof (entities) - 1));
    // Ends directly after an entity, with the attribute's quote and the element still open.
    const char entityAtEnd[] = "<TapewellState filenamePrefix=\"&lt;";
    blocks.push_back (rawBlock (entityAtEnd, sizeof (entityAtEnd) - 1));

    for (const auto& block : blocks)
    {
        load (block);
        // Compared after each block, so a failure appears at the block that caused it.
        EXPECT_EQ (save(), before);
    }
    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (save(), before);
}

struct Utf8Case
{
    const char* name;
    // Built from literals and thus cut at the first zero byte; a sequence containing one would
    // need an explicit length.
    std::string bytes;
    bool wellFormed;
};

// Tests a plain function, so it does without the processor fixture.
class StrictUtf8Test : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P (StrictUtf8Test, OnlyWellFormedUtf8IsAccepted)
{
    const auto& c = GetParam();
    EXPECT_EQ (tapewell::isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);
}

// The pairs sit close to the borders. F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80
// 80 is the value right after it. Overlong forms are refused at each length: C1 BF spells 7F,
// which fits in one byte. ED A0 80 would be the surrogate D800. One literal is split because the c
// that follows would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P (
    Sequences, StrictUtf8Test,
    ::testing::Values (Utf8Case{ "Ascii", "/home/Takes", true },
                       Utf8Case{ "TwoAndThreeBytes",
                                 "\xc3\x9cn\xc3\xaf"
                                 "c \xe9\x8c\xb2",
                                 true },
                       Utf8Case{ "FourBytes", "\xf0\x9f\x8e\xb8", true }, Utf8Case{ "LastCodePoint", "\xf4\x8f\xbf\xbf", true },
                       Utf8Case{ "OverlongTwo", "\xc1\xbf", false }, Utf8Case{ "OverlongThree", "\xe0\x89\x9a", false },
                       Utf8Case{ "OverlongFour", "\xf0\x80\x80\xaf", false }, Utf8Case{ "Surrogate", "\xed\xa0\x80", false },
                       Utf8Case{ "AboveTheLastCodePoint", "\xf4\x90\x80\x80", false },
                       Utf8Case{ "LeadWithoutMeaning", "a\xf8\x88\x80\x80\x80", false },
                       Utf8Case{ "LoneContinuation", "a\x80", false }, Utf8Case{ "CutShort", "a\xe2\x82", false },
                       Utf8Case{ "BrokenContinuation", "\xe2\x28\xa1", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Overlong forms pass JUCE's own UTF-8 check; its strings then copy more bytes than
// they made room for. A project file holding one is refused whole.
TEST_F (StateChunkTest, OverlongUtf8InAProjectIsRefused)
{
    const auto before = save();
    // The folder exists and the override flag is set, so decoding the K leniently would move the
    // save location. The desktop check further down rules that out.
    const auto kept = home->home().getChildFile ("Kept");
    kept.createDirectory();

    // "Kept", its K written as the overlong E0 81 8B.
    const auto text = "<TapewellState saveLocation=\"" + home->home().getFullPathName().toStdString() +
                      "/\xe0\x81\x8b"
                      "ept\" saveLocationSessionOverride=\"1\"/>";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.flush();
    load (block);
    EXPECT_EQ (save(), before);
    EXPECT_EQ (processor->saveLocation, home->desktop());

    // Every input the state fuzzer keeps as a seed, those it found corrupting
    // memory among them (ASan builds show any overflow).
    for (const auto& seed :
         juce::File (TAPEWELL_FUZZ_CORPUS_DIR).getChildFile ("state").findChildFiles (juce::File::findFiles, false))
    {
        // Seeds are loaded one after another into the same processor and no result is compared: it
        // is enough that each load returns. The state is arbitrary afterwards, so exact checks
        // belong before this loop.
        juce::MemoryBlock data;
        ASSERT_TRUE (seed.loadFileAsData (data));
        load (data);
    }
}

// Inputs the fuzzer found: each once crashed or overflowed inside JUCE's parsing.
TEST_F (StateChunkTest, BrokenUtf8AndOverlongNumbersAreHandled)
{
    processor->setRecordingThresholdDb (-33.0f);
    const auto before = save();

    juce::MemoryBlock broken;
    juce::MemoryOutputStream out (broken, false);
    // One sequence is cut short inside the attribute, and a lone lead byte follows the element.
    const char text[] = "<TapewellState filenamePrefix=\"\xe2\x82\"/>\xf0";
    out.writeInt (0x21324356);
    out.writeInt ((int) sizeof (text) - 1);
    out.write (text, sizeof (text) - 1);
    out.flush();
    load (broken);
    EXPECT_EQ (save(), before);

    // Well-formed XML with extreme numbers, so unlike the block above it is accepted and the
    // values are brought into range. The threshold goes to -100 instead of staying at -33, and the
    // lowest 32-bit integer gives a length of 0.
    loadXml ("<TapewellState recordingThresholdDb=\"1e99999999999\" bufferLengthSeconds=\"-2147483648\" "
             "defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"/>");
    EXPECT_EQ (processor->recordingThresholdDb.load(), -100.0f);
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 0);

    // Too large for 64 bits. It must end at the top step, 60, and not wrap round to a negative
    // number, which would give 0.
    loadXml ("<TapewellState bufferLengthSeconds=\"99999999999999999999\" defaultBufferLengthSeconds=\"10\" "
             "bufferLengthSessionOverride=\"1\"/>");
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 60);
}

TEST_F (StateChunkTest, RootNameIsComparedWithoutCase)
{
    loadXml ("<tapewellstate bufferLengthAuto=\"1\" defaultBufferLengthSeconds=\"10\" bufferLengthSessionOverride=\"1\"/>");
    // A new instance starts at 10, so 0 shows that the state was applied and not merely tolerated.
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 0);
}

// A state restored on a running instance keeps the capture when it changes
// nothing that shapes it; one with another length saves the capture, then empties it.
TEST_F (StateChunkTest, RestoringAStateKeepsTheCaptureOrSavesItFirst)
{
    processBlocks (0.5f, 10);
    const auto held = samplesCaptured();
    // Restores the very state the instance is in, so no length changes and the samples have to
    // stay.
    load (save());
    EXPECT_EQ (samplesCaptured(), held);

    // Taken while the length is still 10, before the change to 30 below.
    auto state = save();
    // Changing the length with samples held triggers the first save. Waiting for it keeps it apart
    // from the second, and the new blocks then give the restore something to save.
    processor->applyBufferLength (30, true);
    waitForSave();
    processBlocks (0.5f, 10);
    load (state); // back to 10 s
    // The save finishes on its own time, so the folder may be inspected only after this wait.
    waitForSave();
    EXPECT_EQ (samplesCaptured(), 0);
    // One file for each of the two length changes; the identical restore at the start must not
    // have added a third.
    EXPECT_EQ (home->desktop().findChildFiles (juce::File::findFiles, false, "*_tw.wav").size(), 2);
}
} // namespace
