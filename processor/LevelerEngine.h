#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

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
    std::array<float, 4> targets{0.0f, 1.0f, 1.0f, 1.0f};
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
    std::array<float, 4> smoothed{-1000000.0f, -1.0f, 1.0f, 1.0f};
    float gainReductionPeak = 0.0f;

    // Set by snapSmoothing on the state-restore thread; only the audio thread touches smoothed.
    std::atomic<bool> snapRequested{false};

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
        static constexpr float widths[5]{0.9f, 1.65f, 2.85f, 5.1f, 9.0f};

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
                playStages[ch][k] = {0.0f, widths[k]};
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

        targets = {thresholdOffsetDb, makeupGain, outputGain, mix};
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
    // Tiny recursive states are dropped so that silence never decays into denormal arithmetic.
    static float flush (float v) noexcept { return std::abs (v) < 1e-25f ? 0.0f : v; }

    // One attack/release step without a branch: attack is the larger coefficient, so for a rising input
    // the attack candidate is the larger one, and for a falling input the release candidate is. Inputs
    // and states here are never negative, so the flush needs no magnitude and stays a well-predicted
    // branch instead of a mask on the sample-to-sample path.
    static float follow (float state, float input, float attack, float release) noexcept
    {
        const float delta = input - state;
        const float next = std::max (state + delta * attack, state + delta * release);
        return next < 1e-25f ? 0.0f : next;
    }

    // fastPow2 for 0 <= p <= 126, where the clamp and the negative-side correction do nothing and the
    // whole part comes from rounding in float rather than a round trip through an integer register.
    static float fastPow2NonNegative (float p) noexcept
    {
        float whole = (p + 8388608.0f) - 8388608.0f;
        if (whole > p)
            whole -= 1.0f;
        return detail::pow2FromFraction (p, p - whole);
    }

    // Excess linear gain the cell has to supply for a detector envelope value.
    static float gainCommand (float env, float thresholdOffsetDb, float kneeWidth, float slope) noexcept
    {
        const float level = 6.0206f * fastLog2 (env + 1e-20f) + thresholdOffsetDb + 22.0f;
        float reduction = 0.0f;

        if (level >= kneeWidth * 0.5f)
            reduction = slope * level;
        else if (level > -kneeWidth * 0.5f)
        {
            const float q = level + kneeWidth * 0.5f;
            reduction = slope * (q * q) / (2.0f * kneeWidth);
        }

        // The cell never reduces by more than 40 dB.
        reduction = std::min (reduction, 40.0f);
        return std::max (0.0f, fastPow2NonNegative (0.1660964f * reduction) - 1.0f);
    }

    // The running state of one channel, held in locals for the length of a block.
    struct ChannelState
    {
        float subsonic, shelf, detector, level[3], drive, bass, play[5], ic1eq, ic2eq, feedback;
    };

    ChannelState loadChannel (std::size_t ch) const noexcept
    {
        ChannelState c;
        c.subsonic = subsonic[ch].state;
        c.shelf = emphasisShelf[ch].state;
        c.detector = detectorEnv[ch].state;
        for (std::size_t k = 0; k < 3; ++k)
            c.level[k] = cells[ch].level[k];
        c.drive = driveEnv[ch].state;
        c.bass = bassSplit[ch].state;
        for (std::size_t k = 0; k < 5; ++k)
            c.play[k] = playStages[ch][k].state;
        c.ic1eq = dcBlock[ch].ic1eq;
        c.ic2eq = dcBlock[ch].ic2eq;
        c.feedback = feedback[ch];
        return c;
    }

    void storeChannel (std::size_t ch, const ChannelState& c) noexcept
    {
        subsonic[ch].state = c.subsonic;
        emphasisShelf[ch].state = c.shelf;
        detectorEnv[ch].state = c.detector;
        for (std::size_t k = 0; k < 3; ++k)
            cells[ch].level[k] = c.level[k];
        driveEnv[ch].state = c.drive;
        bassSplit[ch].state = c.bass;
        for (std::size_t k = 0; k < 5; ++k)
            playStages[ch][k].state = c.play[k];
        dcBlock[ch].ic1eq = c.ic1eq;
        dcBlock[ch].ic2eq = c.ic2eq;
        feedback[ch] = c.feedback;
    }

    // Sub-audio removed, emphasis shelf added, rectified.
    float detect (std::size_t ch, ChannelState& c, float x) const noexcept
    {
        const float h = x - stepOnePole (subsonic[ch].coef, c.subsonic, x);
        const auto& shelf = emphasisShelf[ch];
        const float lp2 = stepOnePole (shelf.coef, c.shelf, h);
        return std::abs ((h - lp2) * shelf.gain + lp2);
    }

    // Steps the three cell stages towards the command and returns the cell's gain.
    float stepCell (std::size_t ch, ChannelState& c, float command) const noexcept
    {
        const auto& cell = cells[ch];
        for (std::size_t k = 0; k < 3; ++k)
            c.level[k] = follow (c.level[k], command, cell.attack[k], cell.release[k]);

        const float r =
            cell.weight[0] * c.level[0] + cell.weight[1] * c.level[1] + cell.weight[2] * c.level[2];
        return 1.0f / (1.0f + r);
    }

    // Follows the amplifier's drive and returns the bias depth it sets.
    float stepDrive (std::size_t ch, ChannelState& c, float b) const noexcept
    {
        c.drive = follow (c.drive, std::abs (b), driveEnv[ch].attack, driveEnv[ch].release);
        return 0.08f * std::min (5.0f * c.drive, 1.0f);
    }

    // Biased, gently saturating amplifier: unity for small signals, asymmetric for large ones.
    static float amplify (float b, float depth) noexcept
    {
        const float u = b * (1.0f + depth) + 0.05f;
        const float u2 = u * u;
        const float fu = u / std::sqrt (std::sqrt (1.0f + u2 * u2));
        const float sat = (fu - 0.049999919f) * 1.0000079f * 2.3809524f / (1.0f + depth);
        return (1.0f - 0.05f * depth) * sat;
    }

    // Output stage, first part: the low band after makeup passes through the play operators. Returns
    // their weighted sum and leaves the high band in hi.
    float hysteresis (std::size_t ch, ChannelState& c, float y, float& hi) const noexcept
    {
        const float lo = stepOnePole (bassSplit[ch].coef, c.bass, y);
        hi = y - lo;
        float o[5];

        for (std::size_t k = 0; k < 5; ++k)
        {
            const float width = playStages[ch][k].width;
            const float diff = lo - c.play[k];

            if (diff > width)
            {
                c.play[k] = lo - width;
                o[k] = width;
            }
            else if (diff < -width)
            {
                c.play[k] = lo + width;
                o[k] = -width;
            }
            else
            {
                o[k] = diff;
            }
        }

        return 0.72f * (0.14f * o[0] + 0.16f * o[1] + 0.20f * o[2] + 0.22f * o[3] + 0.28f * o[4]);
    }

    // Output stage, second part: the two soft clippers.
    static float softClip (float p, float hi) noexcept
    {
        p = p / std::sqrt (p * p + 1.0f) * 1.3888888f;
        const float z = (p + hi) * 0.38f;
        return z / std::sqrt (z * z + 1.0f) * 2.6315789f;
    }

    // Output stage, last part: the 12 Hz high-pass.
    float blockDc (std::size_t ch, ChannelState& c, float z) const noexcept
    {
        const auto& svf = dcBlock[ch];
        const float q3 = z - c.ic2eq;
        const float q1 = svf.a1 * c.ic1eq + svf.a2 * q3;
        const float q2 = c.ic2eq + svf.a2 * c.ic1eq + svf.a3 * q3;
        c.ic1eq = flush (2.0f * q1 - c.ic1eq);
        c.ic2eq = flush (2.0f * q2 - c.ic2eq);
        return z - svf.k * q1 - q2;
    }

    void stepSmoothing (std::array<float, 4>& current) const noexcept
    {
        for (std::size_t v = 0; v < 4; ++v)
            current[v] = current[v] + (targets[v] - current[v]) * smoothingCoef;
    }

    static constexpr std::size_t chunkSize = 64;
    using ChunkValues = std::array<float, 4>[chunkSize];
    using ChunkSignal = float[2][chunkSize];

    static float mixOutput (float hp, float x, const std::array<float, 4>& values) noexcept
    {
        return ((hp - x) * values[wet] + x) * values[output];
    }

    // Makeup, output stage, mix and output gain for one sample of one channel.
    float finish (std::size_t ch, ChannelState& c, float x, float amplified,
                  const std::array<float, 4>& values) const noexcept
    {
        float hi;
        const float p = hysteresis (ch, c, amplified * values[makeup], hi);
        return mixOutput (blockDc (ch, c, softClip (p, hi)), x, values);
    }

    // The same over a chunk, in three passes: the clippers' roots and divisions sit between two short
    // recurrences and overlap freely across samples when they have a pass to themselves.
    void finishChunk (float* const* io, std::size_t start, std::size_t n, std::size_t channels,
                      const ChunkValues& values, ChunkSignal& amplified, ChannelState* state) const noexcept
    {
        ChunkSignal high;

        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t ch = 0; ch < channels; ++ch)
                amplified[ch][i] =
                    hysteresis (ch, state[ch], amplified[ch][i] * values[i][makeup], high[ch][i]);

        for (std::size_t ch = 0; ch < channels; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                amplified[ch][i] = softClip (amplified[ch][i], high[ch][i]);

        for (std::size_t i = 0; i < n; ++i)
        {
            for (std::size_t ch = 0; ch < channels; ++ch)
            {
                float& sample = io[ch][start + i];
                sample = mixOutput (blockDc (ch, state[ch], amplified[ch][i]), sample, values[i]);
            }
        }
    }

    // A linked pair runs on cell 0 and detector envelope 0 alone.
    static constexpr std::size_t cellsInUse (std::size_t channels, bool linked)
    {
        return linked ? 1 : channels;
    }

    template <std::size_t channels>
    struct Running
    {
        ChannelState state[channels];
        std::array<float, 4> current;
        float blockMax;
        float kneeWidth, slope;
    };

    // States live in locals for the block and are written back once at its end.
    template <std::size_t channels, bool linked, bool keyed>
    void run (float* const* io, const float* const* sidechain, std::size_t numSamples) noexcept
    {
        Running<channels> r;
        for (std::size_t ch = 0; ch < channels; ++ch)
            r.state[ch] = loadChannel (ch);

        r.current = smoothed;
        r.blockMax = 0.0f;
        r.kneeWidth = limitMode ? 5.0f : 11.0f;
        r.slope = limitMode ? (keyed ? 0.9f : 9.0f) : (keyed ? 0.72222f : 2.6f);

        // The loops take the running values by value and hand them back, so they stay in registers
        // rather than behind a reference.
        if constexpr (keyed)
            r = runKeyed<channels, linked> (r, io, sidechain, numSamples);
        else
            r = runFeedback<channels, linked> (r, io, numSamples);

        for (std::size_t ch = 0; ch < channels; ++ch)
            storeChannel (ch, r.state[ch]);

        smoothed = r.current;
        gainReductionPeak = r.blockMax;
    }

    // Detector filters of every channel and the envelope of every cell in use for one sample.
    template <std::size_t channels, bool linked>
    void stepDetectors (Running<channels>& r, const float (&inputs)[channels]) const noexcept
    {
        float detector[channels];
        for (std::size_t ch = 0; ch < channels; ++ch)
            detector[ch] = detect (ch, r.state[ch], inputs[ch]);

        for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
        {
            const float input = linked ? std::max (detector[0], detector[channels - 1]) : detector[ch];
            auto& env = r.state[ch].detector;
            env = follow (env, input, detectorEnv[ch].attack, detectorEnv[ch].release);
        }
    }

    // Cells in use for one sample; a linked pair shares cell 0. Tracks the block's deepest reduction.
    template <std::size_t channels, bool linked>
    void stepCells (Running<channels>& r, const float (&commands)[channels],
                    float (&gains)[channels]) const noexcept
    {
        for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
            gains[ch] = stepCell (ch, r.state[ch], commands[ch]);

        if constexpr (linked)
            gains[channels - 1] = gains[0];

        r.blockMax = std::max (r.blockMax, 1.0f - std::min (gains[0], gains[channels - 1]));
    }

    // The detector hears the previous amplifier sample, so every sample waits for the one before: the
    // loop is bound by the latency of the chain from detector to amplifier. In mono the output stage
    // overlaps the next sample's chain; in stereo the two chains fill the machine, and the output stage
    // does better as a pass of its own over the chunk.
    template <std::size_t channels, bool linked>
    Running<channels> runFeedback (Running<channels> r, float* const* io, std::size_t numSamples) noexcept
    {
        constexpr bool outputPass = channels == 2;
        ChunkValues values;
        ChunkSignal amplified;

        for (std::size_t start = 0; start < numSamples; start += chunkSize)
        {
            const std::size_t n = std::min (chunkSize, numSamples - start);

            for (std::size_t i = 0; i < n; ++i)
            {
                stepSmoothing (r.current);
                if constexpr (outputPass)
                    values[i] = r.current;

                float inputs[channels], commands[channels], gains[channels];
                for (std::size_t ch = 0; ch < channels; ++ch)
                    inputs[ch] = r.state[ch].feedback;

                stepDetectors<channels, linked> (r, inputs);

                for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
                    commands[ch] =
                        gainCommand (r.state[ch].detector, r.current[thresholdOffset], r.kneeWidth, r.slope);

                stepCells<channels, linked> (r, commands, gains);

                for (std::size_t ch = 0; ch < channels; ++ch)
                {
                    auto& c = r.state[ch];
                    float& sample = io[ch][start + i];
                    const float b = gains[ch] * sample * 0.42f;
                    c.feedback = amplify (b, stepDrive (ch, c, b));

                    if constexpr (outputPass)
                        amplified[ch][i] = c.feedback;
                    else
                        sample = finish (ch, c, sample, c.feedback, r.current);
                }
            }

            if constexpr (outputPass)
                finishChunk (io, start, n, channels, values, amplified, r.state);
        }

        return r;
    }

    // With an external key nothing feeds back, so the long computations of neighbouring samples are
    // independent. Running each step over a short chunk lets them overlap; only the short recurrences
    // (filters, envelopes, cell stages) remain sample by sample.
    template <std::size_t channels, bool linked>
    Running<channels> runKeyed (Running<channels> r, float* const* io, const float* const* sidechain,
                                std::size_t numSamples) noexcept
    {
        ChunkValues values;
        ChunkSignal commands, amplified, depth;

        for (std::size_t start = 0; start < numSamples; start += chunkSize)
        {
            const std::size_t n = std::min (chunkSize, numSamples - start);

            for (std::size_t i = 0; i < n; ++i)
            {
                stepSmoothing (r.current);
                values[i] = r.current;

                float inputs[channels];
                for (std::size_t ch = 0; ch < channels; ++ch)
                    inputs[ch] = sidechain[ch][start + i];

                stepDetectors<channels, linked> (r, inputs);

                for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
                    commands[ch][i] = r.state[ch].detector;
            }

            for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
                for (std::size_t i = 0; i < n; ++i)
                    commands[ch][i] =
                        gainCommand (commands[ch][i], values[i][thresholdOffset], r.kneeWidth, r.slope);

            for (std::size_t i = 0; i < n; ++i)
            {
                float sampleCommands[channels], gains[channels];
                for (std::size_t ch = 0; ch < cellsInUse (channels, linked); ++ch)
                    sampleCommands[ch] = commands[ch][i];

                stepCells<channels, linked> (r, sampleCommands, gains);

                for (std::size_t ch = 0; ch < channels; ++ch)
                {
                    amplified[ch][i] = gains[ch] * io[ch][start + i] * 0.42f;
                    depth[ch][i] = stepDrive (ch, r.state[ch], amplified[ch][i]);
                }
            }

            for (std::size_t ch = 0; ch < channels; ++ch)
            {
                for (std::size_t i = 0; i < n; ++i)
                    amplified[ch][i] = amplify (amplified[ch][i], depth[ch][i]);

                r.state[ch].feedback = amplified[ch][n - 1];
            }

            finishChunk (io, start, n, channels, values, amplified, r.state);
        }

        return r;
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

    static float stepOnePole (float coef, float& state, float x) noexcept
    {
        const float v = (x - state) * coef;
        const float y = state + v;
        state = flush (y + v);
        return y;
    }

    static void updateCell (OptoCell& cell)
    {
        struct Timing
        {
            double attack[3], release[3];
            float weight[3];
        };

        static constexpr Timing compress{{0.0015, 0.012, 0.12}, {0.045, 0.32, 2.2}, {0.62f, 0.26f, 0.12f}};
        static constexpr Timing limit{{0.0008, 0.006, 0.035}, {0.03, 0.2, 1.1}, {0.72f, 0.20f, 0.08f}};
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
