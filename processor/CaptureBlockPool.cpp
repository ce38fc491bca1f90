#include "processor/CaptureBlockPool.h"

#include <algorithm>
#include <sys/mman.h>

namespace tapewell
{
namespace
{
constexpr size_t bytesPerBlock = (size_t) CaptureBlockPool::floatsPerBlock * sizeof (float);
constexpr int maintenanceIntervalMs = 5;
constexpr int spareReserve = 2;
} // namespace

// One thread keeps every pool of the process topped up, however many instances
// the host has loaded.
class CaptureBlockPool::MaintenanceThread : private juce::Thread
{
public:
    MaintenanceThread() : juce::Thread ("Tapewell capture memory") { startThread(); }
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

    const std::lock_guard<std::mutex> lock (maintenanceMutex);
    collectRetired();

    for (auto* block : awaitingPins)
        freeBlock (block);
    for (auto* block : spare)
        freeBlock (block);

    readyFifo.read (readyFifo.getNumReady()).forEach ([this] (int index) { freeBlock (ready[(size_t) index]); });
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

CaptureBlock* CaptureBlockPool::newBlock()
{
    // MAP_POPULATE faults every page in now, so the audio thread never does.
    void* memory = ::mmap (nullptr, bytesPerBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;

    auto* block = new (std::nothrow) CaptureBlock();
    if (block == nullptr)
    {
        ::munmap (memory, bytesPerBlock);
        return nullptr;
    }

    block->samples = static_cast<float*> (memory);
    bytesAllocated += (juce::int64) bytesPerBlock;
    return block;
}

void CaptureBlockPool::freeBlock (CaptureBlock* block)
{
    ::munmap (block->samples, bytesPerBlock);
    delete block;
    bytesAllocated -= (juce::int64) bytesPerBlock;
}

CaptureBlock* CaptureBlockPool::allocate()
{
    CaptureBlock* block = nullptr;
    {
        const std::lock_guard<std::mutex> lock (maintenanceMutex);
        if (! spare.empty())
        {
            block = spare.back();
            spare.pop_back();
        }
    }
    if (block == nullptr)
        block = newBlock();

    if (block != nullptr)
        *block = CaptureBlock{ block->samples };
    return block;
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
        spare.insert (spare.end(), stillPinned, awaitingPins.end());
        awaitingPins.erase (stillPinned, awaitingPins.end());
    }

    for (int i = readyFifo.getNumReady(); i < readyTarget.load(); ++i)
    {
        CaptureBlock* block = nullptr;
        if (! spare.empty())
        {
            block = spare.back();
            spare.pop_back();
        }
        else if ((block = newBlock()) == nullptr)
        {
            break; // out of memory: the audio thread drops what does not fit, and says so
        }

        *block = CaptureBlock{ block->samples };
        readyFifo.write (1).forEach ([&] (int index) { ready[(size_t) index] = block; });
    }

    // What is spare beyond a small reserve goes back to the system.
    while ((int) spare.size() > spareReserve)
    {
        freeBlock (spare.back());
        spare.pop_back();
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
