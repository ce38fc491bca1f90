// The audio thread: no heap use in steady state, the host's buffer never written,
// hostile sample values survive.
#include "support/TestSupport.h"

#if TAPEWELL_COUNTS_ALLOCATIONS
    #include "support/AllocationCounter.h"
#endif

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

using namespace tapewell;
using namespace testing_support;

namespace
{
class RealtimeTest : public ProcessorTest
{
protected:
    // Ready capture memory for this many blocks, as the maintenance thread keeps
    // it when the host runs at real-time pace; counting then starts from there.
    void readyCaptureMemory (int blocks)
    {
        processor->captureStore.getPool().setReadyTarget (blocks);
        processor->captureStore.getPool().maintain();
    }

    // Heap calls made by processBlock over the blocks, on this thread.
    long heapCallsWhileProcessing (const std::vector<float>& levels, int numSamples = 512)
    {
#if TAPEWELL_COUNTS_ALLOCATIONS
        std::vector<juce::AudioBuffer<float>> blocks;
        for (float level : levels)
        {
            blocks.emplace_back (2, numSamples);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (blocks.back().getWritePointer (ch), level, numSamples);
        }
        juce::MidiBuffer midi;

        allocation_counter::start();
        for (auto& block : blocks)
            processor->processBlock (block, midi);
        return allocation_counter::stop();
#else
        juce::ignoreUnused (levels, numSamples);
        return -1;
#endif
    }
};

std::vector<float> gateCycle()
{
    // Open, hold on a 3 dB dip, fall through the hold into a pause that the take
    // keeps, then through the take gap, ended on silence; twice.
    std::vector<float> levels;
    for (int round = 0; round < 2; ++round)
    {
        levels.insert (levels.end(), 20, 0.5f);
        levels.insert (levels.end(), 20, 0.5f * 0.7f);
        levels.insert (levels.end(), 40, 0.0001f);
        levels.insert (levels.end(), 10, 0.5f);
        levels.insert (levels.end(), 40, 0.0001f);
        levels.insert (levels.end(), 160, 0.0f);
    }
    return levels;
}

TEST_F (RealtimeTest, FixedLengthProcessingMakesNoHeapCalls)
{
#if ! TAPEWELL_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
#endif
    readyCaptureMemory (64);
    processBlocks (0.0f, 2);
    EXPECT_EQ (heapCallsWhileProcessing (gateCycle()), 0);

    // The ring fills and wraps, raising the automatic-save request.
    std::vector<float> tenSeconds (48000 * 11 / 512, 0.5f);
    EXPECT_EQ (heapCallsWhileProcessing (tenSeconds), 0);
    EXPECT_TRUE (processor->autoSaveRequested.load());

    processor->setRecordingMuted (true);
    EXPECT_EQ (heapCallsWhileProcessing ({ 0.5f, 0.0f }), 0);
}

TEST_F (RealtimeTest, AutoTakesGrowAndAreHandedOverWithoutHeapCalls)
{
#if ! TAPEWELL_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
#endif
    processor->applyBufferLength (0, true);
    readyCaptureMemory (128);
    processBlocks (0.0f, 2);
    EXPECT_EQ (heapCallsWhileProcessing (gateCycle()), 0);
    EXPECT_TRUE (processor->autoSaveRequested.exchange (false));

    // A take of 30 s: far past the first 10 s, many blocks of capture memory.
    std::vector<float> take (48000 * 30 / 512, 0.5f);
    take.insert (take.end(), 200, 0.0f);
    EXPECT_EQ (heapCallsWhileProcessing (take), 0);
    EXPECT_TRUE (processor->autoSaveRequested.load());
    EXPECT_EQ (processor->captureStore.getDroppedSamples(), 0);
}

// A QUICK SAVE pins the ring; the audio thread then writes past the pinned part
// into fresh memory instead of over it, still without heap calls.
TEST_F (RealtimeTest, RingWrapsPastAPendingSaveWithoutHeapCalls)
{
#if ! TAPEWELL_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
#endif
    readyCaptureMemory (64);
    processBlocks (0.5f, 48000 * 11 / 512);
    const auto pinned = processor->copyCapturedAudio();
    ASSERT_EQ (pinned.getNumSamples(), 480000);

    std::vector<float> twoRings (2 * 48000 * 10 / 512, 0.25f);
    EXPECT_EQ (heapCallsWhileProcessing (twoRings), 0);
    EXPECT_EQ (processor->captureStore.getDroppedSamples(), 0);
    EXPECT_EQ (pinned.toAudioBuffer().getSample (0, 479999), 0.5f); // what was pinned stays
}

TEST_F (RealtimeTest, StatusTextsAfterASaveAreSwappedWithoutHeapCalls)
{
#if ! TAPEWELL_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
#endif
    processBlocks (0.5f, 4);
    processor->saveBufferAsync (false);
    waitForSave();
    EXPECT_EQ (heapCallsWhileProcessing ({ 0.0f, 0.5f, 0.0f }), 0);
}

// The block lives in read-only pages: a single write would end the test process.
TEST_F (RealtimeTest, HostBufferIsNeverWritten)
{
    const auto page = (size_t)::sysconf (_SC_PAGESIZE);
    const int numSamples = 4096;
    const size_t bytes = ((2 * numSamples * sizeof (float)) / page + 1) * page;
    void* memory = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (memory, MAP_FAILED);

    auto* samples = static_cast<float*> (memory);
    for (int i = 0; i < 2 * numSamples; ++i)
        samples[i] = (i % 3 == 0) ? 0.9f : -0.3f;
    ::mprotect (memory, bytes, PROT_READ);

    float* channels[] = { samples, samples + numSamples };
    juce::AudioBuffer<float> block (channels, 2, numSamples);
    juce::MidiBuffer midi;
    for (int i = 0; i < 50; ++i)
        processor->processBlock (block, midi);

    EXPECT_TRUE (processor->recordingActive.load());
    ::munmap (memory, bytes);
}

TEST_F (RealtimeTest, NanInfAndDenormalsPassThroughBitForBitAndDoNotBreakTheGate)
{
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(),
                               -1.0e-40f,
                               0.0f,
                               -0.0f,
                               1.0e30f };
    juce::AudioBuffer<float> block (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            block.setSample (ch, i, specials[(i + ch) % 8]);
    juce::AudioBuffer<float> original (block);

    for (int i = 0; i < 20; ++i)
        processBuffer (block);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (block.getReadPointer (ch), original.getReadPointer (ch), 64 * sizeof (float)), 0);
    EXPECT_TRUE (std::isfinite (processor->inputLevelDb.load()));

    // Afterwards the gate still closes on silence and opens on signal.
    endTake();
    EXPECT_FALSE (gateOpen());
    processLevel (0.5f);
    EXPECT_TRUE (gateOpen());
}

TEST_F (RealtimeTest, BlocksOfZeroAndOddSizesAndLargerThanPrepared)
{
    for (int n : { 0, 1, 17, 4096, 0, 333, 8192, 1 })
        processLevel (0.5f, n);
    EXPECT_EQ (samplesCaptured(), 1 + 17 + 4096 + 333 + 8192 + 1);
    processLevel (0.0f, 0);
    EXPECT_EQ (processor->inputLevelDb.load(), -100.0f);
}
} // namespace
