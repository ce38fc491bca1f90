// The capture store on its own: pooled memory, pins, hand-over, and the audio
// thread's writes while another thread holds the store.
#include "capture/CaptureStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tapewell;

namespace tapewell
{
class CaptureStoreTest : public ::testing::Test
{
protected:
    void configure (int channels, int lengthSeconds, int readyBlocks)
    {
        store.reset ({ 48000.0, channels, lengthSeconds });
        ready (readyBlocks);
    }

    void ready (int blocks)
    {
        store.getPool().setReadyTarget (blocks);
        store.getPool().maintain();
    }

    // The ramp's values are whole numbers, exact in a float, so positions can be
    // read back from the audio. Channel 1 carries the negated ramp.
    static float rampAt (juce::int64 index) { return (float) (index % 1000003) + 1.0f; }

    void appendRamp (juce::int64 numSamples, int blockSize = 512, bool tentative = false)
    {
        for (juce::int64 done = 0; done < numSamples;)
        {
            const int n = (int) juce::jmin ((juce::int64) blockSize, numSamples - done);
            std::vector<float> left ((size_t) n), right ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = rampAt (position + i);
                right[(size_t) i] = -rampAt (position + i);
            }
            const float* channels[] = { left.data(), right.data() };
            store.beginBlock (false);
            if (tentative)
                store.appendTentative (channels, 2, n);
            else
                store.append (channels, 2, n, true);
            store.finishBlock();
            position += n;
            done += n;
        }
    }

    // Whether the audio is the ramp from firstIndex on, in both channels.
    static ::testing::AssertionResult holdsRamp (const CapturedAudio& audio, juce::int64 firstIndex, juce::int64 length)
    {
        if (audio.getNumSamples() != length)
            return ::testing::AssertionFailure() << audio.getNumSamples() << " samples, not " << length;

        const auto buffer = audio.toAudioBuffer();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                if (buffer.getSample (ch, i) != (ch == 0 ? 1.0f : -1.0f) * rampAt (firstIndex + i))
                    return ::testing::AssertionFailure()
                           << "sample " << i << " of channel " << ch << " is " << buffer.getSample (ch, i);
        return ::testing::AssertionSuccess();
    }

    StoreLock& storeLock() { return store.lock; }

    std::atomic<float> progress{ 0.0f };
    std::atomic<int> progressSeconds{ 0 };
    CaptureStore store{ progress, progressSeconds };
    juce::int64 position = 0;
};

