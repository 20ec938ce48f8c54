#pragma once

// The leveler's signal engine: its records, its interface and the block drivers that run the stages
// (LevelerStages.h) over a block. Standard C++ only.

#include "LevelerStages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace ostrel
{

// Records of the engine's filters, envelopes and cell, one per channel; the stages work on their values
// loaded into lanes.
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
    float g = 0.0f, k = leveler::outputStage::dcBlockDamping, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, ic1eq = 0.0f,
          ic2eq = 0.0f;
};

struct PlayStage
{
    float state = 0.0f, width = 0.0f;
};

namespace leveler
{
// A record's rate until setRate gives the real one, which it does before anything is processed.
inline constexpr double initialSampleRate = 44100.0;
} // namespace leveler

struct OptoCell
{
    double sampleRate = leveler::initialSampleRate;
    std::int32_t character = 0;
    float level[3]{};
    float attack[3]{};
    float release[3]{};
    float weight[3]{};
};

struct LevelerEngine
{
    // Indices of targets and smoothed, which are also lanes of the register that carries them.
    using Smoothed = leveler::Smoothed;
    static constexpr Smoothed thresholdOffset = leveler::thresholdOffset, makeup = leveler::makeup,
                              output = leveler::output, wet = leveler::wet;

    // Construction values that no processor input can take, so the first setParameters jumps to its
    // targets: the processor's offsets lie between -26 and +28 dB, and no gain is negative.
    static constexpr float unsetThresholdOffsetDb = -1000000.0f;
    static constexpr float unsetThresholdBelowDb = -1000.0f;
    static constexpr float unsetMakeupGain = -1.0f;
    // No emphasis is negative, so the first setParameters computes the shelf gain.
    static constexpr float unsetEmphasis = -1.0f;
    static constexpr double smoothingSeconds = 0.018; // parameter moves ramp in without zipper noise

    double sampleRate = leveler::initialSampleRate;
    std::int32_t numChannels = 2;
    std::array<float, 4> targets{ 0.0f, 1.0f, 1.0f, 1.0f };
    float emphasis = 0.0f;
    bool limitMode = false;
    bool stereoLink = true;
    float lastEmphasis = unsetEmphasis;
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
    std::array<float, 4> smoothed{ unsetThresholdOffsetDb, unsetMakeupGain, 1.0f, 1.0f };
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

        using namespace leveler;
        for (int ch = 0; ch < 2; ++ch)
        {
            detectorEnv[ch].attack = timeCoef (detector::attackSeconds, sampleRate);
            detectorEnv[ch].release = timeCoef (detector::releaseSeconds, sampleRate);
            subsonic[ch].coef = onePoleCoef (detector::subsonicHz, sampleRate);
            emphasisShelf[ch].coef = onePoleCoef (detector::emphasisHz, sampleRate);
            emphasisShelf[ch].gain = 1.0f;
            bassSplit[ch].coef = onePoleCoef (outputStage::bassSplitHz, sampleRate);
            driveEnv[ch].attack = timeCoef (amplifier::driveAttackSeconds, sampleRate);
            driveEnv[ch].release = timeCoef (amplifier::driveReleaseSeconds, sampleRate);

            auto& svf = dcBlock[ch];
            svf.g = prewarp (outputStage::dcBlockHz, sampleRate);
            svf.k = outputStage::dcBlockDamping;
            svf.a1 = 1.0f / (1.0f + svf.g * (svf.g + svf.k));
            svf.a2 = svf.g * svf.a1;
            svf.a3 = svf.g * svf.a2;
        }

