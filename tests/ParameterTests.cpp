/*
 * Pins the host-facing contract of the processor's parameters against the expected list from
 * HostContract.h. It covers order, IDs, names, labels, linear ranges, defaults and their texts,
 * the formatting of chosen values, step snapping, and which parameter serves as the host bypass.
 * The helpers look a parameter up by ID in the processor's value tree state and render a plain
 * value the way a host would, by normalising it first.
 */
#include "HostContract.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

using q6vtest::expectedParameters;

namespace
{
// Records a failure for an unknown ID but still dereferences the lookup, so callers must pass IDs
// the state defines.
juce::RangedAudioParameter& parameter (Q5VProcessor& processor, const juce::String& id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

juce::String textFor (Q5VProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    return p.getText (p.convertTo0to1 (plainValue), 64);
}
} // namespace

TEST (Parameters, HostSeesTenInOrderWithRangesDefaultsAndTexts)
{
    Q5VProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected.id);
        // Every parameter must carry version hint 1.
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), expected.name);
        EXPECT_EQ (p->getLabel(), expected.label);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.step);
        // Skew 1 without symmetric skew means each range maps linearly onto 0..1.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue);
        // The raw atomic value the engine reads must already hold the default before any host
        // change.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (expected.id)->load(), expected.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), expected.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (Parameters, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Values sit at rounding edges. Mix rounds halves to the even neighbour, so 12.5 gives 12 %
    // and 13.5 gives 14 %. peakReduction shows one decimal, so 4.26 becomes 4.3.
    const Case cases[] = {
        { "peakReduction", 5.0f, "5.0" }, { "peakReduction", 4.26f, "4.3" }, { "gain", 7.5f, "7.5" },
        { "emphasis", 0.04f, "0.0" },     { "mix", 12.5f, "12 %" },          { "mix", 13.5f, "14 %" },
        { "mix", 99.5f, "100 %" },        { "mix", 98.5f, "98 %" },          { "mix", 0.0f, "0 %" },
        { "output", -3.5f, "-3.5 dB" },   { "output", 12.0f, "12.0 dB" },    { "output", -12.0f, "-12.0 dB" },
        { "mode", 1.0f, "Limit" },        { "oversampling", 0.0f, "Off" },   { "oversampling", 1.0f, "2x" },
        { "link", 0.0f, "Off" },          { "bypass", 1.0f, "On" },
    };
    Q5VProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        EXPECT_EQ (textFor (processor, c.id, c.value), c.text);
    }
}

TEST (Parameters, ValuesSnapToTheStepFromTheRangeStart)
{
    Q5VProcessor processor;
    auto& mix = parameter (processor, pid::mix);
    // 50.04 is off the mix grid and must read back as 50 within 1e-4.
    mix.setValueNotifyingHost (mix.convertTo0to1 (50.04f));
    EXPECT_NEAR (processor.apvts.getRawParameterValue (pid::mix)->load(), 50.0f, 1e-4f);
    auto& output = parameter (processor, pid::output);
    // 40 lies beyond the output range, so the stored value clamps to its end, 12.
    output.setValueNotifyingHost (output.convertTo0to1 (40.0f));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (pid::output)->load(), 12.0f);
}

TEST (Parameters, BypassParameterIsTheHostBypass)
{
    Q5VProcessor processor;
    // Pointer equality: the host bypass must be the very parameter stored under pid::bypass.
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter (pid::bypass));
}
