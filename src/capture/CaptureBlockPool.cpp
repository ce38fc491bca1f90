#include "capture/CaptureBlockPool.h"
#include "platform/Memory.h"
#include "util/ProcessShared.h"

#include <algorithm>
#include <cstdint>

namespace tapewell
{
namespace
{
constexpr size_t bytesPerBlock = (size_t) CaptureBlockPool::floatsPerBlock * sizeof (float);
constexpr size_t bytesPerSlab = bytesPerBlock * CaptureBlockPool::blocksPerSlab;

// A block as it comes out of the pool: no links, no serial.
void clearHeader (CaptureBlock* block)
{
    *block = CaptureBlock{ block->samples, nullptr, nullptr, 0, nullptr, 0, block->slab };
}
constexpr int maintenanceIntervalMs = 5;
// Spare blocks kept past a whole slab's worth, so the next instance or take
// starts without faulting in memory.
constexpr int spareReserve = 8;
std::atomic<juce::int64> processBytesMapped{ 0 };
} // namespace

struct CaptureSlab
{
    float* memory = nullptr;
    std::array<CaptureBlock, CaptureBlockPool::blocksPerSlab> blocks;
    int spareBlocks = 0;
    bool releasing = false;

    ~CaptureSlab() { platform::freePages (memory, bytesPerSlab); }
};

// One thread keeps every pool of the process topped up, however many instances
// the host has loaded.
class CaptureBlockPool::MaintenanceThread : private juce::Thread
{
public:
    MaintenanceThread() : juce::Thread ("Tapewell memory") { startThread(); }
    ~MaintenanceThread() override { stopThread (2000); }

    void add (CaptureBlockPool* pool)
    {
        const std::lock_guard<std::mutex> lock (poolsMutex);
        pools.push_back (pool);
        notify();
    }

    // Returns once no pass is using the pool any more.
    void remove (CaptureBlockPool* pool)
    {
        const std::lock_guard<std::mutex> lock (poolsMutex);
        pools.erase (std::remove (pools.begin(), pools.end(), pool), pools.end());
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            {
                const std::lock_guard<std::mutex> lock (poolsMutex);
                for (auto* pool : pools)
                    pool->maintain();
            }
            wait (maintenanceIntervalMs);
        }
    }

    std::mutex poolsMutex;
    std::vector<CaptureBlockPool*> pools;
};

CaptureBlockPool::CaptureBlockPool() : reserve (getProcessShared<SlabReserve>()) {}

CaptureBlockPool::~CaptureBlockPool()
{
    stopBackgroundMaintenance();

    // Nothing reads a block any more: every owner holds the pool alive, and gave
    // its blocks back as it went. They all return to the reserve, pinned or not.
    const std::lock_guard<std::mutex> lock (maintenanceMutex);
    collectRetired();
    readyFifo.read (readyFifo.getNumReady()).forEach ([&] (int index) { awaitingPins.push_back (ready[(size_t) index]); });
    giveToReserve (awaitingPins);
}

CaptureBlock* CaptureBlockPool::take() noexcept
{
    CaptureBlock* block = nullptr;
    readyFifo.read (1).forEach ([&] (int index) { block = ready[(size_t) index]; });
    return block;
}

void CaptureBlockPool::retire (CaptureBlock* first, int count) noexcept
{
    if (first == nullptr || count < 1)
        return;

    first->retiredChainLength = count;
    auto* top = retiredChains.load (std::memory_order_relaxed);
    do
        first->nextRetiredChain = top;
    while (! retiredChains.compare_exchange_weak (top, first, std::memory_order_release, std::memory_order_relaxed));
}

int CaptureBlockPool::claimPin (std::uint64_t first, std::uint64_t last) noexcept
{
    for (int i = 0; i < maxPins; ++i)
    {
        auto& pin = pins[(size_t) i];
        bool expected = false;
        if (! pin.active.load() && pin.active.compare_exchange_strong (expected, true))
        {
            pin.first = first;
            pin.last = last;
            return i;
        }
    }
    return -1;
}

void CaptureBlockPool::releasePin (int index) noexcept
{
    if (index < 0 || index >= maxPins)
        return;
    pins[(size_t) index].active = false;
    ++pinReleases;
}

bool CaptureBlockPool::isPinned (std::uint64_t serial) const noexcept
{
    // A pin being claimed in another slot may be read half-written. That only
    // matters for blocks of the live capture it is about to cover, and those are
    // never looked at here: only blocks that have left it are.
    for (const auto& pin : pins)
        if (pin.active.load() && serial >= pin.first.load() && serial <= pin.last.load())
            return true;
    return false;
}

// The process's slabs and their spare blocks, lent to every pool.
class SlabReserve
{
public:
    ~SlabReserve() { processBytesMapped -= (juce::int64) (slabs.size() * bytesPerSlab); }

    CaptureBlock* take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (spare.empty() && ! addSlab())
            return nullptr;

        auto* block = spare.back();
        spare.pop_back();
        --block->slab->spareBlocks;
        clearHeader (block);
        return block;
    }

    void give (const std::vector<CaptureBlock*>& blocks)
    {
        if (blocks.empty())
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto* block : blocks)
        {
            spare.push_back (block);
            ++block->slab->spareBlocks;
        }
        trim();
    }

