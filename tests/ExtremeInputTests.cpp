/*
 * Stress-tests the processor with extreme signals, sample rates, block sizes and bus layouts, and
 * checks that bad input samples behave exactly like their replacement values. runExtreme generates
 * one input and plays it through a fresh processor for every oversampling factor and mode, folding
 * finiteness and the peak level into an Outcome. The bad-sample table plays each programme twice
 * through runBadSampleCase, once with the bad value and once with the value it acts as. It then
 * demands a bit-identical meter and output, using firstDifference. Every run sets its parameters
 * before prepareToPlay or prepare.
 */
#include "BlockHost.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>

using q6vtest::setPlain;

namespace
{
// Accumulates over all six runs of runExtreme: finite is ANDed, so one non-finite sample anywhere
// keeps it false, and largest is a running maximum of absolute values starting from 0.
struct Outcome
{
    bool finite = true;
    float largest = 0.0f;
};

// Runs one generated input through every oversampling factor in both modes
// and reports whether anything non-finite or out of bounds came out.
Outcome runExtreme (const std::function<float (int64_t)>& generate, double sampleRate, int blockSize,
                    int totalSamples, int mainChannels, int sidechainChannels)
{
    // Generated once, so every factor and mode combination sees identical samples.
    q6vtest::Signal input ((size_t) totalSamples);
    for (int n = 0; n < totalSamples; ++n)
        input[(size_t) n] = generate (n);

    Outcome outcome;
    for (int factor : { 0, 1, 2 })
        for (float mode : { 0.0f, 1.0f })
        {
            // A new processor for each combination, so no filter or gain state carries from one
            // factor or mode into the next.
            Q5VProcessor processor;
            EXPECT_TRUE (q6vtest::setLayout (processor, mainChannels, sidechainChannels));
            setPlain (processor, pid::oversampling, (float) factor);
            setPlain (processor, pid::mode, mode);
            setPlain (processor, pid::peakReduction, 10.0f);
            setPlain (processor, pid::gain, 10.0f);
            setPlain (processor, pid::output, 12.0f);
            // The external sidechain is switched on only when the layout has key channels to feed
            // it.
            setPlain (processor, pid::extSidechain, sidechainChannels > 0 ? 1.0f : 0.0f);
            processor.prepareToPlay (sampleRate, blockSize);

            // The same input is passed as both signal lists runBlocks takes, so whatever drives
            // detection is as extreme as the programme itself.
            for (const auto& channel : q6vtest::runBlocks (processor, { input }, { input }, blockSize))
                for (const float y : channel)
                {
                    outcome.finite = outcome.finite && std::isfinite (y);
                    outcome.largest = std::max (outcome.largest, std::abs (y));
                }
            // The meter is checked after each run as well: it must stay finite and never go
            // negative.
            EXPECT_TRUE (std::isfinite (processor.gainReductionDb.load()));
            EXPECT_GE (processor.gainReductionDb.load(), 0.0f);
        }
    return outcome;
}
} // namespace

TEST (ExtremeInputs, OutputStaysFiniteAndBounded)
{
    struct Case
    {
        const char* what;
        std::function<float (int64_t)> generate;
        double sampleRate;
        int blockSize;
        float bound; // the loudest settings make about +32 dB at most
    };
    // About 15.85 in linear gain. The silence and -200 dBFS cases use 1e-6 instead, and the +40
    // dBFS noise case is only held to 1e6.
    const float fullScaleBound = juce::Decibels::decibelsToGain (24.0f);
    const Case cases[] = {
        { "silence", [] (int64_t) { return 0.0f; }, 44100.0, 512, 1e-6f },
        { "DC", [] (int64_t) { return 0.9f; }, 48000.0, 256, fullScaleBound },
        { "full-scale square", [] (int64_t n) { return (n / 50) % 2 == 0 ? 1.0f : -1.0f; }, 44100.0, 512,
          fullScaleBound },
        { "+40 dBFS noise", [] (int64_t n) { return 100.0f * std::sin ((float) (n * n % 9973)); }, 44100.0,
          512, 1e6f },
        { "-200 dBFS", [] (int64_t n) { return 1e-10f * std::sin ((float) n * 0.1f); }, 96000.0, 128, 1e-6f },
        { "single-sample impulses", [] (int64_t n) { return n % 4000 == 0 ? 1.0f : 0.0f; }, 44100.0, 64,
          fullScaleBound },
        { "8 kHz rate", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.2f); }, 8000.0, 64,
          fullScaleBound },
        { "384 kHz rate", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.01f); }, 384000.0, 1024,
          fullScaleBound },
        { "blocks of one sample", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.05f); }, 44100.0, 1,
          fullScaleBound },
        { "large blocks", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.05f); }, 44100.0, 8192,
          fullScaleBound },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // At least four blocks, otherwise about a quarter second rounded down to whole blocks. For
        // example, 44100 Hz with 512 samples gives 11025 / 512 = 21 blocks, so 10752 samples. With
        // 8192-sample blocks the quarter second is only one block (8192), so the minimum of 4 ×
        // 8192 = 32768 wins.
        const int total = std::max (c.blockSize * 4, (int) (c.sampleRate * 0.25) / c.blockSize * c.blockSize);
        for (int channels : { 1, 2 })
        {
            // Zero sidechain channels, so each case runs through both mono and stereo main buses
            // with the internal key only.
            const auto outcome = runExtreme (c.generate, c.sampleRate, c.blockSize, total, channels, 0);
            EXPECT_TRUE (outcome.finite) << channels << " channels";
            EXPECT_LE (outcome.largest, c.bound) << channels << " channels";
        }
    }
}

