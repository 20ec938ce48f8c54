#pragma once

// The engine's fast base-2 logarithm and exponential, its level conversions, and the small arithmetic its
// recurrences share. The approximations' constants are part of the sound: keep them exact.

#include "Lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ostrel
{

namespace detail
{
// Compile-time checks that a constant is exactly a float, compared bit for bit.
constexpr bool sameFloat (float a, float b)
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}
} // namespace detail

// A float's bit pattern, read as an integer and scaled by 2^-23, is its exponent biased by 127 plus the
// fraction of its mantissa; the approximations below work on that reading.
namespace floatBits
{
inline constexpr std::uint32_t mantissa = 0x007FFFFFu;       // the 23 mantissa bits
inline constexpr std::uint32_t exponentOfHalf = 0x3F000000u; // 0.5's exponent: with a mantissa, m in [0.5, 1)
inline constexpr float patternToExponent = 1.1920928955078125e-7f; // 2^-23, one step of the pattern
inline constexpr float exponentToPattern = 8388608.0f;             // 2^23
inline constexpr float exponentLimit = 126.0f; // 2^-126 is the smallest normal float; the clamp is symmetric

static_assert (std::bit_cast<std::uint32_t> (0.5f) == exponentOfHalf);
static_assert (detail::sameFloat (exponentToPattern, static_cast<float> (1u << 23))
               && detail::sameFloat (patternToExponent * exponentToPattern, 1.0f));
} // namespace floatBits

// The published fastapprox fits: log2 x = i·2^-23 - offset - linear·m - numerator / (pole + m), with i the
// pattern of x and m its mantissa in [0.5, 1).
namespace log2Fit
{
inline constexpr float offset = 124.22552f;  // the exponent bias 127 less the fit's constant term 2.77448
inline constexpr float linear = 1.4980303f;  // fitted
inline constexpr float numerator = 1.72588f; // fitted
inline constexpr float pole = 0.35208872f;   // fitted
} // namespace log2Fit

// 2^p is the float of pattern 2^23·(p + offset + numerator / (pole - z) - linear·z), with z the fraction of p
// counted upwards, in [0, 1].
namespace pow2Fit
{
inline constexpr float offset = 121.274055f;   // the exponent bias 127 less the fit's constant term 5.725945
inline constexpr float numerator = 27.728024f; // fitted
inline constexpr float pole = 4.8425255f;      // fitted; above 1, so pole - z never reaches zero
inline constexpr float linear = 1.4901291f;    // fitted
} // namespace pow2Fit

// Level conversions. Each is written rounded, and is still its exact value's nearest float.
inline constexpr float decibelsPerDoubling = 6.0206f;    // 20·log10(2) = 6.0205999…
inline constexpr float doublingsPerDecibel = 0.1660964f; // log2(10) / 20 = 0.16609640…
inline constexpr float levelFloor = 1e-20f; // -400 dB, added before the logarithm so that silence has a level

static_assert (detail::sameFloat (static_cast<float> (20.0 * std::numbers::ln2 / std::numbers::ln10),
                                  decibelsPerDoubling));
static_assert (detail::sameFloat (static_cast<float> (std::numbers::ln10 / (20.0 * std::numbers::ln2)),
                                  doublingsPerDecibel));

// Fast base-2 logarithm.
inline float fastLog2 (float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    const auto mantissa = std::bit_cast<float> ((bits & floatBits::mantissa) | floatBits::exponentOfHalf);
    const float scaled = static_cast<float> (bits) * floatBits::patternToExponent;
    return scaled - log2Fit::offset - log2Fit::linear * mantissa
           - log2Fit::numerator / (log2Fit::pole + mantissa);
}

namespace detail
{
// Tail of fastPow2 from the clamped exponent and its fractional part; the result is the low 32 bits of
// the truncated scaled value.
inline float pow2FromFraction (float p, float z) noexcept
{
    const float scaled =
        floatBits::exponentToPattern
        * (p + pow2Fit::offset + pow2Fit::numerator / (pow2Fit::pole - z) - pow2Fit::linear * z);
    return std::bit_cast<float> (static_cast<std::uint32_t> (static_cast<std::int64_t> (scaled)));
}
} // namespace detail

// Fast base-2 exponential.
inline float fastPow2 (float p) noexcept
{
    const float clipped = std::clamp (p, -floatBits::exponentLimit, floatBits::exponentLimit);
    const float whole = static_cast<float> (static_cast<int> (clipped));
    return detail::pow2FromFraction (clipped, clipped - whole + (clipped < 0.0f ? 1.0f : 0.0f));
}

// Level of a gain in dB; silence reads -400 dB rather than minus infinity.
inline float fastGainToDecibels (float gain) noexcept
{
    return decibelsPerDoubling * fastLog2 (gain + levelFloor);
}

