// Loads the built VST3 and LV2 bundles through the framework's plug-in
// hosting and checks what a host sees, and that the hosted plug-in sounds
// exactly like the processor run in-process.
#include "BusLayout.h"
#include "DemoSignal.h"
#include "HostContract.h"
#include "PluginHosting.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>

namespace
{
q6vhost::HostSession* session = nullptr;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Where a format cannot carry something, what a host shows is the host's
// choice, and the checks follow the format.
struct FormatUnderTest
{
    const char* name;
    juce::String (*bundle)();
    // LV2 presets are an unordered set, and LV2 parameters come in port order,
    // Bypass (the host's enabled port) before the others.
    bool ordersParameters;
    bool addsProgramParameter; // VST3 offers the programs as a parameter too
    bool showsPluginTexts;     // LV2 hosts print numbers from the range, labels only for enumerations
    bool carriesTail;          // LV2 has no tail property
    bool negotiatesLayouts;    // LV2 ports are fixed: the declared layout, sidechain on or off
    // LV2 control ports, the bypass among them, reach a plug-in only as its
    // blocks run, so an instance started bypassed fades into bypass first.
    bool bypassArrivesWithFirstBlock;
    // The framework's LV2 host embeds the plug-in's UI window through X11. On
    // the virtual display, with the machine busy, the embedded editor now and
    // then ends up back at its opening size after a host resize (seen in about
    // one run in four under load, never when idle), so the width it stores is
    // checked through the VST3 host only.
    bool keepsResizedEditorWidth;
    // LV2 ports carry plain values, which the framework's host normalises
    // itself, one rounding away from the plug-in's own normalised value.
    bool normalisesExactly;
};

const FormatUnderTest formats[] = {
    { "VST3", q6vhost::builtVst3Bundle, true, true, true, true, true, false, true, true },
    { "LV2", q6vhost::builtLv2Bundle, false, false, false, false, false, true, false, false },
};

// A hosted parameter by its plug-in ID: VST3 hosts see hashed numbers in
// declaration order; LV2 hosts see the ID as a control port's symbol (the
// framework's host writes "sym:" before it), and Bypass as the host's own
// enabled port.
juce::AudioProcessorParameter* hostedParameter (juce::AudioProcessor& plugin, const FormatUnderTest& format,
                                                const juce::String& id, int declarationIndex)
{
    if (format.ordersParameters)
        return plugin.getParameters()[declarationIndex];
    if (id == "bypass")
        return plugin.getBypassParameter();
    for (auto* parameter : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID().endsWith (":" + id))
                return parameter;
    return nullptr;
}

int programIndex (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == name)
            return i;
    return -1;
}

