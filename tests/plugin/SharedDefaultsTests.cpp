// The defaults file shared by every instance on the machine.
#include "state/SharedDefaults.h"
#include "support/TestSupport.h"

#include <functional>
#include <future>
#include <sys/stat.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
// Covers both directions of the defaults file. To test reading, a test puts content at the
// settings path and then builds a new TapewellAudioProcessor, because the constructor is what
// reads the file. To test writing, it calls setters on the fixture's own processor, which exists
// before the test body runs, and then reads the file back. The home object supplies the folders,
// so the order is write first, construct second, compare last.
class SharedDefaultsTest : public ProcessorTest
{
protected:
    juce::File settings() const { return tapewell::sharedSettingsFile(); }

    // Creates the folder first, since the text cannot be written into a directory that does not
    // exist. ASSERT_TRUE returns from this helper alone: after a failure the calling test is
    // marked failed but still runs on.
    void writeSettings (const juce::String& text)
    {
        settings().getParentDirectory().createDirectory();
        ASSERT_TRUE (settings().replaceWithText (text));
    }
};

TEST_F (SharedDefaultsTest, LivesInTheTapewellFolderOfTheApplicationData)
{
    EXPECT_EQ (settings().getFileName(), "settings.json");
    EXPECT_EQ (settings().getParentDirectory().getFileName(), "Tapewell");
    // The path has to lie inside the test's home, or these tests would overwrite the defaults of
    // the user who runs them.
    EXPECT_TRUE (settings().isAChildOf (home->home()));
}

struct ReadCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    juce::String json; // "$KEPT" stands for an existing folder, "$GONE" for a deleted one
    // The length after snapping to an offered step, not the number in the file: 45 is expected as
    // 30, 75 as 60 and -5 as 0.
    int expectedLength;
    // True where both folders must come from the file; false where they must fall back to the
    // desktop.
    bool folderFromFile;
    bool lengthApplied = true; // false where nothing usable names a length
};

class SharedDefaultsReadTest : public SharedDefaultsTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P (SharedDefaultsReadTest, ConstructionAppliesWhatIsUsable)
{
    // Created for each case, so a refused folder is refused for its form. RelativeFolder names
    // "Kept" without a path and must still end at the desktop.
    const auto kept = home->home().getChildFile ("Kept");
    kept.createDirectory();
    const auto& c = GetParam();
    // Empty text means that no file is written at all, which is the NoFile case; it does not
    // produce an empty file.
    if (c.json.isNotEmpty())
        writeSettings (c.json.replace ("$KEPT", kept.getFullPathName())
                           .replace ("$GONE", home->home().getChildFile ("Gone").getFullPathName()));

    // A second instance is needed because the fixture's processor was built before the file was
    // written.
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.defaultBufferLengthSeconds.load(), c.expectedLength);
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), c.expectedLength);
    // A length taken from the shared file is a default, so the session must not count as having
    // chosen its own.
    EXPECT_FALSE (fresh.bufferLengthSessionOverride.load());
    // The capture takes the length at once, at 44.1 kHz until the host prepares.
    EXPECT_EQ (fresh.captureStore.getConfig().lengthSeconds, c.expectedLength);
    EXPECT_EQ (fresh.captureStore.getConfig().sampleRate, 44100.0);
    EXPECT_EQ (fresh.defaultSaveLocation, c.folderFromFile ? kept : home->desktop());
    EXPECT_EQ (fresh.saveLocation, fresh.defaultSaveLocation);
}

