#include "processor/CaptureBlockPool.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

namespace tapewell
{
namespace
{
constexpr size_t bytesPerBlock = (size_t) CaptureBlockPool::floatsPerBlock * sizeof (float);
constexpr size_t bytesPerSlab = bytesPerBlock * CaptureBlockPool::blocksPerSlab;
constexpr size_t pageBytes = 4096;

// A block as it comes out of the pool: no links, no serial.
void clearHeader (CaptureBlock* block)
{
    *block = CaptureBlock{ block->samples, nullptr, nullptr, 0, nullptr, 0, block->slab };
}
constexpr int maintenanceIntervalMs = 5;
constexpr int spareReserve = 2;
} // namespace

struct CaptureSlab
{
    float* memory = nullptr;
    std::array<CaptureBlock, CaptureBlockPool::blocksPerSlab> blocks;
    int spareBlocks = 0;
    bool releasing = false;

    ~CaptureSlab() { ::munmap (memory, bytesPerSlab); }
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

CaptureBlockPool::CaptureBlockPool() = default;

CaptureBlockPool::~CaptureBlockPool()
{
    stopBackgroundMaintenance();
    // Nothing reads a block any more: every owner holds the pool alive. The slabs
    // go, whichever list their blocks are on.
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

bool CaptureBlockPool::addSlab()
{
    // Twice the size, so an aligned 2 MiB fits: a huge page needs the alignment.
    void* raw = ::mmap (nullptr, 2 * bytesPerSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return false;

    const auto start = reinterpret_cast<std::uintptr_t> (raw);
    const auto aligned = (start + bytesPerSlab - 1) & ~(std::uintptr_t) (bytesPerSlab - 1);
    if (aligned > start)
        ::munmap (raw, aligned - start);
    if (aligned + bytesPerSlab < start + 2 * bytesPerSlab)
        ::munmap (reinterpret_cast<void*> (aligned + bytesPerSlab), start + 2 * bytesPerSlab - aligned - bytesPerSlab);

    auto* memory = reinterpret_cast<float*> (aligned);
    ::madvise (memory, bytesPerSlab, MADV_HUGEPAGE);

    // Every page is faulted in now, so the audio thread never does.
    auto* bytes = reinterpret_cast<volatile char*> (memory);
    for (size_t offset = 0; offset < bytesPerSlab; offset += pageBytes)
        bytes[offset] = 0;

    auto slab = std::unique_ptr<CaptureSlab> (new (std::nothrow) CaptureSlab());
    if (slab == nullptr)
    {
        ::munmap (memory, bytesPerSlab);
        return false;
    }

    slab->memory = memory;
    for (int i = 0; i < blocksPerSlab; ++i)
    {
        auto& block = slab->blocks[(size_t) i];
        block.samples = memory + (size_t) i * floatsPerBlock;
        block.slab = slab.get();
        pushSpare (&block);
    }
    slabs.push_back (std::move (slab));
    bytesAllocated += (juce::int64) bytesPerSlab;
    return true;
}

CaptureBlock* CaptureBlockPool::popSpare()
{
    if (spare.empty() && ! addSlab())
        return nullptr;

    auto* block = spare.back();
    spare.pop_back();
    --block->slab->spareBlocks;
    clearHeader (block);
    return block;
}

void CaptureBlockPool::pushSpare (CaptureBlock* block)
{
    spare.push_back (block);
    ++block->slab->spareBlocks;
}

void CaptureBlockPool::trimSpare()
{
    // Only whole slabs can go back to the system: those whose every block is spare,
    // as long as a small reserve stays.
    auto excess = (int) spare.size() - spareReserve;
    if (excess < blocksPerSlab)
        return;

    bool any = false;
    for (auto& slab : slabs)
    {
        if (excess >= blocksPerSlab && slab->spareBlocks == blocksPerSlab)
        {
            slab->releasing = any = true;
            excess -= blocksPerSlab;
        }
    }
    if (! any)
        return;

    spare.erase (std::remove_if (spare.begin(), spare.end(), [] (const CaptureBlock* b) { return b->slab->releasing; }),
                 spare.end());
    const auto before = slabs.size();
    slabs.erase (std::remove_if (slabs.begin(), slabs.end(), [] (const auto& slab) { return slab->releasing; }), slabs.end());
    bytesAllocated -= (juce::int64) ((before - slabs.size()) * bytesPerSlab);
}

CaptureBlock* CaptureBlockPool::allocate()
{
    const std::lock_guard<std::mutex> lock (maintenanceMutex);
    return popSpare();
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
        std::for_each (stillPinned, awaitingPins.end(), [this] (CaptureBlock* b) { pushSpare (b); });
        awaitingPins.erase (stillPinned, awaitingPins.end());
    }

    for (int i = readyFifo.getNumReady(); i < readyTarget.load(); ++i)
    {
        auto* block = popSpare();
        if (block == nullptr)
            break; // out of memory: the audio thread drops what does not fit, and says so
        readyFifo.write (1).forEach ([&] (int index) { ready[(size_t) index] = block; });
    }

    trimSpare();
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
