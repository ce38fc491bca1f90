/*
 * Compares capture files with the input that produced them, and runs the harness as a child
 * process. The burst check reads the file, bounds its length, searches the input for the place
 * where the file begins, then compares every sample from there. Googletest's fatal assertions
 * return only from the helper they stand in, so a caller that needs the results must check for a
 * fatal failure itself.
 */
#include "support/CaptureFileChecks.h"

#include <gtest/gtest.h>

#include <cmath>

void expectFileHoldsBurst (const juce::File& file, const hostkit::DefaultInput& input, size_t index, int blockSize,
                           bool blocksOfFixedSize, int expectedBits)
{
    constexpr int preRoll = 1440, hold = 5760;
    // A float file holds the input exactly, above full scale too; an integer file
    // the input clipped to full scale, within one step of its bits.
    const bool isFloat = expectedBits == 32;
    // For 24 bits this is 1 / 2^23, about 1.19e-7. For a float file it is zero, so both
    // comparisons below demand equality.
    const float lsb = isFloat ? 0.0f : 1.0f / (float) (1 << (expectedBits - 1));
    const auto inputAt = [&] (int ch, int i)
    {
        const auto x = input.audio.getSample (ch, i);
        return isFloat ? x : juce::jlimit (-1.0f, 1.0f, x);
    };

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    ASSERT_TRUE (hostkit::readWavFile (file, audio, rate, bits)) << file.getFullPathName();
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (bits, expectedBits);
    ASSERT_EQ (audio.getNumChannels(), 2);

    const auto burst = input.bursts[index];
    const int length = audio.getNumSamples();
    EXPECT_GE (length, burst.getLength() + preRoll);
    // With a burst of 4800 frames and blocks of 512, the length must lie between 6240 and 13024
    // frames.
    EXPECT_LE (length, burst.getLength() + preRoll + hold + 2 * blockSize);

    // Where in the input does the file start? The pre-roll before a block's start.
    int start = -1;
    for (auto s = burst.getStart() - preRoll - blockSize; s < burst.getStart() + 4096; ++s)
    {
        // With fixed blocks, only starts whose pre-roll ends on a block boundary count. For a
        // burst at 10000 and blocks of 512, the first candidate is 8288, because 8288 + 1440 =
        // 9728 = 19 * 512.
        if (blocksOfFixedSize && (s + preRoll) % blockSize != 0)
            continue;
        bool same = true;
        // A quick match on every third frame of the first channel, without the last 384 frames;
        // the loop after the search compares both channels in full.
        for (int i = 0; i < length - 384 && same; i += 3)
            same = std::abs (audio.getSample (0, i) - inputAt (0, (int) s + i)) <= lsb;
        if (same)
        {
            start = (int) s;
            break;
        }
    }
    ASSERT_GE (start, 0) << file.getFileName();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (audio.getSample (ch, i), inputAt (ch, start + i), lsb) << file.getFileName() << " " << ch << " " << i;
    EXPECT_EQ (audio.getSample (0, length - 1), 0.0f);
}

void readOnlyCapture (const juce::File& folder, juce::AudioBuffer<float>& audio, double& rate, int& bits)
{
    const auto files = hostkit::findCaptureFiles (folder);
    ASSERT_EQ (files.size(), 1);
    ASSERT_TRUE (hostkit::readWavFile (files[0], audio, rate, bits));
}

juce::File freshFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    // Deletes whatever the folder held, so the name must not be one whose contents matter. The
    // home folder follows HOME, so under a temporary home this stays inside it.
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

HarnessRun runHarness (const juce::StringArray& arguments, int timeoutMs, const juce::StringArray& launcher)
{
    juce::StringArray command (launcher);
    command.addArray ({ TAPEWELL_HOST_TOOL, "--plugin", hostkit::defaultBundle().getFullPathName() });
    command.addArray (arguments);

    HarnessRun run;
    juce::ChildProcess harness;
    if (! harness.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { "the harness did not start", 1 };
    // The output is drained before the wait, since a child that fills its pipe would block and
    // never exit.
    run.output = harness.readAllProcessOutput();
    if (! harness.waitForProcessToFinish (timeoutMs))
        return { run.output + "\n(the harness did not finish)", 1 };
    run.exitCode = harness.getExitCode();
    return run;
}
