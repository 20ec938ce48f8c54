// Loads the built LV2 bundle through lilv, the library most Linux LV2 hosts
// are built on, and drives it the way such a host does: ports connected to
// host buffers, parameters written to their control ports, presets restored
// through lilv's state API, the plug-in's UI given a window of its own.

#include "AllocationCounter.h"
#include "BlockHost.h"
#include "HostContract.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

using namespace q6vtest;

namespace
{
// Set once in main from the single command-line argument; the UI test passes it to the UI as its
// bundle path, and the first test prints it when the plug-in is missing.
std::string bundlePath;

// One number per URI for the life of the host, mapped back on request, safe
// to call from the plug-in's own threads.
class UridMap
{
public:
    // Returns the existing number for a URI it has seen, or the next one. Numbers start at 1, so 0
    // is never handed out. For example, map("a") gives 1, map("b") gives 2, and map("a") again
    // gives 1 without growing either container.
    LV2_URID map (const char* uri)
    {
        const std::scoped_lock lock (mutex);
        // The candidate number is the count of URIs so far plus one; try_emplace keeps it only
        // when the URI is new, and otherwise returns the stored entry untouched.
        const auto [entry, added] = ids.try_emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.push_back (&entry->first);
        // An id is valid exactly when 1 <= id <= uris.size(), and uris[id - 1] is its URI, which
        // is how unmap finds it.
        return entry->second;
    }

    // Reverses map by index. Id 0 and any number above the count issued so far give nullptr
    // instead of reading outside the vector.
    const char* unmap (LV2_URID id)
    {
        const std::scoped_lock lock (mutex);
        // Ids are 1-based, so id 3 is stored at uris[2].
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }

    // The C-style feature structs carry this as their handle, so they stay usable only while this
    // object stays at its address. World owns it for the whole run, and Instance and the UI test
    // hand out pointers to these two members.
    LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle self, const char* uri)
                             { return static_cast<UridMap*> (self)->map (uri); } };
    LV2_URID_Unmap unmapFeature{ this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                                 { return static_cast<UridMap*> (self)->unmap (id); } };

private:
    // Guards both containers together, because a map call may insert into both while another
    // thread unmaps.
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<const std::string*> uris;
};

// Lets Node own a lilv node, so each node is freed once when its owner goes out of scope.
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// The bundle under test and the LV2 core bundle (core.lv2), which holds the
// plug-in class tree; nothing else installed on the machine is looked at.
class World
{
public:
    // The core bundle is loaded before the bundle under test, and both before the specifications
    // and plug-in classes, so the class lookup in the first test can resolve. plugin stays nullptr
    // if the bundle has no plug-in with lv2Uri; every test checks for that.
    explicit World (const std::string& bundle)
    {
        load (Q6V_LV2_CORE_BUNDLE);
        load (bundle);
        lilv_world_load_specifications (lilvWorld);
        lilv_world_load_plugin_classes (lilvWorld);
        // The temporary Node from uri() lives until the end of this full expression, so the
        // pointer passed to lilv is valid for the lookup.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uri (lv2Uri).get());
    }

    // Frees everything lilv loaded, so plugin and any LilvPort pointers obtained from this world
    // are dangling afterwards.
    ~World() { lilv_world_free (lilvWorld); }

    // Returns an owning node. Callers use .get() inside one expression, which keeps the node alive
    // exactly as long as the call that needs it.
    Node uri (const std::string& text) const { return Node (lilv_new_uri (lilvWorld, text.c_str())); }

    // The single value of a property, or an empty node.
    Node get (const LilvNode* subject, const char* property) const
    {
        // The object is left as a wildcard (nullptr), so lilv returns the first matching value.
        // When there is none, the Node holds null and text() prints "(none)".
        return Node (lilv_world_get (lilvWorld, subject, uri (property).get(), nullptr));
    }

    // Looks a port up by its symbol; the result is nullptr for an unknown symbol, which the tests
    // check with ASSERT_NE.
    const LilvPort* port (const char* symbol) const
    {
        const Node name (lilv_new_string (lilvWorld, symbol));
        return lilv_plugin_get_port_by_symbol (plugin, name.get());
    }

    // Initialised by its default member initialiser before the constructor body runs, so load()
    // can already use it.
    LilvWorld* const lilvWorld = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

private:
    // lilv expects a bundle URI that names a directory and ends in a slash, hence the appended
    // "/".
    void load (const std::string& path)
    {
        const Node bundleUri (lilv_new_file_uri (lilvWorld, nullptr, (path + "/").c_str()));
        lilv_world_load_bundle (lilvWorld, bundleUri.get());
    }
};

// Points at the World that main keeps on its stack, and is valid only while RUN_ALL_TESTS runs.
// Every test and Instance dereferences it.
World* world = nullptr;

// A missing node becomes the text "(none)", so a failed EXPECT_EQ prints a readable value instead
// of passing null to lilv_node_as_string.
std::string text (const Node& node) { return node != nullptr ? lilv_node_as_string (node.get()) : "(none)"; }

// The plug-in's saved state as the wrapper stores it, made by the processor
// in-process with the given plain values.
std::string stateString (const std::vector<std::pair<const char*, float>>& plainSettings)
{
    // A fresh processor is used for each call, so only the listed values differ from its defaults.
    Q5VProcessor processor;
    for (const auto& [id, value] : plainSettings)
        setPlain (processor, id, value);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // Base64 turns the binary state into text that restoreState can serve as a null-terminated
    // atom:String under the StateString key.
    return block.toBase64Encoding().toStdString();
}

