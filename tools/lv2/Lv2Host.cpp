/*
 * Finds one plug-in through lilv, instantiates it with a fixed set of host features and drives it
 * through audio blocks, state calls and its window. Loading fills an Impl in a strict order:
 * world, plug-in, features, instance, port list, port connections, activation. The plug-in then
 * holds raw pointers into that Impl, namely the port values, the atom buffers and the option
 * values, so these must keep their addresses while the instance lives. Control values are shared
 * state: state restoring and free-wheeling write them, and the plug-in reads them through its
 * connected ports.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <thread>

namespace lv2host
{
namespace
{
// The URID map a host keeps for the whole session; plug-ins may call it from any thread.
class UridMap
{
public:
    // Gives a URI the same number for as long as the map lives. The lock spans both the lookup and
    // the insertion, so two threads asking for a new URI at once get one number.
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        // The number is the list size after the append, so the first URI gets 1 and sits at index
        // 0. Zero is never handed out, as LV2 reserves it for no URID.
        return ids[uri] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Numbers are one above their index: 3 reads uris[2]. Zero and numbers not yet handed out
        // give null.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    // The C callbacks get this object back through the handle, so the map must not be copied or
    // moved once a plug-in knows these structs.
    LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature{ this,
                                 [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// The size of each atom port's buffer, also announced to the plug-in as the sequence size; both
// must stay equal, or the plug-in would be told of a room it does not have.
constexpr std::uint32_t atomBufferBytes = 8192;

struct Port
{
    enum class Kind
    {
        audioIn,
        audioOut,
        controlIn,
        controlOut,
        atomIn,
        atomOut,
        other
    };
    // Stays other when no known port class matches; such a port is never connected.
    Kind kind = Kind::other;
    std::string symbol;
    // The plug-in is connected to this very float, so writing here changes what it reads in its
    // next run.
    float control = 0.0f;
    std::vector<std::uint64_t> atom; // 8-byte aligned, as atoms must be
};

// Turns a file URI node into a plain path, or an empty string when it does not parse. lilv
// allocates the path, hence the copy and lilv_free.
std::string pathOf (const LilvNode* uriNode)
{
    char* path = lilv_file_uri_parse (lilv_node_as_uri (uriNode), nullptr);
    std::string result = path != nullptr ? path : "";
    lilv_free (path);
    return result;
}
} // namespace

struct Lv2Plugin::Impl
{
    // Declared ahead of the LV2_Feature members, whose initialisers take addresses inside it.
    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Port> ports;
    std::vector<int> audioInputs, audioOutputs;

    std::int32_t minBlock = 0, maxBlock = 0, sequenceBytes = (std::int32_t) atomBufferBytes;
    // Eight-byte copies of the block lengths, since an option carries a pointer to its value and
    // the wide forms need eight readable bytes behind it.
    std::int64_t minBlockWide = 0, maxBlockWide = 0, nominalBlockWide = 0;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{ LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature{ LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;

    LV2_URID map (const char* uri) { return urids.map (uri); }

    // The instance goes before the world, because it was made from plug-in data the world owns. A
    // load that fails halfway also ends here, with whichever pointers are still null skipped.
    ~Impl()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        if (world != nullptr)
            lilv_world_free (world);
    }

    // Fills the values first and then the options that point at them. This must run before
    // instantiation, which is handed the resulting list.
    void makeFeatures (double sampleRate, int maxBlockLength, BlockLengths form)
    {
        rate = (float) sampleRate;
        maxBlock = maxBlockLength;
        minBlockWide = minBlock;
        maxBlockWide = nominalBlockWide = maxBlock;
        const auto option = [this] (const char* key, std::uint32_t size, const char* type, const void* value)
        { return LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, map (key), size, map (type), value }; };
        // With BlockLengths::none no branch below applies, so the plug-in learns no block length
        // and sees just the sequence size and sample rate.
        options.clear();
        if (form == BlockLengths::int32)
            options = { option (LV2_BUF_SIZE__minBlockLength, sizeof (minBlock), LV2_ATOM__Int, &minBlock),
                        option (LV2_BUF_SIZE__maxBlockLength, sizeof (maxBlock), LV2_ATOM__Int, &maxBlock) };
        else if (form == BlockLengths::int64)
            options = { option (LV2_BUF_SIZE__minBlockLength, sizeof (minBlockWide), LV2_ATOM__Int, &minBlockWide),
                        option (LV2_BUF_SIZE__maxBlockLength, sizeof (maxBlockWide), LV2_ATOM__Int, &maxBlockWide),
                        option (LV2_BUF_SIZE__nominalBlockLength, sizeof (nominalBlockWide), LV2_ATOM__Int, &nominalBlockWide) };
        else if (form == BlockLengths::long64)
            options = { option (LV2_BUF_SIZE__maxBlockLength, sizeof (maxBlockWide), LV2_ATOM__Long, &maxBlockWide) };
        options.push_back (option (LV2_BUF_SIZE__sequenceSize, sizeof (sequenceBytes), LV2_ATOM__Int, &sequenceBytes));
        options.push_back (option (LV2_CORE__sampleRate, sizeof (rate), LV2_ATOM__Float, &rate));
        // A zeroed entry ends the array, as LV2 options carry no count. The int32 form thus has
        // five entries: two lengths, sequence size, sample rate and this one.
        options.push_back (LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        // Taken after the last push_back, since a growing vector may move its storage and leave
        // the feature with a stale pointer.
        optionsFeature.data = options.data();
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    }

    // Classifies the ports and records the audio ones in port order, so channel 0 is the audio
    // port with the lowest index. Needs the plug-in pointer, but no instance.
    void describePorts()
    {
        const auto node = [this] (const char* uri) { return lilv_new_uri (world, uri); };
        LilvNode* audio = node (LV2_CORE__AudioPort);
        LilvNode* control = node (LV2_CORE__ControlPort);
        LilvNode* atomPort = node (LV2_ATOM__AtomPort);
        LilvNode* input = node (LV2_CORE__InputPort);

        // The list gets its final size here, before addresses inside it are handed out; resizing
        // it after connecting would leave the plug-in with dangling pointers.
        ports.resize (lilv_plugin_get_num_ports (plugin));
        for (std::uint32_t i = 0; i < ports.size(); ++i)
        {
            const LilvPort* lilvPort = lilv_plugin_get_port_by_index (plugin, i);
            auto& port = ports[i];
            port.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, lilvPort));
            const bool isInput = lilv_port_is_a (plugin, lilvPort, input);
            if (lilv_port_is_a (plugin, lilvPort, audio))
                port.kind = isInput ? Port::Kind::audioIn : Port::Kind::audioOut;
            else if (lilv_port_is_a (plugin, lilvPort, control))
                port.kind = isInput ? Port::Kind::controlIn : Port::Kind::controlOut;
            else if (lilv_port_is_a (plugin, lilvPort, atomPort))
                port.kind = isInput ? Port::Kind::atomIn : Port::Kind::atomOut;

            if (port.kind == Port::Kind::controlIn)
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, lilvPort, &defaultValue, nullptr, nullptr);
                // A control input starts at the default its description gives, or at 0 when it
                // names none.
                port.control = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
            }
            if (port.kind == Port::Kind::audioIn)
                audioInputs.push_back ((int) i);
            if (port.kind == Port::Kind::audioOut)
                audioOutputs.push_back ((int) i);
            // 8192 bytes make 1024 eight-byte words. The buffer of other kinds stays empty, which
            // the connecting step uses to tell atom ports apart.
            if (port.kind == Port::Kind::atomIn || port.kind == Port::Kind::atomOut)
                port.atom.assign (atomBufferBytes / sizeof (std::uint64_t), 0);
        }

        for (auto* n : { audio, control, atomPort, input })
            lilv_node_free (n);
    }

    // These buffers belong to the Impl and never move, so one connection lasts for the instance's
    // life. Audio ports are left out, as process connects them for each block.
    void connectControlAndAtomPorts()
    {
        for (std::uint32_t i = 0; i < ports.size(); ++i)
        {
            auto& port = ports[i];
            if (port.kind == Port::Kind::controlIn || port.kind == Port::Kind::controlOut)
                lilv_instance_connect_port (instance, i, &port.control);
            else if (! port.atom.empty())
                lilv_instance_connect_port (instance, i, port.atom.data());
        }
    }

    // Inputs: an empty event sequence; outputs: room for the plug-in to write into.
    void prepareAtoms()
    {
        // Runs before every block, because the plug-in overwrites the output headers with what it
        // produced and needs the full capacity stated again.
        for (auto& port : ports)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (port.atom.data());
            if (port.kind == Port::Kind::atomIn)
            {
                // An atom's size leaves out its own header, so a sequence without events is as
                // large as its body struct alone.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = map (LV2_ATOM__Sequence);
                sequence->body = { 0, 0 };
            }
            else if (port.kind == Port::Kind::atomOut)
            {
                // The capacity is what follows the 8-byte atom header: 8192 - 8 = 8184 bytes.
                sequence->atom.size = atomBufferBytes - sizeof (LV2_Atom);
                sequence->atom.type = map (LV2_ATOM__Chunk);
            }
        }
    }

    Port* findPort (const char* symbol)
    {
        for (auto& port : ports)
            if (port.symbol == symbol)
                return &port;
        return nullptr;
    }

    // Null when the plug-in offers no state extension; callers must check.
    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }
};

Lv2Plugin::Lv2Plugin (std::unique_ptr<Impl> implToUse) : impl (std::move (implToUse)) {}
Lv2Plugin::~Lv2Plugin() = default;

std::unique_ptr<Lv2Plugin> Lv2Plugin::load (const std::string& bundleFolder, const std::string& uri, double sampleRate,
                                            int maxBlockLength, std::string& error, BlockLengths blockLengths)
{
    auto impl = std::make_unique<Impl>();
    // The Impl owns the world from here on, so each early return below frees it through the
    // destructor.
    impl->world = lilv_world_new();

    // Only this bundle: an installed copy of the same plug-in must not stand in for it.
    const auto folder = bundleFolder.back() == '/' ? bundleFolder : bundleFolder + "/";
    // LV2 bundle URIs end in a slash, hence the folder with one added if needed.
    LilvNode* bundle = lilv_new_file_uri (impl->world, nullptr, folder.c_str());
    lilv_world_load_bundle (impl->world, bundle);
    lilv_node_free (bundle);

    LilvNode* pluginUri = lilv_new_uri (impl->world, uri.c_str());
    impl->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (impl->world), pluginUri);
    lilv_node_free (pluginUri);
    if (impl->plugin == nullptr)
    {
        error = "no plug-in " + uri + " in " + bundleFolder;
        return nullptr;
    }

    impl->makeFeatures (sampleRate, maxBlockLength, blockLengths);
    impl->instance = lilv_plugin_instantiate (impl->plugin, sampleRate, impl->features.data());
    if (impl->instance == nullptr)
    {
        error = "the plug-in did not instantiate";
        return nullptr;
    }

    impl->describePorts();
    impl->connectControlAndAtomPorts();
    // Control and atom ports are already connected at this point; audio ports get their buffers in
    // the first process call.
    lilv_instance_activate (impl->instance);
    return std::unique_ptr<Lv2Plugin> (new Lv2Plugin (std::move (impl)));
}

int Lv2Plugin::numAudioInputs() const
{
    return (int) impl->audioInputs.size();
}

int Lv2Plugin::numAudioOutputs() const
{
    return (int) impl->audioOutputs.size();
}

void Lv2Plugin::process (const float* const* inputs, float* const* outputs, int numSamples)
{
    // The caller's buffers may differ from call to call, so audio ports are reconnected each time.
    // Both arrays need at least as many channels as the plug-in has ports of that direction.
    for (size_t c = 0; c < impl->audioInputs.size(); ++c)
        lilv_instance_connect_port (impl->instance, (std::uint32_t) impl->audioInputs[c], const_cast<float*> (inputs[c]));
    for (size_t c = 0; c < impl->audioOutputs.size(); ++c)
        lilv_instance_connect_port (impl->instance, (std::uint32_t) impl->audioOutputs[c], outputs[c]);
    impl->prepareAtoms();
    lilv_instance_run (impl->instance, (std::uint32_t) numSamples);
}

void Lv2Plugin::setFreeWheeling (bool offline)
{
    // A plug-in without a port of this symbol is left as it is. Otherwise the value takes effect
    // in the next run.
    if (auto* port = impl->findPort ("freeWheeling"))
        port->control = offline ? 1.0f : 0.0f;
}

// Connections and control values are untouched, so processing can go on without setting anything
// up again.
void Lv2Plugin::reactivate()
{
    lilv_instance_deactivate (impl->instance);
    lilv_instance_activate (impl->instance);
}

std::vector<StateValue> Lv2Plugin::storeState()
{
    struct Collector
    {
        Impl* impl;
        std::vector<StateValue> values;
    } collector{ impl.get(), {} };

    const auto store = [] (LV2_State_Handle handle, std::uint32_t key, const void* value, size_t size, std::uint32_t type,
                           std::uint32_t) -> LV2_State_Status
    {
        auto& c = *static_cast<Collector*> (handle);
        const auto* bytes = static_cast<const char*> (value);
        // Copies the bytes and turns both numbers back into URIs, so the result does not depend on
        // this session's numbering.
        c.values.push_back ({ c.impl->urids.unmap (key), c.impl->urids.unmap (type), { bytes, bytes + size } });
        return LV2_STATE_SUCCESS;
    };

    // Without a state interface the list stays empty. The store callback runs inside save, which
    // is why the collector can live on the stack.
    if (const auto* state = impl->stateInterface())
        state->save (lilv_instance_get_handle (impl->instance), store, &collector, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     impl->features.data());
    return collector.values;
}

std::string Lv2Plugin::saveStateAsText()
{
    // lilv asks for port values by symbol. Only control inputs are answered; null for the rest
    // keeps outputs and audio ports out of the saved state.
    const auto portValue = [] (const char* symbol, void* userData, std::uint32_t* size, std::uint32_t* type) -> const void*
    {
        auto& self = *static_cast<Impl*> (userData);
        auto* port = self.findPort (symbol);
        if (port == nullptr || port->kind != Port::Kind::controlIn)
            return nullptr;
        *size = sizeof (float);
        *type = self.map (LV2_ATOM__Float);
        return &port->control;
    };

    LilvState* state =
        lilv_state_new_from_instance (impl->plugin, impl->instance, &impl->urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                      portValue, impl.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features.data());
    // An empty string stands for failure here, as it does when the text cannot be produced.
    if (state == nullptr)
        return {};
    char* text = lilv_state_to_string (impl->world, &impl->urids.mapFeature, &impl->urids.unmapFeature, state,
                                       "urn:tapewell:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Lv2Plugin::restoreStateFromText (const std::string& text)
{
    LilvState* state = lilv_state_new_from_string (impl->world, &impl->urids.mapFeature, text.c_str());
    if (state == nullptr)
        return false;

    // Writes straight into the float the plug-in is connected to. A value that is not a four-byte
    // atom:Float, or whose symbol matches no port, is ignored and leaves the current value
    // standing.
    const auto setPortValue = [] (const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto& self = *static_cast<Impl*> (userData);
        if (auto* port = self.findPort (symbol); port != nullptr && size == sizeof (float) && type == self.map (LV2_ATOM__Float))
            std::memcpy (&port->control, value, sizeof (float));
    };
    // Restores both halves of the state: port values through the callback, and the plug-in's own
    // properties through its state interface.
    lilv_state_restore (state, impl->instance, setPortValue, impl.get(), 0, impl->features.data());
    lilv_state_free (state);
    return true;
}

Lv2Plugin::Size Lv2Plugin::openWindow (unsigned long parentWindow, int idleCalls,
                                       const std::function<void (unsigned long)>& whileOpen, std::string& error)
{
    LilvUIs* uis = lilv_plugin_get_uis (impl->plugin);
    const LilvUI* ui = nullptr;
    LILV_FOREACH (uis, i, uis)
    {
        // Takes the first window listed, whatever its type; an empty list leaves ui null.
        ui = lilv_uis_get (uis, i);
        break;
    }
    if (ui == nullptr)
    {
        lilv_uis_free (uis);
        error = "the plug-in names no window";
        return {};
    }

    // Copied into strings before the list is freed, because ui and its nodes belong to that list.
    const auto uiUri = std::string (lilv_node_as_uri (lilv_ui_get_uri (ui)));
    const auto binary = pathOf (lilv_ui_get_binary_uri (ui));
    const auto bundle = pathOf (lilv_ui_get_bundle_uri (ui));
    lilv_uis_free (uis);

    void* library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto descriptorOf =
        library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    // The library lists its windows by index and returns null past the last. A match breaks out
    // with descriptor set; no match, a missing library or a missing entry point all leave it null,
    // so one check below covers them.
    for (std::uint32_t i = 0; descriptorOf != nullptr && (descriptor = descriptorOf (i)) != nullptr; ++i)
        if (uiUri == descriptor->URI)
            break;
    if (descriptor == nullptr)
    {
        error = "no window " + uiUri + " in " + binary;
        if (library != nullptr)
            dlclose (library);
        return {};
    }

    // Keeps 0 by 0 unless the window calls the resize feature, so an opened window that never asks
    // for a size gives the same result as none.
    Size asked;
    LV2UI_Resize resize{ &asked, [] (LV2UI_Feature_Handle handle, int width, int height)
                         {
                             *static_cast<Size*> (handle) = { width, height };
                             return 0;
                         } };
    const LV2_Feature parentFeature{ LV2_UI__parent, reinterpret_cast<void*> (parentWindow) };
    // Hands the window the running instance itself, so both must live in this process and the
    // window must be closed before the instance is freed.
    const LV2_Feature accessFeature{ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (impl->instance) };
    const LV2_Feature resizeFeature{ LV2_UI__resize, &resize };
    const LV2_Feature idleFeature{ LV2_UI__idleInterface, nullptr };
    const LV2_Feature* uiFeatures[] = { &impl->mapFeature, &impl->unmapFeature, &impl->optionsFeature, &parentFeature,
                                        &accessFeature,    &resizeFeature,      &idleFeature,          nullptr };

    LV2UI_Widget widget = nullptr;
    // Port writes from the window are dropped, so control values do not change through this path.
    const auto write = [] (LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {};
    const auto pluginUri = std::string (lilv_node_as_uri (lilv_plugin_get_uri (impl->plugin)));
    LV2UI_Handle handle =
        descriptor->instantiate (descriptor, pluginUri.c_str(), bundle.c_str(), write, this, &widget, uiFeatures);
    if (handle == nullptr)
    {
        error = "the window did not open";
        dlclose (library);
        return {};
    }

    // Both the function and the interface it returns are optional. Without them the loop below
    // still waits, so the window stays open equally long: 50 calls take at least one second.
    const auto* idle = descriptor->extension_data != nullptr
                           ? static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface))
                           : nullptr;
    for (int i = 0; i < idleCalls; ++i)
    {
        if (idle != nullptr)
            idle->idle (handle);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // Called once the idle loop is over, on the same thread, so the window gets no idle calls
    // while the callback runs.
    if (whileOpen)
        whileOpen (reinterpret_cast<unsigned long> (widget));

    // Must precede dlclose, since the cleanup code and the descriptor live in the library being
    // unloaded.
    descriptor->cleanup (handle);
    dlclose (library);
    return asked;
}
} // namespace lv2host
