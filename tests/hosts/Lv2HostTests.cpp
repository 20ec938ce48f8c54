// Loads the built LV2 bundle through lilv, the library most Linux LV2 hosts
// are built on, and drives it the way such a host does: ports connected to
// host buffers, parameters sent as patch:Set messages and read back from the
// plug-in's own messages, presets restored through lilv's state API.

#include "AllocationCounter.h"
#include "BlockHost.h"
#include "HostContract.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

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
std::string bundlePath;

std::string parameterUri (const char* id) { return std::string (lv2Uri) + ":" + id; }

// One number per URI for the life of the host, mapped back on request, safe
// to call from the plug-in's own threads.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::scoped_lock lock (mutex);
        const auto [entry, added] = ids.try_emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.push_back (&entry->first);
        return entry->second;
    }

    const char* unmap (LV2_URID id)
    {
        const std::scoped_lock lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }

    LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle self, const char* uri)
                             { return static_cast<UridMap*> (self)->map (uri); } };
    LV2_URID_Unmap unmapFeature{ this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                                 { return static_cast<UridMap*> (self)->unmap (id); } };

private:
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<const std::string*> uris;
};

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
    explicit World (const std::string& bundle)
    {
        load (Q6V_LV2_CORE_BUNDLE);
        load (bundle);
        lilv_world_load_specifications (lilvWorld);
        lilv_world_load_plugin_classes (lilvWorld);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uri (lv2Uri).get());
    }

    ~World() { lilv_world_free (lilvWorld); }

    Node uri (const std::string& text) const { return Node (lilv_new_uri (lilvWorld, text.c_str())); }

    // The single value of a property, or an empty node.
    Node get (const LilvNode* subject, const char* property) const
    {
        return Node (lilv_world_get (lilvWorld, subject, uri (property).get(), nullptr));
    }

    LilvWorld* const lilvWorld = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

private:
    void load (const std::string& path)
    {
        const Node bundleUri (lilv_new_file_uri (lilvWorld, nullptr, (path + "/").c_str()));
        lilv_world_load_bundle (lilvWorld, bundleUri.get());
    }
};

World* world = nullptr;

std::string text (const Node& node) { return node != nullptr ? lilv_node_as_string (node.get()) : "(none)"; }

