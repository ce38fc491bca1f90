// Counts heap calls made by the calling thread while counting is switched on.
// JUCE's buffers use malloc and operator new ends in malloc, so replacing the C
// allocator catches both.
#include "support/AllocationCounter.h"

#include <cstddef>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
__thread bool counting = false;
__thread long heapCalls = 0;

inline void note() noexcept
{
    if (counting)
        ++heapCalls;
}
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        note();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12;
    }

    void free (void* pointer)
    {
        if (pointer != nullptr)
            note();
        __libc_free (pointer);
    }
}

namespace allocation_counter
{
bool available()
{
    return true;
}
void start()
{
    heapCalls = 0;
    counting = true;
}
long stop()
{
    counting = false;
    return heapCalls;
}
} // namespace allocation_counter
