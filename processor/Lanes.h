#pragma once

// Four single-precision lanes with element-wise IEEE arithmetic, so every lane rounds exactly as the
// scalar expression would. Standard C++ and the compiler's own vector support only: anything that
// processes channels side by side can use it.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Three backends: 1 SSE2, 2 the GCC/Clang vector extensions (NEON on ARM), 3 plain floats. The target
// picks one; defining OSTREL_LEVELER_LANES picks another, so every backend can be checked on any machine.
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

// For the engine's per-sample steps. Left to its own weighing, a compiler decides whether to inline a step
// by what else the translation unit holds, so an edit elsewhere in a file that runs the engine could move
// a step out of line and add a call, and the spilling around it, to every sample.
#if defined(_MSC_VER)
#define OSTREL_ALWAYS_INLINE __forceinline
#elif defined(__GNUC__)
#define OSTREL_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
#define OSTREL_ALWAYS_INLINE inline
#endif

namespace ostrel
{

// Values kept in vector registers (the two channels of a pair side by side, or one value repeated) spare
// the trips between integer and float registers that bit tricks on floats would otherwise take.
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
    // -0.0f is the sign bit alone.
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
    // The mask has one bit per lane.
    bool allSignBits() const noexcept { return _mm_movemask_ps (v) == 0b1111; }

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
    static constexpr std::int32_t allButSign = 0x7FFFFFFF;
    friend Lanes magnitude (Lanes a) noexcept { return fromInts (a.ints() & allButSign); }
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
} // namespace ostrel