// A host prepares a plug-in once it has loaded it, and whatever it changes
// reaches the plug-in with the next block; values the plug-in changes itself
// (a program, a restored state) come back to the host the same way. The
// framework's LV2 host even rebuilds the instance from its saved state on
// every prepareToPlay, so a value set but never delivered would be lost.
void deliver (juce::AudioProcessor& plugin)
{
    juce::AudioBuffer<float> silence (
        std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Hosts apply a new latency when they activate the plug-in again; an LV2
// host reads it from the plug-in's latency port, written as each block runs.
void reactivate (juce::AudioProcessor& plugin)
{
    plugin.releaseResources();
    plugin.prepareToPlay (sampleRate, blockSize);
}

// Q6V reports a latency change from its message thread a moment after the
// audio thread switched, and an LV2 host reads it back with the next block;
// so blocks keep coming for up to a second until the host shows the value.
::testing::AssertionResult settlesOnLatency (juce::AudioProcessor& plugin, int expected)
{
    for (int attempt = 0; attempt < 50 && plugin.getLatencySamples() != expected; ++attempt)
        deliver (plugin);
    if (plugin.getLatencySamples() == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the host shows a latency of " << plugin.getLatencySamples() << " samples, not " << expected;
}

class Hosted : public ::testing::TestWithParam<FormatUnderTest>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto plugin = session->load (GetParam().name, GetParam().bundle(), sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << GetParam().name << ": " << error;
        if (plugin != nullptr)
            plugin->prepareToPlay (sampleRate, blockSize);
        return plugin;
    }

    static juce::AudioProcessorParameter& parameter (juce::AudioProcessor& plugin, const juce::String& name)
    {
        auto* found = q6vhost::findParameter (plugin, name);
        if (found == nullptr)
            throw std::runtime_error ("no parameter named " + name.toStdString());
        return *found;
    }
};

std::string testName (const ::testing::TestParamInfo<FormatUnderTest>& info) { return info.param.name; }

// Readable parameters in test lists and CTest names.
void PrintTo (const FormatUnderTest& format, std::ostream* out) { *out << format.name; }

// The parameters in declaration order, from their definition: name, label,
// the value text at the default and at both ends of the range, the same as
// plain values, and how many steps a discrete parameter has (0: continuous).
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* label;
    const char* defaultText;
    const char* lowestText;
    const char* highestText;
    float plainDefault, plainLowest, plainHighest;
    int discreteSteps;
};

const ExpectedParameter expectedParameters[] = {
    { "peakReduction", "Peak Reduction", "", "0.0", "0.0", "10.0", 0, 0, 10, 0 },
    { "gain", "Gain", "", "5.0", "0.0", "10.0", 5, 0, 10, 0 },
    { "mode", "Mode", "", "Compress", "Compress", "Limit", 0, 0, 1, 2 },
    { "emphasis", "Emphasis", "", "0.0", "0.0", "10.0", 0, 0, 10, 0 },
    { "mix", "Mix", "%", "100 %", "0 %", "100 %", 100, 0, 100, 0 },
    { "output", "Output", "dB", "0.0 dB", "-12.0 dB", "12.0 dB", 0, -12, 12, 0 },
    { "link", "Stereo Link", "", "On", "Off", "On", 1, 0, 1, 2 },
    { "extSidechain", "External Sidechain", "", "Off", "Off", "On", 0, 0, 1, 2 },
    { "oversampling", "Oversampling", "", "4x", "Off", "4x", 2, 0, 2, 3 },
    { "bypass", "Bypass", "", "Off", "Off", "On", 0, 0, 1, 2 },
};

TEST_P (Hosted, IdentifiesItselfAsAHostExpects)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Q6V");
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, "Ostrel");
    EXPECT_FALSE (plugin->getPluginDescription().isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    if (GetParam().carriesTail)
    {
        // VST3 carries the tail in whole samples.
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 0.05, 1.0 / sampleRate);
    }
}

TEST_P (Hosted, ShowsTheTenParametersAsDeclared)
{
    const auto& format = GetParam();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);
        auto* hosted = hostedParameter (*plugin, format, expected.id, (int) i);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getName (256), expected.name);
        EXPECT_TRUE (hosted->isAutomatable());
        EXPECT_NEAR (hosted->getValue(), hosted->getDefaultValue(), 1e-6);
        if (expected.discreteSteps > 0)
        {
            EXPECT_EQ (hosted->getNumSteps(), expected.discreteSteps);
        }
        if (format.showsPluginTexts || expected.discreteSteps > 0)
        {
            EXPECT_EQ (hosted->getText (hosted->getDefaultValue(), 256), expected.defaultText);
            EXPECT_EQ (hosted->getText (0.0f, 256), expected.lowestText);
            EXPECT_EQ (hosted->getText (1.0f, 256), expected.highestText);
        }
        else
        {
            EXPECT_FLOAT_EQ (hosted->getText (hosted->getDefaultValue(), 256).getFloatValue(),
                             expected.plainDefault);
            EXPECT_FLOAT_EQ (hosted->getText (0.0f, 256).getFloatValue(), expected.plainLowest);
            EXPECT_FLOAT_EQ (hosted->getText (1.0f, 256).getFloatValue(), expected.plainHighest);
        }
        if (format.showsPluginTexts)
        {
            EXPECT_EQ (hosted->getLabel(), expected.label);
        }
    }

    // Besides the ten, only the program selector VST3 adds.
    const auto parameters = plugin->getParameters();
    EXPECT_EQ (parameters.size(),
               (int) std::size (expectedParameters) + (format.addsProgramParameter ? 1 : 0));
    for (auto* extra : parameters)
    {
        const auto name = extra->getName (256);
        if (name == "Program" || name == "Bypass")
            continue;
        bool declared = false;
        for (const auto& expected : expectedParameters)
            declared = declared || name == expected.name;
        EXPECT_TRUE (declared) << "unexpected parameter " << name;
    }

    if (format.showsPluginTexts)
    {
        // A value set through the host reads back in the plug-in's own words.
        auto& output = parameter (*plugin, "Output");
        output.setValueNotifyingHost (0.25f);
        EXPECT_EQ (output.getCurrentValueAsText(), "-6.0 dB");
        auto& mix = parameter (*plugin, "Mix");
        mix.setValueNotifyingHost (0.125f);
        EXPECT_EQ (mix.getCurrentValueAsText(), "12 %");
    }
}

