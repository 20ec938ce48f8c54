// Loads the built VST3 and LV2 bundles through the framework's plug-in
// hosting and checks what a host sees, and that the hosted plug-in sounds
// exactly like the processor run in-process.
#include "DemoSignal.h"
#include "PluginHosting.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
q6vhost::HostSession* session = nullptr;

// Both the hosted plug-in and the in-process reference use this rate and block size, so their
// latency and output can be compared sample for sample.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One format to run every Hosted and HostedNull test against: the name the session selects its
// loader by, and a function returning the built bundle's path.
struct FormatUnderTest
{
    const char* name;
    juce::String (*bundle)();
};

const FormatUnderTest formats[] = { { "VST3", q6vhost::builtVst3Bundle }, { "LV2", q6vhost::builtLv2Bundle } };

class Hosted : public ::testing::TestWithParam<FormatUnderTest>
{
protected:
    // On failure it records a non-fatal failure with the loader's message and returns null, so
    // each caller still needs its own ASSERT before using the result.
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto plugin = session->load (GetParam().name, GetParam().bundle(), sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << GetParam().name << ": " << error;
        return plugin;
    }

    // Throws instead of returning null so callers can bind a reference; GoogleTest reports the
    // exception as a failure of the running test.
    static juce::AudioProcessorParameter& parameter (juce::AudioProcessor& plugin, const juce::String& name)
    {
        auto* found = q6vhost::findParameter (plugin, name);
        if (found == nullptr)
            throw std::runtime_error ("no parameter named " + name.toStdString());
        return *found;
    }
};

// Names each instantiation after its format, so test names end in VST3 or LV2.
std::string testName (const ::testing::TestParamInfo<FormatUnderTest>& info) { return info.param.name; }

// The parameters in host order, from their definition: name, label, the
// value text at the default and at both ends of the range, and how many
// steps a discrete parameter has (0 for continuous).
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* label;
    const char* defaultText;
    const char* lowestText;
    const char* highestText;
    // Checked against getNumSteps only when above zero; a continuous parameter's step count is
    // left unchecked.
    int discreteSteps;
};

// Order matters: the tests below match hosted parameters to these rows by index, and the row count
// fixes how many leading parameters are checked.
const ExpectedParameter expectedParameters[] = {
    { "peakReduction", "Peak Reduction", "", "0.0", "0.0", "10.0", 0 },
    { "gain", "Gain", "", "5.0", "0.0", "10.0", 0 },
    { "mode", "Mode", "", "Compress", "Compress", "Limit", 2 },
    { "emphasis", "Emphasis", "", "0.0", "0.0", "10.0", 0 },
    { "mix", "Mix", "%", "100 %", "0 %", "100 %", 0 },
    { "output", "Output", "dB", "0.0 dB", "-12.0 dB", "12.0 dB", 0 },
    { "link", "Stereo Link", "", "On", "Off", "On", 2 },
    { "extSidechain", "External Sidechain", "", "Off", "Off", "On", 2 },
    { "oversampling", "Oversampling", "", "4x", "Off", "4x", 3 },
    { "bypass", "Bypass", "", "Off", "Off", "On", 2 },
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
    // VST3 carries the tail in whole samples.
    plugin->prepareToPlay (sampleRate, blockSize);
    // 0.05 s at 48 kHz is 2400 samples; a tolerance of one sample period covers the rounding to
    // whole samples.
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 0.05, 1.0 / sampleRate);
    plugin->releaseResources();
}

TEST_P (Hosted, ShowsTheTenParametersInOrder)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto parameters = plugin->getParameters();
    // At least ten rather than exactly ten, because a format may append parameters of its own
    // after the plug-in's.
    ASSERT_GE (parameters.size(), (int) std::size (expectedParameters));

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);
        auto* hosted = parameters[(int) i];
        EXPECT_EQ (hosted->getName (256), expected.name);
        EXPECT_EQ (hosted->getLabel(), expected.label);
        // Reading the text at the host's own default value checks both where the default lies in
        // the normalised range and how it is spelled.
        EXPECT_EQ (hosted->getText (hosted->getDefaultValue(), 256), expected.defaultText);
        EXPECT_EQ (hosted->getText (0.0f, 256), expected.lowestText);
        EXPECT_EQ (hosted->getText (1.0f, 256), expected.highestText);
        EXPECT_TRUE (hosted->isAutomatable());
        if (expected.discreteSteps > 0)
            EXPECT_EQ (hosted->getNumSteps(), expected.discreteSteps);
        // A freshly loaded instance must sit at its defaults; the tolerance allows for float round
        // trips through the format.
        EXPECT_NEAR (hosted->getValue(), hosted->getDefaultValue(), 1e-6);
    }

    // Anything after the ten is the format's own (a VST3 program selector),
    // never another automatable control of the plug-in.
    for (int i = (int) std::size (expectedParameters); i < parameters.size(); ++i)
        EXPECT_EQ (parameters[i]->getName (256), "Program") << "unexpected parameter " << i;

    // A value set through the host reads back in the plug-in's own words.
    auto& output = parameter (*plugin, "Output");
    // Output spans -12 to +12 dB, so normalised 0.25 gives -12 + 0.25 × 24 = -6.0 dB.
    output.setValueNotifyingHost (0.25f);
    EXPECT_EQ (output.getCurrentValueAsText(), "-6.0 dB");
    auto& mix = parameter (*plugin, "Mix");
    // Mix spans 0 to 100 %, so 0.125 is 12.5 %, which the plug-in's text shows as "12 %".
    mix.setValueNotifyingHost (0.125f);
    EXPECT_EQ (mix.getCurrentValueAsText(), "12 %");
}