TEST (ExtremeInputs, BusesChangedBetweenPrepares)
{
    struct Layout
    {
        int main, sidechain;
    };
    // Moves between mono and stereo main buses with zero to two key channels, then ends on the
    // starting layout to check that returning after other layouts still works.
    const Layout sequence[] = { { 2, 0 }, { 1, 0 }, { 1, 2 }, { 2, 1 }, { 2, 2 }, { 1, 1 }, { 2, 0 } };
    Q5VProcessor processor;
    setPlain (processor, pid::peakReduction, 7.0f);
    // The external sidechain stays requested throughout, so sidechainActive should follow only
    // whether the current layout has key channels.
    setPlain (processor, pid::extSidechain, 1.0f);
    for (const auto& layout : sequence)
    {
        SCOPED_TRACE ("main " + std::to_string (layout.main) + ", key " + std::to_string (layout.sidechain));
        ASSERT_TRUE (q6vtest::setLayout (processor, layout.main, layout.sidechain));
        processor.prepareToPlay (48000.0, 256);
        // No key signal is supplied even when key channels exist. The sine covers 20 blocks of 256
        // samples, and only the first output channel is checked.
        const auto out =
            q6vtest::runBlocks (processor, { q6vtest::sine (0.9f, 300.0, 48000.0, 256 * 20) }, {}, 256)[0];
        for (float y : out)
            ASSERT_TRUE (std::isfinite (y));
        EXPECT_EQ (processor.sidechainActive.load(), layout.sidechain > 0);
        // Each layout change is bracketed by prepareToPlay and releaseResources, as a host would
        // do.
        processor.releaseResources();
    }
}

