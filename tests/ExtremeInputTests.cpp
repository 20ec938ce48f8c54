#include "PluginProcessor.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using q6vtest::setPlain;

namespace
{
struct Outcome
{
    bool finite = true;
    float largest = 0.0f;
};

// Runs one generated input through every oversampling factor in both modes
// and reports whether anything non-finite or out of bounds came out.
Outcome runExtreme (const std::function<float (int64_t)>& generate, double sampleRate, int blockSize,
                    int totalSamples, int mainChannels, int sidechainChannels)
{
    Outcome outcome;
    for (int factor : { 0, 1, 2 })
        for (float mode : { 0.0f, 1.0f })
        {
            Q5VProcessor processor;
            EXPECT_TRUE (q6vtest::setLayout (processor, mainChannels, sidechainChannels));
            setPlain (processor, pid::oversampling, (float) factor);
            setPlain (processor, pid::mode, mode);
            setPlain (processor, pid::peakReduction, 10.0f);
            setPlain (processor, pid::gain, 10.0f);
            setPlain (processor, pid::output, 12.0f);
            setPlain (processor, pid::extSidechain, sidechainChannels > 0 ? 1.0f : 0.0f);
            processor.prepareToPlay (sampleRate, blockSize);

            juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
            juce::MidiBuffer midi;
            int64_t n = 0;
            for (int done = 0; done < totalSamples; done += blockSize)
            {
                for (int i = 0; i < blockSize; ++i, ++n)
                    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                        buffer.setSample (ch, i, generate (n));
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < mainChannels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float y = buffer.getSample (ch, i);
                        outcome.finite = outcome.finite && std::isfinite (y);
                        outcome.largest = std::max (outcome.largest, std::abs (y));
                    }
            }
            EXPECT_TRUE (std::isfinite (processor.gainReductionDb.load()));
            EXPECT_GE (processor.gainReductionDb.load(), 0.0f);
        }
    return outcome;
}
} // namespace

TEST (ExtremeInputs, OutputStaysFiniteAndBounded)
{
    struct Case
    {
        const char* what;
        std::function<float (int64_t)> generate;
        double sampleRate;
        int blockSize;
        float bound; // the loudest settings make about +32 dB at most
    };
    const float fullScaleBound = juce::Decibels::decibelsToGain (24.0f);
    const Case cases[] = {
        { "silence", [] (int64_t) { return 0.0f; }, 44100.0, 512, 1e-6f },
        { "DC", [] (int64_t) { return 0.9f; }, 48000.0, 256, fullScaleBound },
        { "full-scale square", [] (int64_t n) { return (n / 50) % 2 == 0 ? 1.0f : -1.0f; }, 44100.0, 512,
          fullScaleBound },
        { "+40 dBFS noise", [] (int64_t n) { return 100.0f * std::sin ((float) (n * n % 9973)); }, 44100.0,
          512, 1e6f },
        { "-200 dBFS", [] (int64_t n) { return 1e-10f * std::sin ((float) n * 0.1f); }, 96000.0, 128, 1e-6f },
        { "single-sample impulses", [] (int64_t n) { return n % 4000 == 0 ? 1.0f : 0.0f; }, 44100.0, 64,
          fullScaleBound },
        { "8 kHz rate", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.2f); }, 8000.0, 64,
          fullScaleBound },
        { "384 kHz rate", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.01f); }, 384000.0, 1024,
          fullScaleBound },
        { "blocks of one sample", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.05f); }, 44100.0, 1,
          fullScaleBound },
        { "large blocks", [] (int64_t n) { return 0.8f * std::sin ((float) n * 0.05f); }, 44100.0, 8192,
          fullScaleBound },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int total = std::max (c.blockSize * 4, (int) (c.sampleRate * 0.25) / c.blockSize * c.blockSize);
        for (int channels : { 1, 2 })
        {
            const auto outcome = runExtreme (c.generate, c.sampleRate, c.blockSize, total, channels, 0);
            EXPECT_TRUE (outcome.finite) << channels << " channels";
            EXPECT_LE (outcome.largest, c.bound) << channels << " channels";
        }
    }
}

TEST (ExtremeInputs, BusesChangedBetweenPrepares)
{
    struct Layout
    {
        int main, sidechain;
    };
    const Layout sequence[] = { { 2, 0 }, { 1, 0 }, { 1, 2 }, { 2, 1 }, { 2, 2 }, { 1, 1 }, { 2, 0 } };
    Q5VProcessor processor;
    setPlain (processor, pid::peakReduction, 7.0f);
    setPlain (processor, pid::extSidechain, 1.0f);
    for (const auto& layout : sequence)
    {
        SCOPED_TRACE ("main " + std::to_string (layout.main) + ", key " + std::to_string (layout.sidechain));
        ASSERT_TRUE (q6vtest::setLayout (processor, layout.main, layout.sidechain));
        processor.prepareToPlay (48000.0, 256);
        const auto out = q6vtest::runSine (processor, 0.9f, 300.0, 48000.0, 256, 20);
        for (float y : out)
            ASSERT_TRUE (std::isfinite (y));
        EXPECT_EQ (processor.sidechainActive.load(), layout.sidechain > 0);
        processor.releaseResources();
    }
}