TEST_P (Hosted, OffersBypassAsTheHostsBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (256), "Bypass");
    EXPECT_EQ (bypass, &parameter (*plugin, "Bypass"));
}

TEST_P (Hosted, SelectsTheElevenPrograms)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const juce::StringArray names{ "Init",          "Electric Guitar", "Guitar Slam", "Vocal Presence",
                                   "Vocal Control", "Snare Snap",      "Drum Room",   "Bass Control",
                                   "Parallel Grit", "Bus Tighten",     "Peak Limit" };
    ASSERT_EQ (plugin->getNumPrograms(), names.size());
    juce::StringArray hostedNames;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        hostedNames.add (plugin->getProgramName (i));
    if (!GetParam().ordersParameters)
    {
        hostedNames.sort (false);
        auto sortedNames = names;
        sortedNames.sort (false);
        EXPECT_EQ (hostedNames, sortedNames);
    }
    else
        EXPECT_EQ (hostedNames, names);

    struct Selection
    {
        const char* name;
        const char *peakReduction, *mode, *mix, *link;
    };
    for (const auto& selection : { Selection{ "Vocal Control", "6", "Compress", "100", "On" },
                                   Selection{ "Snare Snap", "5.5", "Compress", "85", "Off" },
                                   Selection{ "Peak Limit", "6", "Limit", "100", "On" } })
    {
        SCOPED_TRACE (selection.name);
        const int index = programIndex (*plugin, selection.name);
        ASSERT_GE (index, 0);
        plugin->setCurrentProgram (index);
        deliver (*plugin);
        EXPECT_EQ (plugin->getCurrentProgram(), index);
        const auto plain = [&] (const char* name) {
            return parameter (*plugin, name)
                .getCurrentValueAsText()
                .upToFirstOccurrenceOf (" ", false, false);
        };
        EXPECT_FLOAT_EQ (plain ("Peak Reduction").getFloatValue(),
                         juce::String (selection.peakReduction).getFloatValue());
        EXPECT_EQ (parameter (*plugin, "Mode").getCurrentValueAsText(), selection.mode);
        EXPECT_FLOAT_EQ (plain ("Mix").getFloatValue(), juce::String (selection.mix).getFloatValue());
        EXPECT_EQ (parameter (*plugin, "Stereo Link").getCurrentValueAsText(), selection.link);
    }
}

// The oversampler's latency as the processor run in-process reports it.
int referenceLatency (float oversamplingNormalised)
{
    Q5VProcessor reference;
    auto* oversampling = reference.apvts.getParameter (pid::oversampling);
    oversampling->setValueNotifyingHost (oversamplingNormalised);
    reference.prepareToPlay (sampleRate, blockSize);
    return reference.getLatencySamples();
}

