#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

// The engine's four-lane arithmetic: 1 SSE2, 2 the GCC/Clang vector extensions
// (NEON on ARM), 3 plain floats. The target picks one; defining
// OSTREL_LEVELER_LANES picks another, so every backend can be checked on any
// machine.
#if !defined(OSTREL_LEVELER_LANES)
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define OSTREL_LEVELER_LANES 1
#elif defined(__GNUC__)
#define OSTREL_LEVELER_LANES 2
#else
#define OSTREL_LEVELER_LANES 3
#endif
#endif

#if OSTREL_LEVELER_LANES == 1
#include <emmintrin.h>
#endif

namespace ostrel
{

// Fast base-2 logarithm (fastapprox form); the constants are part of the sound, keep them exact.
inline float fastLog2 (float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    const auto mantissa = std::bit_cast<float> ((bits & 0x007FFFFFu) | 0x3F000000u);
    const float scaled = static_cast<float> (bits) * 1.1920928955078125e-7f;
    return scaled - 124.22552f - 1.4980303f * mantissa - 1.72588f / (0.35208872f + mantissa);
}

namespace detail
{
// Tail of fastPow2 from the clamped exponent and its fractional part; the result is the low 32 bits of
// the truncated scaled value.
inline float pow2FromFraction (float p, float z) noexcept
{
    const float scaled = 8388608.0f * (p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    return std::bit_cast<float> (static_cast<std::uint32_t> (static_cast<std::int64_t> (scaled)));
}
} // namespace detail

// Fast base-2 exponential (fastapprox form).
inline float fastPow2 (float p) noexcept
{
    const float clipped = std::clamp (p, -126.0f, 126.0f);
    const float whole = static_cast<float> (static_cast<int> (clipped));
    return detail::pow2FromFraction (clipped, clipped - whole + (clipped < 0.0f ? 1.0f : 0.0f));
}

namespace detail
{
// Four floats with element-wise IEEE single-precision arithmetic, so every lane rounds exactly as the
// scalar expression would. The engine keeps its values in vector registers: the two channels of a pair
// side by side, or one value repeated, which spares the trips between integer and float registers that
// the approximations' bit tricks would otherwise take.
#if OSTREL_LEVELER_LANES == 1
struct Lanes
{
    __m128 v;