// One instance driven block by block as a lilv-based host drives it. Every
// port gets a host buffer, except the sidechain's optional ones when asked.
class Instance
{
public:
    // Leaves instance null, which valid() reports, when the bundle had no plug-in or instantiation
    // failed. The options point at the maxBlock and minBlock members, and features point into
    // featureList, so an Instance must not be copied or moved once built.
    Instance (double sampleRate, int maxBlockSize, bool connectSidechain = true) : maxBlock (maxBlockSize)
    {
        if (world->plugin == nullptr)
            return;
        auto& urids = world->urids;
        // Two Int options give the block-length bounds the bundle requires. The all-zero entry
        // after them is the terminator that marks the end of an options array.
        options = {
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength),
                                sizeof (int32_t), urids.map (LV2_ATOM__Int), &minBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // The bounded-block-length feature carries no data; only its presence matters. Together
        // with map and options, this provides the three features the first test expects the bundle
        // to require.
        featureList = { { LV2_URID__map, &urids.mapFeature },
                        { LV2_URID__unmap, &urids.unmapFeature },
                        { LV2_OPTIONS__options, options.data() },
                        { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        // featureList is complete before these addresses are taken and is never resized
        // afterwards, so the pointers stay valid.
        for (auto& feature : featureList)
            features.push_back (&feature);
        // LV2 feature arrays end with a null pointer.
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (world->plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;
        // The forge takes its URIDs from the same map the plug-in gets, so the sequence headers
        // runBlock writes use the plug-in's numbers.
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        // Ports are connected before activation and before any run, so the first run() finds every
        // buffer in place.
        connectPorts (connectSidechain);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        // Deactivates before freeing, pairing the activation in the constructor. An instance that
        // never instantiated is left alone.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }
    // The raw lilv instance, which the UI test uses to give the UI direct access to the plug-in.
    LilvInstance* get() const { return instance; }

    // Writes a parameter's port, as a host forwards a control change; the
    // plug-in's Bypass is the host's enabled port, inverted.
    void set (const char* id, float value)
    {
        // "bypass" has no port of its own, so it writes the enabled port inverted. set("bypass",
        // 1) stores 0 in enabled, and set("bypass", 0.3) stores 1. Any other id must be a
        // connected control input symbol, or controls.at throws std::out_of_range.
        if (std::string (id) == "bypass")
            *controls.at ("enabled") = value > 0.5f ? 0.0f : 1.0f;
        else
            *controls.at (id) = value;
    }

    // The pointer goes straight into controlValues. A value written through it reaches the plug-in
    // only with the next block.
    float* control (const char* symbol) { return controls.at (symbol); }

    // Runs the signals through in blocks of the given sizes, taken in turn.
    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key,
                             const std::vector<int>& blockSizes)
    {
        // The first main channel sets the length, so every signal passed in must be at least that
        // long.
        const size_t length = main[0].size();
        std::vector<Signal> out (audioOutputs.size(), Signal (length));
        size_t nextSize = 0;
        for (size_t start = 0, n = 0; start < length; start += n)
        {
            // Block sizes are used in turn and the last block is clipped. With length 1000 and
            // sizes {512, 64}, the blocks are 512, 64, then min(512, 424) = 424. Every size must
            // be at most the maxBlock the buffers were built with.
            n = std::min ((size_t) blockSizes[nextSize++ % blockSizes.size()], length - start);
            for (size_t ch = 0; ch < audioInputs.size(); ++ch)
            {
                // Inputs 0 and 1 take main, and inputs 2 and above take key. Indexes are clamped
                // to the last signal, so a single key signal feeds both sidechain inputs: channel
                // 3 reads key[min(1, 0)] = key[0].
                const auto& source =
                    ch < 2 ? main[std::min (ch, main.size() - 1)] : key[std::min (ch - 2, key.size() - 1)];
                // Data is copied into the sidechain vectors even when their ports were left
                // unconnected; the plug-in simply never sees it.
                std::copy_n (source.begin() + (long) start, n, audioInputs[ch].begin());
            }
            // Each block starts with a fresh empty input sequence and output capacity from
            // runBlock.
            runBlock ((uint32_t) n);
            for (size_t ch = 0; ch < audioOutputs.size(); ++ch)
                std::copy_n (audioOutputs[ch].begin(), n, out[ch].begin() + (long) start);
        }
        return out;
    }

    // Zeroes each input buffer in full. numSamples must not exceed maxBlock.
    void runSilence (int numSamples)
    {
        for (auto& input : audioInputs)
            std::fill (input.begin(), input.end(), 0.0f);
        runBlock ((uint32_t) numSamples);
    }

    // Restores a preset through lilv as a host does: the plug-in's state
    // interface first, then the port values it lists, which land in the
    // control buffers and reach the plug-in with the next block.
    std::map<std::string, float> restore (const LilvNode* preset)
    {
        // A preset the world cannot turn into a state yields an empty map, which then fails the
        // comparison in the preset test.
        std::map<std::string, float> portValues;
        // Builds the state from the preset's data in the world, which the caller must have loaded
        // first with lilv_world_load_resource.
        LilvState* state = lilv_state_new_from_world (world->lilvWorld, &world->urids.mapFeature, preset);
        if (state == nullptr)
            return portValues;
        // The callback is a captureless lambda turned into a C function pointer, so this struct
        // carries the instance and the result map through userData.
        struct Target
        {
            Instance& self;
            std::map<std::string, float>& values;
        } target{ *this, portValues };
        lilv_state_restore (
            state, instance,
            [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
            {
                auto& t = *static_cast<Target*> (userData);
                // Only a 4-byte atom:Float counts as a port value. The map call goes through the
                // global world because the lambda cannot capture.
                if (size == sizeof (float) && type == world->urids.map (LV2_ATOM__Float))
                {
                    // Every float port value is recorded. Only symbols with a control buffer here
                    // also have that buffer written.
                    t.values[symbol] = *static_cast<const float*> (value);
                    if (t.self.controls.count (symbol) != 0)
                        *t.self.controls[symbol] = t.values[symbol];
                }
                else
                    t.values[symbol] = NAN; // a type a host taking floats would drop
            },
            &target, 0, features.data());
        // The state is only needed for the restore call and is freed once it returns.
        lilv_state_free (state);
        return portValues;
    }

    // The plug-in's state as a host saves it into its session, and restores it
    // again; the control ports are the host's own and left out.
    std::unique_ptr<LilvState, void (*) (LilvState*)> save()
    {
        // The get-value callback is null, so the saved state holds only what the plug-in stores
        // through its state interface and no port values. The null directories and zero flags ask
        // for nothing on disk. The pointer may hold null if lilv fails, which the caller asserts
        // against.
        return { lilv_state_new_from_instance (world->plugin, instance, &world->urids.mapFeature, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                               features.data()),
                 lilv_state_free };
    }

    // With a null set-value callback, lilv only hands the state to the plug-in's state interface,
    // and the ports keep whatever the host left in them. The restore test relies on this.
    void restore (const LilvState* state)
    {
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    }

    // Hands the plug-in a saved state through its state interface, as a host
    // restoring a session does; the ports keep what they hold.
    void restoreState (const std::string& savedState)
    {
        // The state interface is called directly rather than through lilv, with a retrieve
        // callback that knows one key. The ASSERT returns from this void function when the plug-in
        // has no state interface.
        const auto* interface = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        ASSERT_NE (interface, nullptr);
        struct Saved
        {
            const std::string& text;
            // key is the URID of lv2Uri followed by ":StateString", the same key savedValue
            // captures. stringType is the URID of atom:String.
            LV2_URID key, stringType;
        } saved{ savedState, world->urids.map ((std::string (lv2Uri) + ":StateString").c_str()),
                 world->urids.map (LV2_ATOM__String) };
        const auto status = interface->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                uint32_t* flags) -> const void*
            {
                const auto& s = *static_cast<const Saved*> (handle);
                // Any other key is answered with nullptr, meaning the state has no value for it.
                if (key != s.key)
                    return nullptr;
                *size = s.text.size() + 1;
                *type = s.stringType;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                // The size counts the terminating null that atom:String values carry. The pointer
                // stays valid for the whole restore call, because savedState outlives it.
                return s.text.c_str();
            },
            &saved, 0, features.data());
        EXPECT_EQ (status, LV2_STATE_SUCCESS);
    }

    // A parameter's plain value as the plug-in holds it, read from the state
    // it saves through its state interface.
    float savedValue (const char* id)
    {
        const auto* interface = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        struct Capture
        {
            std::string text;
            LV2_URID key;
        } capture{ {}, world->urids.map ((std::string (lv2Uri) + ":StateString").c_str()) };
        interface->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
            {
                auto& c = *static_cast<Capture*> (handle);
                // Only the StateString key is kept. strnlen stops at the terminating null or at
                // size, whichever comes first, so text never includes the null or reads past the
                // value.
                if (key == c.key)
                    c.text.assign (static_cast<const char*> (value),
                                   strnlen (static_cast<const char*> (value), size));
                // Success is returned for every key, so the plug-in's save is not cut short by the
                // keys this ignores.
                return LV2_STATE_SUCCESS;
            },
            &capture, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        juce::MemoryBlock block;
        block.fromBase64Encoding (capture.text);
        Q5VProcessor processor;
        // The decoded bytes go through the same setStateInformation path a session load uses, and
        // getPlain then reads the parameter from that processor.
        processor.setStateInformation (block.getData(), (int) block.getSize());
        return getPlain (processor, id);
    }

    // Every control output port is connected to this one float; the first test shows the bundle
    // has exactly one, latency. -1 means the plug-in has not written it yet.
    float latency = -1.0f;
    // Counts ports given a non-null buffer. The bundle has 11 fixed ports plus 9 parameter ports,
    // so the count is 20, or 18 when the two optional sidechain inputs are skipped.
    int connectedPorts = 0;
    // Heap allocations inside run(), after the first block.
    size_t allocations = 0;

private:
    // 16384 bytes per atom port. The buffers are vectors of uint64_t (2048 elements) so that atoms
    // start 8-byte aligned.
    static constexpr size_t atomCapacity = 16384;

    // Each vector is reserved for the full port count before any push, so none ever reallocates.
    // The plug-in keeps the buffer addresses, and controls keeps pointers into controlValues; a
    // reallocation would leave both dangling.
    void connectPorts (bool connectSidechain)
    {
        auto& w = *world;
        const auto audio = w.uri (LV2_CORE__AudioPort), control = w.uri (LV2_CORE__ControlPort),
                   atom = w.uri (LV2_ATOM__AtomPort), input = w.uri (LV2_CORE__InputPort),
                   optional = w.uri (LV2_CORE__connectionOptional);
        const uint32_t numPorts = lilv_plugin_get_num_ports (w.plugin);
        audioInputs.reserve (numPorts);
        audioOutputs.reserve (numPorts);
        controlValues.reserve (numPorts);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, index);
            const bool isInput = lilv_port_is_a (w.plugin, port, input.get());
            void* buffer = nullptr;
            if (lilv_port_is_a (w.plugin, port, audio.get()))
            {
                auto& list = isInput ? audioInputs : audioOutputs;
                // A buffer is added even for a port that will be skipped, so audioInputs stays
                // indexed by channel and run() can fill inputs 2 and 3 without checking which
                // ports are connected.
                list.emplace_back ((size_t) maxBlock, 0.0f);
                // Only optional audio inputs are skipped, and only when asked. These never get a
                // connect call and are not counted.
                if (isInput && !connectSidechain && lilv_port_has_property (w.plugin, port, optional.get()))
                    continue;
                buffer = list.back().data();
            }
            else if (lilv_port_is_a (w.plugin, port, atom.get()))
            {
                // Each direction shares one atom buffer; the bundle has one atom input and one
                // atom output.
                buffer = isInput ? atomIn.data() : atomOut.data();
            }
            else if (lilv_port_is_a (w.plugin, port, control.get()) && isInput)
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (w.plugin, port, &defaultValue, nullptr, nullptr);
                // Each control input starts at its declared default, or 0 when the port has none.
                controlValues.push_back (defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f);
                lilv_node_free (defaultValue);
                buffer = &controlValues.back();
                // controls is keyed by port symbol, and that symbol is what set() and control()
                // look up.
                controls[lilv_node_as_string (lilv_port_get_symbol (w.plugin, port))] = &controlValues.back();
            }
            else if (lilv_port_is_a (w.plugin, port, control.get()))
            {
                // The remaining control ports are outputs.
                buffer = &latency;
            }
            // A port of any other type is connected to nullptr and not counted.
            lilv_instance_connect_port (instance, index, buffer);
            connectedPorts += buffer != nullptr ? 1 : 0;
        }
    }

    void runBlock (uint32_t numSamples)
    {
        auto& urids = world->urids;
        // The input atom port is rewritten each block as an empty sequence (a header pushed and
        // popped with no events), so the plug-in never reads events left over from an earlier
        // block.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        // The host marks the output atom as a Chunk whose size is the writable space. This is
        // redone each block because the plug-in overwrites the header with what it wrote.
        out->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
        out->atom.type = urids.map (LV2_ATOM__Chunk);

        // The allocation counter covers only the plug-in's run call. The first block's count is
        // dropped, so only later blocks must be allocation-free.
        ScopedAllocationCounter counter;
        lilv_instance_run (instance, numSamples);
        allocations += firstBlockDone ? counter.count() : 0;
        firstBlockDone = true;
    }

    // maxBlock is int32_t because the options above point at it as an atom:Int. minBlock = 1
    // allows single-sample blocks, which the block-size case uses.
    int32_t maxBlock, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge{};
    std::vector<uint64_t> atomIn = std::vector<uint64_t> (atomCapacity / sizeof (uint64_t));
    std::vector<uint64_t> atomOut = std::vector<uint64_t> (atomCapacity / sizeof (uint64_t));
    std::vector<std::vector<float>> audioInputs, audioOutputs;
    std::vector<float> controlValues;
    // Maps a port symbol to its slot in controlValues; only connected control inputs appear.
    std::map<std::string, float*> controls;
    bool firstBlockDone = false;
};

