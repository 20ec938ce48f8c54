/*
 * Holds a two-channel leveler's whole state in plain arrays and updates it in a fixed order.
 * setRate derives the per-rate coefficients, reset clears running state and sets the play-stage
 * widths, and setParameters stores targets and snaps smoothing when needed. process passes each
 * sample through a detector fed by the sidechain or by the previous sample's saturated output,
 * then a three-stage gain cell, a saturator, five play stages on the low band, a DC-blocking
 * filter and the dry/wet mix. With stereo link, both channels share detector 0 and cell 0.
 */
#pragma once

// A deliberately plain, statement-by-statement model of the leveler, kept independent of the
// production engine so that any optimisation of the latter can be checked for bit-identical output.
// Field names match the production engine so tests can compare states generically.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ostrel::reference
{

// Reads the float's bits as an integer and builds m from the mantissa with a fixed exponent, so m
// lies in [0.5, 1). The scaled integer supplies the rough value and m corrects it. command adds
// 1e-20 first, so zero never reaches here from there.
inline float log2Approx (float x)
{
    std::uint32_t i = std::bit_cast<std::uint32_t> (x);
    float m = std::bit_cast<float> ((i & 0x007FFFFFu) | 0x3F000000u);
    float y = static_cast<float> (i);
    y = y * 1.1920928955078125e-7f;
    y = y - 124.22552f;
    y = y - 1.4980303f * m;
    y = y - 1.72588f / (0.35208872f + m);
    return y;
}

// Clamps p to [-126, 126], takes its fractional part z and writes the scaled sum straight into a
// float's bits. Truncation moves negative p toward zero, so 1 is added back: for p = -0.5, w is 0
// and z becomes 0.5.
inline float pow2Approx (float p)
{
    if (p < -126.0f)
        p = -126.0f;
    if (p > 126.0f)
        p = 126.0f;
    int w = static_cast<int> (p);
    float z = p - static_cast<float> (w);
    if (p < 0.0f)
        z = z + 1.0f;
    float scaled = 8388608.0f * (p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    std::int64_t r = static_cast<std::int64_t> (scaled);
    return std::bit_cast<float> (static_cast<std::uint32_t> (r & 0xFFFFFFFF));
}

// Magnitudes below 1e-25 become exactly zero, so decaying states settle at zero instead of
// shrinking forever.
inline float flushed (float v)
{
    if (std::fabs (v) < 1e-25f)
        return 0.0f;
    return v;
}

// After tau seconds a step has moved 1 - 1/e of the way. For tau 0.018 at 48000 Hz, x is 864 and
// the coefficient is about 0.00116; the product is rounded to float before exp.
inline float coefFromTime (double tau, double rate)
{
    float x = static_cast<float> (tau * rate);
    return 1.0f - std::exp (-1.0f / x);
}

// Coefficient from the tangent of the prewarped corner: 130 Hz at 48000 Hz gives t of about
// 0.00851 and a coefficient of about 0.00844.
inline float coefFromCorner (double hz, double rate)
{
    double t = std::tan (std::numbers::pi * hz / rate);
    float tf = static_cast<float> (t);
    return tf / (1.0f + tf);
}

struct ReferenceEngine
{
    struct OnePoleState
    {
        float coef = 0, state = 0;
    };
    // gain scales the band above the shelf corner and stays 1 until setParameters sees a new
    // emphasis.
    struct ShelfState
    {
        float coef = 0, state = 0, gain = 1;
    };
    struct EnvState
    {
        float state = 0, attack = 0, release = 0;
    };
    // Two integrator states of a state-variable filter, plus a1..a3 derived from g and k in
    // setRate.
    struct SvfState
    {
        float g = 0, k = 1.4142135f, a1 = 0, a2 = 0, a3 = 0, ic1eq = 0, ic2eq = 0;
    };
    struct PlayState
    {
        float state = 0, width = 0;
    };
    // character 0 or 1 picks one of two coefficient sets in computeCell; each of the three levels
    // has its own attack, release and weight.
    struct CellState
    {
        double sampleRate = 44100.0;
        int character = 0;
        float level[3]{}, attack[3]{}, release[3]{}, weight[3]{};
    };

    double sampleRate = 44100.0;
    int numChannels = 2;
    // In order: threshold offset, make-up gain, output gain, mix; process glides smoothed toward
    // these.
    float targets[4]{ 0, 1, 1, 1 };
    float emphasis = 0;
    bool limitMode = false;
    bool stereoLink = true;
    // -1 forces the shelf gain to be computed by the first setParameters after construction or
    // setRate.
    float lastEmphasis = -1;
    bool snapPending = true;
    CellState cells[2];
    EnvState detectorEnv[2];
    OnePoleState subsonic[2];
    ShelfState emphasisShelf[2];
    OnePoleState bassSplit[2];
    SvfState dcBlock[2];
    PlayState playStages[2][5];
    EnvState driveEnv[2];
    float feedback[2]{};
    float smoothingCoef = 0;
    // Values below -1000 and below 0 mark smoothing as never started, which makes setParameters
    // copy the targets.
    float smoothed[4]{ -1000000.0f, -1.0f, 1.0f, 1.0f };
    // Largest 1 - gain over the last block, the deepest reduction as a fraction; zero after an
    // empty block.
    float gainReductionPeak = 0;

    // Character 1 has faster attacks and releases and more weight on the fastest stage; both
    // weight sets sum to 1.
    static void computeCell (CellState& c)
    {
        if (c.character == 1)
        {
            c.attack[0] = coefFromTime (0.0008, c.sampleRate);
            c.attack[1] = coefFromTime (0.006, c.sampleRate);
            c.attack[2] = coefFromTime (0.035, c.sampleRate);
            c.release[0] = coefFromTime (0.03, c.sampleRate);
            c.release[1] = coefFromTime (0.2, c.sampleRate);
            c.release[2] = coefFromTime (1.1, c.sampleRate);
            c.weight[0] = 0.72f;
            c.weight[1] = 0.20f;
            c.weight[2] = 0.08f;
        }
        else
        {
            c.attack[0] = coefFromTime (0.0015, c.sampleRate);
            c.attack[1] = coefFromTime (0.012, c.sampleRate);
            c.attack[2] = coefFromTime (0.12, c.sampleRate);
            c.release[0] = coefFromTime (0.045, c.sampleRate);
            c.release[1] = coefFromTime (0.32, c.sampleRate);
            c.release[2] = coefFromTime (2.2, c.sampleRate);
            c.weight[0] = 0.62f;
            c.weight[1] = 0.26f;
            c.weight[2] = 0.12f;
        }
    }

    // Must run before process: fills every rate-dependent coefficient, clamps the channel count to
    // 1 or 2 (0 becomes 1) and recomputes both cells for their current character.
    void setRate (double rate, int channels)
    {
        sampleRate = rate;
        cells[0].sampleRate = rate;
        cells[1].sampleRate = rate;
        numChannels = channels >= 2 ? 2 : 1;
        for (int i = 0; i < 2; ++i)
        {
            detectorEnv[i].attack = coefFromTime (0.0008, rate);
            detectorEnv[i].release = coefFromTime (0.006, rate);
            subsonic[i].coef = coefFromCorner (10.0, rate);
            emphasisShelf[i].coef = coefFromCorner (1200.0, rate);
            emphasisShelf[i].gain = 1.0f;
            bassSplit[i].coef = coefFromCorner (130.0, rate);
            // The DC blocker's g comes from a 12 Hz corner, and a1..a3 follow from g and k for the
            // per-sample update.
            dcBlock[i].g = static_cast<float> (std::tan (12.0 * std::numbers::pi / rate));
            dcBlock[i].k = 1.4142135f;
            dcBlock[i].a1 = 1.0f / (1.0f + dcBlock[i].g * (dcBlock[i].g + dcBlock[i].k));
            dcBlock[i].a2 = dcBlock[i].g * dcBlock[i].a1;
            dcBlock[i].a3 = dcBlock[i].g * dcBlock[i].a2;
            driveEnv[i].attack = coefFromTime (0.015, rate);
            driveEnv[i].release = coefFromTime (0.25, rate);
            computeCell (cells[i]);
        }
        smoothingCoef = coefFromTime (0.018, rate);
        lastEmphasis = -1.0f;
        snapPending = true;
    }

    // Clears running state without touching coefficients and loads the five play-stage widths;
    // before the first reset those widths are 0, and every play stage then outputs 0.
    void reset()
    {
        const float widths[5]{ 0.9f, 1.65f, 2.85f, 5.1f, 9.0f };
        for (int i = 0; i < 2; ++i)
        {
            for (int k = 0; k < 3; ++k)
                cells[i].level[k] = 0;
            detectorEnv[i].state = 0;
            driveEnv[i].state = 0;
            subsonic[i].state = 0;
            emphasisShelf[i].state = 0;
            bassSplit[i].state = 0;
            dcBlock[i].ic1eq = 0;
            dcBlock[i].ic2eq = 0;
            feedback[i] = 0;
            for (int k = 0; k < 5; ++k)
            {
                playStages[i][k].state = 0;
                playStages[i][k].width = widths[k];
            }
        }
        gainReductionPeak = 0;
        snapPending = true;
    }

    // Call before each block. It recomputes a cell only when the mode changes its character, and
    // the shelf only when emphasis differs from the last value.
    void setParameters (float thr, float makeupGain, float outputGain, float mix, float emph, bool limit,
                        bool link)
    {
        targets[0] = thr;
        targets[1] = makeupGain;
        targets[2] = outputGain;
        targets[3] = mix;
        emphasis = emph;
        limitMode = limit;
        stereoLink = link;

        for (int i = 0; i < 2; ++i)
        {
            int wanted = limitMode ? 1 : 0;
            if (cells[i].character != wanted)
            {
                cells[i].character = wanted;
                computeCell (cells[i]);
            }
        }

        // Two strict comparisons: equal values skip the work, and so does NaN, which fails both.
        if (emphasis < lastEmphasis || emphasis > lastEmphasis)
        {
            lastEmphasis = emphasis;
            for (int i = 0; i < 2; ++i)
            {
                emphasisShelf[i].gain = pow2Approx (0.1660964f * (7.0f + 12.0f * emphasis));
                emphasisShelf[i].coef = coefFromCorner (1200.0, sampleRate);
            }
        }

        // Snaps after setRate or reset, or while the sentinels remain, so a new stream starts at
        // its targets instead of gliding toward them.
        if (snapPending || smoothed[0] < -1000.0f || smoothed[1] < 0.0f)
        {
            for (int v = 0; v < 4; ++v)
                smoothed[v] = targets[v];
            snapPending = false;
        }

        // A trial step that is never stored: if one more step would leave a value unchanged in
        // float, the value jumps to its target so it cannot stall just short of it.
        for (int v = 0; v < 4; ++v)
        {
            float next = smoothed[v] + (targets[v] - smoothed[v]) * smoothingCoef;
            if (!(next < smoothed[v] || next > smoothed[v]))
                smoothed[v] = targets[v];
        }
    }

    // The production engine defers this to its next setParameters; calling it just before
    // setParameters here is the equivalent.
    void snapSmoothing()
    {
        for (int v = 0; v < 4; ++v)
            smoothed[v] = targets[v];
    }

    // One-pole lowpass in trapezoidal form, where the state advances by twice the increment: coef
    // 0.5, state 0 and x 1 give v 0.5, y 0.5 and state 1.
    static float onePole (float coef, float& state, float x)
    {
        float v = (x - state) * coef;
        float y = state + v;
        state = flushed (y + v);
        return y;
    }

    // Attack applies only while the input is above the state; falling or equal input uses release.
    static void envelopeStep (EnvState& e, float a)
    {
        float c = e.release;
        if (a > e.state)
            c = e.attack;
        e.state = flushed (e.state + (a - e.state) * c);
    }

    // Offsets a level L by the smoothed threshold plus 22, then applies a soft knee of width W and
    // slope s. Below -W/2 it is zero, above W/2 it is s*L, and a quadratic joins the two. For W
    // 11, s 2.6 and L 0, y is 2.6 * 5.5^2 / 22 = 3.575. y is capped at 40, and the command is
    // never below 0.
    float command (float env, float W, float s) const
    {
        float L = 6.0206f * log2Approx (env + 1e-20f) + smoothed[0] + 22.0f;
        float y;
        if (L <= -W / 2.0f)
            y = 0.0f;
        else if (L >= W / 2.0f)
            y = s * L;
        else
            y = s * ((L + W / 2.0f) * (L + W / 2.0f)) / (2.0f * W);
        if (y > 40.0f)
            y = 40.0f;
        float cmd = pow2Approx (0.1660964f * y) - 1.0f;
        if (cmd < 0.0f)
            cmd = 0.0f;
        return cmd;
    }

    // Each level moves toward cmd, using attack while cmd is above it. A steady cmd of 1 brings
    // every level to 1, and because the weights sum to 1 the gain settles at 1/(1+1) = 0.5.
    static float cellStep (CellState& c, float cmd)
    {
        for (int k = 0; k < 3; ++k)
        {
            float coef = c.release[k];
            if (cmd > c.level[k])
                coef = c.attack[k];
            c.level[k] = flushed (c.level[k] + (cmd - c.level[k]) * coef);
        }
        float R = c.weight[0] * c.level[0] + c.weight[1] * c.level[1] + c.weight[2] * c.level[2];
        return 1.0f / (1.0f + R);
    }

    // Rewrites io in place; a non-null sidechain must have as many channels and samples.
    void process (float* const* io, const float* const* sidechain, int numSamples)
    {
        // An empty or negative block changes only the meter, which reads zero.
        if (numSamples < 1)
        {
            gainReductionPeak = 0;
            return;
        }

        float W, s;
        // Knee width and slope depend on mode, and the slope is lower when an external sidechain
        // drives the detector.
        if (limitMode)
        {
            W = 5.0f;
            s = sidechain == nullptr ? 9.0f : 0.9f;
        }
        else
        {
            W = 11.0f;
            s = sidechain == nullptr ? 2.6f : 0.72222f;
        }

        float blockMax = 0;
        for (int t = 0; t < numSamples; ++t)
        {
            for (int v = 0; v < 4; ++v)
                smoothed[v] = smoothed[v] + (targets[v] - smoothed[v]) * smoothingCoef;

            float d[2]{ 0, 0 };
            for (int i = 0; i < numChannels; ++i)
            {
                // Without a sidechain, feedback holds the previous sample's saturator output, so
                // the loop runs with one sample of delay.
                float x = sidechain != nullptr ? sidechain[i][t] : feedback[i];
                float lp = onePole (subsonic[i].coef, subsonic[i].state, x);
                // Subtracting the 10 Hz lowpass leaves a highpassed signal h for the detector.
                float h = x - lp;
                float lp2 = onePole (emphasisShelf[i].coef, emphasisShelf[i].state, h);
                // Only the part of h above the 1200 Hz corner is scaled by the emphasis gain, so
                // emphasis weights highs in the detector alone.
                float e = (h - lp2) * emphasisShelf[i].gain + lp2;
                d[i] = std::fabs (e);
            }

            float g[2]{ 1, 1 };
            // Linked stereo drives both channels from the louder one through detector 0 and cell
            // 0, while detector 1 and cell 1 stay idle.
            if (stereoLink && numChannels == 2)
            {
                float a = std::max (d[0], d[1]);
                envelopeStep (detectorEnv[0], a);
                float cmd = command (detectorEnv[0].state, W, s);
                g[0] = cellStep (cells[0], cmd);
                g[1] = g[0];
                blockMax = std::max (blockMax, 1.0f - g[0]);
            }
            else
            {
                for (int i = 0; i < numChannels; ++i)
                {
                    envelopeStep (detectorEnv[i], d[i]);
                    float cmd = command (detectorEnv[i].state, W, s);
                    g[i] = cellStep (cells[i], cmd);
                }
                // The meter follows whichever channel is reduced more.
                float gMin = numChannels == 2 ? std::min (g[0], g[1]) : g[0];
                blockMax = std::max (blockMax, 1.0f - gMin);
            }

            for (int i = 0; i < numChannels; ++i)
            {
                float x = io[i][t];
                float b = g[i] * x * 0.42f;
                envelopeStep (driveEnv[i], std::fabs (b));
                // Depth reaches its maximum of 0.08 once the drive envelope is at 0.2 or above.
                float depth = 0.08f * std::min (5.0f * driveEnv[i].state, 1.0f);

                float u = b * (1.0f + depth) + 0.05f;
                float u4 = (u * u) * (u * u);
                // u over the fourth root of 1 + u^4 is bounded by 1 in magnitude; the 0.05 bias
                // makes the curve asymmetric, and the next line removes an offset and rescales.
                float f = u / std::sqrt (std::sqrt (1.0f + u4));
                float sat = (f - 0.049999919f) * 1.0000079f * 2.3809524f / (1.0f + depth);

                float a = (1.0f - 0.05f * depth) * sat;
                // Stored before make-up gain, so the detector sees the cell's effect but not the
                // make-up.
                feedback[i] = a;

                float y = a * smoothed[1];
                // Only the band below 130 Hz goes through the play stages, and the highs bypass
                // them.
                float lo = onePole (bassSplit[i].coef, bassSplit[i].state, y);
                float hi = y - lo;

                float o[5];
                // Each stage trails the low band by at most its width and outputs the gap: with
                // width 0.9, state 0 and lo 2, the state moves to 1.1 and the output is 0.9.
                for (int k = 0; k < 5; ++k)
                {
                    float w = playStages[i][k].width;
                    float diff = lo - playStages[i][k].state;
                    if (diff > w)
                    {
                        playStages[i][k].state = lo - w;
                        o[k] = w;
                    }
                    else if (diff < -w)
                    {
                        playStages[i][k].state = lo + w;
                        o[k] = -w;
                    }
                    else
                        o[k] = diff;
                }

                // Weighted sum of the five stage outputs, then a soft clip p/sqrt(p^2+1) scaled
                // back up; the same shape is applied again once the highs rejoin.
                float p = 0.72f * (0.14f * o[0] + 0.16f * o[1] + 0.20f * o[2] + 0.22f * o[3] + 0.28f * o[4]);
                p = p / std::sqrt (p * p + 1.0f) * 1.3888888f;

                float z = (p + hi) * 0.38f;
                z = z / std::sqrt (z * z + 1.0f) * 2.6315789f;

                SvfState& f2 = dcBlock[i];
                // State-variable update using a1..a3 from setRate; hp is the filter's highpass
                // output.
                float q3 = z - f2.ic2eq;
                float q1 = f2.a1 * f2.ic1eq + f2.a2 * q3;
                float q2 = f2.ic2eq + f2.a2 * f2.ic1eq + f2.a3 * q3;
                f2.ic1eq = flushed (2.0f * q1 - f2.ic1eq);
                f2.ic2eq = flushed (2.0f * q2 - f2.ic2eq);
                float hp = z - f2.k * q1 - q2;

                // Mixes against the unprocessed input x, then applies output gain: mix 1 gives hp
                // times output, mix 0 gives the input times output.
                io[i][t] = ((hp - x) * smoothed[3] + x) * smoothed[2];
            }
        }
        gainReductionPeak = blockMax;
    }
};

} // namespace ostrel::reference
