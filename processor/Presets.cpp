/*
 * Copies a factory preset's seven plain values into the matching parameters of the value tree
 * state.
 */
#include "Presets.h"

#include "Parameters.h"

#include <utility>

namespace ostrel
{
void applyPreset (const Preset& preset, juce::AudioProcessorValueTreeState& parameters)
{
    // Pairs each parameter ID with the preset's plain value, with mode as a float and link as 1 or
    // 0.
    const std::pair<const juce::String&, float> values[] = {
        { pid::peakReduction, preset.peakReduction },
        { pid::gain, preset.gain },
        { pid::emphasis, preset.emphasis },
        { pid::mix, preset.mix },
        { pid::output, preset.output },
        { pid::mode, (float) preset.mode },
        { pid::link, preset.link ? 1.0f : 0.0f },
    };
    // An ID the state lacks is skipped. Each value is normalised by its parameter's own range
    // before it is sent.
    for (const auto& [id, value] : values)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace ostrel