// Gain of a level in dB.
inline float fastDecibelsToGain (float decibels) noexcept
{
    return fastPow2 (doublingsPerDecibel * decibels);
}

namespace leveler
{

// Recursive states below this are stored as zero: -500 dB, far below hearing and far above the smallest
// normal float (1.2e-38), so silence never decays into denormal arithmetic.
inline constexpr float flushBelow = 1e-25f;

OSTREL_ALWAYS_INLINE Lanes flush (Lanes v) noexcept
{
    return Lanes::select (magnitude (v) < Lanes::all (flushBelow), Lanes::all (0.0f), v);
}

// Inputs and states of the envelopes are never negative, so the flush needs no magnitude; it is a
// well-predicted branch rather than a mask, keeping it off the sample-to-sample path.
OSTREL_ALWAYS_INLINE Lanes flushNonNegative (Lanes v) noexcept
{
    const Lanes small = v < Lanes::all (flushBelow);
    if (small.anySignBit())
        v = Lanes::select (small, Lanes::all (0.0f), v);
    return v;
}

// One attack/release step without a branch: attack is the larger coefficient, so for a rising input
// the attack candidate is the larger one, and for a falling input the release candidate is.
OSTREL_ALWAYS_INLINE Lanes follow (Lanes state, Lanes input, Lanes attack, Lanes release) noexcept
{
    const Lanes delta = input - state;
    return flushNonNegative (maxOf (state + delta * attack, state + delta * release));
}

// std::min (v, limit) and std::max (floor, v) for limits the value seldom passes: the test is a
// well-predicted branch beside the value's path instead of an instruction on it.
OSTREL_ALWAYS_INLINE Lanes atMost (Lanes v, Lanes limit) noexcept
{
    return (limit < v).anySignBit() ? minOf (v, limit) : v;
}
OSTREL_ALWAYS_INLINE Lanes atLeast (Lanes floor, Lanes v) noexcept
{
    return (floor < v).allSignBits() ? v : maxOf (floor, v);
}

// Trapezoidal one-pole low-pass.
OSTREL_ALWAYS_INLINE Lanes stepOnePole (Lanes coef, Lanes& state, Lanes x) noexcept
{
    const Lanes v = (x - state) * coef;
    const Lanes y = state + v;
    state = flush (y + v);
    return y;
}

// fastLog2 of each lane. With every sign bit clear (an envelope value carries one only as a NaN from
// infinite input) the bit pattern converts as a signed integer and the mantissa is masked in float
// registers; otherwise the lanes go one by one through fastLog2.
OSTREL_ALWAYS_INLINE Lanes log2NonNegative (Lanes x) noexcept
{
    if (x.anySignBit()) [[unlikely]]
    {
        float values[4];
        x.store (values);
        for (auto& value : values)
            value = fastLog2 (value);
        return Lanes::load (values);
    }

    const Lanes mantissa = (x & Lanes::bits (floatBits::mantissa)) | Lanes::bits (floatBits::exponentOfHalf);
    const Lanes scaled = x.bitsToFloat() * Lanes::all (floatBits::patternToExponent);
    return scaled - Lanes::all (log2Fit::offset) - Lanes::all (log2Fit::linear) * mantissa
           - Lanes::all (log2Fit::numerator) / (Lanes::all (log2Fit::pole) + mantissa);
}

// fastPow2 for 0 <= p <= 126: the clamp and the negative-side correction do nothing, truncation is
// the floor, and the scaled value stays below 2^31, so 32-bit conversions give the same bits.
OSTREL_ALWAYS_INLINE Lanes pow2NonNegative (Lanes p) noexcept
{
    const Lanes z = p - p.truncated();
    const Lanes scaled = Lanes::all (floatBits::exponentToPattern)
                         * (p + Lanes::all (pow2Fit::offset)
                            + Lanes::all (pow2Fit::numerator) / (Lanes::all (pow2Fit::pole) - z)
                            - Lanes::all (pow2Fit::linear) * z);
    return scaled.truncatedBits();
}

// One-pole coefficient of a time constant: 1 - e^(-1/(seconds·rate)).
inline float timeCoef (double seconds, double rate)
{
    return 1.0f - std::exp (-1.0f / static_cast<float> (seconds * rate));
}

// Pre-warped corner of a trapezoidal filter, tan (pi·hz / rate).
inline float prewarp (double hz, double rate)
{
    return static_cast<float> (std::tan (std::numbers::pi * hz / rate));
}

// Trapezoidal one-pole low-pass coefficient of a corner frequency.
inline float onePoleCoef (double hz, double rate)
{
    const float t = prewarp (hz, rate);
    return t / (1.0f + t);
}

} // namespace leveler
} // namespace ostrel
