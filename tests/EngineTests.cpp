/*
 * Tests the leveler engine at several levels: its fast log2 and pow2 approximations against fixed
 * bit patterns, the gain computer's knee and slope read through the settled reduction, parameter
 * smoothing ramps, per-block updates of emphasis, mode and channel count, properties of the signal
 * path, and bit-for-bit agreement with the reference engine on random programme. Helpers build
 * test signals, drive an engine in host-sized blocks through run, and flatten its running states
 * into bit patterns with runningState, so two engines or two moments compare exactly. Every engine
 * is set up through prepare, which calls setRate then reset, before setParameters and process are
 * used.
 */
#include "LevelerEngine.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{

using ostrel::LevelerEngine;
using Channels = std::array<std::vector<float>, 2>;

// The two rates exercised: quadRate is four times baseRate, and the tests tell them apart with
// rate > baseRate.
constexpr double baseRate = 44100.0;
constexpr double quadRate = 176400.0;
// Amplitude ratio to dB: gain 0.1 gives -20 dB and 0.5 gives about -6.02 dB; a gain of 0 gives
// negative infinity.
float toDb (float gain) { return 20.0f * std::log10 (gain); }

// Sign flips every sample, so the signal sits at the Nyquist frequency: amplitude 0.1 and length 4
// give 0.1, -0.1, 0.1, -0.1.
std::vector<float> alternating (float amplitude, std::size_t length)
{
    std::vector<float> signal (length);
    for (std::size_t i = 0; i < length; ++i)
        signal[i] = (i % 2 == 0) ? amplitude : -amplitude;
    return signal;
}

// Phase is computed from the sample index in double precision rather than accumulated, so long
// signals do not drift; sample 0 is always 0.
std::vector<float> sine (float amplitude, double hz, double rate, std::size_t length)
{
    std::vector<float> signal (length);
    for (std::size_t i = 0; i < length; ++i)
        signal[i] =
            amplitude
            * static_cast<float> (std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
    return signal;
}

template <typename Engine>
void prepare (Engine& engine, double rate, int channels)
{
    // setRate comes before reset; the smoothing tests show that either call makes the next
    // parameter targets jump rather than ramp.
    engine.setRate (rate, channels);
    engine.reset();
}

// Truncates toward zero: 1.5 s at 44100 Hz gives 66150 samples, and 0.03 s at 176400 Hz gives
// 5292.
std::size_t samplesFor (double seconds, double rate) { return static_cast<std::size_t> (seconds * rate); }

// Runs the engine in place over whole buffers, in blocks as a host would.
template <typename Engine>
void run (Engine& engine, Channels& io, const Channels* key, std::size_t blockSize = 512)
{
    // The length of channel 0 sets the number of blocks; the last block is shorter, e.g. 66150
    // samples in blocks of 512 give 129 full blocks and one of 102.
    const std::size_t length = io[0].size();
    for (std::size_t start = 0; start < length; start += blockSize)
    {
        const std::size_t count = std::min (blockSize, length - start);
        // An empty second channel becomes a null pointer, which is how the mono tests pass a
        // single channel.
        float* ioPointers[2]{ io[0].data() + start, io[1].empty() ? nullptr : io[1].data() + start };
        // Key pointers start null; without a key the whole pointer array is passed as null, which
        // the engine treats as feedback detection from its own output.
        const float* keyPointers[2]{};
        if (key != nullptr)
            for (std::size_t ch = 0; ch < 2; ++ch)
                keyPointers[ch] = (*key)[ch].empty() ? nullptr : (*key)[ch].data() + start;
        engine.process (ioPointers, key != nullptr ? keyPointers : nullptr, static_cast<int> (count));
    }
}

// Every running state of an engine as bit patterns, so two engines (or two moments) compare exactly.
template <typename Engine>
std::vector<std::uint32_t> runningState (const Engine& engine)
{
    // States are gathered for both channels whatever numChannels is, then the smoothed values,
    // with gainReductionPeak last; BlocksWithoutSamplesChangeNothing relies on the peak being the
    // final entry.
    std::vector<float> values;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (float level : engine.cells[ch].level)
            values.push_back (level);
        values.push_back (engine.detectorEnv[ch].state);
        values.push_back (engine.subsonic[ch].state);
        values.push_back (engine.emphasisShelf[ch].state);
        values.push_back (engine.emphasisShelf[ch].gain);
        values.push_back (engine.bassSplit[ch].state);
        values.push_back (engine.dcBlock[ch].ic1eq);
        values.push_back (engine.dcBlock[ch].ic2eq);
        for (const auto& stage : engine.playStages[ch])
            values.push_back (stage.state);
        values.push_back (engine.driveEnv[ch].state);
        values.push_back (engine.feedback[ch]);
    }
    for (float value : engine.smoothed)
        values.push_back (value);
    values.push_back (engine.gainReductionPeak);

    // Comparing bit patterns instead of floats makes NaN equal to itself and tells -0 from +0, so
    // exact identity is demanded.
    std::vector<std::uint32_t> bits;
    for (float value : values)
        bits.push_back (std::bit_cast<std::uint32_t> (value));
    return bits;
}