    static Lanes all (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Lanes of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    static Lanes load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    float first() const noexcept { return _mm_cvtss_f32 (v); }
    float second() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }

    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend Lanes operator/ (Lanes a, Lanes b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
    friend Lanes squareRoot (Lanes a) noexcept { return { _mm_sqrt_ps (a.v) }; }
    friend Lanes magnitude (Lanes a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }
    // std::max and std::min of each lane, NaN and signed-zero behaviour included.
    friend Lanes maxOf (Lanes a, Lanes b) noexcept { return { _mm_max_ps (b.v, a.v) }; }
    friend Lanes minOf (Lanes a, Lanes b) noexcept { return { _mm_min_ps (b.v, a.v) }; }
    // Comparisons give all-ones or all-zero lanes.
    friend Lanes operator<(Lanes a, Lanes b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    friend Lanes operator> (Lanes a, Lanes b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
    friend Lanes operator>= (Lanes a, Lanes b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
    friend Lanes operator& (Lanes a, Lanes b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
    friend Lanes operator| (Lanes a, Lanes b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
    // Lanes of a where mask is set, of b elsewhere.
    static Lanes select (Lanes mask, Lanes a, Lanes b) noexcept
    {
        return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
    }
    // True when any lane has its sign bit set, as a comparison's true lanes do.
    bool anySignBit() const noexcept { return _mm_movemask_ps (v) != 0; }
    bool allSignBits() const noexcept { return _mm_movemask_ps (v) == 15; }

    static Lanes bits (std::uint32_t pattern) noexcept
    {
        return { _mm_castsi128_ps (_mm_set1_epi32 (static_cast<int> (pattern))) };
    }
    // Each lane's bit pattern as a signed integer, converted to float.
    Lanes bitsToFloat() const noexcept { return { _mm_cvtepi32_ps (_mm_castps_si128 (v)) }; }
    // Truncated to an integer, whose bit pattern then is the lane.
    Lanes truncatedBits() const noexcept { return { _mm_castsi128_ps (_mm_cvttps_epi32 (v)) }; }
    Lanes truncated() const noexcept { return { _mm_cvtepi32_ps (_mm_cvttps_epi32 (v)) }; }

    // Lanes 0 and 1 repeated above themselves; lanes 2 and 3 moved down.
    Lanes lowerPairTwice() const noexcept { return { _mm_movelh_ps (v, v) }; }
    Lanes upperPair() const noexcept { return { _mm_movehl_ps (v, v) }; }
    // One lane in every lane.
    template <std::size_t lane>
    Lanes broadcast() const noexcept
    {
        constexpr int l = static_cast<int> (lane);
        return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (l, l, l, l)) };
    }
};
#elif OSTREL_LEVELER_LANES == 2
// GCC and Clang lower their vector extensions to the target's own vector unit (NEON on ARM).
struct Lanes
{
    using Floats = float __attribute__ ((vector_size (16)));
    using Ints = std::int32_t __attribute__ ((vector_size (16)));
    Floats v;

    static Lanes fromInts (Ints i) noexcept { return { reinterpret_cast<Floats> (i) }; }
    Ints ints() const noexcept { return reinterpret_cast<Ints> (v); }

    static Lanes all (float x) noexcept { return { Floats{ x, x, x, x } }; }
    static Lanes of (float a, float b, float c, float d) noexcept { return { Floats{ a, b, c, d } }; }
    static Lanes load (const float* p) noexcept { return of (p[0], p[1], p[2], p[3]); }
    void store (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    float first() const noexcept { return v[0]; }
    float second() const noexcept { return v[1]; }

    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { a.v + b.v }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { a.v - b.v }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { a.v * b.v }; }
    friend Lanes operator/ (Lanes a, Lanes b) noexcept { return { a.v / b.v }; }
    friend Lanes squareRoot (Lanes a) noexcept
    {
        return of (std::sqrt (a.v[0]), std::sqrt (a.v[1]), std::sqrt (a.v[2]), std::sqrt (a.v[3]));
    }
    friend Lanes magnitude (Lanes a) noexcept { return fromInts (a.ints() & 0x7FFFFFFF); }
    friend Lanes maxOf (Lanes a, Lanes b) noexcept { return select (a < b, b, a); }
    friend Lanes minOf (Lanes a, Lanes b) noexcept { return select (b < a, b, a); }
    friend Lanes operator<(Lanes a, Lanes b) noexcept { return fromInts (a.v < b.v); }
    friend Lanes operator> (Lanes a, Lanes b) noexcept { return fromInts (a.v > b.v); }
    friend Lanes operator>= (Lanes a, Lanes b) noexcept { return fromInts (a.v >= b.v); }
    friend Lanes operator& (Lanes a, Lanes b) noexcept { return fromInts (a.ints() & b.ints()); }
    friend Lanes operator| (Lanes a, Lanes b) noexcept { return fromInts (a.ints() | b.ints()); }
    static Lanes select (Lanes mask, Lanes a, Lanes b) noexcept
    {
        return fromInts ((mask.ints() & a.ints()) | (~mask.ints() & b.ints()));
    }
    bool anySignBit() const noexcept
    {
        const Ints i = ints();
        return (i[0] | i[1] | i[2] | i[3]) < 0;
    }
    bool allSignBits() const noexcept
    {
        const Ints i = ints();
        return (i[0] & i[1] & i[2] & i[3]) < 0;
    }

    static Lanes bits (std::uint32_t pattern) noexcept
    {
        const auto i = static_cast<std::int32_t> (pattern);
        return fromInts (Ints{ i, i, i, i });
    }
    Lanes bitsToFloat() const noexcept { return { __builtin_convertvector(ints(), Floats) }; }
    Lanes truncatedBits() const noexcept { return fromInts (__builtin_convertvector(v, Ints)); }
    Lanes truncated() const noexcept
    {
        return { __builtin_convertvector(__builtin_convertvector(v, Ints), Floats) };
    }
    Lanes lowerPairTwice() const noexcept { return of (v[0], v[1], v[0], v[1]); }
    Lanes upperPair() const noexcept { return of (v[2], v[3], v[2], v[3]); }
    template <std::size_t lane>
    Lanes broadcast() const noexcept
    {
        return all (v[lane]);
    }
};
#else
struct Lanes
{
    float v[4];

    template <typename Op>
    static Lanes each (Op op) noexcept
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = op (i);
        return r;
    }
    static float fromBits (std::uint32_t b) noexcept { return std::bit_cast<float> (b); }
    static std::uint32_t toBits (float f) noexcept { return std::bit_cast<std::uint32_t> (f); }
    static float mask (bool b) noexcept { return fromBits (b ? 0xFFFFFFFFu : 0u); }

    static Lanes all (float x) noexcept { return { { x, x, x, x } }; }
    static Lanes of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static Lanes load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    void store (float* p) const noexcept { std::copy (v, v + 4, p); }
    float first() const noexcept { return v[0]; }
    float second() const noexcept { return v[1]; }

    friend Lanes operator+ (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return a.v[i] + b.v[i]; });
    }
    friend Lanes operator- (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return a.v[i] - b.v[i]; });
    }
    friend Lanes operator* (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return a.v[i] * b.v[i]; });
    }
    friend Lanes operator/ (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return a.v[i] / b.v[i]; });
    }
    friend Lanes squareRoot (Lanes a) noexcept
    {
        return each ([&] (int i) { return std::sqrt (a.v[i]); });
    }
    friend Lanes magnitude (Lanes a) noexcept
    {
        return each ([&] (int i) { return std::abs (a.v[i]); });
    }
    friend Lanes maxOf (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return std::max (a.v[i], b.v[i]); });
    }
    friend Lanes minOf (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return std::min (a.v[i], b.v[i]); });
    }
    friend Lanes operator<(Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return mask (a.v[i] < b.v[i]); });
    }
    friend Lanes operator> (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return mask (a.v[i] > b.v[i]); });
    }
    friend Lanes operator>= (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return mask (a.v[i] >= b.v[i]); });
    }
    friend Lanes operator& (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return fromBits (toBits (a.v[i]) & toBits (b.v[i])); });
    }
    friend Lanes operator| (Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return fromBits (toBits (a.v[i]) | toBits (b.v[i])); });
    }
    static Lanes select (Lanes m, Lanes a, Lanes b) noexcept
    {
        return each ([&] (int i) { return toBits (m.v[i]) != 0 ? a.v[i] : b.v[i]; });
    }
    bool anySignBit() const noexcept
    {
        return std::any_of (v, v + 4, [] (float f) { return toBits (f) >> 31 != 0; });
    }
    bool allSignBits() const noexcept
    {
        return std::all_of (v, v + 4, [] (float f) { return toBits (f) >> 31 != 0; });
    }

    static Lanes bits (std::uint32_t pattern) noexcept { return all (fromBits (pattern)); }
    Lanes bitsToFloat() const noexcept
    {
        return each ([&] (int i) { return static_cast<float> (static_cast<std::int32_t> (toBits (v[i]))); });
    }
    Lanes truncatedBits() const noexcept
    {
        return each ([&] (int i)
                     { return fromBits (static_cast<std::uint32_t> (static_cast<std::int32_t> (v[i]))); });
    }
    Lanes truncated() const noexcept
    {
        return each ([&] (int i) { return static_cast<float> (static_cast<std::int32_t> (v[i])); });
    }
    Lanes lowerPairTwice() const noexcept { return { { v[0], v[1], v[0], v[1] } }; }
    Lanes upperPair() const noexcept { return { { v[2], v[3], v[2], v[3] } }; }
    template <std::size_t lane>
    Lanes broadcast() const noexcept
    {
        return all (v[lane]);
    }
};
#endif
} // namespace detail