TEST_P (Hosted, ReportsTheLatencyOfTheChosenOversampling)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const int atFourTimes = referenceLatency (1.0f);
    ASSERT_GT (atFourTimes, 0);

    for (const auto& [normalised, expected] :
         { std::pair{ 1.0f, atFourTimes }, std::pair{ 0.0f, 0 }, std::pair{ 0.5f, referenceLatency (0.5f) } })
    {
        SCOPED_TRACE (parameter (*plugin, "Oversampling").getText (normalised, 64));
        parameter (*plugin, "Oversampling").setValueNotifyingHost (normalised);
        deliver (*plugin);
        reactivate (*plugin);
        EXPECT_TRUE (settlesOnLatency (*plugin, expected));
    }
}

TEST_P (Hosted, AcceptsMonoAndStereoAndRefusesTheRest)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // Layouts change only while a plug-in is inactive.
    plugin->releaseResources();
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");

    struct Case
    {
        int mainIn, mainOut, sidechain;
        bool accepted;
    };
    const Case cases[] = {
        { 2, 2, 0, true }, { 2, 2, 2, true },  { 2, 2, 1, true },  { 1, 1, 0, true },  { 1, 1, 1, true },
        { 1, 1, 2, true }, { 1, 2, 0, false }, { 2, 1, 0, false }, { 2, 2, 3, false }, { 3, 3, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mainIn) + " in, " + juce::String (c.mainOut) + " out, sidechain "
                      + juce::String (c.sidechain));
        const bool declared = c.mainIn == 2 && c.mainOut == 2 && (c.sidechain == 0 || c.sidechain == 2);
        const bool expected = GetParam().negotiatesLayouts ? c.accepted : declared;
        EXPECT_EQ (plugin->checkBusesLayoutSupported (q6vlayout::make (c.mainIn, c.mainOut, c.sidechain)),
                   expected);
    }
}

TEST_P (Hosted, RestoresItsStateIntoAFreshInstance)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setCurrentProgram (programIndex (*plugin, "Bass Control"));
    deliver (*plugin);
    const std::pair<const char*, float> changes[] = {
        { "Peak Reduction", 0.73f }, { "Mode", 1.0f },         { "Mix", 0.42f },      { "Output", 0.35f },
        { "Stereo Link", 0.0f },     { "Oversampling", 0.5f }, { "Emphasis", 0.61f },
    };
    for (const auto& [name, value] : changes)
        parameter (*plugin, name).setValueNotifyingHost (value);
    deliver (*plugin);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto fresh = load();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    deliver (*fresh);
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        SCOPED_TRACE (expectedParameters[i].name);
        auto* original = hostedParameter (*plugin, GetParam(), expectedParameters[i].id, (int) i);
        auto* restored = hostedParameter (*fresh, GetParam(), expectedParameters[i].id, (int) i);
        ASSERT_TRUE (original != nullptr && restored != nullptr);
        EXPECT_EQ (restored->getCurrentValueAsText(), original->getCurrentValueAsText());
        EXPECT_NEAR (restored->getValue(), original->getValue(), 1e-6);
    }
    // Output at 0.35 of -12..12 dB, snapped to its 0.1 dB steps.
    EXPECT_FLOAT_EQ (parameter (*fresh, "Output").getCurrentValueAsText().getFloatValue(), -3.6f);
}

// Every parameter left where a host may leave one: the probe of the given
// index, each parameter's own.
void leaveAtProbe (juce::AudioProcessor& plugin, const FormatUnderTest& format, size_t probe)
{
    for (size_t i = 0; i < std::size (q6vtest::expectedParameters); ++i)
    {
        const auto& expected = q6vtest::expectedParameters[i];
        if (auto* hosted = hostedParameter (plugin, format, expected.id, (int) i))
            hosted->setValueNotifyingHost (q6vtest::probeValues (expected)[probe]);
    }
    deliver (plugin);
}