TEST_P (Hosted, OffersBypassAsTheHostsBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (256), "Bypass");
    // The host's bypass must be the very object the plug-in exposes as Bypass, not a second
    // parameter standing in for it.
    EXPECT_EQ (bypass, &parameter (*plugin, "Bypass"));
}

TEST_P (Hosted, SelectsTheElevenPrograms)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const char* names[] = { "Init",        "Electric Guitar", "Guitar Slam",  "Vocal Presence",
                            "Vocal Control", "Snare Snap",    "Drum Room",    "Bass Control",
                            "Parallel Grit", "Bus Tighten",   "Peak Limit" };
    ASSERT_EQ (plugin->getNumPrograms(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (plugin->getProgramName (i), names[i]) << "program " << i;

    struct Selection
    {
        int program;
        const char *peakReduction, *mode, *mix, *link;
    };
    // Each selection differs from the others in at least one of the four values read below:
    // program 5 is unlinked at 85 % mix, program 10 is in Limit mode.
    for (const auto& selection : { Selection { 4, "6.0", "Compress", "100 %", "On" },
                                   Selection { 5, "5.5", "Compress", "85 %", "Off" },
                                   Selection { 10, "6.0", "Limit", "100 %", "On" } })
    {
        SCOPED_TRACE (names[selection.program]);
        plugin->setCurrentProgram (selection.program);
        // Program changes reach the hosted parameters through queued messages, so the message loop
        // gets 50 ms to deliver them before the values are read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (plugin->getCurrentProgram(), selection.program);
        EXPECT_EQ (parameter (*plugin, "Peak Reduction").getCurrentValueAsText(), selection.peakReduction);
        EXPECT_EQ (parameter (*plugin, "Mode").getCurrentValueAsText(), selection.mode);
        EXPECT_EQ (parameter (*plugin, "Mix").getCurrentValueAsText(), selection.mix);
        EXPECT_EQ (parameter (*plugin, "Stereo Link").getCurrentValueAsText(), selection.link);
    }
}

// The oversampler's latency as the processor run in-process reports it.
int referenceLatency (float oversamplingNormalised)
{
    Q5VProcessor reference;
    auto* oversampling = reference.apvts.getParameter (pid::oversampling);
    oversampling->setValueNotifyingHost (oversamplingNormalised);
    // The latency is read only after prepareToPlay, as a host would read it.
    reference.prepareToPlay (sampleRate, blockSize);
    return reference.getLatencySamples();
}

TEST_P (Hosted, ReportsTheLatencyOfTheChosenOversampling)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const int atFourTimes = referenceLatency (1.0f);
    // A positive latency at 4x makes the Off case, which expects 0, a real change to observe.
    ASSERT_GT (atFourTimes, 0);

    // Going 4x, then Off, then 2x changes the latency at every step; the 2x value is taken from
    // the reference when the list is built, before the loop runs.
    for (const auto& [normalised, expected] : { std::pair { 1.0f, atFourTimes }, std::pair { 0.0f, 0 },
                                                std::pair { 0.5f, referenceLatency (0.5f) } })
    {
        SCOPED_TRACE (parameter (*plugin, "Oversampling").getText (normalised, 64));
        parameter (*plugin, "Oversampling").setValueNotifyingHost (normalised);
        // A host learns a new latency at the next activation.
        juce::AudioBuffer<float> silence (plugin->getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        // The first prepare and silent block carry the new value into the plug-in; the second
        // prepare is the activation at which the new latency is reported.
        plugin->prepareToPlay (sampleRate, blockSize);
        silence.clear();
        plugin->processBlock (silence, midi);
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
        EXPECT_EQ (plugin->getLatencySamples(), expected);
        plugin->releaseResources();
    }
}

juce::AudioProcessor::BusesLayout layoutOf (int mainIn, int mainOut, int sidechain)
{
    // Zero channels means a disabled bus; otherwise the framework's default set for that count, so
    // 1 gives mono and 2 stereo.
    const auto set = [] (int channels)
    { return channels == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (channels); };
    juce::AudioProcessor::BusesLayout layout;
    // Bus order is main input then sidechain input, matching the two input buses and one output
    // bus checked in AcceptsMonoAndStereoAndRefusesTheRest.
    layout.inputBuses.add (set (mainIn));
    layout.inputBuses.add (set (sidechain));
    layout.outputBuses.add (set (mainOut));
    return layout;
}

TEST_P (Hosted, AcceptsMonoAndStereoAndRefusesTheRest)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");

    struct Case
    {
        int mainIn, mainOut, sidechain;
        bool accepted;
    };
    // Accepted: matched mono or stereo main buses with a sidechain that is off, mono or stereo.
    // Refused: mismatched in and out, three channels on any bus, and a disabled main input.
    const Case cases[] = {
        { 2, 2, 0, true },  { 2, 2, 2, true },  { 2, 2, 1, true },  { 1, 1, 0, true },
        { 1, 1, 1, true },  { 1, 1, 2, true },  { 1, 2, 0, false }, { 2, 1, 0, false },
        { 2, 2, 3, false }, { 3, 3, 0, false }, { 0, 2, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mainIn) + " in, " + juce::String (c.mainOut) + " out, sidechain "
                      + juce::String (c.sidechain));
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.mainIn, c.mainOut, c.sidechain)), c.accepted);
    }
}

