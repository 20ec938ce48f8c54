/*
 * Checks the four-lane float type Lanes against plain scalar code. Each test loads float arrays
 * into Lanes, runs one operation, stores the result back and compares it lane by lane, by bit
 * pattern, with what the scalar expression gives. Arithmetic, comparisons, bit operations and
 * select are run over every pairing of rows in a table of special values. Further tests cover the
 * sign-bit queries, integer conversions and lane moves.
 */
#include "Lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

// Every backend must give, lane by lane, what the scalar expression gives: the engine is checked bit for
// bit against a scalar model, whichever backend the build picks.

namespace
{

using ostrel::Lanes;
using Floats = std::array<float, 4>;

// Turns a Lanes value back into a plain array, so that lanes can be indexed and compared with
// ordinary equality.
Floats lanesOf (Lanes lanes)
{
    Floats values;
    lanes.store (values.data());
    return values;
}

// Comparing bits tells 0.0f from -0.0f and one NaN payload from another. Float equality would call
// 0.0f == -0.0f true and NaN == NaN false.
std::uint32_t bitsOf (float value) { return std::bit_cast<std::uint32_t> (value); }

// Equal bit patterns. Where anyNaN, any NaN matches any NaN: which operand's payload an arithmetic
// result carries is the vector unit's choice.
void expectSameFloat (float expected, float actual, bool anyNaN = false)
{
    // Only an expected NaN is relaxed. A NaN result where a number is expected still fails the bit
    // comparison.
    if (anyNaN && std::isnan (expected))
        EXPECT_TRUE (std::isnan (actual)) << actual;
    else
        EXPECT_EQ (bitsOf (expected), bitsOf (actual)) << expected << " vs " << actual;
}

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// denorm_min is the smallest positive subnormal. A unit that flushes subnormals to zero would
// return 0 for it.
constexpr float denormal = std::numeric_limits<float>::denorm_min();

// Signed zeros, denormals, infinities and NaN, where vector and scalar units are most likely to part.
constexpr Floats specials[]{
    { 0.0f, -0.0f, 1.0f, -1.5f }, { -0.0f, 0.0f, -1.5f, 1.0f }, { denormal, -denormal, 3e38f, 1e-30f },
    { nan, 2.0f, -nan, -2.0f },   { 2.0f, nan, -2.0f, -nan },   { infinity, -infinity, 0.25f, -0.0f }
};

TEST (Lanes, ArithmeticAndComparisonsMatchTheScalarExpressionInEveryLane)
{
    // A true comparison gives a lane of all ones, 0xFFFFFFFF, which is a NaN bit pattern. Masks
    // therefore need an exact bit match and leave anyNaN false.
    const auto mask = [] (bool set) { return std::bit_cast<float> (set ? 0xFFFFFFFFu : 0u); };
    struct Operation
    {
        const char* name;
        std::function<Lanes (Lanes, Lanes)> lanes;
        std::function<float (float, float)> scalar;
        bool anyNaN = false;
    };
    // maxOf and minOf must follow the operand order of std::max and std::min. For example,
    // std::max (-0.0f, 0.0f) returns its first argument, -0.0f, because neither is less than the
    // other, and std::max (nan, 2.0f) returns nan.
    const Operation operations[]{
        { "+", [] (Lanes a, Lanes b) { return a + b; }, [] (float a, float b) { return a + b; }, true },
        { "-", [] (Lanes a, Lanes b) { return a - b; }, [] (float a, float b) { return a - b; }, true },
        { "*", [] (Lanes a, Lanes b) { return a * b; }, [] (float a, float b) { return a * b; }, true },
        { "/", [] (Lanes a, Lanes b) { return a / b; }, [] (float a, float b) { return a / b; }, true },
        { "squareRoot", [] (Lanes a, Lanes) { return squareRoot (a); },
          [] (float a, float) { return std::sqrt (a); }, true },
        { "magnitude", [] (Lanes a, Lanes) { return magnitude (a); },
          [] (float a, float) { return std::abs (a); } },
        { "maxOf", [] (Lanes a, Lanes b) { return maxOf (a, b); },
          [] (float a, float b) { return std::max (a, b); } },
        { "minOf", [] (Lanes a, Lanes b) { return minOf (a, b); },
          [] (float a, float b) { return std::min (a, b); } },
        { "<", [] (Lanes a, Lanes b) { return a < b; }, [&] (float a, float b) { return mask (a < b); } },
        { ">", [] (Lanes a, Lanes b) { return a > b; }, [&] (float a, float b) { return mask (a > b); } },
        { ">=", [] (Lanes a, Lanes b) { return a >= b; }, [&] (float a, float b) { return mask (a >= b); } },
        { "&", [] (Lanes a, Lanes b) { return a & b; },
          [] (float a, float b) { return std::bit_cast<float> (bitsOf (a) & bitsOf (b)); } },
        { "|", [] (Lanes a, Lanes b) { return a | b; },
          [] (float a, float b) { return std::bit_cast<float> (bitsOf (a) | bitsOf (b)); } },
        { "select by a < b", [] (Lanes a, Lanes b) { return Lanes::select (a < b, a, b); },
          [] (float a, float b) { return a < b ? a : b; } },
    };

    // Every row is paired with every row, 6 x 6 pairs per operation. Lane k of the left row meets
    // lane k of the right row, so each value meets signed zeros, NaNs and infinities in both
    // operand positions.
    for (const auto& operation : operations)
        for (const auto& left : specials)
            for (const auto& right : specials)
            {
                // Tracing inside the innermost loop names the operation on any failure.
                SCOPED_TRACE (operation.name);
                const Floats actual =
                    lanesOf (operation.lanes (Lanes::load (left.data()), Lanes::load (right.data())));
                for (std::size_t lane = 0; lane < 4; ++lane)
                {
                    SCOPED_TRACE ("lane " + std::to_string (lane));
                    expectSameFloat (operation.scalar (left[lane], right[lane]), actual[lane],
                                     operation.anyNaN);
                }
            }
}

TEST (Lanes, SignBitTestsSeeEachLane)
{
    // -0.0f has only the sign bit set, so these cases test the bit and not the sign of a value. In
    // the last case, negative NaN and the negative subnormal also count as set.
    const float set = -0.0f, clear = 0.0f;
    struct Case
    {
        Floats values;
        bool any, all;
    };
    const Case cases[]{ { { clear, clear, clear, clear }, false, false },
                        { { clear, clear, clear, set }, true, false },
                        { { set, clear, clear, clear }, true, false },
                        { { set, set, set, clear }, true, false },
                        { { set, set, set, set }, true, true },
                        { { -nan, -1.0f, -denormal, -infinity }, true, true } };
    for (const auto& c : cases)
    {
        const Lanes lanes = Lanes::load (c.values.data());
        EXPECT_EQ (lanes.anySignBit(), c.any);
        EXPECT_EQ (lanes.allSignBits(), c.all);
    }
}

TEST (Lanes, ConversionsTreatEachLaneAsItsScalarDoes)
{
    // Truncation is only defined where the result fits in 32 bits.
    const Floats values{ -2.75f, 1.5f, -0.0f, 1073741824.5f };
    const Lanes lanes = Lanes::load (values.data());
    const Floats truncated = lanesOf (lanes.truncated()), truncatedBits = lanesOf (lanes.truncatedBits());
    const Floats patternsAsNumbers = lanesOf (lanes.bitsToFloat());
    for (std::size_t lane = 0; lane < 4; ++lane)
    {
        // The cast truncates toward zero: -2.75f gives -2, and -0.0f gives 0, so that lane must
        // come back as +0.0f. 1073741824.5f is stored as exactly 2^30, because floats near 2^30
        // are 128 apart.
        const auto whole = static_cast<std::int32_t> (values[lane]);
        expectSameFloat (static_cast<float> (whole), truncated[lane]);
        // truncatedBits leaves the integer as the lane's raw bits, so -2 must read as 0xFFFFFFFE.
        EXPECT_EQ (static_cast<std::uint32_t> (whole), bitsOf (truncatedBits[lane]));
        // Each lane's pattern is read as an int32 and converted. For example, 1.5f has bits
        // 0x3FC00000, which gives 1069547520.0f.
        expectSameFloat (static_cast<float> (std::bit_cast<std::int32_t> (values[lane])),
                         patternsAsNumbers[lane]);
    }

    // Every lane holds this NaN pattern with a payload, and the check is by bits, so the payload
    // must survive the store.
    for (const float value : lanesOf (Lanes::bits (0x7FC00001u)))
        EXPECT_EQ (bitsOf (value), 0x7FC00001u);
}

TEST (Lanes, MovesPutEachLaneWhereItsNameSays)
{
    // Arguments fill lanes in store order, with the first argument in lane 0.
    const Lanes lanes = Lanes::of (1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ (lanesOf (lanes), (Floats{ 1.0f, 2.0f, 3.0f, 4.0f }));
    EXPECT_EQ (lanes.first(), 1.0f);
    EXPECT_EQ (lanes.second(), 2.0f);
    EXPECT_EQ (lanesOf (Lanes::all (5.0f)), (Floats{ 5.0f, 5.0f, 5.0f, 5.0f }));
    // lowerPairTwice and upperPair each repeat a pair of lanes in both halves.
    EXPECT_EQ (lanesOf (lanes.lowerPairTwice()), (Floats{ 1.0f, 2.0f, 1.0f, 2.0f }));
    EXPECT_EQ (lanesOf (lanes.upperPair()), (Floats{ 3.0f, 4.0f, 3.0f, 4.0f }));
    // The template index picks the lane copied into all four.
    EXPECT_EQ (lanesOf (lanes.broadcast<0>()), (Floats{ 1.0f, 1.0f, 1.0f, 1.0f }));
    EXPECT_EQ (lanesOf (lanes.broadcast<1>()), (Floats{ 2.0f, 2.0f, 2.0f, 2.0f }));
    EXPECT_EQ (lanesOf (lanes.broadcast<3>()), (Floats{ 4.0f, 4.0f, 4.0f, 4.0f }));
}

} // namespace
