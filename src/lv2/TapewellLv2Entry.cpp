// The LV2 entry point: JUCE's own, with two things hosts really do made safe.
// - Block-length options come as atom:Int of 8 bytes (Audacity) or atom:Long;
//   JUCE's wrapper takes only 4-byte Ints and refuses to instantiate. They are
//   handed on as 4-byte Ints, read by value, and a missing maximum falls back to a
//   generous one (the processor takes any block length).
// - A state text whose byte count JUCE's base64 decoder would trust and die on
//   (a damaged or hostile project) reaches the processor as a damaged block,
//   which it refuses and reports; the instance keeps its defaults.
// - A host that renders faster than real time without setting the free-wheel
//   port (Audacity applying an effect) is taken as free-wheeling all the same,
//   so the capture waits for memory instead of dropping the rest of the take.
// - A second plug-in, mono (one input, one output), for mono tracks: hosts that
//   feed a stereo plug-in only its left input on them record a silent right
//   channel. It is the same code with mono buses, under its own URI.
// JUCE's function is compiled as juce_lv2_descriptor (a definition on this
// target), and this file defines the lv2_descriptor that hosts look up.
#undef lv2_descriptor

#include "plugin/InstanceShape.h"
#include "util/Base64Text.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
constexpr int32_t fallbackMaxBlockLength = 8192;
constexpr auto stateStringSuffix = ":StateString"; // JUCE's key: the plug-in's URI and this

const LV2_Descriptor& juceDescriptor()
{
    static const auto* descriptor = juce_lv2_descriptor (0);
    return *descriptor;
}

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

struct Urids
{
    LV2_URID atomInt = 0, atomLong = 0, atomString = 0, stateString = 0;
};

std::mutex instancesMutex;
std::map<LV2_Handle, Urids>& instances()
{
    static std::map<LV2_Handle, Urids> map;
    return map;
}

// The free-wheel port of JUCE's layout: the audio inputs and outputs (two each,
// or one for the mono plug-in), the atom ports in and out, the latency, then
// this one (the LV2 tests check it).
constexpr uint32_t stereoFreeWheelingPort = 7, monoFreeWheelingPort = 5;

bool isMonoPlugin (const LV2_Descriptor* descriptor)
{
    return descriptor != nullptr && std::strcmp (descriptor->URI, TAPEWELL_LV2_MONO_URI) == 0;
}

// What run() needs of an instance, found without a lock: a fixed table that only
// instantiate and cleanup change.
struct Pace
{
    std::atomic<LV2_Handle> handle{ nullptr };
    std::atomic<float*> hostsFreeWheeling{ nullptr }; // the host's port, when it connects one
    uint32_t freeWheelingPort = stereoFreeWheelingPort;
    float freeWheeling = 0.0f; // what JUCE's port reads
    double sampleRate = 48000.0;
    int64_t frames = 0; // in the window being timed
    std::chrono::steady_clock::time_point windowStart{};
    bool fasterThanRealTime = false;

    // Half a second of audio at a time: rendered in under a quarter of its
    // length, the host is not playing it in real time.
    void update (uint32_t numFrames)
    {
        const auto now = std::chrono::steady_clock::now();
        if (frames == 0)
            windowStart = now;
        frames += numFrames;
        if ((double) frames < sampleRate * 0.5)
            return;
        const auto wall = std::chrono::duration<double> (now - windowStart).count();
        fasterThanRealTime = (double) frames / sampleRate > 4.0 * wall;
        frames = 0;
    }
};

std::array<Pace, 256>& paces()
{
    static std::array<Pace, 256> table;
    return table;
}

Pace* paceOf (LV2_Handle handle)
{
    for (auto& pace : paces())
        if (pace.handle.load (std::memory_order_acquire) == handle)
            return &pace;
    return nullptr;
}

