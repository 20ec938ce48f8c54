/*
 * Exercises the processor's audio path the way a host does, through Host and runBlocks: bypass and
 * its crossfade, latency reporting after an oversampling change, sidechain routing and its
 * fallbacks, the keyed static curve against a model, block-size edge cases, the reduction meter
 * and heap allocation during processing. Most tests build fresh Host objects, set parameters with
 * setPlain before prepare, render whole signals and compare outputs sample for sample or by RMS
 * over the settled tail. steadyReductionDb supplies the expected reduction for the curve test by
 * simulating the detector in double precision.
 */
#include "AllocationCounter.h"
#include "BlockHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace q6vtest;

namespace
{
// The reduction a steady sine of the given peak at the detector settles to:
// the attack/release follower rides the rectified wave, the command follows
// the straight part of the curve above the knee, and the optical cell settles
// on the command's average.
double steadyReductionDb (double peak, double frequency, double rate, double thresholdOffsetDb, double slope)
{
    // One-pole coefficients for time constants of 0.8 ms (attack) and 6 ms (release); at 44100 Hz
    // the attack constant is 35.28 samples, so attack = 1 - e^(-1/35.28) ≈ 0.028.
    const double attack = 1.0 - std::exp (-1.0 / (0.0008 * rate));
    const double release = 1.0 - std::exp (-1.0 / (0.006 * rate));
    double envelope = 0.0, commandSum = 0.0;
    // One second to settle the follower, then one second over which the command is averaged; both
    // are counted at the rate passed in, so an oversampled engine rate is simulated at its own
    // sample count.
    const int settle = (int) rate, measure = (int) rate;
    for (int i = 0; i < settle + measure; ++i)
    {
        // The detector input is the rectified sine, so the envelope rides between its peaks and
        // the troughs between half-cycles.
        const double d =
            peak * std::abs (std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        envelope += (d - envelope) * (d > envelope ? attack : release);
        // Only the measure window contributes: the command in linear terms is 10^(slope·(level dB
        // + offset + 22)/20) - 1, zero when the level sits at -(offset + 22) dB, and its sum gives
        // the mean the optical cell settles on.
        if (i >= settle)
            commandSum +=
                std::pow (10.0, slope * (20.0 * std::log10 (envelope) + thresholdOffsetDb + 22.0) / 20.0)
                - 1.0;
    }
    // The mean command plus one, back in dB, is the predicted steady reduction; a command
    // averaging 1.0 gives 20·log10(2) ≈ 6.02 dB.
    return 20.0 * std::log10 (1.0 + commandSum / measure);
}

// Runs the message loop so work the processor posted asynchronously, such as a latency update, is
// delivered before the test reads it.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST (BlockProcessing, BypassedFromTheStartIsTheInputDelayedByTheReportedLatency)
{
    // Each oversampling index gets a fresh Host, so latency is read right after a prepare made
    // with bypass already engaged.
    for (int factor : { 0, 1, 2 })
    {
        SCOPED_TRACE ("oversampling index " + std::to_string (factor));
        Host host;
        setPlain (host.processor, pid::oversampling, (float) factor);
        setPlain (host.processor, pid::peakReduction, 10.0f);
        // Bypass is on before prepare, so no crossfade runs: from the first sample the output must
        // be the dry input shifted by the reported latency, with zeros before it.
        setPlain (host.processor, pid::bypass, 1.0f);
        host.prepare (44100.0, 128);
        const int latency = host.processor.getLatencySamples();
        const auto input = noise (0.9f, 2000, 7);
        // Channel 1 gets a different sine; only channel 0 is checked against the noise.
        const auto out = host.run ({ input, sine (0.5f, 300.0, 44100.0, 2000) }, {}, 128);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (out[0][(size_t) i], i < latency ? 0.0f : input[(size_t) (i - latency)])
                << "sample " << i;
        // With bypass from the start the meter must read exactly zero.
        EXPECT_EQ (host.processor.gainReductionDb.load(), 0.0f);
    }
}

TEST (BlockProcessing, BypassCrossfadeIsLinearAndLandsOnItsEnds)
{
    // Mix 0 makes the wet path a plain gain of the input, so the output shows
    // the fade position: out = wet + m (dry - wet).
    Host host;
    setPlain (host.processor, pid::oversampling, 0.0f);
    setPlain (host.processor, pid::mix, 0.0f);
    setPlain (host.processor, pid::output, 6.0f);
    host.prepare (44100.0, 512);
    const float wetGain = juce::Decibels::decibelsToGain (6.0f);
    const Signal dc (512, 0.5f);
    // Solves out = wet + m (dry - wet) for m with wet = 0.5·wetGain and dry = 0.5: m = (wet - out)
    // / (wet - dry), so 0 is fully processed and 1 fully dry.
    const auto positions = [&] (const Signal& out)
    {
        Signal m (out.size());
        for (size_t i = 0; i < out.size(); ++i)
            m[i] = (0.5f * wetGain - out[i]) / (0.5f * wetGain - 0.5f);
        return m;
    };

    // Bypass off: by the end of the first block the fade position must sit at 0.
    auto m = positions (host.run ({ dc }, {}, 512)[0]);
    EXPECT_NEAR (m[511], 0.0f, 1e-6f);

    setPlain (host.processor, pid::bypass, 1.0f);
    m = positions (host.run ({ dc }, {}, 512)[0]);
    // The position rises by 1/441 per sample, 441 samples being 10 ms at 44100 Hz, starting at
    // 1/441 on the first sample; it must still be below 1 at sample 438 and sit exactly on 1 from
    // sample 439 on.
    for (int i = 0; i < 439; ++i)
        ASSERT_NEAR (m[(size_t) i], (float) (i + 1) / 441.0f, 2e-5f) << "sample " << i;
    EXPECT_LT (m[438], 1.0f);
    for (int i = 439; i < 512; ++i)
        ASSERT_NEAR (m[(size_t) i], 1.0f, 1e-6f) << "sample " << i;

    // Fully bypassed now: the output is the dry input itself.
    auto out = host.run ({ dc }, {}, 512)[0];
    for (float x : out)
        ASSERT_EQ (x, 0.5f);

    // Turning bypass off runs the same ramp the other way, from 440/441 down to exactly 0.
    setPlain (host.processor, pid::bypass, 0.0f);
    m = positions (host.run ({ dc }, {}, 512)[0]);
    for (int i = 0; i < 439; ++i)
        ASSERT_NEAR (m[(size_t) i], 1.0f - (float) (i + 1) / 441.0f, 2e-5f) << "sample " << i;
    for (int i = 439; i < 512; ++i)
        ASSERT_NEAR (m[(size_t) i], 0.0f, 1e-6f) << "sample " << i;
}

TEST (BlockProcessing, OversamplingSwitchDuringPlaybackReportsLatencyOnTheMessageThread)
{
    Host host;
    setPlain (host.processor, pid::peakReduction, 7.0f);
    setPlain (host.processor, pid::oversampling, 0.0f);
    host.prepare (48000.0, 256);
    // At index 0 no latency is reported.
    EXPECT_EQ (host.processor.getLatencySamples(), 0);
    const auto programme = sine (0.8f, 220.0, 48000.0, 2048);
    // One programme run first, so the switches below happen mid-playback with state in the
    // detector.
    host.run ({ programme }, {}, 256);

    int reported = 0;
    // The sequence goes up, down to zero and back up; reported tracks what the host was last told.
    for (int factor : { 2, 1, 0, 2 })
    {
        SCOPED_TRACE ("switched to index " + std::to_string (factor));
        setPlain (host.processor, pid::oversampling, (float) factor);
        const Signal ones (256, 1.0f);
        // The block in which the switch takes effect must stay finite while the engine changes
        // rate.
        for (const auto& channel : host.run ({ ones }, {}, 256))
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x));

        // reportedLatency gives the latency expected for this index with two channels and
        // 256-sample blocks.
        const int expected = q6vtest::reportedLatency (factor, 2, 256);
        // The audio thread never talks to the host itself.
        EXPECT_EQ (host.processor.getLatencySamples(), reported);
        // Only after the message loop has run does the new latency reach the host side; 200 ms
        // leaves room for the asynchronous update.
        pumpMessages (200);
        EXPECT_EQ (host.processor.getLatencySamples(), expected);
        reported = expected;

        // The dry ring restarted at the switch, so the block that switched is
        // gone from it: a host-side bypass now plays silence for the new
        // latency, then the input.
        host.options.hostBypass = true;
        const auto bypassed = host.run ({ ones }, {}, 256)[0];
        host.options.hostBypass = false;
        // At index 0 the expected latency is 0, so the whole bypassed block must equal the input
        // of ones.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (bypassed[(size_t) i], i < expected ? 0.0f : 1.0f) << "sample " << i;

        // Programme again after the host bypass, so the next switch also happens with signal in
        // the engine.
        for (const auto& channel : host.run ({ programme }, {}, 256))
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x));
    }
}