// Compares from sample index from on, over the channels and samples both sides share. Differing
// channel counts start at infinity. For a = {[0, 1]} and b = {[0, 1.5]}, the result is 0.5.
float largestDifference (const std::vector<Signal>& a, const std::vector<Signal>& b, size_t from = 0)
{
    float largest = a.size() == b.size() ? 0.0f : INFINITY;
    for (size_t ch = 0; ch < std::min (a.size(), b.size()); ++ch)
        for (size_t i = from; i < std::min (a[ch].size(), b[ch].size()); ++i)
        {
            const float difference = std::abs (a[ch][i] - b[ch][i]);
            // A NaN difference becomes infinity, and max keeps it infinite for the rest of the
            // scan, so any NaN fails any tolerance.
            largest = std::isnan (difference) ? INFINITY : std::max (largest, difference);
        }
    return largest;
}
} // namespace

// Checks the bundle's static description against the expected tables: class, metadata, required
// features, every port's place and kind, and each parameter's range, type and labels.
TEST (Lv2Bundle, DescribesACompressorWithItsPortsAndParameters)
{
    auto& w = *world;
    ASSERT_NE (w.plugin, nullptr) << "no plug-in " << lv2Uri << " in " << bundlePath;
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (w.plugin))),
                  LV2_CORE__CompressorPlugin);
    EXPECT_EQ (text (Node (lilv_plugin_get_name (w.plugin))), "Q6V");
    EXPECT_EQ (text (Node (lilv_plugin_get_author_name (w.plugin))), "Ostrel");
    EXPECT_EQ (text (Node (lilv_plugin_get_author_email (w.plugin))), "mailto:support@ostrel.audio");
    EXPECT_EQ (text (Node (lilv_plugin_get_author_homepage (w.plugin))), "https://ostrel.audio");

    std::set<std::string> required;
    // The required set must match exactly, so one feature more or fewer fails. These are the three
    // features Instance provides.
    LilvNodes* features = lilv_plugin_get_required_features (w.plugin);
    LILV_FOREACH (nodes, i, features)
    required.insert (lilv_node_as_uri (lilv_nodes_get (features, i)));
    lilv_nodes_free (features);
    EXPECT_EQ (required, (std::set<std::string>{ LV2_URID__map, LV2_OPTIONS__options,
                                                 LV2_BUF_SIZE__boundedBlockLength }));

    // Every parameter but Bypass is a control port after the wrapper's own;
    // Bypass is the host's enabled port.
    struct ExpectedPort
    {
        const char* symbol;
        const char* type;
        bool input, optional, sidechain;
    };
    std::vector<ExpectedPort> ports = {
        { "audio_in_1", LV2_CORE__AudioPort, true, false, false },
        { "audio_in_2", LV2_CORE__AudioPort, true, false, false },
        { "audio_in_3", LV2_CORE__AudioPort, true, true, true },
        { "audio_in_4", LV2_CORE__AudioPort, true, true, true },
        { "audio_out_1", LV2_CORE__AudioPort, false, false, false },
        { "audio_out_2", LV2_CORE__AudioPort, false, false, false },
        { "in", LV2_ATOM__AtomPort, true, false, false },
        { "out", LV2_ATOM__AtomPort, false, false, false },
        { "latency", LV2_CORE__ControlPort, false, true, false },
        { "freeWheeling", LV2_CORE__ControlPort, true, true, false },
        { "enabled", LV2_CORE__ControlPort, true, true, false },
    };
    // Parameter ports follow the 11 fixed ports in expectedParameters order, skipping bypass.
    for (const auto& parameter : expectedParameters)
        if (std::string (parameter.id) != "bypass")
            ports.push_back ({ parameter.id, LV2_CORE__ControlPort, true, false, false });
    // The count is asserted first because the loop below indexes ports by the plug-in's port
    // index.
    ASSERT_EQ (lilv_plugin_get_num_ports (w.plugin), ports.size());
    for (uint32_t index = 0; index < ports.size(); ++index)
    {
        const auto& expected = ports[index];
        SCOPED_TRACE (expected.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, index);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), expected.symbol);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.uri (expected.type).get()));
        EXPECT_EQ (lilv_port_is_a (w.plugin, port, w.uri (LV2_CORE__InputPort).get()), expected.input);
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__connectionOptional).get()),
                   expected.optional);
        // The isSideChain property URI is built from the core prefix.
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE_PREFIX "isSideChain").get()),
                   expected.sidechain);
    }
    ASSERT_TRUE (lilv_plugin_has_latency (w.plugin));
    const auto* latencyPort =
        lilv_plugin_get_port_by_index (w.plugin, lilv_plugin_get_latency_port_index (w.plugin));
    EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, latencyPort)), "latency");
    // The host finds the bypass port through the enabled designation rather than by symbol, so
    // that designation must sit on the enabled port.
    EXPECT_EQ (lilv_plugin_get_port_by_designation (w.plugin, w.uri (LV2_CORE__InputPort).get(),
                                                    w.uri (LV2_CORE__enabled).get()),
               w.port ("enabled"));
    const Node sidechainGroup (
        lilv_port_get (w.plugin, w.port ("audio_in_3"), w.uri (LV2_PORT_GROUPS__group).get()));
    // The sidechain inputs' group must declare itself the sidechain of the plug-in's main input
    // group.
    EXPECT_EQ (text (w.get (sidechainGroup.get(), LV2_PORT_GROUPS__sideChainOf)),
               std::string (lv2Uri) + ":input_group_1");

    // One way to each parameter: no patch properties beside the ports.
    LilvNodes* properties =
        lilv_world_find_nodes (w.lilvWorld, w.uri (lv2Uri).get(), w.uri (LV2_PATCH__writable).get(), nullptr);
    EXPECT_EQ (lilv_nodes_size (properties), 0u);
    lilv_nodes_free (properties);

    struct Kind
    {
        const char* id;
        bool toggled, enumeration;
        std::vector<std::string> labels;
    };
    const Kind kinds[] = {
        { "peakReduction", false, false, {} },
        { "gain", false, false, {} },
        { "mode", false, true, { "Compress", "Limit" } },
        { "emphasis", false, false, {} },
        { "mix", false, false, {} },
        { "output", false, false, {} },
        { "link", true, false, {} },
        { "extSidechain", true, false, {} },
        { "oversampling", false, true, { "Off", "2x", "4x" } },
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.id);
        // The result is dereferenced directly, so each id in kinds must appear in
        // expectedParameters.
        const auto& expected = *std::find_if (std::begin (expectedParameters), std::end (expectedParameters),
                                              [&] (const auto& p) { return std::string (p.id) == kind.id; });
        const LilvPort* port = w.port (kind.id);
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (text (Node (lilv_port_get_name (w.plugin, port))), expected.name);
        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (w.plugin, port, &defaultValue, &minimum, &maximum);
        // Exact float equality: the bundle's values must parse to the very floats the table holds.
        EXPECT_EQ (lilv_node_as_float (defaultValue), expected.defaultValue);
        EXPECT_EQ (lilv_node_as_float (minimum), expected.start);
        EXPECT_EQ (lilv_node_as_float (maximum), expected.end);
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__toggled).get()), kind.toggled);
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__enumeration).get()),
                   kind.enumeration);
        // A port must be integer exactly when it is an enumeration.
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__integer).get()),
                   kind.enumeration);

        // Keying by value sorts the labels in ascending value order, whatever order lilv returns
        // the points in.
        std::map<float, std::string> points;
        LilvScalePoints* scalePoints = lilv_port_get_scale_points (w.plugin, port);
        LILV_FOREACH (scale_points, i, scalePoints)
        {
            const auto* point = lilv_scale_points_get (scalePoints, i);
            points[lilv_node_as_float (lilv_scale_point_get_value (point))] =
                lilv_node_as_string (lilv_scale_point_get_label (point));
        }
        lilv_scale_points_free (scalePoints);
        std::vector<std::string> labels;
        for (const auto& [value, label] : points)
            labels.push_back (label);
        EXPECT_EQ (labels, kind.labels);
    }
}