// The cases separate three outcomes. A real number out of range is clamped, so 1e300 gives 60. A
// value of the wrong type, or one with too many digits, leaves the built-in 10, even when it is a
// string holding "30". Text that does not parse gives 10 as well. Fields are judged separately: a
// deleted folder falls back to the desktop while the 20 beside it still applies. The last case
// shows that a minus before a non-digit matters only outside quotes.
INSTANTIATE_TEST_SUITE_P (
    Files, SharedDefaultsReadTest,
    ::testing::Values (
        ReadCase{ "NoFile", "", 10, false, false },
        ReadCase{ "Both", R"({"defaultSaveLocation": "$KEPT", "defaultBufferLengthSeconds": 45})", 30, true },
        ReadCase{ "Zero", R"({"defaultBufferLengthSeconds": 0})", 0, false },
        ReadCase{ "SeventyFive", R"({"defaultBufferLengthSeconds": 75})", 60, false },
        ReadCase{ "Negative", R"({"defaultBufferLengthSeconds": -5})", 0, false },
        ReadCase{ "NotANumber", R"({"defaultBufferLengthSeconds": "abc"})", 10, false, false },
        ReadCase{ "NumberInAString", R"({"defaultBufferLengthSeconds": "30"})", 10, false, false },
        ReadCase{ "Null", R"({"defaultBufferLengthSeconds": null})", 10, false, false },
        ReadCase{ "Array", R"({"defaultBufferLengthSeconds": [30]})", 10, false, false },
        ReadCase{ "Object", R"({"defaultBufferLengthSeconds": {"seconds": 30}})", 10, false, false },
        ReadCase{ "Boolean", R"({"defaultBufferLengthSeconds": true})", 10, false, false },
        ReadCase{ "Huge", R"({"defaultBufferLengthSeconds": 1e300})", 60, false },
        ReadCase{ "DeletedFolderStillAppliesLength", R"({"defaultSaveLocation": "$GONE", "defaultBufferLengthSeconds": 20})", 20,
                  false },
        ReadCase{ "RelativeFolder", R"({"defaultSaveLocation": "Kept", "defaultBufferLengthSeconds": 20})", 20, false },
        ReadCase{ "NotAnObject", R"([1, 2, 3])", 10, false, false },
        ReadCase{ "Broken", R"({"defaultBufferLengthSeconds": )", 10, false, false },
        ReadCase{ "DeepNesting", juce::String::repeatedString ("[", 100000), 10, false, false },
        ReadCase{ "OverlongInteger", R"({"defaultBufferLengthSeconds": 99999999999999999999999})", 10, false, false },
        ReadCase{ "OverlongExponent", R"({"defaultBufferLengthSeconds": 1e99999999999})", 10, false, false },
        // JUCE read "~" as a digit worth 78 and overflowed; found by the fuzzer.
        ReadCase{ "MinusBeforeANonDigit", R"({"defaultBufferLengthSeconds": -~10000000010652994011})", 10, false, false },
        ReadCase{ "MinusAtTheEnd", R"({"defaultBufferLengthSeconds": -)", 10, false, false },
        ReadCase{ "MinusInAStringIsFine", R"({"x": "-~", "defaultBufferLengthSeconds": 20})", 20, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (SharedDefaultsTest, Utf8WithAByteOrderMarkIsRead)
{
    settings().getParentDirectory().createDirectory();
    const char text[] = "\xef\xbb\xbf{\"defaultBufferLengthSeconds\": 30}";
    // Written as raw bytes so that the mark lands in the file exactly as spelled; the -1 leaves
    // out the literal's terminating zero.
    ASSERT_TRUE (settings().replaceWithData (text, sizeof (text) - 1));
    TapewellAudioProcessor fresh;
    // A file that is refused gives 10, so 30 proves that the mark was skipped and the JSON read.
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), 30);
}

TEST_F (SharedDefaultsTest, BrokenUtf8IsIgnored)
{
    settings().getParentDirectory().createDirectory();
    // Two defects: a three-byte sequence cut after two bytes inside a string, and a lone lead byte
    // after the closing brace. The length before them is well formed, yet 10 is expected, so bad
    // encoding refuses the whole file and not just the damaged field.
    const char text[] = "{\"defaultBufferLengthSeconds\": 30, \"x\": \"\xe2\x82\"}\xf0";
    ASSERT_TRUE (settings().replaceWithData (text, sizeof (text) - 1));
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), 10);
}

