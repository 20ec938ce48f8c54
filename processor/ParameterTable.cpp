/*
 * Supplies the text formatters the parameter rows point at, looks up a row by its ID, and turns
 * rows into the framework's host parameter objects in row order.
 */
#include "ParameterTable.h"

#include <cmath>
#include <iterator>

namespace ostrel
{
namespace text
{
// Exactly one decimal place, so 5 shows as "5.0".
juce::String oneDecimal (double value) { return juce::String (value, 1); }

// A half goes to the even neighbour, so 12.5 shows 12 and 13.5 shows 14;
// remainder() rounds its quotient that way whatever the rounding mode.
juce::String wholePercent (double value)
{
    return juce::String (juce::roundToInt (value - std::remainder (value, 1.0))) + " %";
}

juce::String decibels (double value) { return oneDecimal (value) + " dB"; }

// For example, a gain of 7.5 gives 7.5 * 4 - 20 = 10, shown as "10.0 dB".
juce::String makeupDecibels (double gain) { return decibels (law::makeupDecibels ((float) gain)); }
} // namespace text

const ParameterInfo& parameterInfo (const juce::String& id)
{
    // This row is returned when no ID matches and the assert is compiled out. It is static, so the
    // returned reference stays valid after the call.
    static constexpr ParameterInfo unknown{ .id = "", .name = "" };
    // The search is linear and returns the first row whose ID is equal.
    const auto* row = std::find_if (std::begin (parameterTable), std::end (parameterTable),
                                    [&id] (const ParameterInfo& candidate) { return id == candidate.id; });
    jassert (row != std::end (parameterTable));
    return row != std::end (parameterTable) ? *row : unknown;
}

juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout (std::span<const ParameterInfo> rows)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : rows)
    {
        const juce::ParameterID id{ row.id, 1 };
        switch (row.kind)
        {
            case ParameterKind::number:
            {
                const auto attributes =
                    juce::AudioParameterFloatAttributes().withLabel (row.label).withStringFromValueFunction (
                        [toText = row.text] (float value, int) { return toText (value); });
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, row.name, juce::NormalisableRange<float> (row.start, row.end, row.step, 1.0f),
                    row.defaultValue, attributes));
                break;
            }
            case ParameterKind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, row.name, juce::StringArray (row.items.data(), (int) row.items.size()),
                    (int) row.defaultValue));
                break;
            case ParameterKind::toggle:
                layout.add (
                    std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f));
                break;
        }
    }
    return layout;
}
} // namespace ostrel