// Each preset lists exactly its program's values, as floats a host sets on the
// ports, and the plug-in sounds like the processor with that program selected.
TEST (Lv2Bundle, FactoryProgramsRestoredThroughLilvSetTheirProgramsValues)
{
    auto& w = *world;
    ASSERT_NE (w.plugin, nullptr);
    LilvNodes* presets = lilv_plugin_get_related (w.plugin, w.uri (LV2_PRESETS__Preset).get());
    // There must be one preset per factory program, no more and no fewer.
    EXPECT_EQ (lilv_nodes_size (presets), std::size (expectedPrograms));
    lilv_nodes_free (presets);

    constexpr double sampleRate = 44100.0;
    constexpr int length = 4410;
    const std::vector<Signal> main{ noise (0.7f, length, 3), sine (0.6f, 440.0, sampleRate, length) };

    for (size_t index = 0; index < std::size (expectedPrograms); ++index)
    {
        const auto& expected = expectedPrograms[index];
        SCOPED_TRACE (expected.name);
        // Preset URIs are 1-based: program index 0 is lv2Uri + ":preset1".
        const auto preset = w.uri (std::string (lv2Uri) + ":preset" + std::to_string (index + 1));
        // Loads the preset's own data into the world, so its label and state can be read below.
        lilv_world_load_resource (w.lilvWorld, preset.get());
        EXPECT_EQ (text (w.get (preset.get(), LILV_NS_RDFS "label")), expected.name);

        // The other parameters keep what the host has; Oversampling Off keeps this short.
        Instance instance (sampleRate, 512);
        ASSERT_TRUE (instance.valid());
        // Oversampling is set before the restore, and the port values must equal exactly the
        // program's values (so the preset leaves Oversampling out), which means Off stays for the
        // audio comparison.
        instance.set ("oversampling", 0.0f);
        const auto portValues = instance.restore (preset.get());
        std::map<std::string, float> programValues;
        // programmeIds and each program's values run in the same order, so index k pairs one id
        // with its value.
        for (size_t k = 0; k < std::size (programmeIds); ++k)
            programValues[programmeIds[k]] = expected.values[k];
        EXPECT_EQ (portValues, programValues);

        Host host (2, 2);
        host.prepare (sampleRate, 512);
        setPlain (host.processor, "oversampling", 0.0f);
        host.processor.setCurrentProgram ((int) index);
        // The instance restored from the preset must match the in-process processor with that
        // program selected sample for sample; the allowed difference is exactly zero.
        EXPECT_EQ (largestDifference (instance.run (main, main, { 512 }), host.run (main, main, 512)), 0.0f);
    }
}