private:
    bool addSlab()
    {
        auto* memory = static_cast<float*> (platform::allocatePages (bytesPerSlab));
        if (memory == nullptr)
            return false;

        // Every page is faulted in now, so the audio thread never does. Small
        // pages on purpose: a huge page can stall its fault for many milliseconds
        // while the kernel compacts memory, and writing small ones costs the audio
        // thread no more.
        platform::populatePages (memory, bytesPerSlab);

        auto slab = std::unique_ptr<CaptureSlab> (new (std::nothrow) CaptureSlab());
        if (slab == nullptr)
        {
            platform::freePages (memory, bytesPerSlab);
            return false;
        }

        slab->memory = memory;
        for (int i = 0; i < CaptureBlockPool::blocksPerSlab; ++i)
        {
            auto& block = slab->blocks[(size_t) i];
            block.samples = memory + (size_t) i * CaptureBlockPool::floatsPerBlock;
            block.slab = slab.get();
            spare.push_back (&block);
            ++slab->spareBlocks;
        }
        slabs.push_back (std::move (slab));
        processBytesMapped += (juce::int64) bytesPerSlab;
        return true;
    }

    // Only whole slabs can go back to the system: those whose every block is
    // spare, as long as the reserve stays.
    void trim()
    {
        auto excess = (int) spare.size() - spareReserve;
        if (excess < CaptureBlockPool::blocksPerSlab)
            return;

        bool any = false;
        for (auto& slab : slabs)
        {
            if (excess >= CaptureBlockPool::blocksPerSlab && slab->spareBlocks == CaptureBlockPool::blocksPerSlab)
            {
                slab->releasing = any = true;
                excess -= CaptureBlockPool::blocksPerSlab;
            }
        }
        if (! any)
            return;

        spare.erase (std::remove_if (spare.begin(), spare.end(), [] (const CaptureBlock* b) { return b->slab->releasing; }),
                     spare.end());
        const auto before = slabs.size();
        slabs.erase (std::remove_if (slabs.begin(), slabs.end(), [] (const auto& slab) { return slab->releasing; }), slabs.end());
        processBytesMapped -= (juce::int64) ((before - slabs.size()) * bytesPerSlab);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<CaptureSlab>> slabs;
    std::vector<CaptureBlock*> spare;
};

juce::int64 CaptureBlockPool::getProcessBytesMapped() noexcept
{
    return processBytesMapped.load();
}

CaptureBlock* CaptureBlockPool::takeFromReserve()
{
    auto* block = reserve->take();
    if (block != nullptr)
        bytesAllocated += (juce::int64) bytesPerBlock;
    return block;
}

void CaptureBlockPool::giveToReserve (std::vector<CaptureBlock*>& blocks)
{
    bytesAllocated -= (juce::int64) (blocks.size() * bytesPerBlock);
    reserve->give (blocks);
    blocks.clear();
}

CaptureBlock* CaptureBlockPool::allocate()
{
    const std::lock_guard<std::mutex> lock (maintenanceMutex);
    return takeFromReserve();
}

void CaptureBlockPool::setReadyTarget (int blocks)
{
    readyTarget = juce::jlimit (1, readyCapacity - 1, blocks);
}

void CaptureBlockPool::collectRetired()
{
    for (auto* chain = retiredChains.exchange (nullptr, std::memory_order_acquire); chain != nullptr;)
    {
        auto* nextChain = chain->nextRetiredChain;
        auto* block = chain;
        for (int i = chain->retiredChainLength; i > 0 && block != nullptr; --i)
        {
            // Read the link before the block can be reused.
            auto* following = i > 1 ? block->next : nullptr;
            awaitingPins.push_back (block);
            block = following;
        }
        chain = nextChain;
    }
}

void CaptureBlockPool::maintain()
{
    const std::lock_guard<std::mutex> lock (maintenanceMutex);

    const auto waitingBefore = awaitingPins.size();
    collectRetired();

    const auto releases = pinReleases.load();
    if (awaitingPins.size() != waitingBefore || releases != pinReleasesSeen)
    {
        pinReleasesSeen = releases;
        const auto stillPinned = std::partition (awaitingPins.begin(), awaitingPins.end(),
                                                 [this] (const CaptureBlock* b) { return isPinned (b->serial); });
        unpinned.assign (stillPinned, awaitingPins.end());
        awaitingPins.erase (stillPinned, awaitingPins.end());
        giveToReserve (unpinned);
    }

    for (int i = readyFifo.getNumReady(); i < readyTarget.load(); ++i)
    {
        auto* block = takeFromReserve();
        if (block == nullptr)
            break; // out of memory: the audio thread drops what does not fit, and says so
        readyFifo.write (1).forEach ([&] (int index) { ready[(size_t) index] = block; });
    }
}

int CaptureBlockPool::getBlocksAwaitingPins() const
{
    const std::lock_guard<std::mutex> lock (maintenanceMutex);
    return (int) awaitingPins.size();
}

void CaptureBlockPool::startBackgroundMaintenance()
{
    if (maintenance != nullptr)
        return;
    maintenance = std::make_unique<juce::SharedResourcePointer<MaintenanceThread>>();
    (*maintenance)->add (this);
}

void CaptureBlockPool::stopBackgroundMaintenance()
{
    if (maintenance == nullptr)
        return;
    (*maintenance)->remove (this);
    maintenance.reset();
}
} // namespace tapewell