TEST (BlockProcessing, SidechainRouting)
{
    const double rate = 44100.0;
    const int length = 22050;
    const auto quiet = sine (0.01f, 200.0, rate, length);
    const auto loud = sine (0.7f, 5000.0, rate, length);
    const Signal silent ((size_t) length, 0.0f);
    // Reduction in dB is the RMS ratio of unkeyed to keyed output over samples 11025 to 22050,
    // after the detector has settled; a ratio of 2 is about 6.02 dB, just above the 6 dB the cases
    // test against.
    const auto reductionDb = [&] (const Signal& reference, const Signal& keyed)
    { return juce::Decibels::gainToDecibels (rms (reference, 11025, 22050) / rms (keyed, 11025, 22050)); };

    struct Case
    {
        const char* what;
        int mainChannels, sidechainChannels;
        std::vector<Signal> key;
        bool reducedChannel0, reducedChannel1;
    };
    // A mono key on a stereo main, and a stereo key on a mono main, where only the key's first
    // channel may key; reducedChannel1 is read only when the main bus is stereo.
    const Case cases[] = {
        { "mono key keys both stereo channels", 2, 1, { loud }, true, true },
        { "stereo key on mono main uses its first channel", 1, 2, { loud, silent }, true, false },
        { "stereo key on mono main ignores its second channel", 1, 2, { silent, loud }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto render = [&] (bool keyed)
        {
            Host host (c.mainChannels, c.sidechainChannels);
            setPlain (host.processor, pid::peakReduction, 5.0f);
            // Link off, so each main channel's reduction depends only on the key channel routed to
            // it.
            setPlain (host.processor, pid::link, 0.0f);
            setPlain (host.processor, pid::oversampling, 0.0f);
            setPlain (host.processor, pid::extSidechain, 1.0f);
            host.prepare (rate, 512);
            // The reference key is two silent channels, so both renders go through the same
            // sidechain path and only the key's content differs.
            auto out = host.run ({ quiet }, keyed ? c.key : std::vector<Signal>{ silent, silent }, 512);
            // Both renders must count the sidechain as active, since the bus exists and is filled.
            EXPECT_TRUE (host.processor.sidechainActive.load());
            return out;
        };
        const auto reference = render (false);
        const auto keyed = render (true);
        EXPECT_EQ (reductionDb (reference[0], keyed[0]) > 6.0f, c.reducedChannel0)
            << reductionDb (reference[0], keyed[0]);
        if (c.mainChannels == 2)
        {
            EXPECT_EQ (reductionDb (reference[1], keyed[1]) > 6.0f, c.reducedChannel1);
        }
    }
}

TEST (BlockProcessing, SidechainRequestedButNotDeliveredFallsBackToInternalDetection)
{
    const auto programme = sine (0.8f, 440.0, 44100.0, 8192);
    const auto loudKey = sine (0.9f, 3000.0, 44100.0, 8192);
    struct Case
    {
        const char* what;
        int sidechainChannels, bufferChannels;
    };
    // Three ways the key fails to arrive: no sidechain bus, or an enabled stereo or mono bus with
    // a two-channel buffer, in which runBlocks has no room left after the stereo main pair and
    // copies no key.
    const Case cases[] = {
        { "sidechain bus disabled", 0, -1 },
        { "buffer ends before an enabled stereo sidechain", 2, 2 },
        { "buffer ends before an enabled mono sidechain", 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto render = [&] (bool requested)
        {
            Host host (2, c.sidechainChannels);
            host.options.bufferChannels = c.bufferChannels;
            setPlain (host.processor, pid::peakReduction, 8.0f);
            setPlain (host.processor, pid::extSidechain, requested ? 1.0f : 0.0f);
            host.prepare (44100.0, 512);
            auto out = host.run ({ programme }, { loudKey }, 512);
            EXPECT_FALSE (host.processor.sidechainActive.load());
            return out;
        };
        // Requesting the sidechain must then give output bit-identical to not requesting it, with
        // sidechainActive false in both renders.
        EXPECT_EQ (render (true), render (false));
    }
}

TEST (BlockProcessing, SidechainCutShortByTheBufferKeysFromTheChannelsDelivered)
{
    // A stereo sidechain of which the buffer holds only the first channel
    // behaves as a mono sidechain: that channel keys both main channels.
    const auto programme = sine (0.05f, 200.0, 44100.0, 8192);
    const auto key = sine (0.8f, 5000.0, 44100.0, 8192);
    const auto render = [&] (int sidechainChannels, int bufferChannels)
    {
        Host host (2, sidechainChannels);
        host.options.bufferChannels = bufferChannels;
        setPlain (host.processor, pid::peakReduction, 6.0f);
        setPlain (host.processor, pid::link, 0.0f);
        setPlain (host.processor, pid::extSidechain, 1.0f);
        host.prepare (44100.0, 512);
        auto out = host.run ({ programme }, { key }, 512);
        EXPECT_TRUE (host.processor.sidechainActive.load());
        return out;
    };
    // A stereo sidechain bus but a three-channel buffer, so only the key's first channel arrives;
    // runBlocks clamps the key copy to the channels that fit.
    const auto cutShort = render (2, 3);
    // That must equal a true mono sidechain, bit for bit.
    EXPECT_EQ (cutShort, render (1, -1));
    // With link off, the second main channel is still cut by more than a factor of 2 (about 6 dB)
    // over the second half, so the one delivered key channel reaches it too.
    EXPECT_GT (rms (programme, 4096, 8192) / rms (cutShort[1], 4096, 8192), 2.0f);
}

TEST (BlockProcessing, KeyedReductionFollowsTheStaticCurve)
{
    // A steady 5 kHz key: the detector sees its peak through the emphasis
    // shelf, whose bilinear response is known exactly; the envelope ripple at
    // that frequency is well under a tenth of a dB.
    struct Case
    {
        const char* mode;
        // modeValue selects Compress or Limit; slope and kneeWidth are the curve constants the
        // model uses for that mode.
        float modeValue, peakReduction, slope, kneeWidth;
        int oversampling;
    };
    const Case cases[] = {
        { "Compress", 0.0f, 5.0f, 0.72222f, 11.0f, 0 },
        { "Compress", 0.0f, 3.0f, 0.72222f, 11.0f, 2 },
        { "Limit", 1.0f, 4.0f, 0.9f, 5.0f, 0 },
        { "Limit", 1.0f, 6.0f, 0.9f, 5.0f, 2 },
    };
    const double rate = 44100.0;
    const int length = 44100;
    const float keyAmplitude = 0.25f;
    const auto quiet = sine (0.01f, 150.0, rate, length);
    const auto key = sine (keyAmplitude, 5000.0, rate, length);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.mode) + " at oversampling index " + std::to_string (c.oversampling));
        const auto render = [&] (const Signal& keySignal)
        {
            Host host (2, 2);
            setPlain (host.processor, pid::peakReduction, c.peakReduction);
            setPlain (host.processor, pid::mode, c.modeValue);
            setPlain (host.processor, pid::oversampling, (float) c.oversampling);
            setPlain (host.processor, pid::extSidechain, 1.0f);
            host.prepare (rate, 512);
            return host.run ({ quiet }, { keySignal }, 512)[0];
        };
        // Reference render with a silent key; the measured reduction is the RMS ratio over the
        // last quarter second, samples 33075 to 44100.
        const auto reference = render (Signal ((size_t) length, 0.0f));
        const auto keyed = render (key);
        const float measured =
            juce::Decibels::gainToDecibels (rms (reference, 33075, 44100) / rms (keyed, 33075, 44100));

        // The detector is modelled at the oversampled rate, 2^index times the host rate: index 2
        // at 44100 Hz gives 176400 Hz.
        const double engineRate = rate * (1 << c.oversampling);
        // Bilinear prewarping: the shelf's response at 5 kHz depends on tan(π f / rate) taken
        // relative to that of the 1200 Hz point.
        const double warped = std::tan (juce::MathConstants<double>::pi * 5000.0 / engineRate)
                              / std::tan (juce::MathConstants<double>::pi * 1200.0 / engineRate);
        const double shelfGain = std::pow (10.0, 7.0 / 20.0);
        // Magnitude of a first-order shelf of 7 dB gain at the warped frequency, |1 + j·g·w| / |1
        // + j·w|; it approaches the full 7 dB (about 2.24 times) as w grows.
        const double shelf = std::abs (std::complex<double> (1.0, shelfGain * warped))
                             / std::abs (std::complex<double> (1.0, warped));
        // Threshold offset from the peak-reduction setting, 54·(value/10)^0.65 - 26: 3 gives about
        // -1.3 dB, 5 about 8.4 dB and 6 about 12.7 dB.
        const double offset = 54.0 * std::pow (c.peakReduction * 0.1, 0.65) - 26.0;
        const double expected = steadyReductionDb (keyAmplitude * shelf, 5000.0, engineRate, offset, c.slope);
        // Precondition of the model: even at half the detector peak, level plus offset plus 22 dB
        // stays above half the knee width, so the envelope never drops into the knee, where the
        // straight-line formula would not hold.
        ASSERT_GT (20.0 * std::log10 (keyAmplitude * shelf * 0.5) + offset + 22.0, c.kneeWidth / 2.0);
        // The 0.2 dB tolerance covers the envelope ripple at 5 kHz.
        EXPECT_NEAR (measured, expected, 0.2);
    }
}

