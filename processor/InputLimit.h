#pragma once

// Samples from outside are made safe before any filter, delay ring, meter or engine state sees them: one NaN
// or infinity from an upstream plug-in would otherwise live on in the recursive states and silence the track
// until the host prepares the plug-in again. Non-finite and subnormal samples become silence (a zero that
// keeps the sample's sign bit, as flushing does), and finite ones are limited to +-inputLimit.

#include <bit>
#include <cstdint>

namespace ostrel
{
// 2^20, about +120 dBFS: far above any real signal, and far enough below the float maximum that no filter at
// any oversampling factor can overflow.
inline constexpr float inputLimit = 1048576.0f;

namespace inputBits
{
inline constexpr std::uint32_t sign = 0x80000000u;
inline constexpr std::uint32_t exponentStep = 0x00800000u; // the lowest bit of the exponent field
inline constexpr auto limit = std::bit_cast<std::uint32_t> (inputLimit);

static_assert (limit == (127u + 20u) * exponentStep);
} // namespace inputBits

// Works on the bit pattern, which takes a few operations a sample once the loop below is vectorised.
// Non-negative floats order like their patterns.
inline float withinInputLimit (float sample) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (sample);
    const std::uint32_t magnitude = bits & ~inputBits::sign;
    // One step more in the exponent leaves zero and subnormals below two steps and carries infinities and NaN
    // into the sign bit, so one signed comparison finds the normal finite samples.
    const bool normalFinite = static_cast<std::int32_t> (magnitude + inputBits::exponentStep)
                              >= static_cast<std::int32_t> (2 * inputBits::exponentStep);
    const std::uint32_t limited =
        std::bit_cast<float> (magnitude) > inputLimit ? inputBits::limit : magnitude;
    return std::bit_cast<float> ((normalFinite ? limited : 0u) | (bits & inputBits::sign));
}

// A plain loop over selects, so that the compiler vectorises it.
inline void copyWithinLimit (float* destination, const float* source, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        destination[i] = withinInputLimit (source[i]);
}
} // namespace ostrel
