#pragma once

// A small LV2 host on lilv, as Linux DAWs host plug-ins: it loads a bundle by the
// plug-in's URI, gives it the features it asks for, runs it block by block,
// saves and restores its state through LV2's state extension and can open its
// X11 window. No JUCE in here: the plug-in meets a host that shares nothing with it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lv2host
{
struct StateValue
{
    std::string key;         // property URI
    std::string type;        // value type URI
    std::vector<char> value; // the bytes the plug-in stored
};

// How the host tells the block lengths, as hosts really do: 4-byte atom:Int (as
// LV2 defines the options), 8-byte atom:Int with a nominal length too (Audacity),
// atom:Long, or not at all.
enum class BlockLengths
{
    int32,
    int64,
    long64,
    none
};

class Lv2Plugin
{
public:
    // Loads the plug-in `uri` from `bundleFolder` at `sampleRate`; blocks are at
    // most `maxBlockLength` samples. Null, with the reason in `error`, on failure.
    static std::unique_ptr<Lv2Plugin> load (const std::string& bundleFolder, const std::string& uri, double sampleRate,
                                            int maxBlockLength, std::string& error,
                                            BlockLengths blockLengths = BlockLengths::int32);
    ~Lv2Plugin();

    int numAudioInputs() const;
    int numAudioOutputs() const;

    // One block of at most maxBlockLength samples, non-interleaved.
    void process (const float* const* inputs, float* const* outputs, int numSamples);
    // Offline rendering, as a DAW's bounce runs it: as fast as the plug-in goes.
    void setFreeWheeling (bool offline);
    // Deactivates and activates the instance again, as hosts do around a transport
    // restart or a change of engine settings.
    void reactivate();

    // What the plug-in stores through its state interface, as the host sees it.
    std::vector<StateValue> storeState();

    // The state as a host saves it with a project (lilv's Turtle), and back.
    std::string saveStateAsText();
    bool restoreStateFromText (const std::string& text);

    // Opens the plug-in's X11 window inside `parentWindow` (an X11 window id), lets
    // it run its idle calls `idleCalls` times, 20 ms apart, hands its X11 window to
    // `whileOpen` and closes it again. Returns the size the window asked the host
    // for, {0, 0} when none opened.
    struct Size
    {
        int width = 0, height = 0;
    };
    Size openWindow (unsigned long parentWindow, int idleCalls, const std::function<void (unsigned long)>& whileOpen,
                     std::string& error);

    struct Impl;

private:
    explicit Lv2Plugin (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace lv2host
