// The standalone recorder's audio path: the interface's input reaches the
// processor, the output stays silent unless the user listens, blocks longer
// than the device announced are split, and nothing touches the heap.
#include "standalone/RecorderCallback.h"
#include "support/AnnouncedDevice.h"
#include "support/TestSupport.h"

#if TAPEWELL_COUNTS_ALLOCATIONS
    #include "support/AllocationCounter.h"
#endif

#include <cstring>

using namespace tapewell;
using namespace testing_support;

namespace
{
class RecorderCallbackTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        player.setProcessor (processor.get());
        callback.audioDeviceAboutToStart (&device);
        processor->captureStore.getPool().setReadyTarget (64);
        processor->captureStore.getPool().maintain();
    }

    void TearDown() override
    {
        callback.audioDeviceStopped();
        player.setProcessor (nullptr);
        ProcessorTest::TearDown();
    }

    // One device callback of a loud tone; returns how many output samples differ
    // from the input, and the heap calls it made (-1 where they are not counted).
    std::pair<int, long> runCallback (int numSamples)
    {
        juce::AudioBuffer<float> input (2, numSamples), output (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                input.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (position + i)) + 0.01f * (float) ch);
        position += numSamples;
        output.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), 9.0f, numSamples);

        long heapCalls = -1;
#if TAPEWELL_COUNTS_ALLOCATIONS
        allocation_counter::start();
#endif
        callback.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                                   numSamples, {});
#if TAPEWELL_COUNTS_ALLOCATIONS
        heapCalls = allocation_counter::stop();
#endif
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                differing += std::memcmp (input.getReadPointer (ch, i), output.getReadPointer (ch, i), sizeof (float)) != 0;
        lastOutputPeak = output.getMagnitude (0, numSamples);
        return { differing, heapCalls };
    }

    AnnouncedDevice device{ 256 };
    juce::AudioProcessorPlayer player;
    RecorderCallback callback{ player };
    juce::int64 position = 0;
    float lastOutputPeak = -1.0f;
};
} // namespace

TEST_F (RecorderCallbackTest, TheOutputIsSilentWhileTheInputIsRecorded)
{
    for (const int n : { 256, 128, 1000, 0, 256 })
    {
        runCallback (n);
        EXPECT_EQ (lastOutputPeak, 0.0f) << n;
    }
    EXPECT_TRUE (gateOpen());
    EXPECT_EQ (samplesCaptured(), 256 + 128 + 1000 + 256);
}

// Heard, the input comes out bit for bit, also from a block four times longer
// than the device announced, which goes through the processor in pieces.
TEST_F (RecorderCallbackTest, HeardTheInputComesOutUnchangedWhateverTheBlockLength)
{
    callback.hearInput = true;
    for (const int n : { 256, 1, 1024, 255, 257 })
        EXPECT_EQ (runCallback (n).first, 0) << n;
    EXPECT_EQ (samplesCaptured(), 256 + 1 + 1024 + 255 + 257);
}

TEST_F (RecorderCallbackTest, MakesNoHeapCalls)
{
#if ! TAPEWELL_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
#endif
    runCallback (256); // the gate opens and the take starts
    for (const bool heard : { false, true })
    {
        callback.hearInput = heard;
        for (const int n : { 256, 1000, 64 })
            EXPECT_EQ (runCallback (n).second, 0) << n << (heard ? " heard" : " muted");
    }
}