// A restored state sets every parameter to exactly the value it stores,
// whatever the host's ports were left at: both ends, just past and just short
// of a step, between steps (a switch at 0.545 reads as on).
TEST (Lv2Bundle, RestoredStateSetsEveryStoredValueExactly)
{
    // The first pass stores each parameter's default; the second stores moved values.
    for (const bool moved : { false, true })
    {
        // A fresh instance each time: the plug-in takes a port value only when
        // it differs from the last one that port held, so ports left at the
        // previous pass's last probe would not re-assert the same values.
        Instance instance (48000.0, 256);
        ASSERT_TRUE (instance.valid());
        const auto* what = moved ? "every value moved" : "defaults";
        std::map<std::string, float> stored;
        for (size_t i = 0; i < std::size (expectedParameters); ++i)
        {
            const auto& parameter = expectedParameters[i];
            stored[parameter.id] = moved ? movedPlainValues[i] : parameter.defaultValue;
            instance.set (parameter.id, stored[parameter.id]);
        }
        // One block runs so the port values reach the plug-in before its state is saved.
        instance.runSilence (256);
        const auto state = instance.save();
        ASSERT_NE (state, nullptr);

        // The probe count comes from the first parameter, so every parameter's probe list must be
        // at least that long.
        for (size_t probe = 0; probe < probeValues (expectedParameters[0]).size(); ++probe)
        {
            SCOPED_TRACE (std::string (what) + ", ports left at probe " + std::to_string (probe));
            for (const auto& parameter : expectedParameters)
                instance.set (parameter.id,
                              parameter.start
                                  + probeValues (parameter)[probe] * (parameter.end - parameter.start));
            // The probes reach the plug-in first, then the state is restored over them, and one
            // more block runs before the values are read back.
            instance.runSilence (256);
            instance.restore (state.get());
            instance.runSilence (256);
            for (const auto& parameter : expectedParameters)
                EXPECT_FLOAT_EQ (instance.savedValue (parameter.id), stored[parameter.id]) << parameter.id;
        }
    }
}

