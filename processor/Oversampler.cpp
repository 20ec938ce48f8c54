/*
 * Resamples up to four channels at once, one channel per vector lane, by factors of 1, 2 or 4
 * through cascaded half-band polyphase allpass stages. prepare must run first: it builds each
 * stage's coefficients from the framework's filter design, sizes the stage buffers, derives the
 * latency and fractional delay, and picks a kernel for each stage's section count. processUp runs
 * the stages outward from the host rate, each writing its own buffer. processDown then runs them
 * back inward, reading those buffers and the channel count processUp recorded. Lanes beyond a
 * stage's channels read from silence and write into discarded, so all four lanes always have valid
 * pointers.
 */
#include "Oversampler.h"

#include "Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ostrel
{
namespace
{
// Lane k is set when k < count; for example, count 2 gives lanes 0 and 1 set and lanes 2 and 3
// clear.
Lanes firstLanes (int count) noexcept
{
    return Lanes::of (0.0f, 1.0f, 2.0f, 3.0f) < Lanes::all ((float) count);
}

Lanes gather (const float* const* channels, std::size_t i) noexcept
{
    // All four channel pointers are read, so callers must pass a valid pointer for every lane,
    // even an unused one.
    return Lanes::of (channels[0][i], channels[1][i], channels[2][i], channels[3][i]);
}

void scatter (Lanes value, float* const* channels, std::size_t i) noexcept
{
    // The vector is stored to a plain array first, then each lane is written to its own channel at
    // index i.
    float lanes[4];
    value.store (lanes);
    for (std::size_t ch = 0; ch < 4; ++ch)
        channels[ch][i] = lanes[ch];
}

// A chain of first-order allpass sections, each computed as the framework computes it.
template <std::size_t first, std::size_t last>
Lanes cascade (const Lanes* coefficient, Lanes* state, Lanes input) noexcept
{
    // Each section computes out = a * in + s and then s = in - a * out. The template range picks
    // the direct path [0, direct) or the delayed path [direct, allpasses) out of the same
    // coefficient and state arrays.
    for (std::size_t n = first; n < last; ++n)
    {
        const Lanes output = coefficient[n] * input + state[n];
        state[n] = input - coefficient[n] * output;
        input = output;
    }
    return input;
}

// The framework snaps a state to zero unless it lies beyond +-1e-8; so does a NaN.
Lanes snapped (Lanes x) noexcept { return x & ((x < Lanes::all (-1.0e-8f)) | (x > Lanes::all (1.0e-8f))); }

// The equivalent single filter of a polyphase allpass pair, built as the framework's oversampler builds
// it for its latency figure.
juce::dsp::IIR::Coefficients<float>
equivalentFilter (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    constexpr auto one = 1.0f;
    // Each path's transfer function starts as 1 / 1, and multiplyPath multiplies in one factor per
    // section.
    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

    const auto multiplyPath = [&] (const auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            const auto* c = section->getRawCoefficients();
            // A first-order section's raw coefficients are read as numerator c[0], c[1] and
            // denominator 1, c[2]; a second-order one's as c[0], c[1], c[2] over 1, c[3], c[4].
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
            }
        }
    };
    multiplyPath (structure.directPath, numerator1, denominator1);
    multiplyPath (structure.delayedPath, numerator2, denominator2);

    // The two paths are summed as rational functions: N1/D1 + N2/D2 = (N1 D2 + N2 D1) / (D1 D2).
    auto numerator =
        numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> filter;
    filter.coefficients.clear();
    // Every denominator factor starts with 1, so denominator[0] is 1 here. The layout is the
    // numerator, then the denominator without its leading term.
    const auto inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        filter.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        filter.coefficients.add (denominator[i] * inversion);
    return filter;
}

// Fills in one direction's coefficients from the framework's half-band design: the direct path's
// sections, then the delayed path's after its pure delay. Returns the direction's latency in samples
// at its higher rate.
template <typename Direction>
float design (Direction& direction, float transitionWidth, float stopbandDb)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
        transitionWidth, stopbandDb);
    direction.coefficients.clear();
    for (int i = 0; i < structure.directPath.size(); ++i)
        direction.coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // Index 0 of the delayed path is skipped; it is the pure delay, which the kernels model as the
    // odd/even sample split.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        direction.coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    constexpr double probe = 0.0001;
    // The latency is the phase delay at a near-zero frequency in cycles per sample, -phase / (2 pi
    // f). For example, a phase of -0.000628 rad at f = 0.0001 gives 1 sample.
    return static_cast<float> (-(equivalentFilter (structure).getPhaseForFrequency (probe, 1.0))
                               / (probe * juce::MathConstants<double>::twoPi));
}
} // namespace

