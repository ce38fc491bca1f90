#pragma once

namespace hostkit
{
// Bare Xvfb has no window manager, and JUCE then raises harmless X errors whose
// default handler would end the process. Installs a handler that ignores them.
void installXErrorHandler();
} // namespace hostkit