// Runs a set of host situations and requires each plug-in output to match the processor run
// in-process with the same settings, with no heap allocation after the first block.
TEST (Lv2Processing, OutputMatchesTheProcessorInProcess)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        std::vector<int> blockSizes;
        std::vector<std::pair<const char*, float>> settings;
        bool connectSidechain;
        int referenceSidechainChannels;
        // Seconds the instance runs on silence with its defaults before the
        // settings reach it: a host restoring a session after preparing.
        double settingsAfter = 0.0;
        // The silence before leaves the engine's states a few float steps
        // apart; a ramp that stopped short of its target would be 1e-4 off.
        float tolerance = 0.0f;
    };
    const Case cases[] = {
        { "44.1 kHz, 4x", 44100.0, { 512 }, { { "peakReduction", 7.0f } }, true, 2 },
        { "96 kHz, Limit at 2x, unlinked",
          96000.0,
          { 256 },
          { { "peakReduction", 6.5f },
            { "mode", 1.0f },
            { "oversampling", 1.0f },
            { "emphasis", 6.0f },
            { "mix", 70.0f },
            { "output", -3.0f },
            { "link", 0.0f } },
          true,
          2 },
        { "keyed by the connected sidechain",
          44100.0,
          { 512 },
          { { "peakReduction", 6.0f }, { "extSidechain", 1.0f }, { "oversampling", 0.0f } },
          true,
          2 },
        // The host leaves the optional sidechain ports unconnected: the plug-in
        // detects from its own signal, as with a disabled sidechain bus.
        { "sidechain requested but its ports unconnected",
          44100.0,
          { 512 },
          { { "peakReduction", 6.0f }, { "extSidechain", 1.0f }, { "oversampling", 0.0f } },
          false,
          0 },
        { "block size changing between runs",
          44100.0,
          { 512, 64, 1, 300, 17, 512, 128, 511 },
          { { "peakReduction", 8.0f }, { "gain", 6.0f } },
          true,
          2 },
        // The values glide in from the defaults, and settle on exactly what
        // they say, as when they are set before the first block.
        { "settings arriving after preparation, 48 kHz, 4x",
          48000.0,
          { 1024 },
          { { "peakReduction", 7.0f }, { "emphasis", 3.0f }, { "mix", 90.0f } },
          true,
          2,
          0.5,
          1e-6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A quarter second of audio: 44100 / 4 = 11025 samples, and 96000 / 4 = 24000.
        const int length = (int) c.sampleRate / 4;
        const std::vector<Signal> main{ noise (0.6f, length, 1), sine (0.5f, 330.0, c.sampleRate, length) };
        const std::vector<Signal> key{ sine (0.9f, 4000.0, c.sampleRate, length) };
        // The largest block size sets the instance's buffer size and maxBlockLength option, so
        // every size in the cycle fits.
        const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());

        Instance instance (c.sampleRate, maxBlock, c.connectSidechain);
        ASSERT_TRUE (instance.valid());
        // 20 when every port is connected, 18 when the two optional sidechain inputs are left out.
        EXPECT_EQ (instance.connectedPorts, c.connectSidechain ? 20 : 18);
        // Only the last case has a delay: 0.5 s × 48000 = 24000 samples, and 24000 / 1024 gives 23
        // whole blocks. In every other case this is 0 and both silence loops are skipped.
        const int silentBlocks = (int) (c.settingsAfter * c.sampleRate) / maxBlock;
        for (int block = 0; block < silentBlocks; ++block)
            instance.runSilence (maxBlock);
        for (const auto& [id, value] : c.settings)
            instance.set (id, value);
        for (int block = 0; block < silentBlocks; ++block)
            instance.runSilence (maxBlock);
        const auto plugin = instance.run (main, key, c.blockSizes);

        const auto inProcess = [&] (int sidechainChannels, const std::vector<Signal>& keySignal)
        {
            Host host (2, sidechainChannels);
            host.prepare (c.sampleRate, maxBlock);
            for (const auto& [id, value] : c.settings)
                setPlain (host.processor, id, value);
            // The reference runs as much silence as the instance did in total (2 × 23 × 1024 =
            // 47104 samples in the delayed case), but with its settings in place from the start.
            const std::vector<Signal> silence (2, Signal ((size_t) (2 * silentBlocks * maxBlock), 0.0f));
            host.run (silence, silence, maxBlock);
            return host.run (main, keySignal, c.blockSizes);
        };
        const auto reference = inProcess (c.referenceSidechainChannels, key);
        // The reference must carry real signal, or a zero difference would prove nothing.
        ASSERT_GT (rms (reference[0], 0, (size_t) length), 0.001f);
        // Most cases allow 0; only the delayed case allows its 1e-6 tolerance.
        EXPECT_LE (largestDifference (plugin, reference), c.tolerance);
        EXPECT_EQ (instance.allocations, 0u);

        if (!c.connectSidechain)
        {
            // Were the missing key read as a silent key instead, the output
            // would differ from the self-keyed reference.
            const auto silentKey = inProcess (2, { Signal ((size_t) length, 0.0f) });
            EXPECT_GT (largestDifference (silentKey, reference), 0.01f);
        }
    }
}

