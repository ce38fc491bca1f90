/*
 * Names the calling thread and requests SCHED_FIFO scheduling for it through pthreads.
 */
#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>

namespace tapewell::platform
{
void nameThisThread (const char* name)
{
    ::pthread_setname_np (::pthread_self(), name);
}

bool makeThisThreadRealtime (int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    // Failure comes back as the return value, not in errno.
    return ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
}
} // namespace tapewell::platform
