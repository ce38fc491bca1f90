// A project's state block: the bytes hosts keep, and the rules that decide what
// a restored project runs with, its own settings or the defaults it follows.
#include "capture/CaptureConstants.h"
#include "files/CaptureFileWriter.h"
#include "state/StateChunk.h"
#include "support/CoreTestSupport.h"

using namespace tapewell;
using namespace testing_support;

namespace
{
// Checks the encoding of a project's state and the rules that turn a decoded state into settings.
// everyField supplies the common starting point: a state with its own values and its override
// flags on. The first test encodes it, decodes it and encodes it again, then offers damaged
// blocks. The rule cases each change a few fields of it, pass it through resolveProjectSettings
// with a set of current defaults and check which side won.
ProjectState everyField()
{
    ProjectState state;
    state.saveLocation = "/tmp";
    state.defaultSaveLocation = "/home/someone/Desktop";
    state.saveLocationSessionOverride = true;
    // The angle brackets, ampersand and quotes need escaping in XML, so the round trip fails if
    // the encoder writes them raw.
    state.filenamePrefix = "Lead <vocal> & \"take\"";
    state.defaultSessionId = "0c9f3a";
    state.bufferLengthSeconds = 30;
    // The recorded default, 20, differs from the project's own 30 and from the current default of
    // 10 in the rule tests, so a value taken from the wrong source is noticed.
    state.defaultBufferLengthSeconds = 20;
    state.bufferLengthSessionOverride = true;
    state.takeGapSeconds = 4.5;
    state.defaultTakeGapSeconds = 2.0;
    state.takeGapSessionOverride = true;
    // -42.5 and the gap of 4.5 are exact in binary, which lets the test compare them for equality
    // after decoding.
    state.recordingThresholdDb = -42.5f;
    state.recordingMuted = true;
    state.fileFormat = fileFormatKey (FileFormat::flac24);
    state.defaultFileFormat = fileFormatKey (FileFormat::wav24);
    state.fileFormatSessionOverride = true;
    state.sessionFolders = true;
    return state;
}

TEST (ProjectStateTest, ABlockReadsBackAsWrittenAndWritesTheSameBytesAgain)
{
    juce::MemoryBlock bytes;
    encodeProjectState (everyField(), bytes);
    const auto read = decodeProjectState (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->filenamePrefix, "Lead <vocal> & \"take\"");
    EXPECT_EQ (read->bufferLengthSeconds, 30);
    EXPECT_EQ (read->takeGapSeconds, 4.5);
    EXPECT_EQ (read->recordingThresholdDb, -42.5f);
    EXPECT_EQ (read->fileFormat, fileFormatKey (FileFormat::flac24));
    EXPECT_EQ (read->sessionFolders, true);

    juce::MemoryBlock again;
    encodeProjectState (*read, again);
    // Comparing the bytes also covers fields that are not checked one by one above, as long as
    // they were written the first time.
    EXPECT_EQ (again, bytes);

    // Not ours: another magic number, a cut block, markup the parser could hang on.
    auto other = bytes;
    // One flipped bit in the first byte spoils the leading number and leaves the rest of the block
    // intact.
    static_cast<char*> (other.getData())[0] ^= 1;
    EXPECT_FALSE (decodeProjectState (other.getData(), (int) other.getSize()).has_value());
    // Eight bytes are just the two leading integers, with none of the text that the second one
    // announces.
    EXPECT_FALSE (decodeProjectState (bytes.getData(), 8).has_value());
    const juce::String nested = "<TapewellState><inner/></TapewellState>";
    juce::MemoryBlock markup;
    juce::MemoryOutputStream out (markup, false);
    out.writeInt (0x21324356);
    // The count is in bytes of UTF-8, 39 for this text, and not in characters. The text is well
    // formed but has a child element, and the block is refused.
    out.writeInt (nested.getNumBytesAsUTF8());
    out.write (nested.toRawUTF8(), nested.getNumBytesAsUTF8());
    // The stream may reserve more than was written; flushing trims the memory block to its real
    // size before getSize() is used.
    out.flush();
    EXPECT_FALSE (decodeProjectState (markup.getData(), (int) markup.getSize()).has_value());
}

// One rule as data: change edits a fresh state, and expect receives the resolved settings together
// with the defaults they were resolved against. The name becomes part of the test's name, so it
// may hold only letters and digits here and must be unique.
struct RuleCase
{
    const char* name;
    std::function<void (ProjectState&)> change;
    std::function<void (const ProjectSettings&, const FollowedDefaults&)> expect;
};

class ProjectRulesTest : public HomeTest, public ::testing::WithParamInterface<RuleCase>
{
};

TEST_P (ProjectRulesTest, RestoredSettingsFollowTheRules)
{
    FollowedDefaults defaults;
    // These defaults differ from the values in everyField, so each expectation can tell a kept
    // setting from a followed one.
    defaults.bufferLengthSeconds = 10;
    defaults.takeGapSeconds = 3.0;
    defaults.fileFormat = FileFormat::wav16;
    defaults.sessionFolders = false;
    defaults.saveLocation = home->desktop();
    defaults.sessionId = "abcdef";

    auto state = everyField();
    // Replaces /tmp with a folder that exists in the test's home and is not the desktop, which is
    // the default. Keeping it and falling back therefore give different results.
    state.saveLocation = home->home().getFullPathName();
    GetParam().change (state);
    GetParam().expect (resolveProjectSettings (state, defaults), defaults);
}

INSTANTIATE_TEST_SUITE_P (
    Rules, ProjectRulesTest,
    ::testing::Values (
        RuleCase{ "OwnSettingsAreKept", [] (ProjectState&) {},
                  [] (const ProjectSettings& s, const FollowedDefaults&)
                  {
                      EXPECT_EQ (s.bufferLengthSeconds, 30);
                      EXPECT_TRUE (s.bufferLengthSessionOverride);
                      EXPECT_EQ (s.takeGapSeconds, 4.5);
                      EXPECT_EQ (s.fileFormat, FileFormat::flac24);
                      EXPECT_TRUE (s.sessionFolders);
                      EXPECT_TRUE (s.saveLocationSessionOverride);
                      EXPECT_EQ (s.sessionId, "0c9f3a");
                  } },
        RuleCase{ "ABlockFromBeforeDefaultsFollowsThem",
                  [] (ProjectState& s)
                  {
                      // The override flags from everyField stay on. Without a recorded default
                      // beside them they do not count, so the length becomes 10 and the gap 3.0 in
                      // place of 30 and 4.5.
                      s.defaultBufferLengthSeconds.reset();
                      s.defaultTakeGapSeconds.reset();
                      s.sessionFolders.reset();
                  },
                  [] (const ProjectSettings& s, const FollowedDefaults& d)
                  {
                      EXPECT_EQ (s.bufferLengthSeconds, d.bufferLengthSeconds);
                      EXPECT_FALSE (s.bufferLengthSessionOverride);
                      EXPECT_EQ (s.takeGapSeconds, d.takeGapSeconds);
                      EXPECT_FALSE (s.takeGapSessionOverride);
                      EXPECT_EQ (s.sessionFolders, d.sessionFolders);
                  } },
        RuleCase{ "AutoAndOddLengthsAreSnapped",
                  [] (ProjectState& s)
                  {
                      s.bufferLengthSeconds = 25;
                      s.takeGapSeconds = 1000.0;
                  },
                  [] (const ProjectSettings& s, const FollowedDefaults&)
                  {
                      // The expected length comes from the snapping function itself, so the case
                      // checks that the rule is applied and holds for whichever lengths are
                      // allowed.
                      EXPECT_EQ (s.bufferLengthSeconds, capture::snapBufferLengthSeconds (25));
                      // A gap of 1000 seconds is brought down to the maximum; it is not replaced
                      // by the default of 3.0.
                      EXPECT_EQ (s.takeGapSeconds, capture::maxTakeGapSeconds);
                  } },
        RuleCase{ "AutoWins", [] (ProjectState& s) { s.bufferLengthAuto = true; },
                  [] (const ProjectSettings& s, const FollowedDefaults&) { EXPECT_EQ (s.bufferLengthSeconds, 0); } },
        RuleCase{ "AFormatOfItsOwnOnlyWhenItSaysSo", [] (ProjectState& s) { s.fileFormatSessionOverride = false; },
                  [] (const ProjectSettings& s, const FollowedDefaults& d) { EXPECT_EQ (s.fileFormat, d.fileFormat); } },
        RuleCase{ "AFolderThatIsGoneOrRelativeGivesTheDefault", [] (ProjectState& s) { s.saveLocation = "relative/folder"; },
                  [] (const ProjectSettings& s, const FollowedDefaults& d)
                  {
                      EXPECT_EQ (s.saveLocation, d.saveLocation);
                      // The flag was on in the state. It is cleared along with the path, so the
                      // project counts as following the default from then on.
                      EXPECT_FALSE (s.saveLocationSessionOverride);
                  } },
        RuleCase{ "ABlockFromBeforeFolderDefaultsKeepsItsFolder", [] (ProjectState& s) { s.saveLocationSessionOverride.reset(); },
                  [] (const ProjectSettings& s, const FollowedDefaults& d)
                  {
                      EXPECT_NE (s.saveLocation, d.saveLocation);
                      // A missing flag is read here as the project's own choice, whereas a missing
                      // recorded default makes the buffer length follow the defaults.
                      EXPECT_TRUE (s.saveLocationSessionOverride);
                  } },
        RuleCase{ "AnUnreadableThresholdIsTheLowest",
                  [] (ProjectState& s)
                  {
                      s.recordingThresholdDb.reset();
                      // This text does not pass as a session id, so the current default id,
                      // abcdef, is used.
                      s.defaultSessionId = "not an id";
                  },
                  [] (const ProjectSettings& s, const FollowedDefaults& d)
                  {
                      EXPECT_EQ (s.recordingThresholdDb, capture::minThresholdDb);
                      EXPECT_EQ (s.sessionId, d.sessionId);
                  } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