namespace
{
constexpr int stereoFramesPerBlock = CaptureBlockPool::floatsPerBlock / 2;

TEST_F (CaptureStoreTest, ATakeSpanningManyBlocksIsHandedOverWholeAndInOrder)
{
    configure (2, 0, 64);
    const juce::int64 length = 40 * stereoFramesPerBlock + 777;
    appendRamp (length, 1000);
    EXPECT_EQ (store.getSamplesCaptured(), length);
    EXPECT_FALSE (store.hasCompleted());

    store.closeTake();
    EXPECT_TRUE (store.consumeSaveDue());
    EXPECT_EQ (store.getSamplesCaptured(), 0); // the next take starts empty at once

    CapturedAudio take;
    ASSERT_TRUE (store.popCompleted (take));
    EXPECT_TRUE (take.getSpan().isCompletedTake);
    ASSERT_EQ (take.getNumSamples(), length);

    // In order, block after block, with the last 8 ms faded to silence.
    const auto buffer = take.toAudioBuffer();
    const int fade = 384;
    for (juce::int64 i = 0; i < length - fade; i += 997)
        ASSERT_EQ (buffer.getSample (0, (int) i), rampAt (i)) << i;
    for (int i = 0; i < fade; ++i)
    {
        const float gain = 1.0f - (float) i / (float) (fade - 1);
        const auto index = length - fade + i;
        ASSERT_EQ (buffer.getSample (1, (int) index), -rampAt (index) * gain) << i;
    }
    EXPECT_EQ (buffer.getSample (0, (int) length - 1), 0.0f);
}

TEST_F (CaptureStoreTest, APoolRunningDryDropsWhatDoesNotFitCountsItAndGoesOnOnceRefilled)
{
    configure (2, 0, 2); // two blocks ready, and no maintenance thread to refill them
    appendRamp (3 * stereoFramesPerBlock);

    EXPECT_EQ (store.getSamplesCaptured(), 2 * stereoFramesPerBlock);
    EXPECT_EQ (store.getDroppedSamples(), stereoFramesPerBlock);

    ready (4);
    appendRamp (1000);
    EXPECT_EQ (store.getSamplesCaptured(), 2 * stereoFramesPerBlock + 1000);

    // What fit is intact, and the take says how much it lost.
    auto taken = store.detachTake();
    EXPECT_EQ (taken.getSpan().droppedSamples, stereoFramesPerBlock);
    const auto buffer = taken.toAudioBuffer();
    EXPECT_EQ (buffer.getSample (0, 2 * stereoFramesPerBlock - 1), rampAt (2 * stereoFramesPerBlock - 1));
    EXPECT_EQ (buffer.getSample (0, 2 * stereoFramesPerBlock), rampAt (3 * stereoFramesPerBlock));
}

TEST_F (CaptureStoreTest, OfflineRenderingWaitsForMemoryInsteadOfDropping)
{
    configure (2, 0, 1);
    for (juce::int64 done = 0; done < 4 * stereoFramesPerBlock; done += 4096)
    {
        std::vector<float> left (4096, 0.5f);
        const float* source[] = { left.data() };
        store.beginBlock (true); // the host renders offline: no deadline
        store.append (source, 1, 4096, true);
        store.finishBlock();
    }
    EXPECT_EQ (store.getSamplesCaptured(), 4 * stereoFramesPerBlock);
    EXPECT_EQ (store.getDroppedSamples(), 0);
}

TEST_F (CaptureStoreTest, APinnedSaveKeepsItsAudioWhileTheRingWrapsOverItAndMemoryReturnsAfter)
{
    configure (2, 10, 64); // a ring of 10 s: 480000 samples over 30 blocks
    appendRamp (720000);
    auto pending = store.snapshot();
    ASSERT_TRUE (holdsRamp (pending, 240000, 480000));

    // Twice round the ring: the pinned blocks are left alone, the ring goes on in
    // fresh ones.
    for (int second = 0; second < 20; ++second)
    {
        appendRamp (48000);
        ready (8);
    }
    EXPECT_TRUE (holdsRamp (pending, 240000, 480000));
    EXPECT_TRUE (holdsRamp (store.snapshot(), position - 480000, 480000));
    EXPECT_EQ (store.getDroppedSamples(), 0);
    EXPECT_GT (store.getPool().getBlocksAwaitingPins(), 0);

    // The rings that fell due every 10 s are pinned too, until they are saved.
    EXPECT_TRUE (store.hasCompleted());
    const auto whilePinned = store.getPool().getBytesAllocated();
    store.discardCompleted();
    pending = {};
    store.getPool().maintain();
    EXPECT_EQ (store.getPool().getBlocksAwaitingPins(), 0);

    // What is left: the live ring and the block it reuses, the ready queue and a
    // small spare reserve, in whole slabs.
    const auto slabBytes = (juce::int64) CaptureBlockPool::floatsPerBlock * 4 * CaptureBlockPool::blocksPerSlab;
    EXPECT_LT (store.getPool().getBytesAllocated(), whilePinned);
    EXPECT_LE (store.getPool().getBytesAllocated(), 4 * slabBytes);
}

TEST_F (CaptureStoreTest, ClearAndLengthChangesWhileASaveIsPendingLeaveTheSaveIntact)
{
    configure (2, 10, 16);
    appendRamp (96000);
    const auto pending = store.snapshot();

    store.reset ({ 48000.0, 2, 10 }); // CLEAR BUFFER
    EXPECT_EQ (store.getSamplesCaptured(), 0);
    const auto afterClear = position;
    appendRamp (48000);
    EXPECT_TRUE (holdsRamp (store.snapshot(), afterClear, 48000));

    store.reset ({ 48000.0, 2, 0 }); // a change to Auto
    appendRamp (1000);
    EXPECT_EQ (store.getSamplesCaptured(), 1000);

    EXPECT_TRUE (holdsRamp (pending, 0, 96000));
}

TEST_F (CaptureStoreTest, WritesMadeWhileAnotherThreadHoldsTheStoreAreKeptInOrder)
{
    configure (2, 0, 8);
    appendRamp (512);

    storeLock().enter();
    appendRamp (10 * 512);
    store.beginBlock (false);
    store.closeTake();
    storeLock().exit();
    EXPECT_EQ (store.getSamplesCaptured(), 512); // nothing was waited for: it is queued

    store.finishBlock();
    EXPECT_TRUE (store.consumeSaveDue());
    CapturedAudio take;
    ASSERT_TRUE (store.popCompleted (take));
    ASSERT_EQ (take.getNumSamples(), 11 * 512);
    const auto buffer = take.toAudioBuffer();
    for (int i = 0; i < 11 * 512 - 384; ++i)
        ASSERT_EQ (buffer.getSample (0, i), rampAt (i)) << i;
}

TEST_F (CaptureStoreTest, WritesQueuedBeforeAClearAreDroppedWithTheCapture)
{
    configure (2, 10, 8);
    storeLock().enter();
    appendRamp (2048);
    storeLock().exit();
    store.reset ({ 48000.0, 2, 10 });

    store.finishBlock();
    EXPECT_EQ (store.getSamplesCaptured(), 0);
}

TEST_F (CaptureStoreTest, AFadeAfterASnapshotLeavesTheSnapshotAsItWas)
{
    configure (2, 0, 8);
    appendRamp (5000);
    const auto during = store.snapshot(); // QUICK SAVE while the take runs
    store.closeTake();

    EXPECT_TRUE (holdsRamp (during, 0, 5000));
    CapturedAudio take;
    ASSERT_TRUE (store.popCompleted (take));
    EXPECT_EQ (take.toAudioBuffer().getSample (0, 4999), 0.0f);
}

// The quiet inside a take: recorded, unseen until a loud block commits it, and
// gone with a close. Done directly and with every write queued behind another
// thread's hold of the store.
TEST_F (CaptureStoreTest, TentativeAudioJoinsTheTakeWhenCommittedAndGoesWithAClose)
{
    for (const bool queued : { false, true })
    {
        SCOPED_TRACE (queued ? "queued" : "direct");
        configure (2, 0, 64);
        position = 0;
        const auto write = [&] (auto&& writes)
        {
            if (queued)
                storeLock().enter();
            writes();
            if (queued)
            {
                storeLock().exit();
                store.finishBlock();
            }
        };

        const juce::int64 pause = stereoFramesPerBlock + 500; // across a block's end; what a queue holds
        write ([&] { appendRamp (1000); });
        write ([&] { appendRamp (pause, 512, true); });
        EXPECT_EQ (store.getSamplesCaptured(), 1000);
        EXPECT_TRUE (holdsRamp (store.snapshot(), 0, 1000)); // a save meanwhile holds the take as it stands

        write (
            [&]
            {
                store.beginBlock (false);
                store.commitTentative();
                store.finishBlock();
                appendRamp (700);
            });
        const auto kept = 1000 + pause + 700;
        EXPECT_EQ (store.getSamplesCaptured(), kept);
        EXPECT_TRUE (holdsRamp (store.snapshot(), 0, kept));

        write ([&] { appendRamp (stereoFramesPerBlock + stereoFramesPerBlock / 2, 512, true); });
        write (
            [&]
            {
                store.beginBlock (false);
                store.closeTake();
                store.finishBlock();
            });
        CapturedAudio take;
        ASSERT_TRUE (store.popCompleted (take));
        ASSERT_EQ (take.getNumSamples(), kept); // the fade is on the take's own end
        const auto buffer = take.toAudioBuffer();
        EXPECT_EQ (buffer.getSample (0, (int) kept - 385), rampAt (kept - 385));
        EXPECT_EQ (buffer.getSample (0, (int) kept - 1), 0.0f);

        // The next take starts clean after the frames that went.
        const auto next = position;
        write ([&] { appendRamp (3000); });
        EXPECT_TRUE (holdsRamp (store.snapshot(), next, 3000));
        store.discardCompleted();
    }
}

// A pause let go without a hand-over (a mute) leaves the take's memory in order:
// a QUICK SAVE of the running take then drops just what it saved.
TEST_F (CaptureStoreTest, APauseLetGoInsideATakeKeepsItsMemoryInOrder)
{
    configure (2, 0, 64);
    appendRamp (stereoFramesPerBlock + stereoFramesPerBlock / 2);
    appendRamp (2 * stereoFramesPerBlock + 300, 512, true);
    store.pauseTake();
    const auto resumed = position;
    appendRamp (2 * stereoFramesPerBlock);

    const auto saved = store.snapshot();
    ASSERT_EQ (saved.getNumSamples(), 3 * stereoFramesPerBlock + stereoFramesPerBlock / 2);
    store.dropSaved (saved);
    const auto after = position;
    appendRamp (700);

    const auto rest = store.snapshot();
    EXPECT_TRUE (holdsRamp (rest, after, 700));
    const auto whole = saved.toAudioBuffer();
    EXPECT_EQ (whole.getSample (0, stereoFramesPerBlock + stereoFramesPerBlock / 2), rampAt (resumed));
}

// A ring keeps its length while a pause waits: nothing old goes and no save
// falls due until the pause is part of the take, and then exactly where it would have.
TEST_F (CaptureStoreTest, ARingWaitsForTentativeAudioAndFallsDueWhereItsCommitFillsIt)
{
    configure (2, 10, 64);
    appendRamp (9 * 48000);
    appendRamp (3 * 48000, 512, true);
    EXPECT_EQ (store.getSamplesCaptured(), 9 * 48000);
    EXPECT_FALSE (store.consumeSaveDue());
    EXPECT_TRUE (holdsRamp (store.snapshot(), 0, 9 * 48000));

    store.commitTentative();
    EXPECT_TRUE (store.consumeSaveDue());
    CapturedAudio due;
    ASSERT_TRUE (store.popCompleted (due));
    EXPECT_TRUE (due.getSpan().isDueRing);
    EXPECT_TRUE (holdsRamp (due, 0, 10 * 48000));
    EXPECT_TRUE (holdsRamp (store.snapshot(), 2 * 48000, 10 * 48000));

    // A pause that runs out goes; the ring still holds its last ten seconds.
    appendRamp (48000, 512, true);
    store.closeTake();
    EXPECT_EQ (store.getSamplesCaptured(), 10 * 48000);
    const auto joinedAt = position;
    appendRamp (1000);
    const auto ring = store.snapshot().toAudioBuffer();
    ASSERT_EQ (ring.getNumSamples(), 10 * 48000);
    EXPECT_EQ (ring.getSample (0, 10 * 48000 - 1001), 0.0f); // the faded end before the join
    EXPECT_EQ (ring.getSample (0, 10 * 48000 - 1000), rampAt (joinedAt));
    EXPECT_EQ (ring.getSample (1, 10 * 48000 - 1), -rampAt (joinedAt + 999));
}

TEST_F (CaptureStoreTest, TakesThatFindTheQueueFullShareAFileUntilThereIsRoom)
{
    configure (2, 0, 64);
    for (int take = 0; take < CaptureStore::completedCapacity + 1; ++take)
    {
        appendRamp (100);
        store.closeTake();
    }
    EXPECT_EQ (store.getSamplesCaptured(), 100); // the last one stays
    appendRamp (100);
    store.closeTake();
    EXPECT_EQ (store.getSamplesCaptured(), 200); // and the next one joins it

    CapturedAudio first;
    ASSERT_TRUE (store.popCompleted (first));
    store.finishBlock(); // room again: the waiting take goes
    EXPECT_EQ (store.getSamplesCaptured(), 0);

    CapturedAudio take, last;
    while (store.popCompleted (take))
        last = take;
    EXPECT_EQ (last.getNumSamples(), 200);
}

// Run under ThreadSanitizer: the audio thread records a ring while other threads
// save, clear and maintain the pool. Every saved capture is unbroken audio.
TEST_F (CaptureStoreTest, SavesClearsAndMaintenanceAlongsideTheAudioThreadSeeWholeAudio)
{
    configure (2, 1, 8);
    store.getPool().startBackgroundMaintenance();
    std::atomic<bool> running{ true };

    std::thread audioThread (
        [&]
        {
            while (running.load())
            {
                appendRamp (512);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    int saves = 0, broken = 0;
    const auto end = juce::Time::getMillisecondCounter() + 600;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto saved = store.snapshot();
        const auto buffer = saved.toAudioBuffer();
        // A tail copy ends each capture; the rest follows on sample by sample.
        for (int i = 1; i < buffer.getNumSamples(); ++i)
        {
            const float previous = buffer.getSample (0, i - 1), here = buffer.getSample (0, i);
            const bool follows = here == previous + 1.0f || here == rampAt (0); // the ramp starts again now and then
            if (! follows || buffer.getSample (1, i) != -here)
            {
                if (broken++ < 5)
                    ADD_FAILURE() << "sample " << i << " of " << buffer.getNumSamples() << ": " << previous << " then " << here;
            }
        }
        ++saves;
        if (saves % 7 == 0)
            store.reset ({ 48000.0, 2, 1 });
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    running = false;
    audioThread.join();
    store.getPool().stopBackgroundMaintenance();
    EXPECT_GT (saves, 20);
    EXPECT_EQ (broken, 0);
}
} // namespace
} // namespace tapewell

namespace tapewell
{
namespace
{
// Every instance in a process draws on the same slabs: idle ones hold only their
// ready blocks, blocks one gives back serve another without mixing their audio,
// and the memory goes with the last instance.
TEST (CaptureMemoryTest, InstancesShareSlabsAndTheLastOneReturnsThem)
{
    const auto slabBytes = (juce::int64) CaptureBlockPool::floatsPerBlock * 4 * CaptureBlockPool::blocksPerSlab;
    ASSERT_EQ (CaptureBlockPool::getProcessBytesMapped(), 0) << "another test left capture memory behind";
    {
        std::atomic<float> progress{ 0.0f };
        std::atomic<int> seconds{ 0 };
        std::vector<std::unique_ptr<CaptureStore>> stores;
        for (int i = 0; i < 2; ++i)
        {
            stores.push_back (std::make_unique<CaptureStore> (progress, seconds));
            stores.back()->reset ({ 48000.0, 2, 10 });
            stores.back()->getPool().maintain();
        }
        EXPECT_EQ (CaptureBlockPool::getProcessBytesMapped(), slabBytes); // one slab serves both

        // Each records a value of its own, twice round its ring; blocks freed by
        // one are taken up by the other as they go.
        const auto record = [] (CaptureStore& store, float value, int blocks)
        {
            std::vector<float> audio (512, value);
            const float* channels[] = { audio.data(), audio.data() };
            for (int b = 0; b < blocks; ++b)
            {
                store.beginBlock (false);
                store.append (channels, 2, 512, true);
                store.finishBlock();
                if (b % 16 == 0)
                    store.getPool().maintain();
            }
        };
        for (int round = 0; round < 4; ++round)
        {
            record (*stores[0], 0.25f, 470);
            record (*stores[1], -0.5f, 470);
        }
        for (size_t i = 0; i < stores.size(); ++i)
        {
            const auto audio = stores[i]->snapshot().toAudioBuffer();
            const auto range = audio.findMinMax (0, 0, audio.getNumSamples());
            EXPECT_EQ (audio.getNumSamples(), 480000);
            EXPECT_EQ (range, juce::Range<float>::emptyRange (i == 0 ? 0.25f : -0.5f)) << "store " << i;
        }

        // One goes; the other fills its next ring from what it gave back.
        stores.pop_back();
        const auto afterOneWent = CaptureBlockPool::getProcessBytesMapped();
        record (*stores[0], 0.25f, 940);
        EXPECT_LE (CaptureBlockPool::getProcessBytesMapped(), afterOneWent);
    }
    EXPECT_EQ (CaptureBlockPool::getProcessBytesMapped(), 0);
}
} // namespace
} // namespace tapewell