// One instance driven block by block as a lilv-based host drives it. Every
// port gets a host buffer, except the sidechain's optional ones when asked.
class Instance
{
public:
    Instance (double sampleRate, int maxBlockSize, bool connectSidechain = true) : maxBlock (maxBlockSize)
    {
        if (world->plugin == nullptr)
            return;
        auto& urids = world->urids;
        options = {
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength),
                                sizeof (int32_t), urids.map (LV2_ATOM__Int), &minBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        featureList = { { LV2_URID__map, &urids.mapFeature },
                        { LV2_URID__unmap, &urids.unmapFeature },
                        { LV2_OPTIONS__options, options.data() },
                        { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        for (auto& feature : featureList)
            features.push_back (&feature);
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (world->plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        connectPorts (connectSidechain);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }

    // Sent with the next block, as a host forwards a control change.
    void set (const char* id, float value) { pending.emplace_back (parameterUri (id), value); }

    // Runs the signals through in blocks of the given sizes, taken in turn.
    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key,
                             const std::vector<int>& blockSizes)
    {
        const size_t length = main[0].size();
        std::vector<Signal> out (audioOutputs.size(), Signal (length));
        size_t nextSize = 0;
        for (size_t start = 0, n = 0; start < length; start += n)
        {
            n = std::min ((size_t) blockSizes[nextSize++ % blockSizes.size()], length - start);
            for (size_t ch = 0; ch < audioInputs.size(); ++ch)
            {
                const auto& source =
                    ch < 2 ? main[std::min (ch, main.size() - 1)] : key[std::min (ch - 2, key.size() - 1)];
                std::copy_n (source.begin() + (long) start, n, audioInputs[ch].begin());
            }
            runBlock ((uint32_t) n);
            for (size_t ch = 0; ch < audioOutputs.size(); ++ch)
                std::copy_n (audioOutputs[ch].begin(), n, out[ch].begin() + (long) start);
        }
        return out;
    }

    void runSilence (int numSamples)
    {
        for (auto& input : audioInputs)
            std::fill (input.begin(), input.end(), 0.0f);
        runBlock ((uint32_t) numSamples);
    }

    void restore (const LilvNode* preset)
    {
        LilvState* state = lilv_state_new_from_world (world->lilvWorld, &world->urids.mapFeature, preset);
        ASSERT_NE (state, nullptr);
        restore (state);
        lilv_state_free (state);
    }

    void restore (const LilvState* state)
    {
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    }

    // The plug-in's state as a host saves it into its session; the control
    // ports are the host's own and left out.
    std::unique_ptr<LilvState, void (*) (LilvState*)> save()
    {
        return { lilv_state_new_from_instance (world->plugin, instance, &world->urids.mapFeature, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                               features.data()),
                 lilv_state_free };
    }

    float latency = -1.0f;
    int connectedPorts = 0;
    // The parameter values the plug-in has announced, by parameter URI.
    std::map<std::string, float> reported;
    // Heap allocations inside run(), after the first block.
    size_t allocations = 0;

private:
    static constexpr size_t atomCapacity = 16384;

    void connectPorts (bool connectSidechain)
    {
        auto& w = *world;
        const auto audio = w.uri (LV2_CORE__AudioPort), control = w.uri (LV2_CORE__ControlPort),
                   atom = w.uri (LV2_ATOM__AtomPort), input = w.uri (LV2_CORE__InputPort),
                   optional = w.uri (LV2_CORE__connectionOptional);
        const uint32_t numPorts = lilv_plugin_get_num_ports (w.plugin);
        audioInputs.reserve (numPorts);
        audioOutputs.reserve (numPorts);
        controls.reserve (numPorts);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, index);
            const bool isInput = lilv_port_is_a (w.plugin, port, input.get());
            void* buffer = nullptr;
            if (lilv_port_is_a (w.plugin, port, audio.get()))
            {
                auto& list = isInput ? audioInputs : audioOutputs;
                list.emplace_back ((size_t) maxBlock, 0.0f);
                if (isInput && !connectSidechain && lilv_port_has_property (w.plugin, port, optional.get()))
                    continue;
                buffer = list.back().data();
            }
            else if (lilv_port_is_a (w.plugin, port, atom.get()))
            {
                buffer = isInput ? atomIn.data() : atomOut.data();
            }
            else if (lilv_port_is_a (w.plugin, port, control.get()))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (w.plugin, port, &defaultValue, nullptr, nullptr);
                controls.push_back (defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f);
                lilv_node_free (defaultValue);
                buffer = isInput ? &controls.back() : &latency;
            }
            lilv_instance_connect_port (instance, index, buffer);
            connectedPorts += buffer != nullptr ? 1 : 0;
        }
    }

    void runBlock (uint32_t numSamples)
    {
        auto& urids = world->urids;
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [uri, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (uri.c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
        out->atom.type = urids.map (LV2_ATOM__Chunk);

        {
            ScopedAllocationCounter counter;
            lilv_instance_run (instance, numSamples);
            allocations += firstBlockDone ? counter.count() : 0;
        }
        firstBlockDone = true;

        const LV2_URID set = urids.map (LV2_PATCH__Set), propertyKey = urids.map (LV2_PATCH__property),
                       valueKey = urids.map (LV2_PATCH__value), object = urids.map (LV2_ATOM__Object),
                       urid = urids.map (LV2_ATOM__URID), floatType = urids.map (LV2_ATOM__Float);
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != object)
                continue;
            const auto* message = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (message, propertyKey, &property, valueKey, &value, 0);
            if (message->body.otype == set && property != nullptr && property->type == urid
                && value != nullptr && value->type == floatType)
                reported[urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                    reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
    }

    int32_t maxBlock, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge{};
    std::vector<uint64_t> atomIn = std::vector<uint64_t> (atomCapacity / sizeof (uint64_t));
    std::vector<uint64_t> atomOut = std::vector<uint64_t> (atomCapacity / sizeof (uint64_t));
    std::vector<std::vector<float>> audioInputs, audioOutputs;
    std::vector<float> controls;
    std::vector<std::pair<std::string, float>> pending;
    bool firstBlockDone = false;
};

float largestDifference (const std::vector<Signal>& a, const std::vector<Signal>& b)
{
    float largest = a.size() == b.size() ? 0.0f : INFINITY;
    for (size_t ch = 0; ch < std::min (a.size(), b.size()); ++ch)
        for (size_t i = 0; i < std::min (a[ch].size(), b[ch].size()); ++i)
        {
            const float difference = std::abs (a[ch][i] - b[ch][i]);
            largest = std::isnan (difference) ? INFINITY : std::max (largest, difference);
        }
    return largest;
}
} // namespace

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
    LilvNodes* features = lilv_plugin_get_required_features (w.plugin);
    LILV_FOREACH (nodes, i, features)
    required.insert (lilv_node_as_uri (lilv_nodes_get (features, i)));
    lilv_nodes_free (features);
    EXPECT_EQ (required, (std::set<std::string>{ LV2_URID__map, LV2_OPTIONS__options,
                                                 LV2_BUF_SIZE__boundedBlockLength }));

    struct ExpectedPort
    {
        const char* symbol;
        const char* type;
        bool input, optional;
    };
    const ExpectedPort ports[] = {
        { "audio_in_1", LV2_CORE__AudioPort, true, false },
        { "audio_in_2", LV2_CORE__AudioPort, true, false },
        { "audio_in_3", LV2_CORE__AudioPort, true, true },
        { "audio_in_4", LV2_CORE__AudioPort, true, true },
        { "audio_out_1", LV2_CORE__AudioPort, false, false },
        { "audio_out_2", LV2_CORE__AudioPort, false, false },
        { "in", LV2_ATOM__AtomPort, true, false },
        { "out", LV2_ATOM__AtomPort, false, false },
        { "latency", LV2_CORE__ControlPort, false, true },
        { "freeWheeling", LV2_CORE__ControlPort, true, true },
        { "enabled", LV2_CORE__ControlPort, true, true },
    };
    ASSERT_EQ (lilv_plugin_get_num_ports (w.plugin), std::size (ports));
    for (uint32_t index = 0; index < std::size (ports); ++index)
    {
        const auto& expected = ports[index];
        SCOPED_TRACE (expected.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, index);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), expected.symbol);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.uri (expected.type).get()));
        EXPECT_EQ (lilv_port_is_a (w.plugin, port, w.uri (LV2_CORE__InputPort).get()), expected.input);
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__connectionOptional).get()),
                   expected.optional);
    }
    ASSERT_TRUE (lilv_plugin_has_latency (w.plugin));
    const auto* latencyPort =
        lilv_plugin_get_port_by_index (w.plugin, lilv_plugin_get_latency_port_index (w.plugin));
    EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, latencyPort)), "latency");

    // Hosts bind automation and saved values to these URIs.
    std::set<std::string> writable;
    const auto pluginUri = w.uri (lv2Uri);
    LilvNodes* parameters =
        lilv_world_find_nodes (w.lilvWorld, pluginUri.get(), w.uri (LV2_PATCH__writable).get(), nullptr);
    LILV_FOREACH (nodes, i, parameters)
    writable.insert (lilv_node_as_uri (lilv_nodes_get (parameters, i)));
    lilv_nodes_free (parameters);
    std::set<std::string> expectedUris;
    for (const auto& expected : expectedParameters)
        expectedUris.insert (parameterUri (expected.id));
    EXPECT_EQ (writable, expectedUris);

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        const auto parameter = w.uri (parameterUri (expected.id));
        EXPECT_EQ (text (w.get (parameter.get(), LILV_NS_RDFS "label")), expected.name);
        EXPECT_EQ (text (w.get (parameter.get(), LILV_NS_RDFS "range")), LV2_ATOM__Float);
        const auto number = [&] (const char* property)
        {
            const auto value = w.get (parameter.get(), property);
            const bool numeric =
                value != nullptr && (lilv_node_is_float (value.get()) || lilv_node_is_int (value.get()));
            return numeric ? lilv_node_as_float (value.get()) : NAN;
        };
        EXPECT_EQ (number (LV2_CORE__minimum), expected.start);
        EXPECT_EQ (number (LV2_CORE__maximum), expected.end);
        EXPECT_EQ (number (LV2_CORE__default), expected.defaultValue);
    }
}

