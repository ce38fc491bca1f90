#pragma once

// Heap calls (allocations and frees) made by the calling thread between start()
// and stop(). Not available in sanitizer builds.
namespace allocation_counter
{
bool available();
void start();
long stop();
} // namespace allocation_counter