struct OnePole
{
    float coef = 0.0f, state = 0.0f;
};

struct EmphasisShelf
{
    float coef = 0.0f, state = 0.0f, gain = 1.0f;
};

struct Envelope
{
    float state = 0.0f, attack = 0.0f, release = 0.0f;
};

struct Svf
{
    float g = 0.0f, k = 1.4142135f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, ic1eq = 0.0f, ic2eq = 0.0f;
};

struct PlayStage
{
    float state = 0.0f, width = 0.0f;
};

struct OptoCell
{
    double sampleRate = 44100.0;
    std::int32_t character = 0;
    float level[3]{};
    float attack[3]{};
    float release[3]{};
    float weight[3]{};
};

struct LevelerEngine
{
    enum Smoothed
    {
        thresholdOffset = 0,
        makeup = 1,
        output = 2,
        wet = 3
    };

    double sampleRate = 44100.0;
    std::int32_t numChannels = 2;
    std::array<float, 4> targets{ 0.0f, 1.0f, 1.0f, 1.0f };
    float emphasis = 0.0f;
    bool limitMode = false;
    bool stereoLink = true;
    float lastEmphasis = -1.0f;
    bool snapPending = true;
    OptoCell cells[2];
    Envelope detectorEnv[2];
    OnePole subsonic[2];
    EmphasisShelf emphasisShelf[2];
    OnePole bassSplit[2];
    Svf dcBlock[2];
    PlayStage playStages[2][5];
    Envelope driveEnv[2];
    float feedback[2]{};
    float smoothingCoef = 0.0f;
    std::array<float, 4> smoothed{ -1000000.0f, -1.0f, 1.0f, 1.0f };
    float gainReductionPeak = 0.0f;

    // Set by snapSmoothing on the state-restore thread; only the audio thread touches smoothed.
    std::atomic<bool> snapRequested{ false };

    void setRate (double newSampleRate, int newNumChannels)
    {
        sampleRate = newSampleRate;
        numChannels = newNumChannels >= 2 ? 2 : 1;

        for (auto& cell : cells)
        {
            cell.sampleRate = newSampleRate;
            updateCell (cell);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            detectorEnv[ch].attack = timeCoef (0.0008, sampleRate);
            detectorEnv[ch].release = timeCoef (0.006, sampleRate);
            subsonic[ch].coef = onePoleCoef (10.0, sampleRate);
            emphasisShelf[ch].coef = onePoleCoef (1200.0, sampleRate);
            emphasisShelf[ch].gain = 1.0f;
            bassSplit[ch].coef = onePoleCoef (130.0, sampleRate);
            driveEnv[ch].attack = timeCoef (0.015, sampleRate);
            driveEnv[ch].release = timeCoef (0.25, sampleRate);

            auto& svf = dcBlock[ch];
            svf.g = static_cast<float> (std::tan (12.0 * std::numbers::pi / sampleRate));
            svf.k = 1.4142135f;
            svf.a1 = 1.0f / (1.0f + svf.g * (svf.g + svf.k));
            svf.a2 = svf.g * svf.a1;
            svf.a3 = svf.g * svf.a2;
        }

        smoothingCoef = timeCoef (0.018, sampleRate);
        lastEmphasis = -1.0f;
        snapPending = true;
    }

    void reset()
    {
        static constexpr float widths[5]{ 0.9f, 1.65f, 2.85f, 5.1f, 9.0f };

        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto& level : cells[ch].level)
                level = 0.0f;

            detectorEnv[ch].state = 0.0f;
            driveEnv[ch].state = 0.0f;
            subsonic[ch].state = 0.0f;
            emphasisShelf[ch].state = 0.0f;
            bassSplit[ch].state = 0.0f;
            dcBlock[ch].ic1eq = 0.0f;
            dcBlock[ch].ic2eq = 0.0f;
            feedback[ch] = 0.0f;

