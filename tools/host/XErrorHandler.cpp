#include "HostKit.h"

#include <dlfcn.h>

namespace
{
int ignoreXError (void*, void*)
{
    return 0;
}
} // namespace

// Bare Xvfb has no window manager, and JUCE then raises harmless X errors whose
// default handler would end the process. libX11 is looked up at run time so the
// host does not need it to link.
void hostkit::installXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
            setHandler (ignoreXError);
}