TEST_P (Hosted, RestoresItsStateIntoAFreshInstance)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // Program 7 first, so the saved state must carry both a program's values and the edits laid
    // over it.
    plugin->setCurrentProgram (7);
    const std::pair<const char*, float> changes[] = {
        { "Peak Reduction", 0.73f }, { "Mode", 1.0f },          { "Mix", 0.42f },         { "Output", 0.35f },
        { "Stereo Link", 0.0f },     { "Oversampling", 0.5f },  { "Emphasis", 0.61f },
    };
    for (const auto& [name, value] : changes)
        parameter (*plugin, name).setValueNotifyingHost (value);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto fresh = load();
    ASSERT_NE (fresh, nullptr);
    // The blob goes into a second instance loaded from the same bundle, so the round trip passes
    // through the format's own state handling.
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto original = plugin->getParameters();
    const auto restored = fresh->getParameters();
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        SCOPED_TRACE (expectedParameters[i].name);
        // Matched by index over the first ten parameters, relying on the order fixed in
        // expectedParameters for both instances.
        EXPECT_EQ (restored[(int) i]->getCurrentValueAsText(), original[(int) i]->getCurrentValueAsText());
        EXPECT_NEAR (restored[(int) i]->getValue(), original[(int) i]->getValue(), 1e-6);
    }
    // Output was set to 0.35, i.e. -12 + 0.35 × 24 = -3.6 dB; reading that back shows the change
    // survived rather than the 0.0 dB default.
    EXPECT_EQ (parameter (*fresh, "Output").getCurrentValueAsText(), "-3.6 dB");
}

// The hosted plug-in against the processor run in-process: same input, same
// settings, same blocks.
struct NullCase
{
    const char* label;
    int program;
    float oversampling;  // normalised: 0 Off, 0.5 2x, 1 4x
    int mainChannels;
    int sidechainChannels; // 0: bus disabled
    bool bypass;
};

// Each case runs for both formats; together they cover all three oversampling settings, mono and
// stereo main buses, a mono and a stereo key, and bypass.
const NullCase nullCases[] = {
    { "Vocal Control, 4x, stereo, sidechain bus disabled", 4, 1.0f, 2, 0, false },
    { "Peak Limit, no oversampling, stereo", 10, 0.0f, 2, 0, false },
    { "Snare Snap (unlinked), 2x, mono", 5, 0.5f, 1, 0, false },
    { "Bass Control keyed from a stereo sidechain, 4x", 7, 1.0f, 2, 2, false },
    { "Parallel Grit keyed from a mono sidechain, 2x", 8, 0.5f, 2, 1, false },
    { "bypassed, 4x", 6, 1.0f, 2, 0, true },
};

// Parameterised on format × case, so each NullCase runs once against each built bundle.
class HostedNull : public ::testing::TestWithParam<std::tuple<FormatUnderTest, NullCase>>
{
};

