#pragma once

#include "HostKit.h"

// Checks that `file` is a 48 kHz stereo capture of burst `index` of `input`
// whole: its 30 ms of pre-roll, the burst and at most the hold and a block or two
// after it, every sample within one step of the file's bits of the input (a
// 32-bit float file: exactly the input), ending in the fade's silence. Blocks of
// a fixed `blockSize` also fix where it begins: the pre-roll before a block boundary.
void expectFileHoldsBurst (const juce::File& file, const hostkit::DefaultInput& input, size_t index, int blockSize = 512,
                           bool blocksOfFixedSize = true, int expectedBits = 24);

// A folder of that name in the home folder, empty.
juce::File freshFolder (const juce::String& name);

struct HarnessRun
{
    juce::String output;
    juce::uint32 exitCode = 1;
};

// The harness as a separate process, as a user runs it, on the built bundle;
// through launcher when one is given (a command that runs the rest, such as timeout).
HarnessRun runHarness (const juce::StringArray& arguments, int timeoutMs = 120000, const juce::StringArray& launcher = {});

// Reads the one capture file `folder` holds; a fatal test failure unless there is
// exactly one and it reads.
void readOnlyCapture (const juce::File& folder, juce::AudioBuffer<float>& audio, double& rate, int& bits);