TEST (Lv2Bundle, FactoryProgramsRestoredThroughLilvStateReportTheirValues)
{
    auto& w = *world;
    ASSERT_NE (w.plugin, nullptr);
    LilvNodes* presets = lilv_plugin_get_related (w.plugin, w.uri (LV2_PRESETS__Preset).get());
    EXPECT_EQ (lilv_nodes_size (presets), std::size (expectedPrograms));
    lilv_nodes_free (presets);

    Instance instance (48000.0, 256);
    ASSERT_TRUE (instance.valid());
    // The host starts from the defaults the bundle declares and learns every
    // change from the plug-in's patch:Set messages.
    for (const auto& expected : expectedParameters)
        instance.reported[parameterUri (expected.id)] = expected.defaultValue;

    for (size_t index = 0; index < std::size (expectedPrograms); ++index)
    {
        const auto& expected = expectedPrograms[index];
        SCOPED_TRACE (expected.name);
        const auto preset = w.uri (std::string (lv2Uri) + ":preset" + std::to_string (index + 1));
        lilv_world_load_resource (w.lilvWorld, preset.get());
        EXPECT_EQ (text (w.get (preset.get(), LILV_NS_RDFS "label")), expected.name);

        instance.restore (preset.get());
        instance.runSilence (256);
        for (const auto& parameter : expectedParameters)
        {
            const auto* programmed =
                std::find_if (std::begin (programmeIds), std::end (programmeIds),
                              [&] (const char* id) { return std::string (id) == parameter.id; });
            const float value = programmed != std::end (programmeIds)
                                    ? expected.values[programmed - std::begin (programmeIds)]
                                    : parameter.defaultValue;
            EXPECT_NEAR (instance.reported[parameterUri (parameter.id)], value, 1e-4f) << parameter.id;
        }
    }
}

