#include "platform/Memory.h"

#include <sys/mman.h>

namespace tapewell::platform
{
namespace
{
constexpr std::size_t pageBytes = 4096;
#ifdef MADV_POPULATE_WRITE
constexpr int populateWrite = MADV_POPULATE_WRITE;
#else
constexpr int populateWrite = 23; // Linux 5.14 and later; older kernels refuse it
#endif
} // namespace

void* allocatePages (std::size_t bytes)
{
    void* memory = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

bool populatePages (void* memory, std::size_t bytes)
{
    // In one call where the kernel can, else page by page.
    if (::madvise (memory, bytes, populateWrite) == 0)
        return true;
    auto* page = static_cast<volatile char*> (memory);
    for (std::size_t offset = 0; offset < bytes; offset += pageBytes)
        page[offset] = 0;
    return false;
}

void freePages (void* memory, std::size_t bytes)
{
    if (memory != nullptr)
        ::munmap (memory, bytes);
}
} // namespace tapewell::platform