// Bypass is one parameter driven from both sides: the host's enabled port
// switches it whenever the host changes that port, and the plug-in's own
// Bypass (the editor, a restored state) holds while the host leaves the port
// alone. Whichever changed it last wins.
TEST (Lv2Processing, BypassFollowsTheHostsEnabledPortAndThePlugInsOwnBypass)
{
    constexpr double sampleRate = 44100.0;
    constexpr int block = 512;
    // The latency by which a dry block lags its input.
    const int latency = reportedLatency (2, 2, block);
    const int length = 8 * block;
    const std::vector<Signal> main{ noise (0.6f, length, 5), sine (0.5f, 330.0, sampleRate, length) };

    Instance instance (sampleRate, block);
    ASSERT_TRUE (instance.valid());
    instance.set ("peakReduction", 8.0f);

    // The output of the last block, against the input delayed by the latency.
    const auto isDry = [&] (const std::vector<Signal>& out)
    {
        // Only the last of the 8 blocks is checked, so the bypass switch has settled. With block
        // 512 and length 4096, out[i] for i from 3584 to 4095 must equal main[i - latency]
        // exactly.
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = length - block; i < length; ++i)
                if (!juce::exactlyEqual (out[ch][(size_t) i], main[ch][(size_t) (i - latency)]))
                    return false;
        return true;
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool dry;
    };
    const Step steps[] = {
        { "enabled", [] {}, false },
        { "the host disables it", [&] { *instance.control ("enabled") = 0.0f; }, true },
        { "the host enables it again", [&] { *instance.control ("enabled") = 1.0f; }, false },
        { "its own Bypass switched on while the host has it enabled",
          [&] {
              // The plug-in's own Bypass turns on while the enabled port stays at 1.
              instance.restoreState (stateString ({ { "peakReduction", 8.0f }, { "bypass", 1.0f } }));
          },
          true },
        { "the host leaving its enabled port alone", [] {}, true },
        { "the host disables it", [&] { *instance.control ("enabled") = 0.0f; }, true },
        { "the host enables it again", [&] { *instance.control ("enabled") = 1.0f; }, false },
        { "its own Bypass switched on and off",
          [&]
          {
              // On and off within one step: the plug-in's last own value, off, wins, and the
              // unchanged port does not switch it.
              instance.restoreState (stateString ({ { "peakReduction", 8.0f }, { "bypass", 1.0f } }));
              instance.restoreState (stateString ({ { "peakReduction", 8.0f } }));
          },
          false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Each step runs the whole signal again through the same instance, so every step starts
        // from what the earlier steps left.
        step.change();
        EXPECT_EQ (isDry (instance.run (main, main, { block })), step.dry);
    }
}

// A restored state holds against ports that still hold their old values; a
// host's next change of a port applies again.
TEST (Lv2Processing, ARestoredStateIsNotOverwrittenByUnchangedPorts)
{
    // Each step changes something, then runs two blocks, then reads the value the plug-in holds
    // from its own saved state.
    Instance instance (44100.0, 512);
    ASSERT_TRUE (instance.valid());
    struct Step
    {
        const char* what;
        std::function<void()> change;
        float peakReduction, emphasis;
    };
    const Step steps[] = {
        { "the host sets its ports",
          [&]
          {
              instance.set ("peakReduction", 2.0f);
              instance.set ("emphasis", 4.0f);
          },
          2.0f, 4.0f },
        { "a state restored on the plug-in's side",
          [&] {
              // The ports still hold 2 and 4 after this; the plug-in must keep 9 and 1.
              instance.restoreState (stateString ({ { "peakReduction", 9.0f }, { "emphasis", 1.0f } }));
          },
          9.0f, 1.0f },
        { "blocks go by with the ports unchanged", [] {}, 9.0f, 1.0f },
        { "the host changes one port", [&] { instance.set ("peakReduction", 3.0f); }, 3.0f, 1.0f },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        instance.runSilence (512);
        instance.runSilence (512);
        EXPECT_EQ (instance.savedValue ("peakReduction"), step.peakReduction);
        EXPECT_EQ (instance.savedValue ("emphasis"), step.emphasis);
    }
}