TEST (BlockProcessing, ExtraOutputChannelsAreSilent)
{
    // Prepared for mono, then handed a stereo bus without a new prepare: the
    // channel beyond the prepared count must not carry stale input.
    Host host (1, 0);
    host.prepare (44100.0, 256);
    // Switched to stereo after prepare, with no second prepare.
    ASSERT_TRUE (q6vtest::setLayout (host.processor, 2, 0));
    const auto out =
        host.run ({ sine (0.5f, 440.0, 44100.0, 1024), sine (0.5f, 660.0, 44100.0, 1024) }, {}, 256);
    // Channel 1 must be exact zeros although its input is a 660 Hz sine.
    for (float x : out[1])
        ASSERT_EQ (x, 0.0f);
    // Channel 0 still carries signal past the first 512 samples.
    EXPECT_GT (rms (out[0], 512, 1024), 0.1f);
}

TEST (BlockProcessing, ZeroSampleBlockChangesNothing)
{
    // Two hosts set up alike; only a receives an extra zero-length block.
    Host a, b;
    for (auto* host : { &a, &b })
    {
        setPlain (host->processor, pid::peakReduction, 6.0f);
        host->prepare (44100.0, 256);
    }
    const auto programme = noise (0.7f, 1000, 3);
    a.run ({ programme }, {}, 256);
    b.run ({ programme }, {}, 256);
    const float meterBefore = a.processor.gainReductionDb.load();

    // A two-channel buffer of zero samples, handed straight to processBlock rather than through
    // runBlocks.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    a.processor.processBlock (empty, midi);
    // Neither the meter nor any later output may differ from b's.
    EXPECT_EQ (a.processor.gainReductionDb.load(), meterBefore);
    EXPECT_EQ (a.run ({ programme }, {}, 256), b.run ({ programme }, {}, 256));
}