// The normalised form of a plain value, as the plug-in's own parameter has it.
float normalised (const char* id, float plain)
{
    const Q5VProcessor reference;
    return reference.apvts.getParameter (id)->convertTo0to1 (plain);
}

TEST_P (Hosted, RestoredStateSetsEveryParameterExactly)
{
    const auto& format = GetParam();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const bool moved : { false, true })
    {
        const auto* what = moved ? "every value moved" : "defaults";
        std::vector<float> expected;
        for (size_t i = 0; i < std::size (q6vtest::expectedParameters); ++i)
        {
            const auto& parameter = q6vtest::expectedParameters[i];
            // The LV2 wrapper sets Bypass from the host's "enabled" port with
            // every block, so there a state holds it off.
            const bool followsPort =
                std::string (parameter.id) == "bypass" && format.bypassArrivesWithFirstBlock;
            const float plain = moved && !followsPort ? q6vtest::movedPlainValues[i] : parameter.defaultValue;
            expected.push_back (normalised (parameter.id, plain));
            hostedParameter (*plugin, format, parameter.id, (int) i)->setValueNotifyingHost (expected.back());
        }
        deliver (*plugin);
        juce::MemoryBlock state;
        plugin->getStateInformation (state);

        for (size_t probe = 0; probe < q6vtest::probeValues (q6vtest::expectedParameters[0]).size(); ++probe)
        {
            SCOPED_TRACE (juce::String (what) + ", parameters left at probe " + juce::String (probe));
            leaveAtProbe (*plugin, format, probe);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            deliver (*plugin);
            for (size_t i = 0; i < std::size (q6vtest::expectedParameters); ++i)
            {
                const auto* id = q6vtest::expectedParameters[i].id;
                EXPECT_EQ (hostedParameter (*plugin, format, id, (int) i)->getValue(), expected[i]) << id;
            }
        }
    }
}

TEST_P (Hosted, ProgramsSetTheirSevenValuesExactlyAndLeaveTheOtherThree)
{
    const auto& format = GetParam();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // A VST3 host selects a program through a parameter, and selecting the
    // program already selected changes nothing; so no program follows itself.
    for (size_t probe = 0; probe < q6vtest::probeValues (q6vtest::expectedParameters[0]).size(); ++probe)
        for (int row = (int) std::size (q6vtest::expectedPrograms) - 1; row >= 0; --row)
        {
            const auto& program = q6vtest::expectedPrograms[row];
            SCOPED_TRACE (juce::String (program.name) + ", parameters left at probe " + juce::String (probe));
            leaveAtProbe (*plugin, format, probe);
            std::vector<float> before;
            for (size_t i = 0; i < std::size (q6vtest::expectedParameters); ++i)
                before.push_back (
                    hostedParameter (*plugin, format, q6vtest::expectedParameters[i].id, (int) i)
                        ->getValue());

            const int index = programIndex (*plugin, program.name);
            ASSERT_GE (index, 0);
            plugin->setCurrentProgram (index);
            deliver (*plugin);

            for (size_t i = 0; i < std::size (q6vtest::expectedParameters); ++i)
            {
                const auto* id = q6vtest::expectedParameters[i].id;
                const auto* programmed =
                    std::find_if (std::begin (q6vtest::programmeIds), std::end (q6vtest::programmeIds),
                                  [&] (const char* p) { return std::string (p) == id; });
                const float expected =
                    programmed == std::end (q6vtest::programmeIds)
                        ? before[i]
                        : normalised (id, program.values[programmed - std::begin (q6vtest::programmeIds)]);
                const float got = hostedParameter (*plugin, format, id, (int) i)->getValue();
                if (!format.normalisesExactly)
                    EXPECT_NEAR (got, expected, std::numeric_limits<float>::epsilon()) << id;
                else
                    EXPECT_EQ (got, expected) << id;
            }
        }
}

