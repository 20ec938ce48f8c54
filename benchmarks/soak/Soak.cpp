// Soak run: random automation of every parameter on every block, random block
// sizes, every rate and layout a host may use, prepare/release cycles between
// them, and now and then a burst of samples no sound source should produce
// (NaN, infinities, huge values, denormals) on the main input or the key.
// Fails on any non-finite or out-of-bounds sample, or when the decaying tail
// after loud programme runs measurably slower than the programme itself (the
// sign of denormal arithmetic).
#include "PluginProcessor.h"
#include "ProcessorFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <time.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// This thread's CPU time: a busy machine preempts the soak, and wall time
// would blame the plug-in for it.
double threadCpuNanoseconds()
{
    // Whole seconds and the nanosecond remainder are combined into one nanosecond count.
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1e9 + (double) now.tv_nsec;
}

// Shared by every configuration and both cycles of each; main reports from it and decides pass or
// fail. finite stays false after the first non-finite output sample, and worstTailRatio keeps the
// largest tail-to-programme median seen.
struct Totals
{
    double audioSeconds = 0.0;
    int64_t parameterChanges = 0;
    int64_t blocks = 0;
    float largestOutput = 0.0f;
    bool finite = true;
    int64_t badBursts = 0;
    int64_t badSamples = 0;
    double worstTailRatio = 0.0;
    std::vector<double> nanosecondsPerSample;
};

// Takes its argument by value because nth_element reorders it. For an even count it returns the
// upper middle value, e.g. {1, 2, 3, 4} gives 3; an empty vector gives 0.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A single generator draws block sizes, automation, programme kind and bursts, so one seed
// reproduces a whole run; phase carries the sine programme across blocks and configurations.
class Soak
{
public:
    explicit Soak (unsigned seed) : random (seed) {}

    void runConfiguration (double sampleRate, int mainChannels, int sidechainChannels, double audioSeconds,
                           Totals& totals)
    {
        Q5VProcessor processor;
        if (!q6vtest::setLayout (processor, mainChannels, sidechainChannels))
            return;
        // Drawn once per configuration, so both cycles prepare with the same maximum, and each
        // block then takes 1 to maximumBlock samples.
        const int maximumBlock = std::uniform_int_distribution<int> (64, 2048) (random);

        for (int cycle = 0; cycle < 2; ++cycle)
        {
            processor.prepareToPlay (sampleRate, maximumBlock);
            juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), maximumBlock);
            juce::MidiBuffer midi;
            std::vector<double> steadyTimes, tailTimes;
            // Each cycle gets half of audioSeconds as automated programme, then 0.25 s steady and
            // 0.5 s tail; e.g. 2 s at 48 kHz gives 48000, 12000 and 24000 samples.
            const auto automatedSamples = (int64_t) (audioSeconds * 0.5 * sampleRate);
            const auto steadySamples = (int64_t) (sampleRate * 0.25);
            const auto tailSamples = (int64_t) (sampleRate * 0.5);
            // Huge input makes huge output through the dry paths until the
            // oversampling filters and the 12 Hz high-pass have settled.
            const auto settleAfterHuge = (int64_t) (sampleRate * 0.5);
            // Output before this absolute sample is left out of largestOutput; insertBadBurst
            // moves it forward after a huge burst.
            int64_t loudUntil = 0;

