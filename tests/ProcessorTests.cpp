#include "HostContract.h"
#include "PluginProcessor.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;

TEST (Processor, FixedAnswersToTheHost)
{
    Q5VProcessor processor;
    EXPECT_EQ (processor.getName(), "Q6V");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.05);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (Processor, IdentityHostsRememberIsPinned)
{
    // The codes the VST3 class IDs and any Audio Unit derive from, and the URI
    // LV2 hosts file the plug-in under.
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x4f737472); // 'Ostr'
    EXPECT_EQ (JucePlugin_PluginCode, 0x51367661);       // 'Q6va'
    EXPECT_STREQ (JucePlugin_LV2URI, q6vtest::lv2Uri);
}

TEST (Processor, DeclaresMainAndDisabledSidechainBuses)
{
    Q5VProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), Set::stereo());
}

TEST (Processor, BusLayouts)
{
    struct Case
    {
        Set input, output, sidechain;
        bool accepted;
    };
    const auto none = Set::disabled();
    const Case cases[] = {
        { Set::mono(), Set::mono(), none, true },
        { Set::stereo(), Set::stereo(), none, true },
        { Set::mono(), Set::mono(), Set::mono(), true },
        { Set::mono(), Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), none, false },
        { Set::stereo(), Set::mono(), none, false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false },
        { Set::createLCR(), Set::createLCR(), none, false },
        { none, Set::stereo(), none, false },
        { Set::stereo(), none, none, false },
        { none, none, none, false },
    };

    Q5VProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.input.getDescription() + " -> " + c.output.getDescription() + ", key "
                       + c.sidechain.getDescription())
                          .toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
    }

    juce::AudioProcessor::BusesLayout withoutSidechainBus;
    withoutSidechainBus.inputBuses.add (Set::stereo());
    withoutSidechainBus.outputBuses.add (Set::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (withoutSidechainBus));

    juce::AudioProcessor::BusesLayout withoutOutputBus;
    withoutOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (withoutOutputBus));
}

TEST (Processor, PrepareReportsTheLatencyOfTheSelectedOversampler)
{
    for (int factorIndex : { 0, 1, 2 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE ("oversampling " + std::to_string (factorIndex) + ", channels "
                          + std::to_string (channels));
            Q5VProcessor processor;
            q6vtest::setMainChannels (processor, channels);
            q6vtest::setPlain (processor, pid::oversampling, (float) factorIndex);
            processor.prepareToPlay (48000.0, 256);
            const int expected = q6vtest::oversamplerLatency (factorIndex, channels, 256);
            EXPECT_EQ (processor.getLatencySamples(), expected);
            EXPECT_EQ (expected > 0, factorIndex > 0);
        }
}

TEST (Processor, DefaultOversamplingIs4xAtFirstPrepare)
{
    Q5VProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), q6vtest::oversamplerLatency (2, 2, 512));
    EXPECT_GT (q6vtest::oversamplerLatency (2, 2, 512), q6vtest::oversamplerLatency (1, 2, 512));
}

TEST (Processor, ReleasedProcessorStillProcessesWithoutNewPrepare)
{
    Q5VProcessor processor;
    q6vtest::setPlain (processor, pid::peakReduction, 8.0f);
    processor.prepareToPlay (44100.0, 256);
    auto first = q6vtest::runSine (processor, 0.5f, 1000.0, 44100.0, 256, 40);
    processor.releaseResources();
    auto second = q6vtest::runSine (processor, 0.5f, 1000.0, 44100.0, 256, 40);
    // Release clears every running state, so the same input gives the same output.
    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_FLOAT_EQ (first[i], second[i]) << "sample " << i;
}

TEST (Processor, BlockBeforePrepareIsUntouched)
{
    Q5VProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), 0.25f);
        ASSERT_EQ (buffer.getSample (1, i), -0.5f);
    }
}