TEST_F (SharedDefaultsTest, OverlongUtf8IsIgnored)
{
    // The folder really exists, so a lenient decoder would arrive at a usable path and the desktop
    // check would fail. In the text below, the literal is split after 8b because the e of "ept" is
    // a hex digit and would be taken into the escape.
    const auto kept = home->home().getChildFile ("Kept");
    kept.createDirectory();
    settings().getParentDirectory().createDirectory();

    // "Kept", its K written as the overlong E0 81 8B, which JUCE's own check lets through.
    const auto text = "{\"defaultSaveLocation\": \"" + home->home().getFullPathName().toStdString() +
                      "/\xe0\x81\x8b"
                      "ept\"}";
    ASSERT_TRUE (settings().replaceWithData (text.data(), text.size()));
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.defaultSaveLocation, home->desktop());
}

// A FIFO would block the constructor in open() for good; a link to a device would
// read until memory runs out. Either way the host would die with the plug-in.
struct SpecialFileCase
{
    const char* name;
    // Puts the object under test at the settings path. It returns void because the ASSERT macros
    // inside the lambdas need a function without a result.
    std::function<void (const juce::File&)> make;
};

class SharedDefaultsSpecialFileTest : public SharedDefaultsTest, public ::testing::WithParamInterface<SpecialFileCase>
{
};

TEST_P (SharedDefaultsSpecialFileTest, AnythingButARegularFileIsIgnoredAtOnce)
{
    settings().getParentDirectory().createDirectory();
    GetParam().make (settings());

    // Built on another thread so that a blocked constructor shows up as a timeout after 20
    // seconds.
    auto fresh = std::async (std::launch::async, [] { return std::make_unique<TapewellAudioProcessor>(); });
    ASSERT_EQ (fresh.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "the constructor hangs";
    // get() can be called once only. The pointer it returns is a temporary that keeps the
    // processor alive to the end of this statement.
    EXPECT_EQ (fresh.get()->bufferLengthSeconds.load(), 10);
}

INSTANTIATE_TEST_SUITE_P (
    Files, SharedDefaultsSpecialFileTest,
    ::testing::Values (SpecialFileCase{ "Fifo", [] (const juce::File& f)
                                        { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); } },
                       SpecialFileCase{ "LinkToDevZero", [] (const juce::File& f)
                                        { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f, true)); } },
                       SpecialFileCase{ "LinkToDevUrandom", [] (const juce::File& f)
                                        { ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (f, true)); } },
                       SpecialFileCase{ "OneByteTooLong",
                                        [] (const juce::File& f)
                                        {
                                            // The JSON is 34 bytes long, so 2^20 - 33 spaces bring
                                            // the file to 1048577 bytes, one over the limit.
                                            // Spaces after the closing brace keep it valid JSON,
                                            // which leaves the size as the one reason to refuse
                                            // it.
                                            const auto text =
                                                "{\"defaultBufferLengthSeconds\": 30}" + std::string ((1 << 20) - 33, ' ');
                                            ASSERT_TRUE (f.replaceWithData (text.data(), text.size()));
                                        } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (SharedDefaultsTest, AFileOfTheMostBytesAllowedIsRead)
{
    settings().getParentDirectory().createDirectory();
    // The counterpart of OneByteTooLong: 34 bytes of JSON and 2^20 - 34 spaces make exactly
    // 1048576 bytes, which must still be read. Change the limit and both sums have to move
    // together.
    const auto text = "{\"defaultBufferLengthSeconds\": 30}" + std::string ((1 << 20) - 34, ' ');
    ASSERT_TRUE (settings().replaceWithData (text.data(), text.size()));
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), 30);
}

TEST_F (SharedDefaultsTest, DefaultsThatCannotBeWrittenLeaveANotice)
{
    // A file where the folder should go (permissions would not stop root).
    settings().getParentDirectory().deleteRecursively();
    // The level above must exist, or the plain file that blocks the folder could not be created.
    settings().getParentDirectory().getParentDirectory().createDirectory();
    ASSERT_TRUE (settings().getParentDirectory().replaceWithText ("x"));
    processor->setDefaultBufferLengthSeconds (30);

    EXPECT_EQ (processor->defaultBufferLengthSeconds.load(), 30); // in memory all the same
    // The notice is read with textMutex held, the same lock a later test takes to set
    // defaultSaveLocation.
    const juce::ScopedLock lock (processor->textMutex);
    EXPECT_EQ (lastNotice (*processor), "Could not save the defaults to " + settings().getFullPathName());
}