TEST (BlockProcessing, OverlongBlockEqualsTheSameAudioInPieces)
{
    // Both the processing path and host-side bypass, at oversampling indices 0 and 2.
    for (bool hostBypass : { false, true })
        for (int factor : { 0, 2 })
        {
            SCOPED_TRACE (std::string (hostBypass ? "host bypass" : "processing") + ", oversampling index "
                          + std::to_string (factor));
            Host whole, pieces;
            for (auto* host : { &whole, &pieces })
            {
                setPlain (host->processor, pid::peakReduction, 7.5f);
                setPlain (host->processor, pid::oversampling, (float) factor);
                host->options.hostBypass = hostBypass;
                host->prepare (48000.0, 256);
            }
            // 868 samples: three full blocks plus 100, so the pieces end with a short block.
            const auto programme = noise (0.8f, 3 * 256 + 100, 11);
            // whole receives all 868 samples as one block although it was prepared for 256.
            const auto a = whole.run ({ programme }, {}, (int) programme.size());
            const auto b = pieces.run ({ programme }, {}, 256);
            // Outputs must match bit for bit, and so must the final meter readings.
            EXPECT_EQ (a, b);
            EXPECT_EQ (whole.processor.gainReductionDb.load(), pieces.processor.gainReductionDb.load());
            if (!hostBypass)
            {
                // While processing, the meter must show reduction, so the comparison is not
                // between two paths that did nothing.
                EXPECT_GT (whole.processor.gainReductionDb.load(), 0.0f);
                continue;
            }
            // In host bypass the single long block must also equal the input delayed by the
            // reported latency.
            const int latency = whole.processor.getLatencySamples();
            for (int i = 0; i < (int) programme.size(); ++i)
                ASSERT_EQ (a[0][(size_t) i], i < latency ? 0.0f : programme[(size_t) (i - latency)])
                    << "sample " << i;
        }
}