// A host shows the plug-in's own editor in a window of its own, lets the user
// resize it and opens it again at the size it was left at. Needs a display:
// CTest runs it on a virtual one (hosted_editor_xvfb) and skips it elsewhere.
TEST_P (Hosted, ShowsItsEditorAndReopensAtTheWidthItWasLeftAt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    // Opens the editor in a window, optionally resizes it as a user would, and
    // returns the size it opened at.
    const auto showEditor = [&plugin] (std::optional<int> resizeTo)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return juce::Rectangle<int>();
        juce::DocumentWindow window ("Q6V hosted", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
        const auto opened = editor->getLocalBounds();

        if (resizeTo.has_value())
        {
            editor->setSize (*resizeTo, juce::roundToInt (*resizeTo * 526.0 / 880.0));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
            EXPECT_EQ (editor->getWidth(), *resizeTo);
        }
        window.clearContentComponent();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        return opened;
    };

    EXPECT_EQ (showEditor (1100), juce::Rectangle<int> (0, 0, 660, 394));
    if (!GetParam().keepsResizedEditorWidth)
        return;

    // A host's size request passes through the editor's fixed aspect ratio,
    // which may settle a pixel away from it (1101 x 658 keeps the ratio
    // better than 1100 x 658); the editor reopens at the size it settled on.
    const auto reopened = showEditor (std::nullopt);
    EXPECT_NEAR (reopened.getWidth(), 1100, 1);
    EXPECT_EQ (reopened.getHeight(), juce::roundToInt (reopened.getWidth() * 526.0 / 880.0));
}

// The hosted plug-in against the processor run in-process: same input, same
// settings, same blocks.
struct NullCase
{
    const char* label;
    int program;
    float oversampling; // normalised: 0 Off, 0.5 2x, 1 4x
    int mainChannels;
    int sidechainChannels; // 0: bus disabled
    bool bypass;
};

const NullCase nullCases[] = {
    { "Vocal Control, 4x, stereo, sidechain bus disabled", 4, 1.0f, 2, 0, false },
    { "Peak Limit, no oversampling, stereo", 10, 0.0f, 2, 0, false },
    { "Snare Snap (unlinked), 2x, mono", 5, 0.5f, 1, 0, false },
    { "Bass Control keyed from a stereo sidechain, 4x", 7, 1.0f, 2, 2, false },
    { "Parallel Grit keyed from a mono sidechain, 2x", 8, 0.5f, 2, 1, false },
    { "bypassed, 4x", 6, 1.0f, 2, 0, true },
};

void PrintTo (const NullCase& c, std::ostream* out) { *out << c.label; }

class HostedNull : public ::testing::TestWithParam<std::tuple<FormatUnderTest, NullCase>>
{
};

// Puts both processors into the same state: layout, program, oversampling,
// External Sidechain and bypass, delivered with one block, then a fresh
// start from there.
void configure (juce::AudioProcessor& processor, const NullCase& c, bool hosted)
{
    const auto byName = [&] (const juce::String& name) -> juce::AudioProcessorParameter&
    { return *q6vhost::findParameter (processor, name); };
    if (!processor.setBusesLayout (q6vlayout::make (c.mainChannels, c.mainChannels, c.sidechainChannels)))
        throw std::runtime_error (std::string (hosted ? "hosted" : "in-process") + " refused the layout");
    processor.prepareToPlay (sampleRate, blockSize);
    processor.setCurrentProgram (programIndex (processor, Q5VProcessor().getProgramName (c.program)));
    byName ("Oversampling").setValueNotifyingHost (c.oversampling);
    byName ("External Sidechain").setValueNotifyingHost (c.sidechainChannels > 0 ? 1.0f : 0.0f);
    byName ("Bypass").setValueNotifyingHost (c.bypass ? 1.0f : 0.0f);

    deliver (processor);
    reactivate (processor);
}