// Copies count samples starting at a raw pointer, used where only a block inside a longer buffer
// is compared.
std::vector<std::uint32_t> bitsOf (const float* samples, std::size_t count)
{
    std::vector<std::uint32_t> bits;
    for (std::size_t i = 0; i < count; ++i)
        bits.push_back (std::bit_cast<std::uint32_t> (samples[i]));
    return bits;
}

std::vector<std::uint32_t> bitsOf (const std::vector<float>& signal)
{
    return bitsOf (signal.data(), signal.size());
}

// ---------------------------------------------------------------------------------------------------------
// Fast approximations. Expected bit patterns come from evaluating the published formulas step by step in
// single precision.

TEST (FastApproximations, LogMatchesFormulaBitForBit)
{
    // Each case pairs an input with the exact bit pattern expected from fastLog2; comparing
    // integers demands identical rounding at every step, not just closeness.
    struct Case
    {
        float x;
        std::uint32_t bits;
    };
    const Case cases[]{ { 1.0f, 0xB6200000u },    { 0.5f, 0xBF800014u },   { 3.0f, 0x3FCADFB2u },
                        { 1000.0f, 0x411F7393u }, { 1e-20f, 0xC284E08Cu }, { 0.1f, 0xC0549B71u } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (ostrel::fastLog2 (c.x)), c.bits);
    }
}

TEST (FastApproximations, PowMatchesFormulaBitForBitAndClamps)
{
    struct Case
    {
        float p;
        std::uint32_t bits;
    };
    // The cases at 126 and 200 expect the same pattern, as do -126 and -200, so inputs beyond that
    // range must be clamped to the same result.
    const Case cases[]{ { 0.0f, 0x3F800000u },   { 0.5f, 0x3FB50540u },    { -0.5f, 0x3F350540u },
                        { -3.25f, 0x3DD74340u }, { 6.64f, 0x42C77680u },   { 126.0f, 0x7E7FFF80u },
                        { 200.0f, 0x7E7FFF80u }, { -126.0f, 0x008000A7u }, { -200.0f, 0x008000A7u } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.p);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (ostrel::fastPow2 (c.p)), c.bits);
    }
}

