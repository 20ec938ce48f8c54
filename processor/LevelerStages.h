#pragma once

// The leveler's stages in signal order (detector, gain computer, optical cell, amplifier, output stage),
// each with the constants that shape it. A stage works on lanes: the two channels of a pair as
// (left, right, left, right), or one channel, or a linked pair's shared value, in every lane.
//
// Every constant keeps the single-precision value the model is defined with. Where it stands for an
// exact expression, its line says whether it is that expression's nearest float ("the same float") or
// a rounding of it.

#include "FastMaths.h"

#include <algorithm>
#include <cstddef>
#include <numbers>

namespace ostrel::leveler
{

// ---- Detector: sub-audio removed, emphasis shelf added, rectified, followed.
namespace detector
{
inline constexpr double subsonicHz = 10.0;      // below the audio band; the detector hears what lies above
inline constexpr double emphasisHz = 1200.0;    // corner of the high-frequency emphasis shelf
inline constexpr float emphasisBaseDb = 7.0f;   // shelf gain at emphasis 0: highs always weigh a little more
inline constexpr float emphasisRangeDb = 12.0f; // added at full emphasis: +7 dB to +19 dB
inline constexpr double attackSeconds = 0.0008; // the envelope catches a peak within a millisecond
inline constexpr double releaseSeconds = 0.006; // and stays fast: the cell supplies the slow timing
} // namespace detector

// ---- Gain computer: detector level in dB through a soft knee to the cell's command.
namespace gainComputer
{
// Puts the knee's centre at -(22 + offset) dB of detector level: the processor's offsets, -26 dB to +28 dB,
// move it from +4 dB (above full scale) down to -50 dB.
inline constexpr float referenceDb = 22.0f;
inline constexpr float maxReductionDb = 40.0f; // the cell never reduces by more

// From 2^-42 = 2.27e-13 up, half a unit in the last place (2^-66 = 1.4e-20) exceeds levelFloor, so adding
// it leaves the envelope as it is; this bound lies just above.
inline constexpr float floorNegligibleFrom = 2.3e-13f;

// Reduction per dB over the knee. Keyed from outside, the reduction is y = s·L, a ratio of 1/(1 - s). From
// its own output the detector hears the level already reduced, y = s·(L - y), so y = s/(1 + s)·L: a
// feedback slope f gives the keyed slope f/(1 + f), the same static curve.
inline constexpr float compressKneeDb = 11.0f;        // wide and soft
inline constexpr float compressFeedbackSlope = 2.6f;  // ratio 1 + 2.6 = 3.6:1
inline constexpr float compressKeyedSlope = 0.72222f; // 2.6 / 3.6 = 0.722222…, rounded to five places
inline constexpr float limitKneeDb = 5.0f;            // narrow
inline constexpr float limitFeedbackSlope = 9.0f;     // ratio 1 + 9 = 10:1
inline constexpr float limitKeyedSlope = 0.9f;        // 9 / 10

constexpr float keyedSlopeOf (float feedbackSlope) { return feedbackSlope / (1.0f + feedbackSlope); }
static_assert (keyedSlopeOf (compressFeedbackSlope) - compressKeyedSlope < 5e-6f
               && compressKeyedSlope - keyedSlopeOf (compressFeedbackSlope) < 5e-6f);
static_assert (detail::sameFloat (keyedSlopeOf (limitFeedbackSlope), limitKeyedSlope));
} // namespace gainComputer

// ---- Optical cell: three stages charged towards the command, weighted into one gain. Short peaks
// mostly charge stage 0 and are released within tens of milliseconds; sustained reduction charges the
// slow stages too and lets go over seconds, so the release follows the programme.
namespace cell
{
struct Timing
{
    double attack[3], release[3]; // time constants in seconds, stage 0 the fastest
    float weight[3];              // summing to 1, so a settled cell gives 1 / (1 + command)
};

inline constexpr Timing compress{ { 0.0015, 0.012, 0.12 }, { 0.045, 0.32, 2.2 }, { 0.62f, 0.26f, 0.12f } };
inline constexpr Timing limit{ { 0.0008, 0.006, 0.035 }, { 0.03, 0.2, 1.1 }, { 0.72f, 0.20f, 0.08f } };

static_assert (detail::sameFloat (compress.weight[0] + compress.weight[1] + compress.weight[2], 1.0f));
static_assert (detail::sameFloat (limit.weight[0] + limit.weight[1] + limit.weight[2], 1.0f));
} // namespace cell

// ---- Amplifier: a saturating curve f(u) = u / (1 + u^4)^(1/4) run off its centre,
// (f (b·(1 + depth) + bias) - f (bias)) / f'(bias) / inputLevel / (1 + depth), so small signals pass at unity
// and large ones saturate asymmetrically. Its drive envelope deepens the bias as the level rises.
namespace amplifier
{
inline constexpr double driveAttackSeconds = 0.015; // the bias follows the level, not single cycles
inline constexpr double driveReleaseSeconds = 0.25; // and relaxes over a quarter of a second
inline constexpr float inputLevel = 0.42f;          // full scale meets f where it has only begun to bend
inline constexpr float maxDepth = 0.08f;            // the bias raises the drive by at most 8 %
inline constexpr float depthPerDrive = 5.0f;        // full depth from a drive envelope of 1/5
inline constexpr float bias = 0.05f;                // the operating point
inline constexpr float depthDroop = 0.05f;          // level given up per unit of depth: 0.4 % at full depth
// f (0.05) = 0.0499999219…; the float written lies one step below that value's nearest.
inline constexpr float biasedZero = 0.049999919f;
// 1 / f'(0.05) = (1 + 0.05^4)^(5/4) = 1.0000078…, the same float.
inline constexpr float unitySlope = 1.0000079f;
// 1 / 0.42 = 2.3809523…, the same float: undoes inputLevel.
inline constexpr float outputLevel = 2.3809524f;

static_assert (detail::sameFloat (static_cast<float> (1.0 / inputLevel), outputLevel));
} // namespace amplifier

// ---- Output stage: the band below 130 Hz through five play (backlash) operators, two soft clippers, a
// 12 Hz high-pass for the slow offset the operators leave.
namespace outputStage
{
inline constexpr double bassSplitHz = 130.0;
inline constexpr float playWidths[5]{ 0.9f, 1.65f, 2.85f, 5.1f, 9.0f }; // transparent below 0.9 of movement
inline constexpr float playWeights[5]{ 0.14f, 0.16f, 0.20f, 0.22f, 0.28f }; // summing to 1
inline constexpr float playDrive = 0.72f;           // level into the first soft clipper
inline constexpr float playMakeup = 1.3888888f;     // 1/0.72 = 1.3888888…, the same float
inline constexpr float clipDrive = 0.38f;           // level into the second
inline constexpr float clipMakeup = 2.6315789f;     // 1/0.38 = 2.6315789…, the same float
inline constexpr double dcBlockHz = 12.0;           // below the audio band
inline constexpr float dcBlockDamping = 1.4142135f; // k = 1/Q = √2 = 1.41421356…, the same float: Butterworth

static_assert (detail::sameFloat (playWeights[0] + playWeights[1] + playWeights[2] + playWeights[3]
                                      + playWeights[4],
                                  1.0f));
static_assert (detail::sameFloat (static_cast<float> (1.0 / playDrive), playMakeup));
static_assert (detail::sameFloat (static_cast<float> (1.0 / clipDrive), clipMakeup));
static_assert (detail::sameFloat (static_cast<float> (std::numbers::sqrt2), dcBlockDamping));
} // namespace outputStage

// The block's four smoothed inputs share one register, a lane each.
enum Smoothed
{
    thresholdOffset = 0,
    makeup = 1,
    output = 2,
    wet = 3
};

struct Knee
{
    Lanes half, negativeHalf, doubled, slope;
};

// Coefficients of the detector-to-amplifier chain, in lanes for the block.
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

// Sub-audio removed, emphasis shelf added, rectified.
OSTREL_ALWAYS_INLINE Lanes detect (const ChainCoefficients& c, ChainState& s, Lanes x) noexcept
{
    const Lanes h = x - stepOnePole (c.subsonic, s.subsonic, x);
    const Lanes lp2 = stepOnePole (c.shelf, s.shelf, h);
    return magnitude ((h - lp2) * c.shelfGain + lp2);
}

// Detector envelope of a linked pair: the louder channel, the same in every lane.
template <std::size_t channels, bool linked>
OSTREL_ALWAYS_INLINE Lanes detectorInput (Lanes detected) noexcept
{
    if constexpr (channels == 2 && linked)
        return maxOf (detected.template broadcast<0>(), detected.template broadcast<1>());
    else
        return detected;
}

// Knee and slope of a character; keyed or not, the static curve is the same.
inline Knee kneeFor (bool limitMode, bool keyed) noexcept
{
    using namespace gainComputer;
    const float width = limitMode ? limitKneeDb : compressKneeDb;
    return { Lanes::all (width * 0.5f), Lanes::all (-width * 0.5f), Lanes::all (2.0f * width),
             Lanes::all (limitMode ? (keyed ? limitKeyedSlope : limitFeedbackSlope)
                                   : (keyed ? compressKeyedSlope : compressFeedbackSlope)) };
}

// Excess linear gain the cell has to supply for a detector envelope value. With one value in every
// lane the knee's region can be a branch, which the predictor gets right while the level stays in it;
// independent lanes, and samples that wait on no other, take the region by mask.
template <bool byMask>
OSTREL_ALWAYS_INLINE Lanes gainCommand (Lanes env, Lanes thresholdOffsetDb, const Knee& knee) noexcept
{
    using namespace gainComputer;
    // Skipping the floor where it changes nothing takes the addition off the chain.
    Lanes offsetEnv = env;
    if ((env < Lanes::all (floorNegligibleFrom)).anySignBit())
        offsetEnv = env + Lanes::all (levelFloor);
    const Lanes level = Lanes::all (decibelsPerDoubling) * log2NonNegative (offsetEnv) + thresholdOffsetDb
                        + Lanes::all (referenceDb);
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

    reduction = atMost (reduction, Lanes::all (maxReductionDb));
    return atLeast (Lanes::all (0.0f),
                    pow2NonNegative (Lanes::all (doublingsPerDecibel) * reduction) - Lanes::all (1.0f));
}

// Steps the three cell stages towards the command and returns the cell's gain.
OSTREL_ALWAYS_INLINE Lanes stepCell (const ChainCoefficients& c, ChainState& s, Lanes command) noexcept
{
    for (std::size_t k = 0; k < 3; ++k)
        s.level[k] = follow (s.level[k], command, c.attack[k], c.release[k]);

    const Lanes r = c.weight[0] * s.level[0] + c.weight[1] * s.level[1] + c.weight[2] * s.level[2];
    return Lanes::all (1.0f) / (Lanes::all (1.0f) + r);
}

// Follows the amplifier's drive and returns the bias depth it sets.
OSTREL_ALWAYS_INLINE Lanes stepDrive (const ChainCoefficients& c, ChainState& s, Lanes b) noexcept
{
    using namespace amplifier;
    s.drive = follow (s.drive, magnitude (b), c.driveAttack, c.driveRelease);
    return Lanes::all (maxDepth) * atMost (Lanes::all (depthPerDrive) * s.drive, Lanes::all (1.0f));
}

// The amplifier on its input b (cell gain times sample times inputLevel) at a bias depth.
OSTREL_ALWAYS_INLINE Lanes amplify (Lanes b, Lanes depth) noexcept
{
    using namespace amplifier;
    const Lanes one = Lanes::all (1.0f);
    const Lanes u = b * (one + depth) + Lanes::all (bias);
    const Lanes u2 = u * u;
    const Lanes fu = u / squareRoot (squareRoot (one + u2 * u2));
    const Lanes sat =
        (fu - Lanes::all (biasedZero)) * Lanes::all (unitySlope) * Lanes::all (outputLevel) / (one + depth);
    return (one - Lanes::all (depthDroop) * depth) * sat;
}

// Makeup, output stage, mix and output gain for one sample of every channel in the lanes, under the smoothed
// values of that sample: the low band passes through the play operators, then the two soft clippers, the
// high-pass and the mix with the dry x.
OSTREL_ALWAYS_INLINE Lanes finish (OutputStage& o, Lanes amplified, Lanes x, Lanes values) noexcept
{
    using namespace outputStage;
    const Lanes y = amplified * values.broadcast<makeup>();
    const Lanes lo = stepOnePole (o.bassCoef, o.bass, y);
    const Lanes hi = y - lo;

    // The operators' weights by register; the last holds stage 4 twice, and its upper pair is never summed.
    static constexpr float weights[3][2]{ { playWeights[0], playWeights[1] },
                                          { playWeights[2], playWeights[3] },
                                          { playWeights[4], playWeights[4] } };
    Lanes weighted[3];
    for (std::size_t r = 0; r < 3; ++r)
    {
        const Lanes diff = lo - o.play[r];
        const Lanes above = diff > o.width[r];
        const Lanes below = diff < o.negativeWidth[r];
        const Lanes out = Lanes::select (above, o.width[r], Lanes::select (below, o.negativeWidth[r], diff));
        // lo - (-width) is lo + width exactly.
        o.play[r] = Lanes::select (above | below, lo - out, o.play[r]);
        weighted[r] = out * Lanes::of (weights[r][0], weights[r][0], weights[r][1], weights[r][1]);
    }

    const Lanes sum =
        weighted[0] + weighted[0].upperPair() + weighted[1] + weighted[1].upperPair() + weighted[2];
    Lanes p = (Lanes::all (playDrive) * sum).lowerPairTwice();

    const Lanes one = Lanes::all (1.0f);
    p = p / squareRoot (p * p + one) * Lanes::all (playMakeup);
    Lanes z = (p + hi) * Lanes::all (clipDrive);
    z = z / squareRoot (z * z + one) * Lanes::all (clipMakeup);

    const Lanes q3 = z - o.ic2eq;
    const Lanes q1 = o.a1 * o.ic1eq + o.a2 * q3;
    const Lanes q2 = o.ic2eq + o.a2 * o.ic1eq + o.a3 * q3;
    o.ic1eq = flush (Lanes::all (2.0f) * q1 - o.ic1eq);
    o.ic2eq = flush (Lanes::all (2.0f) * q2 - o.ic2eq);
    const Lanes hp = z - o.k * q1 - q2;

    return ((hp - x) * values.broadcast<wet>() + x) * values.broadcast<output>();
}

} // namespace ostrel::leveler
