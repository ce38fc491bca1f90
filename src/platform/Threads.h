#pragma once

// Thread names and priorities.
namespace tapewell::platform
{
// The name the calling thread shows in debuggers and process lists (short:
// 15 characters are kept).
void nameThisThread (const char* name);
// The calling thread at a real-time priority (1..99) where the system grants it.
bool makeThisThreadRealtime (int priority);
} // namespace tapewell::platform
