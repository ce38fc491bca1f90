#pragma once

#include <cstddef>

// Capture memory: whole pages from the system, never from the heap.
namespace tapewell::platform
{
// Reserved and committed, zeroed, readable and writable; nullptr on failure.
void* allocatePages (std::size_t bytes);
// Makes every page resident now, so that no first touch faults later. False
// when the system cannot (then the first touch does it).
bool populatePages (void* memory, std::size_t bytes);
void freePages (void* memory, std::size_t bytes);
} // namespace tapewell::platform
