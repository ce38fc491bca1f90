#pragma once

#include "status/StatusTexts.h"

#include <juce_graphics/juce_graphics.h>

namespace tapewell
{
// What each state looks like at a glance: recording is red, as on every
// recorder; waiting is a dim grey, muted (paused) amber; an error is red in the
// banner too, so it never looks like normal work.
struct StatusColours
{
    juce::Colour dot, banner;

    static StatusColours forBanner (const juce::String& banner)
    {
        const juce::Colour red (0xffff5050), grey (0xff6e6e6e), amber (0xffffb020), green (0xff9fe870), blue (0xff009efe),
            light (0xffe6e6e6);
        namespace status = tapewell::status;
        if (banner == status::recording)
            return { red, light };
        if (banner == status::muted)
            return { amber, amber };
        if (banner == status::saveError || banner == status::exportError)
            return { red, red };
        if (banner == status::dragAudio)
            return { blue, blue };
        if (banner == status::waitingToRecord)
            return { grey, green };
        return { grey, light };
    }
};
} // namespace tapewell