// Puts both processors into the same state: layout, program, oversampling,
// External Sidechain and bypass, then one block so the hosted side has
// received every value, then a fresh start.
void configure (juce::AudioProcessor& processor, const NullCase& c, bool hosted)
{
    const auto normalisedFor = [&] (const juce::String& name) -> juce::AudioProcessorParameter&
    { return *q6vhost::findParameter (processor, name); };
    // The layout is set before any value; a refusal throws, ending the test and naming which side
    // refused.
    if (! processor.setBusesLayout (layoutOf (c.mainChannels, c.mainChannels, c.sidechainChannels)))
        throw std::runtime_error (std::string (hosted ? "hosted" : "in-process") + " refused the layout");
    processor.setCurrentProgram (c.program);
    normalisedFor ("Oversampling").setValueNotifyingHost (c.oversampling);
    // External Sidechain is on exactly when the case enables a sidechain bus, so the parameter and
    // the bus layout agree.
    normalisedFor ("External Sidechain").setValueNotifyingHost (c.sidechainChannels > 0 ? 1.0f : 0.0f);
    normalisedFor ("Bypass").setValueNotifyingHost (c.bypass ? 1.0f : 0.0f);

    // Sized for the larger channel count, because one buffer carries the main and sidechain inputs
    // in and the outputs back.
    juce::AudioBuffer<float> silence (std::max (processor.getTotalNumInputChannels(),
                                                processor.getTotalNumOutputChannels()),
                                      blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.processBlock (silence, midi);
    processor.releaseResources();
    // This second prepare also makes the latency the caller reads afterwards reflect the settings
    // just applied.
    processor.prepareToPlay (sampleRate, blockSize);
}

std::vector<std::vector<float>> run (juce::AudioProcessor& processor, const NullCase& c,
                                     const q6vdemo::Stereo& programme, const q6vdemo::Stereo& key)
{
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const auto length = programme.left.size();
    // Only main channels are kept; the sidechain channels in the buffer are input only.
    std::vector<std::vector<float>> out ((size_t) c.mainChannels, std::vector<float> (length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    // Only whole blocks run: 1.5 s at 48 kHz is 72000 samples, 140 blocks of 512 cover 71680, and
    // the last 320 output samples stay zero on both sides.
    for (size_t start = 0; start + blockSize <= length; start += blockSize)
    {
        // Cleared each block so neither the previous block's output nor stale data reaches an
        // input channel.
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = start + (size_t) i;
            // Main channels come first, then the key: with a mono main bus and a stereo key, key
            // left goes to channel 1 and key right to channel 2.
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
    juce::String error;
    auto plugin = session->load (format.name, format.bundle(), sampleRate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;
    Q5VProcessor reference;
    configure (*plugin, c, true);
    configure (reference, c, false);
    // Checked first, because a sample-for-sample comparison only lines up if both sides delay the
    // output by the same amount.
    ASSERT_EQ (plugin->getLatencySamples(), reference.getLatencySamples());

    const auto programme = q6vdemo::makeDemo (sampleRate, 1.5);
    // A key unlike the programme: the demo a beat later and hotter.
    auto key = q6vdemo::makeDemo (sampleRate, 1.5 + 0.27);
    // 0.27 × 48000 = 12960 samples are dropped from the front of the 1.77 s demo, leaving 72000
    // samples, the programme's length, offset 0.27 s into the demo.
    key.left.erase (key.left.begin(), key.left.begin() + (long) (0.27 * sampleRate));
    key.right.erase (key.right.begin(), key.right.begin() + (long) (0.27 * sampleRate));

    const auto hostedOut = run (*plugin, c, programme, key);
    const auto referenceOut = run (reference, c, programme, key);

    double largest = 0, energy = 0;
    for (size_t ch = 0; ch < hostedOut.size(); ++ch)
        for (size_t i = 0; i < hostedOut[ch].size(); ++i)
        {
            // Largest absolute difference over every kept channel; the reference's summed squares
            // feed the energy check below.
            largest = std::max (largest, (double) std::abs (hostedOut[ch][i] - referenceOut[ch][i]));
            energy += (double) referenceOut[ch][i] * referenceOut[ch][i];
        }
    EXPECT_LE (largest, 1e-6);
    EXPECT_GT (energy, 1.0) << "the reference produced (almost) silence, so the comparison proves nothing";
    plugin->releaseResources();
}

std::string nullName (const ::testing::TestParamInfo<std::tuple<FormatUnderTest, NullCase>>& info)
{
    // Format plus instantiation index, e.g. VST3_0, since the labels hold spaces and commas that
    // test names cannot; the label goes into SCOPED_TRACE instead.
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
    // Set before the session is created, so the LV2 hosting built afterwards sees the private
    // home.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        // The session lives only in this scope, so it is destroyed and the global cleared before
        // the temporary home is removed.
        q6vhost::HostSession hosting;
        session = &hosting;
        result = RUN_ALL_TESTS();
        session = nullptr;
    }
    home.deleteRecursively();
    return result;
}