namespace
{
// A bad sample from upstream reaches no filter, delay ring, meter or engine
// state: non-finite and subnormal samples count as a zero with the sample's
// sign bit, and finite ones are limited to 2^20 (about +120 dBFS).
constexpr float inputLimit = 1048576.0f;

struct BadSample
{
    const char* name;
    float value;
    float actsAs;
};

// NaN and infinities act as a zero of the same sign, float max as the input limit with its sign,
// and both denormals as a signed zero. 1e-40f lies below the smallest normal float, about
// 1.18e-38.
const BadSample badSamples[] = {
    { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    { "negative NaN", -std::numeric_limits<float>::quiet_NaN(), -0.0f },
    { "+Inf", std::numeric_limits<float>::infinity(), 0.0f },
    { "-Inf", -std::numeric_limits<float>::infinity(), -0.0f },
    { "+float max", std::numeric_limits<float>::max(), inputLimit },
    { "-float max", -std::numeric_limits<float>::max(), -inputLimit },
    { "+denormal", 1e-40f, 0.0f },
    { "-denormal", -std::numeric_limits<float>::denorm_min(), -0.0f },
};

// Where in the signal the bad samples sit: block 4 of 12, so the engine has
// settled into reduction before and must recover after.
constexpr int badBlockSize = 64, badBlocks = 12, badBlockStart = 4 * badBlockSize;
// The bad samples start at 256, which is the first sample of block 4. The mid-block placement sits
// at 285, and the whole-block placement fills 256 to 319.
struct Placement
{
    const char* name;
    int start, count;
};
const Placement placements[] = {
    { "first sample of a block", badBlockStart, 1 },
    { "mid-block", badBlockStart + 29, 1 },
    { "whole block", badBlockStart, badBlockSize },
};

// Covers the processing path, bypass switched on at the bad block, bypass on from the start, and
// the host's own bypass option.
enum class Route
{
    engine,
    bypassFading,
    bypassed,
    hostBypass
};

struct Played
{
    std::vector<q6vtest::Signal> out;
    float meter = 0.0f;
};

// Copies samples [from, to) of every channel, keeping the channel count.
std::vector<q6vtest::Signal> slice (const std::vector<q6vtest::Signal>& signals, int from, int to)
{
    std::vector<q6vtest::Signal> part;
    for (const auto& s : signals)
        part.emplace_back (s.begin() + from, s.begin() + to);
    return part;
}

// Parameters and the host bypass option are set before prepare, so the first block already runs
// with them. Every route except bypassFading plays the whole signal in one run. The meter is read
// only after the last block.
Played runBadSampleCase (Route route, int factor, bool link, bool keyed,
                         const std::vector<q6vtest::Signal>& main, const std::vector<q6vtest::Signal>& key)
{
    q6vtest::Host host (2, 2);
    setPlain (host.processor, pid::oversampling, (float) factor);
    setPlain (host.processor, pid::peakReduction, 8.0f);
    setPlain (host.processor, pid::link, link ? 1.0f : 0.0f);
    setPlain (host.processor, pid::extSidechain, keyed ? 1.0f : 0.0f);
    setPlain (host.processor, pid::bypass, route == Route::bypassed ? 1.0f : 0.0f);
    host.options.hostBypass = route == Route::hostBypass;
    host.prepare (44100.0, badBlockSize);

    if (route != Route::bypassFading)
        return { host.run (main, key, badBlockSize), host.processor.gainReductionDb.load() };

    // The fade to dry starts with the block that holds the bad samples.
    const int length = (int) main[0].size();
    // The first 256 samples (four blocks) run with bypass off, so the engine is reducing when
    // bypass flips. The remaining 512 samples then run, and the two parts are joined per channel.
    auto out = host.run (slice (main, 0, badBlockStart), slice (key, 0, badBlockStart), badBlockSize);
    setPlain (host.processor, pid::bypass, 1.0f);
    const auto rest =
        host.run (slice (main, badBlockStart, length), slice (key, badBlockStart, length), badBlockSize);
    for (size_t ch = 0; ch < out.size(); ++ch)
        out[ch].insert (out[ch].end(), rest[ch].begin(), rest[ch].end());
    return { out, host.processor.gainReductionDb.load() };
}

// The first output sample that is not finite or not bit for bit the expected
// one, described; empty when there is none.
std::string firstDifference (const std::vector<q6vtest::Signal>& actual,
                             const std::vector<q6vtest::Signal>& expected)
{
    // Only the first two output channels are compared. Comparing bit patterns tells -0 from +0, so
    // a bad sample acting as a zero of the wrong sign still counts as a difference.
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < actual[ch].size(); ++i)
        {
            const float y = actual[ch][i];
            if (!std::isfinite (y)
                || std::bit_cast<uint32_t> (y) != std::bit_cast<uint32_t> (expected[ch][i]))
            {
                std::ostringstream text;
                text << std::setprecision (9) << "channel " << ch << ", sample " << i << ": " << y
                     << " instead of " << expected[ch][i];
                return text.str();
            }
        }
    return {};
}

class BadSampleTable : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (BadSampleTable, ActAsSilenceOrTheLimit)
{
    const int factor = GetParam();
    // 12 blocks of 64, so 768 samples.
    const int length = badBlockSize * badBlocks;
    // Left and right main, then the two key channels. The noise seeds are fixed so both runs of a
    // pair get the same programme.
    const std::vector<q6vtest::Signal> programme = { q6vtest::sine (0.9f, 220.0, 44100.0, length),
                                                     q6vtest::noise (0.7f, length, 3),
                                                     q6vtest::noise (0.8f, length, 4),
                                                     q6vtest::sine (0.6f, 90.0, 44100.0, length) };
    const std::pair<const char*, Route> routes[] = { { "engine", Route::engine },
                                                     { "bypass fading", Route::bypassFading },
                                                     { "bypassed", Route::bypassed },
                                                     { "host bypass", Route::hostBypass } };
    // Index 2 is the first key channel. The second key channel is never poisoned.
    const std::pair<const char*, size_t> channels[] = { { "left", 0 }, { "right", 1 }, { "key", 2 } };

    for (const auto& [routeName, route] : routes)
        for (bool link : { true, false })
            for (bool keyed : { false, true })
                for (const auto& placement : placements)
                    for (const auto& [channelName, channel] : channels)
                    {
                        SCOPED_TRACE (std::string (routeName) + ", link " + (link ? "on" : "off") + ", key "
                                      + (keyed ? "on" : "off") + ", " + placement.name + ", " + channelName);
                        // Structured bindings are copied in: clang before 16 cannot capture them.
                        const auto run = [&, route = route, channel = channel] (float value)
                        {
                            // A fresh copy per run, so the bad value never stays in the programme
                            // used for the expected run.
                            auto signals = programme;
                            std::fill_n (signals[channel].begin() + placement.start, placement.count, value);
                            return runBadSampleCase (route, factor, link, keyed, { signals[0], signals[1] },
                                                     { signals[2], signals[3] });
                        };
                        for (const auto& bad : badSamples)
                        {
                            SCOPED_TRACE (bad.name);
                            const auto withBad = run (bad.value);
                            // Same settings, same programme and the same place, holding the value
                            // the bad sample should act as. Any difference in meter or output bits
                            // means the bad sample got further than the input.
                            const auto expected = run (bad.actsAs);
                            EXPECT_TRUE (std::isfinite (withBad.meter));
                            EXPECT_EQ (std::bit_cast<uint32_t> (withBad.meter),
                                       std::bit_cast<uint32_t> (expected.meter));
                            EXPECT_EQ (firstDifference (withBad.out, expected.out), "");
                        }
                    }
}

// Each oversampling factor becomes its own test instance, named Off, 2x or 4x for parameters 0, 1
// and 2.
INSTANTIATE_TEST_SUITE_P (ExtremeInputs, BadSampleTable, ::testing::Values (0, 1, 2),
                          [] (const auto& factor) {
                              return std::string (factor.param == 0   ? "Off"
                                                  : factor.param == 1 ? "2x"
                                                                      : "4x");
                          });