            // Blocks have random sizes, so the phase is chosen by where a block starts, and the
            // last block of a phase may run into the next.
            for (int64_t done = 0; done < automatedSamples + steadySamples + tailSamples;)
            {
                // Automated programme, then the same loud programme with the
                // settings frozen and the engine in circuit, then silence.
                const bool steady = done >= automatedSamples;
                const bool tail = done >= automatedSamples + steadySamples;
                const int n = std::uniform_int_distribution<int> (1, maximumBlock) (random);
                // Once steady, automation stops and bypass is held off, so the steady and tail
                // timings both include the engine.
                if (!steady)
                    automate (processor, totals);
                else
                    processor.getBypassParameter()->setValueNotifyingHost (0.0f);
                fill (buffer, n, tail);
                // Bursts come only during automation, and the sample where output counts again is
                // passed as half a second past this block's start.
                if (!steady)
                    insertBadBurst (buffer, n, mainChannels, done + settleAfterHuge, loudUntil, totals);

                // Only processBlock is timed, on this thread's CPU clock.
                const double start = threadCpuNanoseconds();
                processor.processBlock (buffer, midi);
                const double nanoseconds = threadCpuNanoseconds() - start;

                // Blocks under 32 samples are left out of the tail comparison, where per-block
                // overhead would weigh more in the per-sample figure.
                if (steady && n >= 32)
                    (tail ? tailTimes : steadyTimes).push_back (nanoseconds / n);
                totals.nanosecondsPerSample.push_back (nanoseconds / n);
                // Only main channels are checked; key channels are input only.
                for (int ch = 0; ch < mainChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = buffer.getSample (ch, i);
                        totals.finite = totals.finite && std::isfinite (y);
                        // done + i is the sample's index within the cycle; e.g. a huge burst in a
                        // block starting at 10000 at 48 kHz sets loudUntil to 34000.
                        if (done + i >= loudUntil)
                            totals.largestOutput = std::max (totals.largestOutput, std::abs (y));
                    }
                done += n;
                totals.audioSeconds += n / sampleRate;
                ++totals.blocks;
            }
            // A ratio near 1 means silence costs as much as programme; main fails the soak at 3 or
            // more.
            if (!steadyTimes.empty() && !tailTimes.empty())
                totals.worstTailRatio =
                    std::max (totals.worstTailRatio, median (tailTimes) / median (steadyTimes));
            // The loop then prepares the same processor again, so each configuration exercises a
            // release and re-prepare.
            processor.releaseResources();
        }
    }

private:
    void automate (Q5VProcessor& processor, Totals& totals)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* parameter : processor.getParameters())
        {
            // Bypass and oversampling switch less often, as a user would.
            const bool rare = parameter == processor.getBypassParameter()
                              || parameter == processor.apvts.getParameter (pid::oversampling);
            // Rare parameters change in about 2% of blocks: one draw is the gate and the next is
            // the value. For the others && short-circuits, so no gate draw is used.
            if (rare && unit (random) > 0.02f)
                continue;
            parameter->setValueNotifyingHost (unit (random));
            ++totals.parameterChanges;
        }
    }

    void fill (juce::AudioBuffer<float>& buffer, int n, bool tail)
    {
        // With avoidReallocating set, the buffer shrinks to n and grows back up to the prepared
        // maximum in the same storage; content is not kept.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        // One kind for all channels of the block: 0 is noise, 1 a sine per channel at (ch + 1)
        // times the phase, 2 a square wave and 3 silence. Tail blocks are silent whatever the
        // kind.
        const int kind = std::uniform_int_distribution<int> (0, 3) (random);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                float x = 0.0f;
                if (!tail)
                {
                    // At 0.013 per step, the square wave's sin (phase × 0.05) changes sign about
                    // every 4833 steps.
                    phase += 0.013f;
                    x = kind == 0   ? unit (random)
                        : kind == 1 ? std::sin (phase * (float) (ch + 1))
                        : kind == 2 ? (std::sin (phase * 0.05f) > 0.0f ? 1.0f : -1.0f)
                                    : 0.0f;
                }
                buffer.setSample (ch, i, x);
            }
    }

    // About one block in forty carries a burst: a random kind, on one main or
    // key channel, from one sample to the whole block.
    void insertBadBurst (juce::AudioBuffer<float>& buffer, int n, int mainChannels, int64_t settledAt,
                         int64_t& loudUntil, Totals& totals)
    {
        // A draw of 0 to 39 passes only on 0, so about one block in forty.
        if (std::uniform_int_distribution<int> (0, 39) (random) != 0)
            return;
        constexpr float infinity = std::numeric_limits<float>::infinity();
        const float kinds[] = { std::numeric_limits<float>::quiet_NaN(),
                                infinity,
                                -infinity,
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                3.0e30f,
                                -7.5e12f,
                                std::numeric_limits<float>::denorm_min(),
                                -1.0e-40f };
        const auto kind = std::uniform_int_distribution<size_t> (0, std::size (kinds) - 1) (random);
        const int channel = std::uniform_int_distribution<int> (0, buffer.getNumChannels() - 1) (random);
        // length is 1 to n, and start is at most n - length, so the run always fits the block.
        const int length = std::uniform_int_distribution<int> (1, n) (random);
        const int start = std::uniform_int_distribution<int> (0, n - length) (random);
        // Only finite values above 1 in magnitude count as huge; NaN, infinities and denormals
        // leave loudUntil alone.
        const bool huge = std::isfinite (kinds[kind]) && std::abs (kinds[kind]) > 1.0f;
        for (int i = start; i < start + length; ++i)
            buffer.setSample (channel, i, kinds[kind]);
        // Only a huge burst on a main channel excuses loud output; a huge key burst does not.
        if (huge && channel < mainChannels)
            loudUntil = settledAt;
        ++totals.badBursts;
        totals.badSamples += length;
    }

    std::mt19937 random;
    float phase = 0.0f;
};
} // namespace