template <std::size_t allpasses>
void Oversampler::upsample (Stage& stage, const float* const* input, float* const* output,
                            std::size_t numSamples, int channels, bool snap) noexcept
{
    // The framework's split: the direct path takes the first half, rounded up.
    constexpr std::size_t direct = allpasses - allpasses / 2;
    // Lanes past the call's channel count start from zero, and their kept states are written back
    // unchanged at the end.
    const Lanes running = firstLanes (channels);
    auto& states = stage.up.states;
    Lanes coefficient[allpasses], state[allpasses];
    for (std::size_t n = 0; n < allpasses; ++n)
    {
        coefficient[n] = Lanes::all (stage.up.coefficients[n]);
        state[n] = Lanes::select (running, Lanes::load (states[n].data()), Lanes::all (0.0f));
    }

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        // Each input sample feeds both paths. The direct path's output becomes even output sample
        // 2i and the delayed path's becomes odd sample 2i+1, which doubles the rate.
        const Lanes x = gather (input, i);
        scatter (cascade<0, direct> (coefficient, state, x), output, 2 * i);
        scatter (cascade<direct, allpasses> (coefficient, state, x), output, 2 * i + 1);
    }

    for (std::size_t n = 0; n < allpasses; ++n)
    {
        float* kept = states[n].data();
        // Only the allpass states are snapped, and only when prepare found that the framework
        // snaps.
        Lanes::select (running, snap ? snapped (state[n]) : state[n], Lanes::load (kept)).store (kept);
    }
}

template <std::size_t allpasses, bool delayed>
void Oversampler::downsample (Stage& stage, FractionalDelay& delay, const float* const* input,
                              float* const* output, std::size_t numSamples, int channels, bool snap) noexcept
{
    // The split matches upsample's; for example, 5 sections give 3 direct and 2 delayed.
    constexpr std::size_t direct = allpasses - allpasses / 2;
    const Lanes running = firstLanes (channels);
    const auto keptOrZero = [&] (const ChannelStates& kept)
    { return Lanes::select (running, Lanes::load (kept.data()), Lanes::all (0.0f)); };
    const auto keep = [&] (ChannelStates& kept, Lanes value)
    { Lanes::select (running, value, Lanes::load (kept.data())).store (kept.data()); };

    auto& states = stage.down.states;
    Lanes coefficient[allpasses], state[allpasses];
    for (std::size_t n = 0; n < allpasses; ++n)
    {
        coefficient[n] = Lanes::all (stage.down.coefficients[n]);
        state[n] = keptOrZero (states[n]);
    }
    // The delayed path's output is held for one output sample, so y averages the previous pair's
    // delayed output with the current pair's direct output.
    Lanes pending = keptOrZero (stage.pendingDelayed);
    const Lanes alpha = Lanes::all (delay.alpha);
    Lanes previousInput = keptOrZero (delay.previousInput);
    Lanes previousOutput = keptOrZero (delay.previousOutput);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        // Even input samples go through the direct path and odd ones through the delayed path.
        const Lanes directOut = cascade<0, direct> (coefficient, state, gather (input, 2 * i));
        const Lanes delayedOut = cascade<direct, allpasses> (coefficient, state, gather (input, 2 * i + 1));
        Lanes y = (pending + directOut) * Lanes::all (0.5f);
        pending = delayedOut;
        if constexpr (delayed)
        {
            // First-order Thiran allpass: the previous sample plus a fraction of the difference.
            const Lanes current = y;
            // The difference equation is y[n] = x[n-1] + alpha * (x[n] - y[n-1]). With alpha 0
            // this reduces to a one-sample delay.
            y = previousInput + alpha * (current - previousOutput);
            previousInput = current;
            previousOutput = y;
        }
        scatter (y, output, i);
    }

    for (std::size_t n = 0; n < allpasses; ++n)
        keep (states[n], snap ? snapped (state[n]) : state[n]);
    // The pending value and the delay history are kept per running lane but never snapped.
    keep (stage.pendingDelayed, pending);
    if constexpr (delayed)
    {
        keep (delay.previousInput, previousInput);
        keep (delay.previousOutput, previousOutput);
    }
}

