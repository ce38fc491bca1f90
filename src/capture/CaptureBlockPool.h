#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tapewell
{
struct CaptureSlab;
class SlabReserve;

// A fixed-size piece of capture memory. Its samples are planar: with n channels,
// channel c starts at samples + c * (floatsPerBlock / n).
struct CaptureBlock
{
    float* samples = nullptr;
    CaptureBlock* next = nullptr;     // the later block of the same chain
    CaptureBlock* previous = nullptr; // the earlier one
    // Order in which blocks joined a live capture; pins name ranges of it. 0 for
    // blocks that never join one (copies).
    std::uint64_t serial = 0;
    CaptureBlock* nextRetiredChain = nullptr;
    int retiredChainLength = 0;
    CaptureSlab* slab = nullptr; // the memory it was carved from
};

// Capture memory for one processor. The audio thread takes ready blocks, whose
// pages are resident, without locking, allocating or touching fresh pages; every
// other thread hands blocks back through a lock-free stack. A maintenance pass,
// off the audio thread, refills the ready queue and gives back what no pin still
// covers, so memory returns after a take is saved.
// Blocks are carved from 2 MiB slabs, faulted in whole. The slabs and their spare blocks
// are shared by every pool in the process, so an idle instance holds only its
// ready blocks, and a project of many tracks faults in a slab per 16 of them.
class CaptureBlockPool
{
public:
    static constexpr int floatsPerBlock = 32768; // 128 KiB
    static constexpr int blocksPerSlab = 16;     // 2 MiB
    static constexpr int maxPins = 8;
    static constexpr int readyCapacity = 1024;

    CaptureBlockPool();
    ~CaptureBlockPool();

    // Audio thread, one at a time: a ready block, or nullptr when the queue ran dry.
    CaptureBlock* take() noexcept;

    // Any thread: hands back count blocks chained by `next` from first. They are
    // reused once no pin covers them.
    void retire (CaptureBlock* first, int count) noexcept;

    // A pin keeps the blocks whose serials lie in [first, last] from being reused
    // while a reader still reads them. Claimed under the capture store's lock.
    int claimPin (std::uint64_t first, std::uint64_t last) noexcept; // -1 when none is free
    void releasePin (int index) noexcept;
    bool isPinned (std::uint64_t serial) const noexcept;

    // Off the audio thread (or on it when the host renders offline, where waiting
    // is allowed): a block straight from memory, nullptr when memory ran out.
    CaptureBlock* allocate();

    // How many blocks the ready queue should hold.
    void setReadyTarget (int blocks);
    int getReadyTarget() const noexcept { return readyTarget.load(); }

    // Off the audio thread; any number of threads may call it.
    void maintain();

    // Lets the shared maintenance thread call maintain() every few milliseconds.
    void startBackgroundMaintenance();
    void stopBackgroundMaintenance();

    int getReadyCount() const noexcept { return readyFifo.getNumReady(); }
    // What this pool holds: ready, live, pinned and retired blocks.
    juce::int64 getBytesAllocated() const noexcept { return bytesAllocated.load(); }
    // What every pool of the process has mapped, spare blocks included.
    static juce::int64 getProcessBytesMapped() noexcept;
    int getBlocksAwaitingPins() const;

private:
    struct Pin
    {
        std::atomic<bool> active{ false };
        std::atomic<std::uint64_t> first{ 0 }, last{ 0 };
    };

    CaptureBlock* takeFromReserve();
    void giveToReserve (std::vector<CaptureBlock*>& blocks);
    void collectRetired();

    juce::AbstractFifo readyFifo{ readyCapacity };
    std::array<CaptureBlock*, readyCapacity> ready{};
    std::atomic<CaptureBlock*> retiredChains{ nullptr };
    std::array<Pin, maxPins> pins;
    std::atomic<std::uint32_t> pinReleases{ 0 };
    std::atomic<int> readyTarget{ 4 };
    std::atomic<juce::int64> bytesAllocated{ 0 };

    const std::shared_ptr<SlabReserve> reserve;
    mutable std::mutex maintenanceMutex; // guards what follows
    std::vector<CaptureBlock*> awaitingPins, unpinned;
    std::uint32_t pinReleasesSeen = 0;

    class MaintenanceThread;
    std::unique_ptr<juce::SharedResourcePointer<MaintenanceThread>> maintenance;

    JUCE_DECLARE_NON_COPYABLE (CaptureBlockPool)
};
} // namespace tapewell