        smoothingCoef = timeCoef (smoothingSeconds, sampleRate);
        lastEmphasis = unsetEmphasis;
        snapPending = true;
    }

    void reset()
    {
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
                playStages[ch][k] = { 0.0f, leveler::outputStage::playWidths[k] };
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
            using namespace leveler::detector;
            const float gain = fastDecibelsToGain (emphasisBaseDb + emphasisRangeDb * emphasis);

            for (auto& shelf : emphasisShelf)
            {
                shelf.gain = gain;
                shelf.coef = leveler::onePoleCoef (emphasisHz, sampleRate);
            }
        }

        if (snapPending || smoothed[thresholdOffset] < unsetThresholdBelowDb || smoothed[makeup] < 0.0f)
        {
            smoothed = targets;
            snapPending = false;
        }

        // In float the ramp stops short of its target once a step rounds to nothing (for the
        // threshold at 4x up to 3e-3 dB away), so a value that no longer moves lands on its target.
        for (std::size_t v = 0; v < smoothed.size(); ++v)
        {
            const float next = smoothed[v] + (targets[v] - smoothed[v]) * smoothingCoef;
            if (!(next < smoothed[v] || next > smoothed[v]))
                smoothed[v] = targets[v];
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
    using ChainCoefficients = leveler::ChainCoefficients;
    using ChainState = leveler::ChainState;
    using OutputStage = leveler::OutputStage;

    // Per-channel values in lanes: a pair as (left, right, left, right), a single channel in every lane.
    template <std::size_t channels>
    static OSTREL_ALWAYS_INLINE Lanes spread (float first, float second) noexcept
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
    static OSTREL_ALWAYS_INLINE void scatter (Lanes values, Store store) noexcept
    {
        store (0, values.first());
        if constexpr (channels == 2)
            store (1, values.second());
    }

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
        c.knee = leveler::kneeFor (limitMode, keyed);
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

    template <std::size_t channels>
    static OSTREL_ALWAYS_INLINE Lanes loadSample (const float* const* io, std::size_t i) noexcept
    {
        return spread<channels> (io[0][i], io[channels - 1][i]);
    }

    template <std::size_t channels>
    static OSTREL_ALWAYS_INLINE void storeSample (float* const* io, std::size_t i, Lanes value) noexcept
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
        OSTREL_ALWAYS_INLINE Lanes smooth() noexcept
        {
            return current = current + (target - current) * smoothing;
        }

        OSTREL_ALWAYS_INLINE Lanes envelope (Lanes detected) noexcept
        {
            return s.envelope =
                       leveler::follow (s.envelope, leveler::detectorInput<channels, linked> (detected),
                                        c.envAttack, c.envRelease);
        }

        OSTREL_ALWAYS_INLINE Lanes command (Lanes detected, Lanes values) noexcept
        {
            constexpr bool byMask = channels == 2 && !linked;
            return leveler::gainCommand<byMask> (envelope (detected), values.broadcast<thresholdOffset>(),
                                                 c.knee);
        }

        // Cell gain applied to the input sample; tracks the block's deepest reduction.
        OSTREL_ALWAYS_INLINE Lanes amplifierInput (Lanes command, Lanes x) noexcept
        {
            const Lanes gain = leveler::stepCell (c, s, command);
            blockMax = maxOf (blockMax, Lanes::all (1.0f) - minOf (gain, gain.broadcast<channels - 1>()));
            return gain * x * Lanes::all (leveler::amplifier::inputLevel);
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
    struct FeedbackLoop
    {
        Running<channels, linked, false>& r;
        float* const* io;
        // Smoothed values and amplifier output of the samples the output stage has still to take.
        Lanes values[ringSize], amplified[ringSize];

        FeedbackLoop (Running<channels, linked, false>& running, float* const* samples) noexcept
            : r (running), io (samples)
        {
        }

        // The amplifier output goes to the next step as a value rather than through the state, so it
        // stays in a register.
        OSTREL_ALWAYS_INLINE Lanes chainStep (std::size_t i, Lanes previous) noexcept
        {
            const Lanes current = values[i % ringSize] = r.smooth();
            const Lanes b = r.amplifierInput (r.command (leveler::detect (r.c, r.s, previous), current),
                                              loadSample<channels> (io, i));
            return amplified[i % ringSize] = leveler::amplify (b, leveler::stepDrive (r.c, r.s, b));
        }

        OSTREL_ALWAYS_INLINE void outputStep (std::size_t i) noexcept
        {
            const std::size_t slot = i % ringSize;
            storeSample<channels> (
                io, i, leveler::finish (r.o, amplified[slot], loadSample<channels> (io, i), values[slot]));
        }
    };

    // Like runKeyed, inlined into run: the block's states then stay locals the compiler keeps in
    // registers, rather than fields behind a reference read and written every sample.
    template <std::size_t channels, bool linked>
    static OSTREL_ALWAYS_INLINE void runFeedback (Running<channels, linked, false>& r, float* const* io,
                                                  std::size_t numSamples) noexcept
    {
        FeedbackLoop<channels, linked> loop (r, io);
        Lanes feedback = r.s.feedback;
        const std::size_t lead = std::min (outputLag, numSamples);
        for (std::size_t i = 0; i < lead; ++i)
            feedback = loop.chainStep (i, feedback);
        for (std::size_t i = lead; i < numSamples; ++i)
        {
            feedback = loop.chainStep (i, feedback);
            loop.outputStep (i - outputLag);
        }
        for (std::size_t i = numSamples - lead; i < numSamples; ++i)
            loop.outputStep (i);
        r.s.feedback = feedback;
    }

    static constexpr std::size_t chunkSize = 64;

    // With an external key nothing feeds back, so the long computations of neighbouring samples are
    // independent: the gain command and the amplifier run over a chunk, four samples to a register, and
    // only the short recurrences (filters, envelopes, cell stages, output stage) go sample by sample.
    template <std::size_t channels, bool linked>
    static OSTREL_ALWAYS_INLINE void runKeyed (Running<channels, linked, true>& r, float* const* io,
                                               const float* const* sidechain, std::size_t numSamples) noexcept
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
                const Lanes env =
                    r.envelope (leveler::detect (r.c, r.s, loadSample<channels> (sidechain, start + i)));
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
                    leveler::gainCommand<true> (Lanes::load (command + i), Lanes::load (thresholds + i),
                                                r.c.knee)
                        .store (command + i);

            for (std::size_t i = 0; i < n; ++i)
            {
                const Lanes command = spread<cellChannels> (commands[0][i], commands[cellChannels - 1][i]);
                const Lanes b = r.amplifierInput (command, loadSample<channels> (io, start + i));
                const Lanes depth = leveler::stepDrive (r.c, r.s, b);
                scatter<channels> (b, [&] (std::size_t ch, float v) { amplified[ch][i] = v; });
                scatter<channels> (depth, [&] (std::size_t ch, float v) { depths[ch][i] = v; });
            }
            for (std::size_t ch = 0; ch < channels; ++ch)
            {
                for (std::size_t i = n; i < padded; ++i)
                    amplified[ch][i] = depths[ch][i] = 0.0f;
                for (std::size_t i = 0; i < padded; i += 4)
                    leveler::amplify (Lanes::load (amplified[ch] + i), Lanes::load (depths[ch] + i))
                        .store (amplified[ch] + i);
            }

            const auto amplifiedSample = [&] (std::size_t i)
            { return spread<channels> (amplified[0][i], amplified[channels - 1][i]); };
            r.s.feedback = amplifiedSample (n - 1);

            for (std::size_t i = 0; i < n; ++i)
                storeSample<channels> (io, start + i,
                                       leveler::finish (r.o, amplifiedSample (i),
                                                        loadSample<channels> (io, start + i), values[i]));
        }
    }

    static void updateCell (OptoCell& cell)
    {
        const auto& timing = cell.character == 1 ? leveler::cell::limit : leveler::cell::compress;

        for (int k = 0; k < 3; ++k)
        {
            cell.attack[k] = leveler::timeCoef (timing.attack[k], cell.sampleRate);
            cell.release[k] = leveler::timeCoef (timing.release[k], cell.sampleRate);
            cell.weight[k] = timing.weight[k];
        }
    }
};

} // namespace ostrel