namespace
{
template <typename Kernel, Kernel... kernels>
Kernel pick (std::size_t allpasses) noexcept
{
    // The table holds one kernel per section count, indexed by count minus one. If the assert is
    // compiled out, a count outside 1..8 is clamped to the nearest end of the table.
    constexpr Kernel table[] = { kernels... };
    jassert (allpasses >= 1 && allpasses <= std::size (table));
    return table[std::clamp<std::size_t> (allpasses, 1, std::size (table)) - 1];
}
} // namespace

void Oversampler::prepare (int numChannels, int numStages, int maximumBlockSize)
{
    jassert (numChannels >= 1 && numChannels <= maxChannels);
    jassert (numStages >= 0 && numStages <= maxStages);
    jassert (maximumBlockSize > 0);
    // The asserts are debug-only; the clamps keep release builds within the fixed lane and stage
    // limits.
    preparedChannels = std::clamp (numChannels, 1, maxChannels);
    upChannelCount = 0;
    stages.assign ((std::size_t) std::clamp (numStages, 0, maxStages), Stage{});

    float uncompensated = 0.0f;
    std::size_t order = 1;
    std::size_t length = (std::size_t) std::max (maximumBlockSize, 1);
    for (std::size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        // The framework's maximum-quality settings; the first stage, next to the host's band edge, is
        // the steepest.
        const float widthScale = s == 0 ? 0.5f : 1.0f;
        // Stage 0 uses widths 0.05 and 0.06 with stopbands -90 and -75 dB. Stage 1 uses 0.10 and
        // 0.12 with -80 and -65 dB.
        float stageLatency = design (stage.up, 0.10f * widthScale, -90.0f + 10.0f * (float) s);
        stageLatency += design (stage.down, 0.12f * widthScale, -75.0f + 10.0f * (float) s);
        jassert (stage.up.coefficients.size() <= maxAllpasses
                 && stage.down.coefficients.size() <= maxAllpasses);
        order *= 2;
        // Each stage's latency is measured at its higher rate, so it is divided by 2 for stage 0
        // and by 4 for stage 1 to bring it to the host rate. For example, 3 samples at stage 0
        // count as 1.5.
        uncompensated += stageLatency / static_cast<float> (order);
        length *= 2;
        // The buffer length doubles per stage: a 512-sample block gives 1024 per channel for stage
        // 0 and 2048 for stage 1.
        stage.channelLength = length;
        stage.buffer.assign ((std::size_t) preparedChannels * length, 0.0f);
    }
    // Both scratch runs are sized to the longest stage buffer, so any lane can read or write a
    // full stage's worth. With no stages they are one block long.
    silence.assign (length, 0.0f);
    discarded.assign (length, 0.0f);

    // The framework delays the output by a fraction of a sample, between 0.618 and 1.618, so that the
    // latency becomes whole; a first-order Thiran allpass does it.
    float fraction = 1.0f - (uncompensated - std::floor (uncompensated));
    if (juce::approximatelyEqual (fraction, 1.0f))
        fraction = 0.0f;
    else if (fraction < 0.618f)
        fraction += 1.0f;
    latency = uncompensated + fraction;

    fractionalDelay = {};
    fractionalDelay.active = fraction > 0.0f;
    if (fractionalDelay.active)
    {
        // The framework's delay line holds at most eight samples; its Thiran form keeps the fraction
        // at or above 0.618 by taking a whole sample off, which leaves no whole delay for any fraction
        // chosen above.
        const float limited = juce::jlimit (0.0f, 8.0f, fraction);
        int whole = static_cast<int> (std::floor (limited));
        float fractional = limited - (float) whole;
        // A fraction of 1.4 has whole 1 and a remainder of 0.4; this branch turns that back into
        // 1.4 with whole 0.
        if (fractional < 0.618f && whole >= 1)
        {
            fractional++;
            whole--;
        }
        jassert (whole == 0 && !juce::approximatelyEqual (fractional, 0.0f));
        // With fractional 1.4, alpha = -0.4 / 2.4, about -0.167; with 0.7, alpha is about 0.176.
        fractionalDelay.alpha = (1 - fractional) / (1 + fractional);
    }

    for (std::size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        stage.upsampler =
            pick<Upsampler, &upsample<1>, &upsample<2>, &upsample<3>, &upsample<4>, &upsample<5>,
                 &upsample<6>, &upsample<7>, &upsample<8>> (stage.up.coefficients.size());
        // Only the last step down, to the host rate, carries the fractional delay.
        stage.downsampler =
            s == 0 && fractionalDelay.active
                ? pick<Downsampler, &downsample<1, true>, &downsample<2, true>, &downsample<3, true>,
                       &downsample<4, true>, &downsample<5, true>, &downsample<6, true>, &downsample<7, true>,
                       &downsample<8, true>> (stage.down.coefficients.size())
                : pick<Downsampler, &downsample<1, false>, &downsample<2, false>, &downsample<3, false>,
                       &downsample<4, false>, &downsample<5, false>, &downsample<6, false>,
                       &downsample<7, false>, &downsample<8, false>> (stage.down.coefficients.size());
    }

    // Whether the framework snaps filter states (not on every processor, and not when switched off).
    float probe = 1.0e-9f;
    // A value below the framework's snapping threshold is run through snapToZero; if it comes back
    // zero, the kernels snap their states too.
    juce::dsp::util::snapToZero (probe);
    snapsStates = juce::exactlyEqual (probe, 0.0f);
    // Any state from earlier processing is cleared, since the coefficients and kernels may have
    // changed.
    reset();
}