TEST_F (SharedDefaultsTest, AFolderInPlaceOfTheFileIsIgnored)
{
    // Makes a directory that is itself called settings.json, along with its parents.
    settings().createDirectory();
    TapewellAudioProcessor fresh;
    EXPECT_EQ (fresh.bufferLengthSeconds.load(), 10);
}

TEST_F (SharedDefaultsTest, ChoosingADefaultLengthWritesTheFileInOrder)
{
    processor->setDefaultBufferLengthSeconds (20);
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 20);

    const auto text = settings().loadFileAsString();
    // Compared as text rather than parsed, because key order and spacing are part of what is
    // checked. It stops at savedAt, whose value differs from run to run.
    const auto expectedStart = "{\"defaultSaveLocation\": \"" + home->desktop().getFullPathName() +
                               "\", \"defaultBufferLengthSeconds\": 20, \"defaultTakeGapSeconds\": 2.0, \"savedAt\": \"";
    EXPECT_TRUE (text.startsWith (expectedStart)) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto savedAt = juce::JSON::parse (text)["savedAt"].toString();
    const auto parsed = juce::Time::fromISO8601 (savedAt);
    EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - parsed).inSeconds()), 60.0) << savedAt;
    // The pattern is cut into pieces because two question marks followed by a minus form a
    // trigraph. The closing star takes in the zone.
    EXPECT_TRUE (savedAt.matchesWildcard ("????"
                                          "-"
                                          "??"
                                          "-"
                                          "??T??:??:??.???*",
                                          false))
        << savedAt;
    // The search for a sign starts after the last dot, so the hyphens of the date cannot pass for
    // an offset: from ".123+02:00" it looks at "123+02:00".
    EXPECT_TRUE (savedAt.endsWith ("Z") || savedAt.fromLastOccurrenceOf (".", false, false).containsAnyOf ("+-"));
}

TEST_F (SharedDefaultsTest, DefaultLengthLeavesAnOverriddenSessionAlone)
{
    processor->applyBufferLength (60, true);
    processBlocks (0.5f, 10);
    // 25 lies midway between 20 and 30 and is expected to become 20, the lower step. The default
    // changes while the session keeps its 60 and the ten blocks of 512 samples already captured.
    processor->setDefaultBufferLengthSeconds (25);
    EXPECT_EQ (processor->defaultBufferLengthSeconds.load(), 20);
    EXPECT_EQ (processor->bufferLengthSeconds.load(), 60);
    EXPECT_EQ (samplesCaptured(), 10 * 512);
}

TEST_F (SharedDefaultsTest, DeletedDefaultFolderMakesTheWriteANoOp)
{
    const auto chosen = home->home().getChildFile ("Chosen");
    chosen.createDirectory();
    {
        const juce::ScopedLock lock (processor->textMutex);
        processor->defaultSaveLocation = chosen;
    }
    // Writes the file once while the folder exists, to have a text to compare with.
    processor->setDefaultBufferLengthSeconds (30);
    const auto written = settings().loadFileAsString();

    chosen.deleteRecursively();
    processor->setDefaultBufferLengthSeconds (60);
    EXPECT_EQ (processor->defaultBufferLengthSeconds.load(), 60);
    // The default in memory is now 60 but the file still holds 30, so a rewrite would show up as a
    // difference.
    EXPECT_EQ (settings().loadFileAsString(), written);
}

TEST_F (SharedDefaultsTest, PrefixIsTrimmed)
{
    processor->setFilenamePrefix ("  Vocals\t");
    EXPECT_EQ (processor->filenamePrefix, "Vocals");
}
} // namespace