TEST (FastApproximations, StayCloseToTheExactFunctions)
{
    // Sweeps -40 to 40 in steps of 0.37; pow2 must stay within a relative error of 1e-4 and log2
    // within 2e-4 of the exponent when fed the exact power of two.
    for (float p = -40.0f; p <= 40.0f; p += 0.37f)
    {
        SCOPED_TRACE (p);
        const float exact = std::exp2 (p);
        EXPECT_NEAR (ostrel::fastPow2 (p) / exact, 1.0f, 1e-4f);
        EXPECT_NEAR (ostrel::fastLog2 (exact), p, 2e-4f);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Gain computer, observed through the settled reduction. A key that alternates sign every sample passes
// both detector filters untouched apart from the shelf gain (+7 dB at emphasis 0), so its envelope holds
// still. With amplitude 0.1 the detector level is -20 + 7 + thresholdOffset + 22 dB.

constexpr float keyAmplitude = 0.1f;
// -20 + 7 + 22 = 9, so passing detectorLevel - 9 as the threshold offset puts the detector level
// at detectorLevel.
constexpr float keyLevelWithoutOffset = 9.0f;

// A mono engine with unity makeup, output and mix settles for 1.5 s on the alternating key; the
// return value is the settled reduction in dB as a positive number.
float settledReductionDb (bool limitMode, bool externalKey, float detectorLevel)
{
    LevelerEngine engine;
    prepare (engine, baseRate, 1);
    engine.setParameters (detectorLevel - keyLevelWithoutOffset, 1.0f, 1.0f, 1.0f, 0.0f, limitMode, false);

    const std::size_t length = samplesFor (1.5, baseRate);
    Channels key{ alternating (keyAmplitude, length), {} };
    // With an external key the audio is silence and the key alone drives the detector; without one
    // the key signal itself is processed and heard in feedback.
    Channels io{ externalKey ? std::vector<float> (length, 0.0f) : key[0], {} };
    run (engine, io, externalKey ? &key : nullptr);

    // The last block is short and settled, so its deepest reduction is the settled reduction.
    Channels tailKey{ alternating (keyAmplitude, 16), {} };
    Channels tail{ externalKey ? std::vector<float> (16, 0.0f) : tailKey[0], {} };
    run (engine, tail, externalKey ? &tailKey : nullptr);
    // gainReductionPeak is read as the removed fraction of gain, so 1 - peak is what remains: a
    // peak of 0.5 gives 6.02 dB.
    return -toDb (1.0f - engine.gainReductionPeak);
}

TEST (GainComputer, ExternalKeySettlesOnTheKneeAndSlope)
{
    struct Case
    {
        bool limitMode;
        float level, expectedDb;
    };
    // Compress: W 11, s 0.72222; Limit: W 5, s 0.9. Inside the knee y = s (L + W/2)^2 / 2W.
    const Case cases[]{
        { false, -5.5f, 0.0f },      // lower knee end
        { false, -3.0f, 0.205177f }, // 0.72222 * 2.5^2 / 22
        { false, 0.0f, 0.993053f },  // 0.72222 * 5.5^2 / 22
        { false, 5.5f, 3.972210f },  // upper knee end, s * W / 2
        { false, 20.0f, 14.4444f },  // 0.72222 * 20
        { false, 60.0f, 40.0f },     // 43.3 dB asked, the cell stops at 40
        { true, -2.5f, 0.0f },       // lower knee end
        { true, 0.0f, 0.5625f },     // 0.9 * 2.5^2 / 10
        { true, 2.5f, 2.25f },       // upper knee end
        { true, 20.0f, 18.0f },      // 0.9 * 20
        { true, 50.0f, 40.0f },      // 45 dB asked, capped
    };

    // A tolerance of 0.01 dB holds each case to the static curve given in the comments above.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.limitMode ? "Limit" : "Compress") + " at " + std::to_string (c.level));
        EXPECT_NEAR (settledReductionDb (c.limitMode, true, c.level), c.expectedDb, 0.01f);
    }
}

TEST (GainComputer, KneeIsContinuousAndNeverSteeperThanTheSlope)
{
    struct Case
    {
        bool limitMode;
        float kneeWidth, slope;
    };
    // Knee widths and slopes of both modes, matching the figures used in
    // ExternalKeySettlesOnTheKneeAndSlope.
    const Case cases[]{ { false, 11.0f, 0.72222f }, { true, 5.0f, 0.9f } };
    constexpr float step = 0.25f;

    for (const auto& c : cases)
    {
        // The sweep starts one dB below the knee and ends one dB above it, so both knee ends and
        // the straight parts next to them are crossed.
        float previous = settledReductionDb (c.limitMode, true, -c.kneeWidth / 2.0f - 1.0f);
        for (float level = -c.kneeWidth / 2.0f - 1.0f + step; level <= c.kneeWidth / 2.0f + 1.0f;
             level += step)
        {
            SCOPED_TRACE (std::string (c.limitMode ? "Limit" : "Compress") + " at " + std::to_string (level));
            const float reduction = settledReductionDb (c.limitMode, true, level);
            // The curve may not fall by more than 1e-4 dB between steps, nor rise by more than
            // slope times step: in Compress 0.72222 * 0.25 = 0.18 dB plus 1e-3.
            EXPECT_GE (reduction, previous - 1e-4f);
            EXPECT_LE (reduction - previous, c.slope * step + 1e-3f);
            previous = reduction;
        }
    }
}

TEST (GainComputer, FeedbackDetectionSettlesOnTheSameStaticSlope)
{
    // The detector hears the already reduced output, so y = s (L - y): y = s / (1 + s) L.
    struct Case
    {
        bool limitMode;
        float level, expectedDb;
    };
    const Case cases[]{
        { false, 30.0f, 21.6667f }, // 2.6 / 3.6 * 30
        { false, 45.0f, 32.5f },
        { true, 30.0f, 27.0f }, // 9 / 10 * 30
        { true, 40.0f, 36.0f },
    };

    // The tolerance is wider than in the external-key test, 0.1 dB, since the level the detector
    // hears depends on the reduction itself.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.limitMode ? "Limit" : "Compress") + " at " + std::to_string (c.level));
        EXPECT_NEAR (settledReductionDb (c.limitMode, false, c.level), c.expectedDb, 0.1f);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Parameter smoothing

class EngineSmoothing : public ::testing::Test
{
protected:
    // Each test starts from a stereo, linked engine with neutral parameters; tests that loop call
    // SetUp again to restart it.
    LevelerEngine engine;

    void SetUp() override
    {
        prepare (engine, baseRate, 2);
        engine.setParameters (0.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
    }

    void processSamples (std::size_t count)
    {
        Channels silence{ std::vector<float> (count, 0.0f), std::vector<float> (count, 0.0f) };
        run (engine, silence, nullptr);
    }
};

TEST_F (EngineSmoothing, TargetStepRampsWithAn18msTimeConstant)
{
    // Steps the threshold offset to 10 dB and the mix to 0.5, so both ramps start from the neutral
    // values set in SetUp.
    engine.setParameters (10.0f, 1.0f, 1.0f, 0.5f, 0.0f, false, true);

    // 0.018 s at 44100 Hz is 793.8 samples, so the checks at 794, 2381 and 8000 fall at about one,
    // three and ten time constants.
    const double samplesPerTau = 0.018 * baseRate;
    std::size_t processed = 0;
    for (std::size_t at : { std::size_t{ 1 }, std::size_t{ 794 }, std::size_t{ 2381 }, std::size_t{ 8000 } })
    {
        // Only the samples since the previous check are processed, so the ramp runs on without a
        // restart between checks.
        processSamples (at - processed);
        processed = at;
        const auto fraction = static_cast<float> (1.0 - std::exp (-static_cast<double> (at) / samplesPerTau));
        SCOPED_TRACE (at);
        // At 794 samples the fraction is about 0.632, so the threshold offset is near 6.32 dB and
        // the mix near 0.684.
        EXPECT_NEAR (engine.smoothed[LevelerEngine::thresholdOffset], 10.0f * fraction, 2e-3f);
        EXPECT_NEAR (engine.smoothed[LevelerEngine::wet], 1.0f - 0.5f * fraction, 2e-4f);
    }
}

TEST_F (EngineSmoothing, ResetAndRateChangeMakeTheNextTargetsJump)
{
    struct Case
    {
        const char* name;
        void (*action) (LevelerEngine&);
        bool jumps;
    };
    // Only reset and setRate are expected to drop the ramp; doing nothing leaves the value still
    // moving from its last position.
    const Case cases[]{
        { "nothing", [] (LevelerEngine&) {}, false },
        { "reset", [] (LevelerEngine& e) { e.reset(); }, true },
        { "setRate", [] (LevelerEngine& e) { e.setRate (quadRate, 2); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        engine.setParameters (10.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
        // One hundred samples towards +10 dB leave the threshold near 1.18 dB, still positive; one
        // more sample towards -5 dB moves it only about 0.13 % of the way, so it stays positive
        // unless it jumped.
        processSamples (100);
        c.action (engine);
        engine.setParameters (-5.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
        processSamples (1);
        const float threshold = engine.smoothed[LevelerEngine::thresholdOffset];
        if (c.jumps)
            EXPECT_EQ (threshold, -5.0f);
        else
            EXPECT_GT (threshold, 0.0f);
    }
}

TEST_F (EngineSmoothing, SnapRampsRestoredValuesInFromTheLastBlocksTargets)
{
    // The arrays map onto smoothed in the order of setParameters' first four arguments: threshold
    // offset, makeup, output and mix.
    const std::array<float, 4> last{ 20.0f, 2.0f, 0.5f, 0.25f };
    const std::array<float, 4> restored{ -10.0f, 4.0f, 1.0f, 1.0f };

    for (bool snap : { false, true })
    {
        SCOPED_TRACE (snap ? "snapped" : "not snapped");
        SetUp();
        engine.setParameters (last[0], last[1], last[2], last[3], 0.0f, false, true);
        processSamples (100); // mid-ramp towards the last block's targets
        const auto midRamp = engine.smoothed;

        // snapSmoothing sets the smoothed values to the last targets at once; without it they stay
        // mid-ramp. The following setParameters must not move them in either case.
        if (snap)
            engine.snapSmoothing();
        engine.setParameters (restored[0], restored[1], restored[2], restored[3], 0.0f, false, true);
        EXPECT_EQ (engine.smoothed, snap ? last : midRamp);

        processSamples (794); // about one time constant
        // exp(-794 / 793.8) is about 0.368 of the distance still to go after one time constant.
        const auto remaining = static_cast<float> (std::exp (-794.0 / (0.018 * baseRate)));
        for (std::size_t v = 0; v < 4; ++v)
        {
            const float start = snap ? last[v] : midRamp[v];
            // Each value ramps from where it was left towards its restored value, not from its
            // restored value.
            EXPECT_NEAR (engine.smoothed[v], restored[v] + (start - restored[v]) * remaining, 2e-3f);
        }
    }
}

// Block by block, as the processor drives the engine: every ramp ends exactly on its target, also where
// a float step would round to nothing long before (the threshold at the 4x rate).
TEST_F (EngineSmoothing, RampsEndExactlyOnTheirTargets)
{
    const std::array<float, 4> targets{ 16.8f, 1.2589254f, 0.70794576f, 0.55f };

    for (double rate : { baseRate, quadRate })
    {
        SCOPED_TRACE (rate);
        // The rate changes per pass, so the engine is prepared again; starting from -26 dB the
        // threshold has 42.8 dB to travel.
        prepare (engine, rate, 2);
        engine.setParameters (-26.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
        processSamples (64);
        // One hundred blocks of 30 ms give 3 s, about 167 time constants, which is 1323 samples
        // per block at the base rate and 5292 at the quad rate.
        for (int block = 0; block < 100; ++block)
        {
            engine.setParameters (targets[0], targets[1], targets[2], targets[3], 0.0f, false, true);
            processSamples (samplesFor (0.03, rate));
        }
        // The exact comparison follows a setParameters call, as at the start of a further host
        // block.
        engine.setParameters (targets[0], targets[1], targets[2], targets[3], 0.0f, false, true);
        EXPECT_EQ (engine.smoothed, targets);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Per-block updates

TEST (EngineBlockUpdate, EmphasisSetsTheShelfGainAndIsOnlyRecomputedOnChange)
{
    LevelerEngine engine;
    prepare (engine, baseRate, 2);

    // The expected shelf gain is 7 dB plus 12 dB per unit of emphasis: 0 gives 7 dB, 0.5 gives 13
    // dB and 1 gives 19 dB.
    for (auto [emphasis, expectedDb] : { std::pair{ 0.0f, 7.0f }, { 0.5f, 13.0f }, { 1.0f, 19.0f } })
    {
        SCOPED_TRACE (emphasis);
        engine.setParameters (0.0f, 1.0f, 1.0f, 1.0f, emphasis, false, true);
        for (const auto& shelf : engine.emphasisShelf)
            EXPECT_NEAR (toDb (shelf.gain), expectedDb, 0.01f);
    }

    // The marker overwrites the computed gain; the next call repeats emphasis 1.0 from the last
    // pass, so the marker surviving shows no recomputation.
    const float marker = 0.123f;
    for (auto& shelf : engine.emphasisShelf)
        shelf.gain = marker;
    engine.setParameters (0.0f, 1.0f, 1.0f, 1.0f, 1.0f, false, true);
    EXPECT_EQ (engine.emphasisShelf[0].gain, marker) << "unchanged emphasis must not recompute";

    // setRate leaves the shelf flat at gain 1; the next setParameters recomputes it for the new
    // rate although the emphasis is unchanged.
    engine.setRate (quadRate, 2);
    EXPECT_EQ (engine.emphasisShelf[1].gain, 1.0f) << "flat until the next block";
    engine.setParameters (0.0f, 1.0f, 1.0f, 1.0f, 1.0f, false, true);
    EXPECT_NEAR (toDb (engine.emphasisShelf[1].gain), 19.0f, 0.01f) << "a new rate recomputes";
}

TEST (EngineBlockUpdate, ModeSwitchKeepsCellLevelsAndChangesTiming)
{
    struct Timing
    {
        // Times in seconds; each coefficient is 1 - exp(-1 / (t * rate)), e.g. 0.0015 s at 176400
        // Hz is 264.6 samples and a coefficient of about 0.00377.
        double attack[3], release[3];
        float weight[3];
    };
    const Timing compress{ { 0.0015, 0.012, 0.12 }, { 0.045, 0.32, 2.2 }, { 0.62f, 0.26f, 0.12f } };
    const Timing limit{ { 0.0008, 0.006, 0.035 }, { 0.03, 0.2, 1.1 }, { 0.72f, 0.20f, 0.08f } };

    LevelerEngine engine;
    prepare (engine, quadRate, 2);
    // A threshold offset of 20 dB on unlinked stereo sines drives both cells into reduction before
    // the mode is switched.
    engine.setParameters (20.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, false);
    const std::size_t length = samplesFor (0.2, quadRate);
    const Channels input{ sine (0.3f, 1000.0, quadRate, length), sine (0.1f, 300.0, quadRate, length) };
    Channels io = input;
    run (engine, io, nullptr);

    for (bool limitMode : { true, false })
    {
        SCOPED_TRACE (limitMode ? "to Limit" : "back to Compress");
        const auto before = runningState (engine);
        // Only the mode changes in this call, and every running state must stay bit-identical
        // across it.
        engine.setParameters (20.0f, 1.0f, 1.0f, 1.0f, 0.0f, limitMode, false);
        EXPECT_EQ (runningState (engine), before);

        const Timing& timing = limitMode ? limit : compress;
        for (const auto& cell : engine.cells)
        {
            EXPECT_GT (cell.level[0], 1.0f) << "the cell was reducing";
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR (cell.attack[k], 1.0 - std::exp (-1.0 / (timing.attack[k] * quadRate)), 1e-7);
                EXPECT_NEAR (cell.release[k], 1.0 - std::exp (-1.0 / (timing.release[k] * quadRate)), 1e-7);
                EXPECT_EQ (cell.weight[k], timing.weight[k]);
            }
        }
        // The input runs again after each switch, so the switch back to Compress also starts from
        // a reducing state.
        io = input;
        run (engine, io, nullptr);
    }
}

TEST (EngineBlockUpdate, ChannelCountIsForcedIntoOneOrTwo)
{
    // Requests of 0 and 6 are clamped to 1 and 2.
    for (auto [requested, expected] : { std::pair{ 0, 1 }, { 1, 1 }, { 2, 2 }, { 6, 2 } })
    {
        LevelerEngine engine;
        engine.setRate (baseRate, requested);
        EXPECT_EQ (engine.numChannels, expected) << requested;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Signal path

TEST (EngineSignalPath, MonoOnlyTouchesTheFirstChannelEvenWhenLinked)
{
    const std::size_t length = samplesFor (0.1, baseRate);
    // Channel 1 is filled with NaN: its bits must come back unchanged, and any NaN reaching
    // channel 0 through the linked detector would fail the finite check.
    const float poison = std::numeric_limits<float>::quiet_NaN();

    for (bool externalKey : { false, true })
    {
        SCOPED_TRACE (externalKey ? "external key" : "feedback");
        LevelerEngine engine;
        prepare (engine, baseRate, 1);
        engine.setParameters (28.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);

        Channels io{ sine (0.5f, 440.0, baseRate, length), std::vector<float> (length, poison) };
        Channels key{ sine (0.5f, 440.0, baseRate, length), std::vector<float> (length, poison) };
        const auto secondBefore = bitsOf (io[1]);
        run (engine, io, externalKey ? &key : nullptr);

        EXPECT_EQ (bitsOf (io[1]), secondBefore);
        for (float value : io[0])
            ASSERT_TRUE (std::isfinite (value));
        // A peak above 0.5 proves channel 0 was being reduced deeply, so the path was exercised.
        EXPECT_GT (engine.gainReductionPeak, 0.5f);
        for (float level : engine.cells[1].level)
            EXPECT_EQ (level, 0.0f) << "cell 1 stays idle";
    }
}

TEST (EngineSignalPath, LinkedChannelsShareOneCell)
{
    // Key only the left channel, 20 dB above the knee centre in Compress: 14.44 dB of reduction.
    const std::size_t length = samplesFor (1.5, baseRate);
    // Only the last 0.1 s is measured, after the reduction has settled.
    const std::size_t tail = samplesFor (0.1, baseRate);

    for (auto [linked, expectedRightDb] : { std::pair{ true, -14.444f }, { false, 0.0f } })
    {
        SCOPED_TRACE (linked ? "linked" : "unlinked");
        LevelerEngine engine;
        prepare (engine, baseRate, 2);
        // The offset puts the left key's detector level 20 dB above the knee centre; the
        // alternating left key drives reduction while the right key is silent.
        engine.setParameters (20.0f - keyLevelWithoutOffset, 1.0f, 1.0f, 1.0f, 0.0f, false, linked);

        const auto right = sine (0.01f, 1000.0, baseRate, length);
        Channels io{ std::vector<float> (length, 0.0f), right };
        Channels key{ alternating (keyAmplitude, length), std::vector<float> (length, 0.0f) };
        run (engine, io, &key);

        double in = 0.0, out = 0.0;
        for (std::size_t i = length - tail; i < length; ++i)
        {
            in += double (right[i]) * right[i];
            out += double (io[1][i]) * io[1][i];
        }
        EXPECT_NEAR (10.0 * std::log10 (out / in), expectedRightDb, 0.05);
        if (linked)
        {
            // When linked, one shared cell does the work, so cell 1 never leaves zero.
            for (float level : engine.cells[1].level)
                EXPECT_EQ (level, 0.0f);
        }
    }
}

TEST (EngineSignalPath, SilenceStaysSilentWithoutReduction)
{
    for (bool limitMode : { false, true })
        for (bool linked : { false, true })
        {
            SCOPED_TRACE (std::string (limitMode ? "Limit" : "Compress")
                          + (linked ? " linked" : " unlinked"));
            LevelerEngine engine;
            prepare (engine, quadRate, 2);
            // High makeup (10), output (4) and emphasis 1 give silence every chance to be
            // amplified into something audible.
            engine.setParameters (28.0f, 10.0f, 4.0f, 1.0f, 1.0f, limitMode, linked);

            for (std::size_t start = 0; start < samplesFor (0.5, quadRate); start += 1024)
            {
                Channels block{ std::vector<float> (1024, 0.0f), std::vector<float> (1024, 0.0f) };
                run (engine, block, nullptr);
                // Each block is checked as it comes, so the first block that reduces or leaks a
                // value stops the test.
                ASSERT_EQ (engine.gainReductionPeak, 0.0f);
                for (const auto& channel : block)
                    for (float value : channel)
                        ASSERT_LT (std::abs (value), 1e-6f); // -120 dB: the bias of the amplifier is removed
            }
            for (const auto& cell : engine.cells)
                for (float level : cell.level)
                    EXPECT_EQ (level, 0.0f);
        }
}

TEST (EngineSignalPath, DryMixAtUnityOutputIsBitExact)
{
    const std::size_t length = samplesFor (0.25, quadRate);
    for (bool externalKey : { false, true })
    {
        SCOPED_TRACE (externalKey ? "external key" : "feedback");
        LevelerEngine engine;
        prepare (engine, quadRate, 2);
        // Mix 0 with output 1, in Limit with a 28 dB offset: the engine reduces hard (peak above
        // 0.5), yet the output bits must equal the input bits.
        engine.setParameters (28.0f, 10.0f, 1.0f, 0.0f, 1.0f, true, false);

        Channels io{ sine (0.9f, 97.0, quadRate, length), sine (0.4f, 3000.0, quadRate, length) };
        const Channels input = io;
        run (engine, io, externalKey ? &input : nullptr);

        EXPECT_GT (engine.gainReductionPeak, 0.5f);
        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (bitsOf (io[ch]), bitsOf (input[ch]));
    }
}

TEST (EngineSignalPath, SmallSignalsPassAtUnityAboveTheTwelveHertzHighPass)
{
    // Second-order Butterworth high-pass at 12 Hz: |H|^2 = 1 / (1 + (12 / f)^4).
    for (double rate : { baseRate, quadRate })
        for (double hz : { 5.0, 8.0, 12.0, 20.0, 100.0, 1000.0, 10000.0 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz rate, tone at " + std::to_string (hz));
            LevelerEngine engine;
            prepare (engine, rate, 1);
            // The -26 dB offset and a -60 dB tone keep the gain computer idle, so only the filters
            // act and the peak must stay zero.
            engine.setParameters (-26.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);

            // One second settles the high-pass, the next second is measured; with whole-number
            // tone frequencies that is a whole number of cycles.
            const std::size_t settle = samplesFor (1.0, rate), measured = samplesFor (1.0, rate);
            Channels io{ sine (0.001f, hz, rate, settle + measured), {} };
            run (engine, io, nullptr);

            double inPhase = 0.0, quadrature = 0.0;
            for (std::size_t i = settle; i < settle + measured; ++i)
            {
                const double phase = 2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate;
                inPhase += io[0][i] * std::sin (phase);
                quadrature += io[0][i] * std::cos (phase);
            }
            // Correlating with sine and cosine picks out the tone at hz alone; 2 / N times the
            // magnitude is its amplitude.
            const double amplitude = 2.0 / static_cast<double> (measured) * std::hypot (inPhase, quadrature);
            // At 12 Hz this gives -3.01 dB; at 5 Hz (12 / 5)^4 = 33.18, so -15.34 dB.
            const double expectedDb = -10.0 * std::log10 (1.0 + std::pow (12.0 / hz, 4.0));
            EXPECT_NEAR (20.0 * std::log10 (amplitude / 0.001), expectedDb, 0.05);
            EXPECT_EQ (engine.gainReductionPeak, 0.0f);
        }
}

TEST (EngineSignalPath, BlocksWithoutSamplesChangeNothing)
{
    LevelerEngine engine;
    prepare (engine, baseRate, 2);
    engine.setParameters (28.0f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
    const std::size_t length = samplesFor (0.1, baseRate);
    Channels io{ sine (0.5f, 440.0, baseRate, length), sine (0.5f, 440.0, baseRate, length) };
    run (engine, io, nullptr);
    ASSERT_GT (engine.gainReductionPeak, 0.0f);

    const auto before = runningState (engine);
    // A count of zero and a negative count must both leave the samples and the running state
    // alone, apart from the peak.
    for (int count : { 0, -1 })
    {
        SCOPED_TRACE (count);
        float sample[2]{ 0.25f, -0.25f };
        float* pointers[2]{ &sample[0], &sample[1] };
        engine.process (pointers, nullptr, count);
        // The reported peak covers only the current block, so an empty block reports 0.
        EXPECT_EQ (engine.gainReductionPeak, 0.0f);
        auto after = runningState (engine);
        after.back() = before.back(); // the reported peak is the only thing that changes
        EXPECT_EQ (after, before);
        EXPECT_EQ (sample[0], 0.25f);
        EXPECT_EQ (sample[1], -0.25f);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The production engine against the plain reference model, on varied programme.

struct Random
{
    std::uint32_t state;

    // Xorshift with shifts 13, 17 and 5; a zero state would stay zero, so the seed must be
    // nonzero.
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // The top 24 bits scaled by 2^-24 give floats that are exact, from 0 up to just below 1.
    float uniform() { return static_cast<float> (next() >> 8) * (1.0f / 16777216.0f); } // [0, 1)
    float bipolar() { return 2.0f * uniform() - 1.0f; }
    // n must be nonzero; below(3) gives 0, 1 or 2.
    std::uint32_t below (std::uint32_t n) { return next() % n; }

    template <typename T, std::size_t N>
    T pick (const T (&choices)[N])
    {
        // N comes from the array type, so each element is equally likely up to the modulo bias of
        // below.
        return choices[below (N)];
    }
};

// Silence (one long stretch, so states decay to the flush), noise bursts, tones and steps at levels
// from far below the knee to well into the amplifier's saturation.
std::vector<float> programme (Random& random, std::size_t length, double rate)
{
    std::vector<float> signal;
    signal.reserve (length);
    bool longSilenceDone = false;
    while (signal.size() < length)
    {
        // Levels run from far below the knee to 3.0, which exceeds full scale.
        const float levels[]{ 0.0005f, 0.02f, 0.2f, 0.7f, 1.0f, 3.0f };
        const float amplitude = random.pick (levels);
        // 100 to 4100 samples at the base rate, scaled so a segment lasts as long at the quad
        // rate: uniform 0.5 gives 2100 samples, or 8400 at the quad rate.
        auto segment = static_cast<std::size_t> ((100.0 + 4000.0 * random.uniform()) * rate / baseRate);
        const std::uint32_t kind = random.below (4);

        // Only the first silence segment is stretched to 1.2 s; later silence segments keep their
        // random length.
        if (kind == 0 && !longSilenceDone)
        {
            segment = samplesFor (1.2, rate);
            longSilenceDone = true;
        }

        // The frequency and the offset are drawn for every segment whatever its kind, so the draws
        // after them do not depend on which kind uses them, apart from the per-sample draws of
        // noise.
        const double hz = random.pick ({ 30.0, 180.0, 1000.0, 7000.0 });
        const float offset = random.bipolar() * amplitude;
        // The last segment is cut off once length is reached.
        for (std::size_t i = 0; i < segment && signal.size() < length; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate;
            switch (kind)
            {
                case 0:
                    signal.push_back (0.0f);
                    break;
                case 1:
                    signal.push_back (amplitude * random.bipolar());
                    break;
                case 2:
                    signal.push_back (amplitude * static_cast<float> (std::sin (phase)));
                    break;
                // Kind 3 holds a constant offset, a step that the subsonic and DC filters must
                // deal with.
                default:
                    signal.push_back (offset);
                    break;
            }
        }
    }
    return signal;
}

// The default bound on block lengths drawn in the comparison.
constexpr std::uint32_t hostBlockLimit = 3000;

struct ComparisonCase
{
    double rate;
    int channels;
    bool externalKey;
    // Block lengths are drawn below this. Short blocks put the ends of the engine's internal spans
    // (the output stage's lag, the keyed chunks) at every offset, down to single samples.
    std::uint32_t blockLimit = hostBlockLimit;
};

class MatchesReference : public ::testing::TestWithParam<ComparisonCase>
{
};

TEST_P (MatchesReference, OutputAndStatesAreBitIdentical)
{
    const auto config = GetParam();
    // The seed varies with channel count, key mode and any non-default block limit, but not with
    // the rate, so base- and quad-rate cases with equal settings share a sequence.
    Random random{ 0x9E3779B9u
                   + static_cast<std::uint32_t> (config.channels * 7 + (config.externalKey ? 1 : 0))
                   + (config.blockLimit == hostBlockLimit ? 0u : config.blockLimit) };

    // Both channels of audio and key are generated even for mono, so both engines can be handed
    // two pointers.
    const std::size_t length = samplesFor (4.0, config.rate);
    Channels io, key;
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        io[ch] = programme (random, length, config.rate);
        key[ch] = programme (random, length, config.rate);
    }
    Channels expected = io;

    LevelerEngine engine;
    ostrel::reference::ReferenceEngine reference;
    double rate = config.rate;
    prepare (engine, rate, config.channels);
    prepare (reference, rate, config.channels);

    std::size_t start = 0;
    for (int block = 0; start < length; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        // An oversampling switch mid-stream: new rate, running states kept.
        if (block == 60)
        {
            // At block 60 the rate toggles between the two rates for both engines; length stays as
            // computed from the starting rate.
            rate = rate > baseRate ? baseRate : quadRate;
            engine.setRate (rate, config.channels);
            reference.setRate (rate, config.channels);
        }
        // About one block in 25 is preceded by a snap in both engines.
        if (random.below (25) == 0)
        {
            engine.snapSmoothing();
            reference.snapSmoothing();
        }

        // The threshold offset ranges over -26 to 28 dB and makeup over -20 to +20 dB.
        const float threshold = -26.0f + 54.0f * random.uniform();
        const float makeup = std::pow (10.0f, (40.0f * random.uniform() - 20.0f) / 20.0f);
        const float output = random.pick ({ 1.0f, 0.25f, 2.0f });
        const float mix = random.pick ({ 1.0f, 0.0f, 0.5f });
        const float emphasis = random.pick ({ 0.0f, 0.3f, 1.0f });
        const bool limitMode = random.below (3) == 0;
        const bool linked = random.below (3) != 0;
        engine.setParameters (threshold, makeup, output, mix, emphasis, limitMode, linked);
        reference.setParameters (threshold, makeup, output, mix, emphasis, limitMode, linked);

        // Block lengths range from 0 to blockLimit - 1, so empty blocks occur; with a limit of 3
        // every block holds 0, 1 or 2 samples.
        const std::size_t count = std::min<std::size_t> (random.below (config.blockLimit), length - start);
        float* ioPointers[2]{ io[0].data() + start, io[1].data() + start };
        float* expectedPointers[2]{ expected[0].data() + start, expected[1].data() + start };
        const float* keyPointers[2]{ key[0].data() + start, key[1].data() + start };
        // Both engines get the same key argument, null in feedback cases.
        const float* const* keyArgument = config.externalKey ? keyPointers : nullptr;
        engine.process (ioPointers, keyArgument, static_cast<int> (count));
        reference.process (expectedPointers, keyArgument, static_cast<int> (count));

        // States are checked after every block, so a divergence is reported at the block where it
        // starts, named by the trace above.
        ASSERT_EQ (runningState (engine), runningState (reference));
        for (std::size_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ (bitsOf (ioPointers[ch], count), bitsOf (expectedPointers[ch], count))
                << "channel " << ch;
        start += count;
    }
}

// Eight cases cover both rates, both channel counts and both key modes at the host limit; six more
// use block limits of 70 and 3 at the base rate.
INSTANTIATE_TEST_SUITE_P (
    Engine, MatchesReference,
    ::testing::Values (ComparisonCase{ baseRate, 1, false }, ComparisonCase{ baseRate, 1, true },
                       ComparisonCase{ baseRate, 2, false }, ComparisonCase{ baseRate, 2, true },
                       ComparisonCase{ quadRate, 1, false }, ComparisonCase{ quadRate, 1, true },
                       ComparisonCase{ quadRate, 2, false }, ComparisonCase{ quadRate, 2, true },
                       ComparisonCase{ baseRate, 1, false, 70 }, ComparisonCase{ baseRate, 1, true, 70 },
                       ComparisonCase{ baseRate, 2, false, 70 }, ComparisonCase{ baseRate, 2, true, 70 },
                       ComparisonCase{ baseRate, 2, false, 3 }, ComparisonCase{ baseRate, 2, true, 3 }),
    [] (const auto& testInfo)
    {
        // Names read like BaseStereoKeyedBlocksBelow70; the suffix is left off at the host limit.
        const auto limit = testInfo.param.blockLimit;
        return std::string (testInfo.param.rate > baseRate ? "Quad" : "Base")
               + (testInfo.param.channels == 1 ? "Mono" : "Stereo")
               + (testInfo.param.externalKey ? "Keyed" : "Feedback")
               + (limit == hostBlockLimit ? "" : "BlocksBelow" + std::to_string (limit));
    });

} // namespace