            for (int k = 0; k < 5; ++k)
                playStages[ch][k] = { 0.0f, widths[k] };
        }

        gainReductionPeak = 0.0f;
        snapPending = true;
    }

    void setParameters (float thresholdOffsetDb, float makeupGain, float outputGain, float mix,
                        float newEmphasis, bool newLimitMode, bool newStereoLink)
    {
        // A restore request is honoured here rather than in process, before the new targets land,
        // so the restored values ramp in from the targets of the last block.
        if (snapRequested.exchange (false, std::memory_order_acquire))
            smoothed = targets;

        targets = { thresholdOffsetDb, makeupGain, outputGain, mix };
        emphasis = newEmphasis;
        limitMode = newLimitMode;
        stereoLink = newStereoLink;

        for (auto& cell : cells)
        {
            if (cell.character != static_cast<std::int32_t> (limitMode))
            {
                cell.character = static_cast<std::int32_t> (limitMode);
                updateCell (cell);
            }
        }

        if (emphasis < lastEmphasis || emphasis > lastEmphasis)
        {
            lastEmphasis = emphasis;
            const float gain = fastPow2 (0.1660964f * (7.0f + 12.0f * emphasis));

            for (auto& shelf : emphasisShelf)
            {
                shelf.gain = gain;
                shelf.coef = onePoleCoef (1200.0, sampleRate);
            }
        }

        if (snapPending || smoothed[thresholdOffset] < -1000.0f || smoothed[makeup] < 0.0f)
        {
            smoothed = targets;
            snapPending = false;
        }
    }

    void snapSmoothing() noexcept { snapRequested.store (true, std::memory_order_release); }

    void process (float* const* io, const float* const* sidechain, int numSamples) noexcept
    {
        gainReductionPeak = 0.0f;

        if (numSamples < 1)
            return;

        const auto count = static_cast<std::size_t> (numSamples);

        if (sidechain == nullptr)
        {
            if (numChannels == 1)
                run<1, false, false> (io, sidechain, count);
            else if (stereoLink)
                run<2, true, false> (io, sidechain, count);
            else
                run<2, false, false> (io, sidechain, count);
        }
        else
        {
            if (numChannels == 1)
                run<1, false, true> (io, sidechain, count);
            else if (stereoLink)
                run<2, true, true> (io, sidechain, count);
            else
                run<2, false, true> (io, sidechain, count);
        }
    }