void Oversampler::reset() noexcept
{
    // Filter states, pending outputs, buffers and the delay history are cleared. Coefficients,
    // alpha, kernels and latency are kept.
    for (auto& stage : stages)
    {
        stage.up.states = {};
        stage.down.states = {};
        stage.pendingDelayed = {};
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
    }
    fractionalDelay.previousInput = {};
    fractionalDelay.previousOutput = {};
}

float* const* Oversampler::processUp (float* const* input, int numChannels, int numSamples) noexcept
{
    jassert (numChannels >= 1 && numChannels <= preparedChannels);
    numChannels = std::clamp (numChannels, 1, preparedChannels);
    // processDown limits its channel count to this value.
    upChannelCount = numChannels;
    const float* from[maxChannels];
    for (int ch = 0; ch < maxChannels; ++ch)
        from[ch] = ch < numChannels && input[ch] != nullptr ? input[ch] : silence.data();
    if (stages.empty())
    {
        for (int ch = 0; ch < numChannels; ++ch)
            upChannels[(std::size_t) ch] = const_cast<float*> (from[ch]);
        return upChannels.data();
    }
    jassert ((std::size_t) numSamples * 2 <= stages.front().channelLength);

    auto length = (std::size_t) numSamples;
    for (std::size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        // Only stage 0 limits itself to the call's channels. Later stages run over every prepared
        // channel using whatever their source buffers hold.
        const int channels = s == 0 ? numChannels : preparedChannels;
        float* to[maxChannels];
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            to[ch] = ch < channels ? stage.channel (ch) : discarded.data();
            if (s > 0)
                from[ch] = ch < channels ? stages[s - 1].channel (ch) : silence.data();
        }
        stage.upsampler (stage, from, to, length, channels, snapsStates);
        // For example, 256 input samples become 512 out of stage 0, which stage 1 turns into 1024.
        length *= 2;
    }
    for (int ch = 0; ch < numChannels; ++ch)
        upChannels[(std::size_t) ch] = stages.back().channel (ch);
    return upChannels.data();
}

void Oversampler::processDown (float* const* output, int numChannels, int numSamples) noexcept
{
    jassert (numChannels >= 1 && numChannels <= upChannelCount);
    // Clamping to at least 1 keeps the range valid if processUp has not run since prepare.
    numChannels = std::clamp (numChannels, 1, std::max (upChannelCount, 1));
    if (stages.empty())
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (output[ch] != upChannels[(std::size_t) ch])
                std::copy_n (upChannels[(std::size_t) ch], numSamples, output[ch]);
        return;
    }

    // The stages run from the highest rate down to stage 0, which writes to the caller's output.
    for (std::size_t s = stages.size(); s-- > 0;)
    {
        auto& stage = stages[s];
        const int channels = s == 0 ? numChannels : preparedChannels;
        const float* from[maxChannels];
        float* to[maxChannels];
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            from[ch] = ch < channels ? stage.channel (ch) : silence.data();
            to[ch] = ch >= channels ? discarded.data() : s == 0 ? output[ch] : stages[s - 1].channel (ch);
        }
        // At stage s the output runs at 2^s times the host rate. For example, with 256 host
        // samples and two stages, stage 1 writes 512 and stage 0 writes 256.
        stage.downsampler (stage, fractionalDelay, from, to, (std::size_t) numSamples << s, channels,
                           snapsStates);
    }
}
} // namespace ostrel
