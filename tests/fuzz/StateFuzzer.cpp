// Feeds arbitrary bytes to the state restore, as a damaged or crafted host
// project would, then exercises everything that reads the restored state.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI framework;
    Q5VProcessor processor;
    juce::AudioBuffer<float> buffer{ 2, 64 };
    juce::MidiBuffer midi;

    Harness() { processor.prepareToPlay (44100.0, 64); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Harness harness;
    auto& processor = harness.processor;

    processor.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (size > 0)
        processor.setCurrentProgram ((int) data[0] % 13 - 1);

    for (int i = 0; i < 64; ++i)
    {
        const float x = 0.5f * std::sin ((float) i * 0.3f);
        harness.buffer.setSample (0, i, x);
        harness.buffer.setSample (1, i, -x);
    }
    processor.processBlock (harness.buffer, harness.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (!std::isfinite (harness.buffer.getSample (ch, i)))
                std::abort(); // a restored state must never make the audio path emit garbage
    return 0;
}