int main (int argc, char** argv)
{
    double secondsPerConfiguration = 2.0;
    unsigned seed = 1;
    // Options are read in pairs, and unknown ones are skipped along with their value; a final
    // option with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        if (option == "--seconds")
            secondsPerConfiguration = juce::String (argv[i + 1]).getDoubleValue();
        else if (option == "--seed")
            seed = (unsigned) juce::String (argv[i + 1]).getIntValue();
    }
    // A non-numeric --seconds parses as 0 and lands here too.
    if (secondsPerConfiguration <= 0.0)
    {
        std::fprintf (stderr, "usage: q6v_soak [--seconds <audio seconds per configuration>] [--seed <n>]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    Soak soak (seed);
    Totals totals;
    const auto started = Clock::now();
    // 4 rates × 2 main layouts × 3 key layouts give 24 configurations of two cycles each.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int mainChannels : { 1, 2 })
            for (int sidechainChannels : { 0, 1, 2 })
                soak.runConfiguration (rate, mainChannels, sidechainChannels, secondsPerConfiguration,
                                       totals);
    const double wallSeconds = std::chrono::duration<double> (Clock::now() - started).count();

    const double medianNs = median (totals.nanosecondsPerSample);
    const double worstNs =
        *std::max_element (totals.nanosecondsPerSample.begin(), totals.nanosecondsPerSample.end());
    // The -200 dB floor gives a finite figure when every counted output sample was zero.
    const float largestDb = juce::Decibels::gainToDecibels (totals.largestOutput, -200.0f);
    std::printf ("soak: %.3f audio hours in %.1f s, %lld blocks, %lld parameter changes\n",
                 totals.audioSeconds / 3600.0, wallSeconds, (long long) totals.blocks,
                 (long long) totals.parameterChanges);
    std::printf ("soak: largest output sample %.4f (%+.2f dBFS), all finite: %s\n", totals.largestOutput,
                 largestDb, totals.finite ? "yes" : "NO");
    std::printf ("soak: time per sample median %.1f ns, worst block %.1f ns (%.1fx median)\n", medianNs,
                 worstNs, worstNs / medianNs);
    std::printf (
        "soak: %lld bursts of bad samples (%lld samples of NaN, infinity, huge or denormal values)\n",
        (long long) totals.badBursts, (long long) totals.badSamples);
    std::printf ("soak: silent tail against programme, worst median ratio %.2f\n", totals.worstTailRatio);

    // +24 dBFS is a linear gain of about 15.85.
    const bool bounded = largestDb <= 24.0f;
    const bool noDenormalSlowdown = totals.worstTailRatio < 3.0;
    if (!totals.finite || !bounded || !noDenormalSlowdown)
    {
        std::printf ("soak: FAILED (%s%s%s)\n", totals.finite ? "" : "non-finite output ",
                     bounded ? "" : "output beyond +24 dBFS ", noDenormalSlowdown ? "" : "slow silent tail");
        return 1;
    }
    std::printf ("soak: passed\n");
    return 0;
}