// An integer option by value, whatever its width.
bool readInteger (const LV2_Options_Option& option, const Urids& urids, int64_t& value)
{
    if (option.value == nullptr)
        return false;
    if ((option.type == urids.atomInt || option.type == urids.atomLong) && option.size == sizeof (int64_t))
    {
        std::memcpy (&value, option.value, sizeof (int64_t));
        return true;
    }
    if (option.type == urids.atomInt && option.size == sizeof (int32_t))
    {
        int32_t narrow = 0;
        std::memcpy (&narrow, option.value, sizeof (narrow));
        value = narrow;
        return true;
    }
    return false;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    const bool mono = isMonoPlugin (descriptor);
    const auto instantiateJuce = [&] (const LV2_Feature* const* given)
    {
        tapewell::nextInstanceIsMono = mono;
        auto* made = juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, given);
        tapewell::nextInstanceIsMono = false;
        return made;
    };
    if (map == nullptr)
        return instantiateJuce (features);

    Urids urids;
    urids.atomInt = map->map (map->handle, LV2_ATOM__Int);
    urids.atomLong = map->map (map->handle, LV2_ATOM__Long);
    urids.atomString = map->map (map->handle, LV2_ATOM__String);
    urids.stateString = map->map (map->handle, (std::string (juceDescriptor().URI) + stateStringSuffix).c_str());
    const LV2_URID blockLengths[] = { map->map (map->handle, LV2_BUF_SIZE__minBlockLength),
                                      map->map (map->handle, LV2_BUF_SIZE__maxBlockLength),
                                      map->map (map->handle, LV2_BUF_SIZE__nominalBlockLength) };
    const auto maxBlockLength = blockLengths[1];

    // The host's options, with the block lengths as 4-byte Ints.
    std::vector<LV2_Options_Option> normalised;
    std::array<int32_t, 8> values{};
    size_t used = 0;
    bool hasMax = false;
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
    {
        auto option = *o;
        int64_t value = 0;
        const bool isBlockLength =
            std::find (std::begin (blockLengths), std::end (blockLengths), o->key) != std::end (blockLengths);
        if (isBlockLength && o->context == LV2_OPTIONS_INSTANCE && used + 1 < values.size() && readInteger (*o, urids, value))
        {
            if (value < 1 || value > (1 << 24))
                continue; // nonsense: as if not given
            values[used] = (int32_t) value;
            option.size = sizeof (int32_t);
            option.type = urids.atomInt;
            option.value = &values[used++];
            hasMax = hasMax || o->key == maxBlockLength;
        }
        normalised.push_back (option);
    }
    if (! hasMax)
    {
        values[used] = fallbackMaxBlockLength;
        normalised.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlockLength, sizeof (int32_t), urids.atomInt, &values[used++] });
    }
    normalised.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    LV2_Feature optionsFeature{ LV2_OPTIONS__options, normalised.data() };
    std::vector<const LV2_Feature*> adjusted;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0)
            adjusted.push_back (*f);
    adjusted.push_back (&optionsFeature);
    adjusted.push_back (nullptr);

    auto* handle = instantiateJuce (adjusted.data());
    if (handle != nullptr)
    {
        const std::lock_guard<std::mutex> lock (instancesMutex);
        instances()[handle] = urids;

        // JUCE reads the free-wheel port through our value from the start; a
        // host that connects the port is read through it in run().
        for (auto& pace : paces())
            if (pace.handle.load() == nullptr)
            {
                pace.hostsFreeWheeling = nullptr;
                pace.freeWheeling = 0.0f;
                pace.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
                pace.frames = 0;
                pace.fasterThanRealTime = false;
                pace.freeWheelingPort = mono ? monoFreeWheelingPort : stereoFreeWheelingPort;
                pace.handle.store (handle, std::memory_order_release);
                juceDescriptor().connect_port (handle, pace.freeWheelingPort, &pace.freeWheeling);
                break;
            }
    }
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (auto* pace = paceOf (handle); pace != nullptr && port == pace->freeWheelingPort)
    {
        pace->hostsFreeWheeling = static_cast<float*> (data);
        return;
    }
    juceDescriptor().connect_port (handle, port, data);
}

void run (LV2_Handle handle, uint32_t numFrames)
{
    if (auto* pace = paceOf (handle))
    {
        pace->update (numFrames);
        const auto* hosts = pace->hostsFreeWheeling.load();
        pace->freeWheeling = (hosts != nullptr && *hosts > 0.5f) || pace->fasterThanRealTime ? 1.0f : 0.0f;
    }
    juceDescriptor().run (handle, numFrames);
}

void cleanup (LV2_Handle handle)
{
    {
        const std::lock_guard<std::mutex> lock (instancesMutex);
        instances().erase (handle);
        if (auto* pace = paceOf (handle))
            pace->handle.store (nullptr, std::memory_order_release);
    }
    juceDescriptor().cleanup (handle);
}

const LV2_State_Interface& juceState()
{
    static const auto* state = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return *state;
}

struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve = nullptr;
    LV2_State_Handle handle = nullptr;
    Urids urids;
};

const std::string& damagedStateText()
{
    static const std::string text = []
    {
        const char damaged[] = "damaged state";
        return juce::MemoryBlock (damaged, sizeof (damaged)).toBase64Encoding().toStdString();
    }();
    return text;
}

const void* retrieveChecked (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& checked = *static_cast<const CheckedRetrieve*> (handle);
    const void* data = checked.retrieve (checked.handle, key, size, type, flags);
    if (data != nullptr && key == checked.urids.stateString && *type == checked.urids.atomString &&
        ! tapewell::isJuceBase64Text (static_cast<const char*> (data), *size))
    {
        *size = damagedStateText().size() + 1;
        return damagedStateText().c_str();
    }
    return data;
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features)
{
    CheckedRetrieve checked{ retrieve, handle, {} };
    {
        const std::lock_guard<std::mutex> lock (instancesMutex);
        if (const auto found = instances().find (instance); found != instances().end())
            checked.urids = found->second;
    }
    if (checked.urids.stateString == 0)
        return LV2_STATE_ERR_UNKNOWN;
    return juceState().restore (instance, retrieveChecked, &checked, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state{ juceState().save, restore };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return juceDescriptor().extension_data (uri);
}
} // namespace

// LV2_SYMBOL_EXPORT is extern "C" already (a second one is an error to clang).
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    const auto wrap = [] (const char* uri)
    {
        auto wrapped = juceDescriptor();
        if (uri != nullptr)
            wrapped.URI = uri;
        wrapped.instantiate = instantiate;
        wrapped.connect_port = connectPort;
        wrapped.run = run;
        wrapped.cleanup = cleanup;
        wrapped.extension_data = extensionData;
        return wrapped;
    };
    static const LV2_Descriptor stereo = wrap (nullptr), mono = wrap (TAPEWELL_LV2_MONO_URI);
    switch (index)
    {
    case 0:
        return &stereo;
    case 1:
        return &mono;
    default:
        return nullptr;
    }
}
