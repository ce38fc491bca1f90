/*
 * Hands JUCE's plug-in wrapper a new processor, which the wrapper owns.
 */
#include "NullPassThrough.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NullPassThrough();
}