std::vector<std::vector<float>> run (juce::AudioProcessor& processor, const NullCase& c,
                                     const q6vdemo::Stereo& programme, const q6vdemo::Stereo& key)
{
    const int channels =
        std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const auto length = programme.left.size();
    std::vector<std::vector<float>> out ((size_t) c.mainChannels, std::vector<float> (length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + blockSize <= length; start += blockSize)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = start + (size_t) i;
            buffer.setSample (0, i, programme.left[n]);
            if (c.mainChannels == 2)
                buffer.setSample (1, i, programme.right[n]);
            if (c.sidechainChannels > 0)
                buffer.setSample (c.mainChannels, i, key.left[n]);
            if (c.sidechainChannels > 1)
                buffer.setSample (c.mainChannels + 1, i, key.right[n]);
        }
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < c.mainChannels; ++ch)
            std::copy_n (buffer.getReadPointer (ch), blockSize, out[(size_t) ch].begin() + (long) start);
    }
    return out;
}

TEST_P (HostedNull, OutputEqualsTheInProcessProcessor)
{
    const auto& [format, c] = GetParam();
    SCOPED_TRACE (c.label);
    if (!format.negotiatesLayouts && (c.mainChannels != 2 || c.sidechainChannels == 1))
        GTEST_SKIP() << format.name << " ports are fixed to the declared stereo layout";
    juce::String error;
    auto plugin = session->load (format.name, format.bundle(), sampleRate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;
    Q5VProcessor reference;
    configure (*plugin, c, true);
    configure (reference, c, false);

    const auto programme = q6vdemo::makeDemo (sampleRate, 1.5);
    // A key unlike the programme: the demo a beat later and hotter.
    auto key = q6vdemo::makeDemo (sampleRate, 1.5 + 0.27);
    key.left.erase (key.left.begin(), key.left.begin() + (long) (0.27 * sampleRate));
    key.right.erase (key.right.begin(), key.right.begin() + (long) (0.27 * sampleRate));

    const auto hostedOut = run (*plugin, c, programme, key);
    const auto referenceOut = run (reference, c, programme, key);

    // The bypass crossfade lasts 10 ms.
    const size_t compareFrom =
        c.bypass && format.bypassArrivesWithFirstBlock ? (size_t) (0.01 * sampleRate) : 0;
    double largest = 0, energy = 0;
    size_t firstDifferent = SIZE_MAX, lastDifferent = 0;
    for (size_t ch = 0; ch < hostedOut.size(); ++ch)
        for (size_t i = compareFrom; i < hostedOut[ch].size(); ++i)
        {
            const double difference = std::abs (hostedOut[ch][i] - referenceOut[ch][i]);
            largest = std::max (largest, difference);
            energy += (double) referenceOut[ch][i] * referenceOut[ch][i];
            if (difference > 1e-6)
            {
                firstDifferent = std::min (firstDifferent, i);
                lastDifferent = std::max (lastDifferent, i);
            }
        }
    EXPECT_LE (largest, 1e-6) << "outputs differ from sample " << firstDifferent << " to " << lastDifferent;
    EXPECT_GT (energy, 1.0) << "the reference produced (almost) silence, so the comparison proves nothing";
    EXPECT_TRUE (settlesOnLatency (*plugin, reference.getLatencySamples()));
    plugin->releaseResources();
}

std::string nullName (const ::testing::TestParamInfo<std::tuple<FormatUnderTest, NullCase>>& info)
{
    return std::string (std::get<0> (info.param).name) + "_" + std::to_string (info.index);
}

INSTANTIATE_TEST_SUITE_P (Built, Hosted, ::testing::ValuesIn (formats), testName);
INSTANTIATE_TEST_SUITE_P (Built, HostedNull,
                          ::testing::Combine (::testing::ValuesIn (formats), ::testing::ValuesIn (nullCases)),
                          nullName);
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The LV2 host also scans ~/.lv2, where an installed copy with the same
    // URI could stand in for the built bundle; a private home keeps it out.
    const auto home = juce::File::createTempFile ("q6v-hosted-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        q6vhost::HostSession hosting;
        session = &hosting;
        result = RUN_ALL_TESTS();
        session = nullptr;
    }
    home.deleteRecursively();
    return result;
}