private:
    using Lanes = detail::Lanes;

    // Per-channel values in lanes: a pair as (left, right, left, right), a single channel in every lane.
    template <std::size_t channels>
    static Lanes spread (float first, float second) noexcept
    {
        if constexpr (channels == 1)
            return Lanes::all (first);
        else
            return Lanes::of (first, second, first, second);
    }

    template <std::size_t channels, typename Field>
    static Lanes gather (const Field& field) noexcept
    {
        return spread<channels> (field (0), field (channels - 1));
    }

    template <std::size_t channels, typename Store>
    static void scatter (Lanes values, Store store) noexcept
    {
        store (0, values.first());
        if constexpr (channels == 2)
            store (1, values.second());
    }

    // Tiny recursive states are dropped so that silence never decays into denormal arithmetic.
    static Lanes flush (Lanes v) noexcept
    {
        return Lanes::select (magnitude (v) < Lanes::all (1e-25f), Lanes::all (0.0f), v);
    }

    // Inputs and states of the envelopes are never negative, so the flush needs no magnitude; it is a
    // well-predicted branch rather than a mask, keeping it off the sample-to-sample path.
    static Lanes flushNonNegative (Lanes v) noexcept
    {
        const Lanes small = v < Lanes::all (1e-25f);
        if (small.anySignBit())
            v = Lanes::select (small, Lanes::all (0.0f), v);
        return v;
    }

    // One attack/release step without a branch: attack is the larger coefficient, so for a rising input
    // the attack candidate is the larger one, and for a falling input the release candidate is.
    static Lanes follow (Lanes state, Lanes input, Lanes attack, Lanes release) noexcept
    {
        const Lanes delta = input - state;
        return flushNonNegative (maxOf (state + delta * attack, state + delta * release));
    }

    // std::min (v, limit) and std::max (floor, v) for limits the value seldom passes: the test is a
    // well-predicted branch beside the value's path instead of an instruction on it.
    static Lanes atMost (Lanes v, Lanes limit) noexcept
    {
        return (limit < v).anySignBit() ? minOf (v, limit) : v;
    }
    static Lanes atLeast (Lanes floor, Lanes v) noexcept
    {
        return (floor < v).allSignBits() ? v : maxOf (floor, v);
    }

    static Lanes stepOnePole (Lanes coef, Lanes& state, Lanes x) noexcept
    {
        const Lanes v = (x - state) * coef;
        const Lanes y = state + v;
        state = flush (y + v);
        return y;
    }

    // fastLog2 of each lane. With every sign bit clear (an envelope value carries one only as a NaN from
    // infinite input) the bit pattern converts as a signed integer and the mantissa is masked in float
    // registers; otherwise the lanes go one by one through fastLog2.
    static Lanes log2NonNegative (Lanes x) noexcept
    {
        if (x.anySignBit()) [[unlikely]]
        {
            float values[4];
            x.store (values);
            for (auto& value : values)
                value = fastLog2 (value);
            return Lanes::load (values);
        }

        const Lanes mantissa = (x & Lanes::bits (0x007FFFFFu)) | Lanes::bits (0x3F000000u);
        const Lanes scaled = x.bitsToFloat() * Lanes::all (1.1920928955078125e-7f);
        return scaled - Lanes::all (124.22552f) - Lanes::all (1.4980303f) * mantissa
               - Lanes::all (1.72588f) / (Lanes::all (0.35208872f) + mantissa);
    }

    // fastPow2 for 0 <= p <= 126: the clamp and the negative-side correction do nothing, truncation is
    // the floor, and the scaled value stays below 2^31, so 32-bit conversions give the same bits.
    static Lanes pow2NonNegative (Lanes p) noexcept
    {
        const Lanes z = p - p.truncated();
        const Lanes scaled =
            Lanes::all (8388608.0f)
            * (p + Lanes::all (121.274055f) + Lanes::all (27.728024f) / (Lanes::all (4.8425255f) - z)
               - Lanes::all (1.4901291f) * z);
        return scaled.truncatedBits();
    }

    struct Knee
    {
        Lanes half, negativeHalf, doubled, slope;
    };

    // Excess linear gain the cell has to supply for a detector envelope value. With one value in every
    // lane the knee's region can be a branch, which the predictor gets right while the level stays in it;
    // independent lanes, and samples that wait on no other, take the region by mask.
    template <bool byMask>
    static Lanes gainCommand (Lanes env, Lanes thresholdOffsetDb, const Knee& knee) noexcept
    {
        // From 2^-42 up, 1e-20 is less than half a unit in the last place of env and the sum is env
        // itself; skipping the addition there takes it off the chain.
        Lanes offsetEnv = env;
        if ((env < Lanes::all (2.3e-13f)).anySignBit())
            offsetEnv = env + Lanes::all (1e-20f);
        const Lanes level =
            Lanes::all (6.0206f) * log2NonNegative (offsetEnv) + thresholdOffsetDb + Lanes::all (22.0f);
        Lanes reduction;

        if constexpr (byMask)
        {
            const Lanes q = level + knee.half;
            const Lanes inKnee = knee.slope * (q * q) / knee.doubled;
            reduction = Lanes::select (level >= knee.half, knee.slope * level,
                                       Lanes::select (level > knee.negativeHalf, inKnee, Lanes::all (0.0f)));
        }
        else
        {
            const float l = level.first();
            if (l >= knee.half.first())
                reduction = knee.slope * level;
            else if (l > knee.negativeHalf.first())
            {
                const Lanes q = level + knee.half;
                reduction = knee.slope * (q * q) / knee.doubled;
            }
            else
                reduction = Lanes::all (0.0f);
        }

        // The cell never reduces by more than 40 dB.
        reduction = atMost (reduction, Lanes::all (40.0f));
        return atLeast (Lanes::all (0.0f),
                        pow2NonNegative (Lanes::all (0.1660964f) * reduction) - Lanes::all (1.0f));
    }

    // Coefficients of the detector and amplifier side, in lanes for the block.
    struct ChainCoefficients
    {
        Lanes subsonic, shelf, shelfGain, envAttack, envRelease, driveAttack, driveRelease;
        Lanes attack[3], release[3], weight[3];
        Knee knee;
    };

    // Running state of the detector, cell and amplifier, in lanes for the block.
    struct ChainState
    {
        Lanes subsonic, shelf, envelope, level[3], drive, feedback;
    };

    // Output stage: coefficients and state, with the channels in lanes and the play operators two to a
    // register as (stage k left, stage k right, stage k+1 left, stage k+1 right).
    struct OutputStage
    {
        Lanes bassCoef, bass, a1, a2, a3, k, ic1eq, ic2eq;
        Lanes play[3], width[3], negativeWidth[3];
    };

    template <std::size_t channels, bool linked>
    ChainCoefficients loadChainCoefficients (bool keyed) const noexcept
    {
        constexpr std::size_t cellChannels = linked ? 1 : channels;
        ChainCoefficients c;
        c.subsonic = gather<channels> ([&] (std::size_t ch) { return subsonic[ch].coef; });
        c.shelf = gather<channels> ([&] (std::size_t ch) { return emphasisShelf[ch].coef; });
        c.shelfGain = gather<channels> ([&] (std::size_t ch) { return emphasisShelf[ch].gain; });
        c.envAttack = gather<cellChannels> ([&] (std::size_t ch) { return detectorEnv[ch].attack; });
        c.envRelease = gather<cellChannels> ([&] (std::size_t ch) { return detectorEnv[ch].release; });
        c.driveAttack = gather<channels> ([&] (std::size_t ch) { return driveEnv[ch].attack; });
        c.driveRelease = gather<channels> ([&] (std::size_t ch) { return driveEnv[ch].release; });
        for (std::size_t k = 0; k < 3; ++k)
        {
            c.attack[k] = gather<cellChannels> ([&] (std::size_t ch) { return cells[ch].attack[k]; });
            c.release[k] = gather<cellChannels> ([&] (std::size_t ch) { return cells[ch].release[k]; });
            c.weight[k] = gather<cellChannels> ([&] (std::size_t ch) { return cells[ch].weight[k]; });
        }
        const float kneeWidth = limitMode ? 5.0f : 11.0f;
        c.knee = { Lanes::all (kneeWidth * 0.5f), Lanes::all (-kneeWidth * 0.5f),
                   Lanes::all (2.0f * kneeWidth),
                   Lanes::all (limitMode ? (keyed ? 0.9f : 9.0f) : (keyed ? 0.72222f : 2.6f)) };
        return c;
    }

    // Moves one per-channel state between its engine fields and lanes, in the direction asked.
    template <std::size_t channels, bool toLanes, typename Field>
    static void transfer (Lanes& lanes, Field field) noexcept
    {
        if constexpr (toLanes)
            lanes = spread<channels> (field (0), field (channels - 1));
        else
            scatter<channels> (lanes, [&] (std::size_t ch, float v) { field (ch) = v; });
    }

    // Every running state of the block: into lanes before it, back into the fields after it.
    template <std::size_t channels, bool linked, bool toLanes>
    void transferStates (ChainState& s, OutputStage& o) noexcept
    {
        constexpr std::size_t cellChannels = linked ? 1 : channels;
        transfer<channels, toLanes> (s.subsonic,
                                     [&] (std::size_t ch) -> float& { return subsonic[ch].state; });
        transfer<channels, toLanes> (s.shelf,
                                     [&] (std::size_t ch) -> float& { return emphasisShelf[ch].state; });
        transfer<cellChannels, toLanes> (s.envelope,
                                         [&] (std::size_t ch) -> float& { return detectorEnv[ch].state; });
        for (std::size_t k = 0; k < 3; ++k)
            transfer<cellChannels, toLanes> (s.level[k],
                                             [&] (std::size_t ch) -> float& { return cells[ch].level[k]; });
        transfer<channels, toLanes> (s.drive, [&] (std::size_t ch) -> float& { return driveEnv[ch].state; });
        transfer<channels, toLanes> (s.feedback, [&] (std::size_t ch) -> float& { return feedback[ch]; });
        transfer<channels, toLanes> (o.bass, [&] (std::size_t ch) -> float& { return bassSplit[ch].state; });
        transfer<channels, toLanes> (o.ic1eq, [&] (std::size_t ch) -> float& { return dcBlock[ch].ic1eq; });
        transfer<channels, toLanes> (o.ic2eq, [&] (std::size_t ch) -> float& { return dcBlock[ch].ic2eq; });

        // Play operators two stages to a register; the last register holds stage 4 twice.
        for (std::size_t r = 0; r < 3; ++r)
        {
            float lanes[4];
            if constexpr (!toLanes)
                o.play[r].store (lanes);
            for (std::size_t half = 0; half < 2; ++half)
            {
                const std::size_t k = std::min<std::size_t> (2 * r + half, 4);
                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    if constexpr (toLanes)
                        lanes[2 * half + ch] = playStages[std::min (ch, channels - 1)][k].state;
                    else if (ch < channels)
                        playStages[ch][k].state = lanes[2 * half + ch];
                }
            }
            if constexpr (toLanes)
                o.play[r] = Lanes::load (lanes);
        }
    }

    template <std::size_t channels>
    void loadOutputCoefficients (OutputStage& o) const noexcept
    {
        o.bassCoef = gather<channels> ([&] (std::size_t ch) { return bassSplit[ch].coef; });
        o.a1 = gather<channels> ([&] (std::size_t ch) { return dcBlock[ch].a1; });
        o.a2 = gather<channels> ([&] (std::size_t ch) { return dcBlock[ch].a2; });
        o.a3 = gather<channels> ([&] (std::size_t ch) { return dcBlock[ch].a3; });
        o.k = gather<channels> ([&] (std::size_t ch) { return dcBlock[ch].k; });
        const std::size_t last = channels - 1;
        for (std::size_t r = 0; r < 3; ++r)
        {
            const std::size_t k0 = 2 * r, k1 = std::min<std::size_t> (2 * r + 1, 4);
            o.width[r] = Lanes::of (playStages[0][k0].width, playStages[last][k0].width,
                                    playStages[0][k1].width, playStages[last][k1].width);
            o.negativeWidth[r] = Lanes::of (-playStages[0][k0].width, -playStages[last][k0].width,
                                            -playStages[0][k1].width, -playStages[last][k1].width);
        }
    }

    // Sub-audio removed, emphasis shelf added, rectified.
    static Lanes detect (const ChainCoefficients& c, ChainState& s, Lanes x) noexcept
    {
        const Lanes h = x - stepOnePole (c.subsonic, s.subsonic, x);
        const Lanes lp2 = stepOnePole (c.shelf, s.shelf, h);
        return magnitude ((h - lp2) * c.shelfGain + lp2);
    }

    // Detector envelope of a linked pair: the louder channel, the same in every lane.
    template <std::size_t channels, bool linked>
    static Lanes detectorInput (Lanes detected) noexcept
    {
        if constexpr (channels == 2 && linked)
            return maxOf (detected.template broadcast<0>(), detected.template broadcast<1>());
        else
            return detected;
    }

    // Steps the three cell stages towards the command and returns the cell's gain.
    static Lanes stepCell (const ChainCoefficients& c, ChainState& s, Lanes command) noexcept
    {
        for (std::size_t k = 0; k < 3; ++k)
            s.level[k] = follow (s.level[k], command, c.attack[k], c.release[k]);

        const Lanes r = c.weight[0] * s.level[0] + c.weight[1] * s.level[1] + c.weight[2] * s.level[2];
        return Lanes::all (1.0f) / (Lanes::all (1.0f) + r);
    }

    // Follows the amplifier's drive and returns the bias depth it sets.
    static Lanes stepDrive (const ChainCoefficients& c, ChainState& s, Lanes b) noexcept
    {
        s.drive = follow (s.drive, magnitude (b), c.driveAttack, c.driveRelease);
        return Lanes::all (0.08f) * atMost (Lanes::all (5.0f) * s.drive, Lanes::all (1.0f));
    }

    // Biased, gently saturating amplifier: unity for small signals, asymmetric for large ones.
    static Lanes amplify (Lanes b, Lanes depth) noexcept
    {
        const Lanes one = Lanes::all (1.0f);
        const Lanes u = b * (one + depth) + Lanes::all (0.05f);
        const Lanes u2 = u * u;
        const Lanes fu = u / squareRoot (squareRoot (one + u2 * u2));
        const Lanes sat = (fu - Lanes::all (0.049999919f)) * Lanes::all (1.0000079f) * Lanes::all (2.3809524f)
                          / (one + depth);
        return (one - Lanes::all (0.05f) * depth) * sat;
    }

    // Makeup, output stage, mix and output gain for one sample of every channel in the lanes: the low
    // band passes through the play operators, then the two soft clippers, the 12 Hz high-pass and the mix.
    static Lanes finish (OutputStage& o, Lanes amplified, Lanes x, Lanes values) noexcept
    {
        const Lanes y = amplified * values.broadcast<makeup>();
        const Lanes lo = stepOnePole (o.bassCoef, o.bass, y);
        const Lanes hi = y - lo;

        Lanes weighted[3];
        static constexpr float weights[3][2]{ { 0.14f, 0.16f }, { 0.20f, 0.22f }, { 0.28f, 0.28f } };
        for (std::size_t r = 0; r < 3; ++r)
        {
            const Lanes diff = lo - o.play[r];
            const Lanes above = diff > o.width[r];
            const Lanes below = diff < o.negativeWidth[r];
            const Lanes out =
                Lanes::select (above, o.width[r], Lanes::select (below, o.negativeWidth[r], diff));
            // lo - (-width) is lo + width exactly.
            o.play[r] = Lanes::select (above | below, lo - out, o.play[r]);
            weighted[r] = out * Lanes::of (weights[r][0], weights[r][0], weights[r][1], weights[r][1]);
        }

        const Lanes sum =
            weighted[0] + weighted[0].upperPair() + weighted[1] + weighted[1].upperPair() + weighted[2];
        Lanes p = (Lanes::all (0.72f) * sum).lowerPairTwice();

        const Lanes one = Lanes::all (1.0f);
        p = p / squareRoot (p * p + one) * Lanes::all (1.3888888f);
        Lanes z = (p + hi) * Lanes::all (0.38f);
        z = z / squareRoot (z * z + one) * Lanes::all (2.6315789f);

        const Lanes q3 = z - o.ic2eq;
        const Lanes q1 = o.a1 * o.ic1eq + o.a2 * q3;
        const Lanes q2 = o.ic2eq + o.a2 * o.ic1eq + o.a3 * q3;
        o.ic1eq = flush (Lanes::all (2.0f) * q1 - o.ic1eq);
        o.ic2eq = flush (Lanes::all (2.0f) * q2 - o.ic2eq);
        const Lanes hp = z - o.k * q1 - q2;

        return ((hp - x) * values.broadcast<wet>() + x) * values.broadcast<output>();
    }

    template <std::size_t channels>
    static Lanes loadSample (const float* const* io, std::size_t i) noexcept
    {
        return spread<channels> (io[0][i], io[channels - 1][i]);
    }

    template <std::size_t channels>
    static void storeSample (float* const* io, std::size_t i, Lanes value) noexcept
    {
        scatter<channels> (value, [&] (std::size_t ch, float v) { io[ch][i] = v; });
    }

    // Everything a block runs on, held in locals (registers where they fit) and written back at its end.
    template <std::size_t channels, bool linked, bool keyed>
    struct Running
    {
        ChainCoefficients c;
        ChainState s;
        OutputStage o;
        Lanes current, target, smoothing, blockMax;

        // One step of the parameter smoothing.
        Lanes smooth() noexcept { return current = current + (target - current) * smoothing; }

        Lanes envelope (Lanes detected) noexcept
        {
            return s.envelope = follow (s.envelope, detectorInput<channels, linked> (detected), c.envAttack,
                                        c.envRelease);
        }

        Lanes command (Lanes detected, Lanes values) noexcept
        {
            constexpr bool byMask = channels == 2 && !linked;
            return gainCommand<byMask> (envelope (detected), values.broadcast<thresholdOffset>(), c.knee);
        }

        // Cell gain applied to the input sample; tracks the block's deepest reduction.
        Lanes amplifierInput (Lanes command, Lanes x) noexcept
        {
            const Lanes gain = stepCell (c, s, command);
            blockMax = maxOf (blockMax, Lanes::all (1.0f) - minOf (gain, gain.broadcast<channels - 1>()));
            return gain * x * Lanes::all (0.42f);
        }
    };

    template <std::size_t channels, bool linked, bool keyed>
    void run (float* const* io, const float* const* sidechain, std::size_t numSamples) noexcept
    {
        Running<channels, linked, keyed> r;
        r.c = loadChainCoefficients<channels, linked> (keyed);
        loadOutputCoefficients<channels> (r.o);
        transferStates<channels, linked, true> (r.s, r.o);
        r.current = Lanes::load (smoothed.data());
        r.target = Lanes::load (targets.data());
        r.smoothing = Lanes::all (smoothingCoef);
        r.blockMax = Lanes::all (0.0f);

        if constexpr (keyed)
            runKeyed (r, io, sidechain, numSamples);
        else
            runFeedback (r, io, numSamples);

        transferStates<channels, linked, false> (r.s, r.o);
        r.current.store (smoothed.data());
        gainReductionPeak = r.blockMax.first();
    }

    // The output stage trails the detector-to-amplifier chain by this many samples, so its work is
    // independent of the sample the chain is waiting on and fills the chain's idle cycles.
    static constexpr std::size_t outputLag = 16;
    static constexpr std::size_t ringSize = 2 * outputLag;

    // The detector hears the previous amplifier sample, so every sample waits for the one before: the
    // loop is bound by the latency of the chain from detector to amplifier, and everything else is kept
    // off that chain.
    template <std::size_t channels, bool linked>
    static void runFeedback (Running<channels, linked, false>& r, float* const* io,
                             std::size_t numSamples) noexcept
    {
        // Smoothed values and amplifier output of the samples the output stage has still to take.
        Lanes values[ringSize], amplified[ringSize];

        // The amplifier output goes to the next step as a value rather than through the state, so it
        // stays in a register even where the step is not inlined.
        Lanes feedback = r.s.feedback;
        const auto chainStep = [&] (std::size_t i, Lanes previous) -> Lanes
        {
            const Lanes current = values[i % ringSize] = r.smooth();
            const Lanes b = r.amplifierInput (r.command (detect (r.c, r.s, previous), current),
                                              loadSample<channels> (io, i));
            return amplified[i % ringSize] = amplify (b, stepDrive (r.c, r.s, b));
        };

        const auto outputStep = [&] (std::size_t i)
        {
            const std::size_t slot = i % ringSize;
            storeSample<channels> (io, i,
                                   finish (r.o, amplified[slot], loadSample<channels> (io, i), values[slot]));
        };

        const std::size_t lead = std::min (outputLag, numSamples);
        for (std::size_t i = 0; i < lead; ++i)
            feedback = chainStep (i, feedback);
        for (std::size_t i = lead; i < numSamples; ++i)
        {
            feedback = chainStep (i, feedback);
            outputStep (i - outputLag);
        }
        for (std::size_t i = numSamples - lead; i < numSamples; ++i)
            outputStep (i);
        r.s.feedback = feedback;
    }

    static constexpr std::size_t chunkSize = 64;

    // With an external key nothing feeds back, so the long computations of neighbouring samples are
    // independent: the gain command and the amplifier run over a chunk, four samples to a register, and
    // only the short recurrences (filters, envelopes, cell stages, output stage) go sample by sample.
    template <std::size_t channels, bool linked>
    static void runKeyed (Running<channels, linked, true>& r, float* const* io, const float* const* sidechain,
                          std::size_t numSamples) noexcept
    {
        constexpr std::size_t cellChannels = linked ? 1 : channels;
        Lanes values[chunkSize];
        // Per channel: envelope, then command; amplifier input, then output. The padding to a whole
        // register is kept at zero.
        float thresholds[chunkSize], commands[cellChannels][chunkSize];
        float amplified[channels][chunkSize], depths[channels][chunkSize];

        for (std::size_t start = 0; start < numSamples; start += chunkSize)
        {
            const std::size_t n = std::min (chunkSize, numSamples - start);
            const std::size_t padded = (n + 3) / 4 * 4;

            for (std::size_t i = 0; i < n; ++i)
            {
                values[i] = r.smooth();
                thresholds[i] = values[i].first();
                const Lanes env = r.envelope (detect (r.c, r.s, loadSample<channels> (sidechain, start + i)));
                scatter<cellChannels> (env, [&] (std::size_t ch, float v) { commands[ch][i] = v; });
            }
            for (std::size_t i = n; i < padded; ++i)
            {
                thresholds[i] = 0.0f;
                for (auto& command : commands)
                    command[i] = 0.0f;
            }

            for (auto& command : commands)
                for (std::size_t i = 0; i < padded; i += 4)
                    gainCommand<true> (Lanes::load (command + i), Lanes::load (thresholds + i), r.c.knee)
                        .store (command + i);

            for (std::size_t i = 0; i < n; ++i)
            {
                const Lanes command = spread<cellChannels> (commands[0][i], commands[cellChannels - 1][i]);
                const Lanes b = r.amplifierInput (command, loadSample<channels> (io, start + i));
                const Lanes depth = stepDrive (r.c, r.s, b);
                scatter<channels> (b, [&] (std::size_t ch, float v) { amplified[ch][i] = v; });
                scatter<channels> (depth, [&] (std::size_t ch, float v) { depths[ch][i] = v; });
            }
            for (std::size_t ch = 0; ch < channels; ++ch)
            {
                for (std::size_t i = n; i < padded; ++i)
                    amplified[ch][i] = depths[ch][i] = 0.0f;
                for (std::size_t i = 0; i < padded; i += 4)
                    amplify (Lanes::load (amplified[ch] + i), Lanes::load (depths[ch] + i))
                        .store (amplified[ch] + i);
            }

            const auto output = [&] (std::size_t i)
            { return spread<channels> (amplified[0][i], amplified[channels - 1][i]); };
            r.s.feedback = output (n - 1);

            for (std::size_t i = 0; i < n; ++i)
                storeSample<channels> (
                    io, start + i, finish (r.o, output (i), loadSample<channels> (io, start + i), values[i]));
        }
    }

    static float timeCoef (double seconds, double rate)
    {
        return 1.0f - std::exp (-1.0f / static_cast<float> (seconds * rate));
    }

    static float onePoleCoef (double hz, double rate)
    {
        const auto t = static_cast<float> (std::tan (std::numbers::pi * hz / rate));
        return t / (1.0f + t);
    }

    static void updateCell (OptoCell& cell)
    {
        struct Timing
        {
            double attack[3], release[3];
            float weight[3];
        };

        static constexpr Timing compress{ { 0.0015, 0.012, 0.12 },
                                          { 0.045, 0.32, 2.2 },
                                          { 0.62f, 0.26f, 0.12f } };
        static constexpr Timing limit{ { 0.0008, 0.006, 0.035 },
                                       { 0.03, 0.2, 1.1 },
                                       { 0.72f, 0.20f, 0.08f } };
        const auto& timing = cell.character == 1 ? limit : compress;

        for (int k = 0; k < 3; ++k)
        {
            cell.attack[k] = timeCoef (timing.attack[k], cell.sampleRate);
            cell.release[k] = timeCoef (timing.release[k], cell.sampleRate);
            cell.weight[k] = timing.weight[k];
        }
    }
};

} // namespace ostrel
