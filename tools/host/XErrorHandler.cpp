#include "XErrorHandler.h"

#include <dlfcn.h>

namespace
{
int ignoreXError (void*, void*)
{
    return 0;
}
} // namespace

// libX11 is looked up at run time, so nothing needs it to link.
void hostkit::installXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
            setHandler (ignoreXError);
}