TEST (Lv2Processing, LatencyPortFollowsTheOversampling)
{
    Instance instance (48000.0, 512);
    ASSERT_TRUE (instance.valid());
    // The latency port is read after one block, when the plug-in has had a chance to write it.
    instance.runSilence (512);
    EXPECT_EQ (instance.latency, (float) reportedLatency (2, 2, 512));

    // The plug-in reports a changed latency from its message thread, so the
    // port shows it a few blocks later.
    for (int factor : { 0, 1, 2 })
    {
        SCOPED_TRACE ("oversampling index " + std::to_string (factor));
        instance.set ("oversampling", (float) factor);
        const float expected = (float) reportedLatency (factor, 2, 512);
        // Blocks run every 5 ms until the port shows the expected value, for at most 10 seconds; a
        // late report passes and a missing one fails at the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        do
        {
            instance.runSilence (512);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        } while (!juce::exactlyEqual (instance.latency, expected)
                 && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ (instance.latency, expected);
    }
}

// The plug-in's UI in a window of the host's, on an X display: it tells the
// host about parameters that changed on the plug-in's side through port
// writes, and does not echo what the host itself announced.
TEST (Lv2Ui, ReportsThePlugInsOwnChangesToTheHost)
{
    const char* displayName = std::getenv ("DISPLAY");
    // Without a DISPLAY the test is skipped rather than failed.
    if (displayName == nullptr || *displayName == 0)
        GTEST_SKIP() << "needs an X display (the lv2_ui_xvfb test runs this on a virtual one)";
    auto& w = *world;
    ASSERT_NE (w.plugin, nullptr);

    LilvUIs* uis = lilv_plugin_get_uis (w.plugin);
    // The bundle must offer exactly one UI, and it must be an X11 UI.
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_TRUE (lilv_ui_is_a (ui, w.uri (LV2_UI__X11UI).get()));
    // The UI binary is loaded by hand, as a host does. RTLD_NOW resolves all its symbols at load
    // time, so a missing symbol fails here.
    char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    void* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
    lilv_free (binary);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorFunction = (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor");
    ASSERT_NE (descriptorFunction, nullptr);
    const LV2UI_Descriptor* descriptor = descriptorFunction (0);
    ASSERT_NE (descriptor, nullptr);

    // The UI is embedded in this window. XSync makes sure the server has created and mapped it
    // before the UI uses it as its parent.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window parent =
        XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    Instance instance (48000.0, 512);
    ASSERT_TRUE (instance.valid());
    // One block runs before the UI opens, so the plug-in has processed once by then.
    instance.runSilence (512);

    std::vector<std::pair<uint32_t, float>> writes;
    int idleFeature = 0;
    // Instance access hands the UI the plug-in's own handle, so it can see the plug-in's changes
    // directly rather than through port events.
    const LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.get()) };
    // The parent feature carries the X window id cast to a pointer.
    const LV2_Feature parentFeature{ LV2_UI__parent, (void*) (uintptr_t) parent };
    const LV2_Feature mapFeature{ LV2_URID__map, &w.urids.mapFeature };
    // The idle interface feature's data is a dummy; only its presence matters.
    const LV2_Feature idleInterface{ LV2_UI__idleInterface, &idleFeature };
    const LV2_Feature* uiFeatures[] = { &instanceAccess, &parentFeature, &mapFeature, &idleInterface,
                                        nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = descriptor->instantiate (
        descriptor, lv2Uri, bundlePath.c_str(),
        [] (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
        {
            // Only protocol 0 float writes are recorded, the kind a host applies to control ports;
            // other writes are ignored.
            if (protocol == 0 && size == sizeof (float))
                static_cast<std::vector<std::pair<uint32_t, float>>*> (controller)
                    ->emplace_back (port, *static_cast<const float*> (buffer));
        },
        &writes, &widget, uiFeatures);
    ASSERT_NE (handle, nullptr);
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    // Each call idles the UI and then sleeps 10 ms, so idleFor(20) gives it about 200 ms.
    const auto idleFor = [&] (int times)
    {
        for (int i = 0; i < times; ++i)
        {
            idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };
    const auto portIndex = [&] (const char* symbol)
    { return lilv_port_get_index (w.plugin, w.port (symbol)); };

    idleFor (20);
    // An untouched plug-in must produce no port writes while the UI idles.
    EXPECT_TRUE (writes.empty()) << "nothing changed, yet " << writes.size() << " port writes";

    // A state restored on the plug-in's side: the host learns every value that changed.
    instance.restoreState (stateString ({ { "peakReduction", 6.5f }, { "mode", 1.0f }, { "bypass", 1.0f } }));
    idleFor (5);
    // Building a map keeps the last write per port, so repeated writes of the same value still
    // compare equal.
    std::map<uint32_t, float> written (writes.begin(), writes.end());
    // Bypass on comes back as the enabled port at 0, the inverse.
    EXPECT_EQ (written, (std::map<uint32_t, float>{ { portIndex ("peakReduction"), 6.5f },
                                                    { portIndex ("mode"), 1.0f },
                                                    { portIndex ("enabled"), 0.0f } }));

    // The host's own change, announced to the UI and applied by the plug-in,
    // is not written back.
    writes.clear();
    const float hostValue = 2.5f;
    *instance.control ("peakReduction") = hostValue;
    // The host writes the port itself and announces the value to the UI, as hosts do for their own
    // changes.
    descriptor->port_event (handle, portIndex ("peakReduction"), sizeof (float), 0, &hostValue);
    instance.runSilence (512);
    idleFor (5);
    EXPECT_TRUE (writes.empty()) << "the host's own value came back " << writes.size() << " times";

    // The UI is cleaned up while the instance it accesses is still alive; one more block then runs
    // without it.
    descriptor->cleanup (handle);
    instance.runSilence (512);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    // The UI list is freed last, once nothing uses the UI taken from it.
    lilv_uis_free (uis);
}

int main (int argc, char** argv)
{
    // Google Test removes its own flags from argv first, so the check below sees only the bundle
    // path.
    testing::InitGoogleTest (&argc, argv);
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <path of the built Q6V.lv2 bundle>\n";
        return 2;
    }
    bundlePath = argv[1];
    // Keeps the JUCE framework initialised for every test, since the tests build processors and
    // load the UI.
    juce::ScopedJuceInitialiser_GUI framework;
    World lilvWorld (bundlePath);
    // Publishes the stack World for the tests; it is destroyed only after RUN_ALL_TESTS returns.
    world = &lilvWorld;
    return RUN_ALL_TESTS();
}
