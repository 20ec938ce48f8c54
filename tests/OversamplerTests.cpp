#include "BlockHost.h"
#include "Oversampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace q6vtest;

namespace
{
using FrameworkOversampler = juce::dsp::Oversampling<float>;

std::unique_ptr<FrameworkOversampler> frameworkOversampler (int channels, int stages, int maximumBlockSize)
{
    auto oversampler = std::make_unique<FrameworkOversampler> (
        (size_t) channels, (size_t) stages, FrameworkOversampler::filterHalfBandPolyphaseIIR, true, true);
    oversampler->initProcessing ((size_t) maximumBlockSize);
    return oversampler;
}

bool sameBits (const float* a, const float* b, int length)
{
    return std::memcmp (a, b, sizeof (float) * (size_t) length) == 0;
}

// Noise and tones in bursts between silences long enough for the filters to come to rest, so that
// states are snapped to zero as well as carried across blocks.
std::vector<float> burstyProgramme (int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> signal ((size_t) length, 0.0f);
    for (int start = 0; start < length;)
    {
        const int burst = 50 + (int) (random() % 3000);
        const float level = std::pow (10.0f, -4.0f * (uniform (random) * 0.5f + 0.5f));
        const float hz = 20.0f + 20000.0f * (uniform (random) * 0.5f + 0.5f);
        for (int i = start; i < std::min (length, start + burst); ++i)
            signal[(size_t) i] =
                level * (0.5f * uniform (random) + std::sin (0.0001424758f * hz * (float) (i - start)));
        start += burst + (int) (random() % 8000);
    }
    return signal;
}
} // namespace

// The same input through both, block after block: every up-sampled sample, and every sample back at
// the host rate after the caller has changed the up-sampled signal in place, has the same bits. Blocks
// carry all prepared channels or fewer, and some channels as silence (null for ours, zeros for the
// framework's).
TEST (Oversampler, EqualsTheFrameworksOversamplerBitForBit)
{
    struct Case
    {
        int stages, maximumBlockSize;
    };
    const Case cases[] = { { 1, 512 }, { 2, 512 }, { 1, 1 }, { 2, 1 }, { 2, 37 }, { 0, 64 } };
    // Long enough for every block size up to 512 in turn, and random ones after them.
    const int length = 140000;

    for (const auto& c : cases)
        for (int channels = 1; channels <= ostrel::Oversampler::maxChannels; ++channels)
        {
            SCOPED_TRACE ("factor " + std::to_string (1 << c.stages) + ", " + std::to_string (channels)
                          + " channels, blocks up to " + std::to_string (c.maximumBlockSize));
            auto reference = frameworkOversampler (channels, c.stages, c.maximumBlockSize);
            ostrel::Oversampler oversampler;
            oversampler.prepare (channels, c.stages, c.maximumBlockSize);
            ASSERT_EQ (oversampler.getFactor(), (int) reference->getOversamplingFactor());
            EXPECT_EQ (oversampler.getLatencyInSamples(), reference->getLatencyInSamples());

            std::vector<std::vector<float>> programme;
            for (int ch = 0; ch < channels; ++ch)
                programme.push_back (burstyProgramme (length, (unsigned) (ch + 10 * c.stages)));

            juce::AudioBuffer<float> referenceBlock (channels, c.maximumBlockSize);
            juce::AudioBuffer<float> block (channels, c.maximumBlockSize);
            std::mt19937 random (7u);
            int blockIndex = 0;
            for (int start = 0; start < length; ++blockIndex)
            {
                // Every size from 1 up first, then sizes at random, the largest among them.
                const int size =
                    std::min ({ blockIndex < c.maximumBlockSize ? blockIndex + 1
                                : blockIndex % 5 == 0           ? c.maximumBlockSize
                                                      : 1 + (int) (random() % (unsigned) c.maximumBlockSize),
                                length - start });
                // Mostly every channel up and down; now and then fewer, or some of them silent.
                const bool irregular = random() % 4 == 0;
                const int upCount = irregular ? 1 + (int) (random() % (unsigned) channels) : channels;
                const int downCount = irregular ? 1 + (int) (random() % (unsigned) upCount) : upCount;
                bool silent[ostrel::Oversampler::maxChannels]{};
                float* input[ostrel::Oversampler::maxChannels]{};
                for (int ch = 0; ch < upCount; ++ch)
                {
                    silent[ch] = irregular && random() % 3 == 0;
                    input[ch] = silent[ch] ? nullptr : block.getWritePointer (ch);
                }
                if (blockIndex % 97 == 96)
                {
                    reference->reset();
                    oversampler.reset();
                }
                for (int ch = 0; ch < channels; ++ch)
                {
                    const float* source = programme[(size_t) ch].data() + start;
                    if (silent[ch])
                        referenceBlock.clear (ch, 0, size);
                    else
                        referenceBlock.copyFrom (ch, 0, source, size);
                    block.copyFrom (ch, 0, source, size);
                }

                auto referenceInput =
                    juce::dsp::AudioBlock<float> (referenceBlock).getSubBlock (0, (size_t) size);
                auto referenceUp =
                    reference->processSamplesUp (referenceInput.getSubsetChannelBlock (0, (size_t) upCount));
                auto* const* up = oversampler.processUp (input, upCount, size);
                const int upLength = size * oversampler.getFactor();
                ASSERT_EQ ((int) referenceUp.getNumSamples(), upLength);
                for (int ch = 0; ch < upCount; ++ch)
                {
                    ASSERT_TRUE (sameBits (referenceUp.getChannelPointer ((size_t) ch), up[ch], upLength))
                        << "up, channel " << ch << ", block " << blockIndex;
                    if (silent[ch])
                        continue;
                    // A level-dependent change, as the engine makes before the way down.
                    for (auto* samples : { referenceUp.getChannelPointer ((size_t) ch), up[ch] })
                        for (int i = 0; i < upLength; ++i)
                            samples[i] = samples[i] / (1.0f + std::abs (samples[i])) + 1.0e-3f * (float) ch;
                }

                auto referenceOutput = referenceInput.getSubsetChannelBlock (0, (size_t) downCount);
                reference->processSamplesDown (referenceOutput);
                oversampler.processDown (block.getArrayOfWritePointers(), downCount, size);
                for (int ch = 0; ch < downCount; ++ch)
                    ASSERT_TRUE (
                        sameBits (referenceBlock.getReadPointer (ch), block.getReadPointer (ch), size))
                        << "down, channel " << ch << ", block " << blockIndex;
                start += size;
            }
        }
}