TEST (BlockProcessing, MeterShowsReductionAndShrinksWhileBypassing)
{
    Host host;
    setPlain (host.processor, pid::peakReduction, 9.0f);
    host.prepare (44100.0, 512);
    // A loud 200 Hz sine for one second, which must push the meter above 3 dB.
    const auto programme = sine (0.9f, 200.0, 44100.0, 44100);
    host.run ({ programme }, {}, 512);
    const float engaged = host.processor.gainReductionDb.load();
    EXPECT_GT (engaged, 3.0f);

    setPlain (host.processor, pid::bypass, 1.0f);
    // After 4096 samples of bypass, eight blocks, the meter must read exactly zero.
    host.run ({ Signal (programme.begin(), programme.begin() + 4096) }, {}, 512);
    EXPECT_EQ (host.processor.gainReductionDb.load(), 0.0f);
}

TEST (BlockProcessing, NoHeapAllocationOnTheAudioPath)
{
    // Stereo main and stereo sidechain, so the keyed path is covered as well.
    Host host (2, 2);
    setPlain (host.processor, pid::peakReduction, 6.0f);
    host.prepare (48000.0, 256);
    const auto programme = noise (0.8f, 60 * 256, 5);

    struct Step
    {
        float oversampling, bypass, sidechain;
    };
    // Ten combinations of oversampling index, bypass and sidechain request, changed between runs
    // so rate switches, crossfades and routing changes all happen mid-stream.
    const Step steps[] = { { 2, 0, 0 }, { 1, 0, 1 }, { 0, 0, 1 }, { 0, 1, 0 }, { 2, 1, 0 },
                           { 2, 0, 0 }, { 1, 0, 0 }, { 2, 0, 1 }, { 0, 0, 0 }, { 1, 1, 1 } };
    for (const auto& step : steps)
    {
        setPlain (host.processor, pid::oversampling, step.oversampling);
        setPlain (host.processor, pid::bypass, step.bypass);
        setPlain (host.processor, pid::extSidechain, step.sidechain);
        for (const bool hostBypass : { false, true })
        {
            host.options.hostBypass = hostBypass;
            // The counter is scoped around the processBlock call alone, so the harness's copying
            // and the test's own work are not counted.
            host.options.eachBlock = [&] (int block, const std::function<void()>& processBlock)
            {
                q6vtest::ScopedAllocationCounter counter;
                processBlock();
                ASSERT_EQ (counter.count(), 0u)
                    << "oversampling " << step.oversampling << ", bypass " << step.bypass
                    << (hostBypass ? ", host bypass" : "") << ", block " << block;
            };
            // Sixty 256-sample blocks per combination and mode, with the programme also fed as
            // key.
            host.run ({ programme }, { programme }, 256);
        }
    }
}
