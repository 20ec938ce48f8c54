/*
 * Checks the processor's fixed answers to hosts, its pinned identity codes, its bus declarations
 * and which layouts it accepts. It also checks that the reported latency matches the measured
 * delay of the wet path at each oversampling setting. wetPathDelay sends a Gaussian pulse through
 * runBlocks and finds the output peak to a fraction of a sample; the latency tests compare that
 * with getLatencySamples after prepareToPlay. The last tests cover processing after
 * releaseResources without a new prepare, and a block run before any prepare.
 */
#include "BlockHost.h"
#include "HostContract.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
    // The LV2 URI is compared as a C string with the constant in the host contract.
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
    // The sidechain bus exists with a stereo default yet starts disabled, so hosts can see it and
    // enable it.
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
    // Accepted only when main input and output are both mono or both stereo, with a sidechain that
    // is disabled, mono or stereo; LCR on any bus and any disabled main bus are rejected.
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

    // A layout with no sidechain bus at all is still accepted, while one lacking the output bus is
    // not.
    juce::AudioProcessor::BusesLayout withoutSidechainBus;
    withoutSidechainBus.inputBuses.add (Set::stereo());
    withoutSidechainBus.outputBuses.add (Set::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (withoutSidechainBus));

    juce::AudioProcessor::BusesLayout withoutOutputBus;
    withoutOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (withoutOutputBus));
}

namespace
{
// Where a smooth pulse peaks after the wet path, in samples (the peak placed
// between samples by a parabola). The pulse is narrow enough to show a delay
// and slow enough to stay inside the oversampling filters' flat band, and
// quiet enough that the cell at rest leaves its shape alone.
double wetPathDelay (Q5VProcessor& processor, int blockSize)
{
    // With the centre at 300 the pulse has decayed to nothing at the block start, and the 2048
    // samples leave room after it for the delay.
    constexpr int centre = 300;
    constexpr double width = 6.0;
    q6vtest::Signal pulse (2048);
    for (size_t i = 0; i < pulse.size(); ++i)
        pulse[i] = 0.01f * (float) std::exp (-0.5 * std::pow (((double) i - centre) / width, 2.0));

    const auto out = q6vtest::runBlocks (processor, { pulse }, {}, blockSize)[0];
    const auto peak = (size_t) std::distance (out.begin(), std::max_element (out.begin(), out.end()));
    // At either end one neighbour is missing, so the integer offset is returned without
    // refinement.
    if (peak == 0 || peak + 1 == out.size())
        return (double) peak - centre;
    const double before = out[peak - 1], at = out[peak], after = out[peak + 1];
    // Vertex of the parabola through the three samples. With before 0.5, at 1 and after 0.7, the
    // offset is 0.5 * (-0.2) / (-0.8) = 0.125 past the peak sample.
    return (double) peak + 0.5 * (before - after) / (before - 2.0 * at + after) - centre;
}
} // namespace

TEST (Processor, ReportedLatencyIsTheWetPathsDelay)
{
    int latencyAt2x = 0;
    // Factors run 0, 1, 2 in the outer loop, so when factor 2 is checked latencyAt2x holds the
    // value from factor 1 with 2 channels.
    for (int factorIndex : { 0, 1, 2 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE ("oversampling " + std::to_string (factorIndex) + ", channels "
                          + std::to_string (channels));
            Q5VProcessor processor;
            q6vtest::setMainChannels (processor, channels);
            q6vtest::setPlain (processor, pid::oversampling, (float) factorIndex);
            processor.prepareToPlay (48000.0, 256);
            const int latency = processor.getLatencySamples();
            // Half a sample of tolerance allows for the interpolated peak.
            EXPECT_NEAR (wetPathDelay (processor, 256), latency, 0.5);
            // No oversampling must mean zero latency, and any oversampling must mean a positive
            // latency.
            EXPECT_EQ (latency > 0, factorIndex > 0);
            if (factorIndex == 1)
                latencyAt2x = latency;
            else if (factorIndex == 2)
            {
                EXPECT_GT (latency, latencyAt2x);
            }
        }
}

TEST (Processor, DefaultOversamplingIs4xAtFirstPrepare)
{
    Q5VProcessor fresh, at4x;
    // Index 2 is set explicitly here, so equal latencies show that a fresh processor starts at
    // that index.
    q6vtest::setPlain (at4x, pid::oversampling, 2.0f);
    for (auto* processor : { &fresh, &at4x })
        processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (fresh.getLatencySamples(), at4x.getLatencySamples());
    EXPECT_NEAR (wetPathDelay (fresh, 512), fresh.getLatencySamples(), 0.5);
}

TEST (Processor, ReleasedProcessorStillProcessesWithoutNewPrepare)
{
    Q5VProcessor processor;
    q6vtest::setPlain (processor, pid::peakReduction, 8.0f);
    processor.prepareToPlay (44100.0, 256);
    auto first =
        q6vtest::runBlocks (processor, { q6vtest::sine (0.5f, 1000.0, 44100.0, 256 * 40) }, {}, 256)[0];
    // Processing resumes after release without another prepareToPlay, and the comparison below is
    // exact per sample.
    processor.releaseResources();
    auto second =
        q6vtest::runBlocks (processor, { q6vtest::sine (0.5f, 1000.0, 44100.0, 256 * 40) }, {}, 256)[0];
    // Release clears every running state, so the same input gives the same output.
    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_FLOAT_EQ (first[i], second[i]) << "sample " << i;
}

TEST (Processor, BlockBeforePrepareIsUntouched)
{
    Q5VProcessor processor;
    const std::vector<q6vtest::Signal> input{ q6vtest::Signal (64, 0.25f), q6vtest::Signal (64, -0.5f) };
    // Without prepareToPlay both channels must come out exactly as they went in.
    EXPECT_EQ (q6vtest::runBlocks (processor, input, {}, 64), input);
}