// The block path against the engine between the framework's oversamplers, carrying the key channels as
// the processor did before it had its own: the key as delivered while External Sidechain is on,
// silence while it is off. Switched on and off after short and long pauses, at every factor.
TEST (Oversampler, BlockPathEqualsTheEngineBetweenTheFrameworksOversamplers)
{
    const double rate = 48000.0;
    const int maximumBlockSize = 256;
    const int length = 96000;
    const auto key = noise (0.9f, length, 3u);
    const auto mainSignal = noise (0.3f, length, 4u);
    // Blocks keyed or not: on, then off briefly, on, off long enough for the key's filters to rest.
    const auto keyedAt = [] (int start) { return (start / 4000) % 5 != 1 && (start / 4000) % 10 < 7; };

    for (int stages : { 0, 1, 2 })
        for (int mainChannels : { 1, 2 })
        {
            SCOPED_TRACE ("oversampling index " + std::to_string (stages) + ", "
                          + std::to_string (mainChannels) + " main channels");
            Host host (mainChannels, 2);
            setPlain (host.processor, pid::peakReduction, 10.0f);
            setPlain (host.processor, pid::oversampling, (float) stages);
            host.prepare (rate, maximumBlockSize);

            auto reference = frameworkOversampler (2 * mainChannels, stages, maximumBlockSize);
            ostrel::LevelerEngine engine;
            engine.setRate (rate * (1 << stages), mainChannels);
            engine.reset();
            juce::AudioBuffer<float> work (2 * mainChannels, maximumBlockSize);

            std::mt19937 random (5u);
            for (int start = 0; start < length;)
            {
                const int size = std::min (1 + (int) (random() % maximumBlockSize), length - start);
                const bool keyed = keyedAt (start);
                setPlain (host.processor, pid::extSidechain, keyed ? 1.0f : 0.0f);
                const auto slice = [&] (const Signal& s)
                { return Signal (s.begin() + start, s.begin() + start + size); };
                const auto out = host.run ({ slice (mainSignal) }, { slice (key) }, size);

                for (int ch = 0; ch < mainChannels; ++ch)
                {
                    work.copyFrom (ch, 0, mainSignal.data() + start, size);
                    if (keyed)
                        work.copyFrom (mainChannels + ch, 0, key.data() + start, size);
                    else
                        work.clear (mainChannels + ch, 0, size);
                }
                auto block = juce::dsp::AudioBlock<float> (work).getSubBlock (0, (size_t) size);
                auto up = reference->processSamplesUp (block);
                float* io[2]{};
                const float* keyChannels[2]{};
                for (int ch = 0; ch < mainChannels; ++ch)
                {
                    io[ch] = up.getChannelPointer ((size_t) ch);
                    keyChannels[ch] = up.getChannelPointer ((size_t) (mainChannels + ch));
                }
                // Peak Reduction 10 is a threshold offset of +28 dB; the other parameters are at their
                // defaults: unity makeup and output gain, all wet, no emphasis, Compress, linked.
                engine.setParameters (28.0f, juce::Decibels::decibelsToGain (0.0f),
                                      juce::Decibels::decibelsToGain (0.0f), 100.0f * 0.01f, 0.0f, false,
                                      true);
                engine.process (io, keyed ? keyChannels : nullptr, (int) up.getNumSamples());
                auto mainBlock = block.getSubsetChannelBlock (0, (size_t) mainChannels);
                reference->processSamplesDown (mainBlock);

                for (int ch = 0; ch < mainChannels; ++ch)
                    for (int i = 0; i < size; ++i)
                        ASSERT_EQ (out[(size_t) ch][(size_t) i], work.getSample (ch, i))
                            << "channel " << ch << ", sample " << start + i << (keyed ? ", keyed" : "");
                start += size;
            }
        }
}