// A host shows the value it sent until the plug-in announces another. The
// plug-in snaps an in-between value to its steps without saying so, so after a
// restore it has to announce every value, changed or not, for the host to show
// what the state holds.
TEST (Lv2Bundle, RestoredStateIsAnnouncedInFull)
{
    Instance instance (48000.0, 256);
    ASSERT_TRUE (instance.valid());

    for (const bool moved : { false, true })
    {
        const auto* what = moved ? "every value moved" : "defaults";
        std::map<std::string, float> stored;
        for (size_t i = 0; i < std::size (expectedParameters); ++i)
        {
            const auto& parameter = expectedParameters[i];
            // Bypass follows the host's "enabled" port with every block, so a
            // state holds it off.
            const bool followsPort = std::string (parameter.id) == "bypass";
            const float plain = moved && !followsPort ? movedPlainValues[i] : parameter.defaultValue;
            stored[parameter.id] = plain;
            instance.set (parameter.id, plain);
        }
        instance.runSilence (256);
        const auto state = instance.save();
        ASSERT_NE (state, nullptr);

        for (size_t probe = 0; probe < probeValues (expectedParameters[0]).size(); ++probe)
        {
            SCOPED_TRACE (std::string (what) + ", parameters left at probe " + std::to_string (probe));
            for (const auto& parameter : expectedParameters)
            {
                const float plain =
                    parameter.start + probeValues (parameter)[probe] * (parameter.end - parameter.start);
                instance.set (parameter.id, plain);
                instance.reported[parameterUri (parameter.id)] = plain;
            }
            instance.runSilence (256);
            instance.restore (state.get());
            instance.runSilence (256);
            for (const auto& parameter : expectedParameters)
                EXPECT_FLOAT_EQ (instance.reported[parameterUri (parameter.id)], stored[parameter.id])
                    << parameter.id;
        }
    }
}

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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int length = (int) c.sampleRate / 4;
        const std::vector<Signal> main{ noise (0.6f, length, 1), sine (0.5f, 330.0, c.sampleRate, length) };
        const std::vector<Signal> key{ sine (0.9f, 4000.0, c.sampleRate, length) };
        const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());

        Instance instance (c.sampleRate, maxBlock, c.connectSidechain);
        ASSERT_TRUE (instance.valid());
        EXPECT_EQ (instance.connectedPorts, c.connectSidechain ? 11 : 9);
        for (const auto& [id, value] : c.settings)
            instance.set (id, value);
        const auto plugin = instance.run (main, key, c.blockSizes);

        const auto inProcess = [&] (int sidechainChannels, const std::vector<Signal>& keySignal)
        {
            Host host (2, sidechainChannels);
            host.prepare (c.sampleRate, maxBlock);
            for (const auto& [id, value] : c.settings)
                setPlain (host.processor, id, value);
            return host.run (main, keySignal, c.blockSizes);
        };
        const auto reference = inProcess (c.referenceSidechainChannels, key);
        ASSERT_GT (rms (reference[0], 0, (size_t) length), 0.001f);
        EXPECT_EQ (largestDifference (plugin, reference), 0.0f);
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

TEST (Lv2Processing, LatencyPortFollowsTheOversampling)
{
    Instance instance (48000.0, 512);
    ASSERT_TRUE (instance.valid());
    instance.runSilence (512);
    EXPECT_EQ (instance.latency, (float) oversamplerLatency (2, 2, 512));

    // The plug-in reports a changed latency from its message thread, so the
    // port shows it a few blocks later.
    for (int factor : { 0, 1, 2 })
    {
        SCOPED_TRACE ("oversampling index " + std::to_string (factor));
        instance.set ("oversampling", (float) factor);
        const float expected = (float) oversamplerLatency (factor, 2, 512);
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

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <path of the built Q6V.lv2 bundle>\n";
        return 2;
    }
    bundlePath = argv[1];
    juce::ScopedJuceInitialiser_GUI framework;
    World lilvWorld (bundlePath);
    world = &lilvWorld;
    return RUN_ALL_TESTS();
}
