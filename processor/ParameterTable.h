#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>

// Every fact about a parameter lives in its row here: what hosts see (ID,
// name, range, default, label, value text), what the panel reads out, and the
// law that turns the value into an engine input. The parameter layout, the
// block code's engine inputs, the panel and the artwork sheet are derived
// from these rows; the tools read them back through the parameter objects.
namespace ostrel
{
enum class ParameterKind
{
    number, // a float on a linear range
    choice, // one of a list of items
    toggle, // off or on, shown with the framework's texts
};

// A value as text, in the parameter's unit.
using ValueText = juce::String (*) (double value);

// A plain parameter value turned into what the engine is given.
using Law = float (*) (float value);

struct ParameterInfo
{
    const char* id; // the hosts' automation ID and the saved state's key: fixed once released
    const char* name;
    ParameterKind kind = ParameterKind::number;
    // Numbers only. The framework snaps values to multiples of the step from the start.
    float start = 0.0f, end = 0.0f, step = 0.0f;
    float defaultValue = 0.0f; // a number, a choice's index, or 0 / 1 for a toggle
    const char* label = "";
    std::span<const char* const> items = {}; // choices only, as hosts show them
    ValueText text = nullptr;                // numbers only, for hosts and the panel alike
    ValueText readout = nullptr;             // where the panel's knob shows something else
    Law law = nullptr;                       // none where the block code reads the value itself
};

namespace text
{
juce::String oneDecimal (double value);
juce::String wholePercent (double value);
juce::String decibels (double value);
juce::String makeupDecibels (double gain); // the gain law's make-up, in decibels
} // namespace text

namespace law
{
// Scales that run 0..10 and 0..100 % reach the engine as 0..1.
inline float fromTenScale (float value) { return value * 0.1f; }
inline float fromPercent (float percent) { return percent * 0.01f; }

// Peak Reduction offsets the detected level against the fixed threshold:
// -26 dB at 0, +28 dB at 10, rising fastest at the bottom of the scale.
inline float thresholdOffsetDb (float peakReduction)
{
    const float p = juce::jlimit (0.0f, 1.0f, fromTenScale (peakReduction));
    return 54.0f * std::pow (p, 0.65f) - 26.0f;
}

// Gain's 0..10 is -20..+20 dB of make-up, unity at 5.
inline float makeupDecibels (float gain) { return gain * 40.0f / 10.0f - 20.0f; }
inline float makeupGain (float gain) { return juce::Decibels::decibelsToGain (makeupDecibels (gain)); }

inline float decibelsToGain (float value) { return juce::Decibels::decibelsToGain (value); }

// The engine's switches: 1 for on, 0 for off.
inline float isOn (float value) { return value > 0.5f ? 1.0f : 0.0f; }
} // namespace law

inline constexpr const char* modeItems[] = { "Compress", "Limit" };
inline constexpr const char* oversamplingItems[] = { "Off", "2x", "4x" };

namespace parameters
{
inline constexpr ParameterInfo peakReduction{
    .id = "peakReduction",
    .name = "Peak Reduction",
    .start = 0.0f,
    .end = 10.0f,
    .step = 0.01f,
    .defaultValue = 0.0f,
    .text = text::oneDecimal,
    .law = law::thresholdOffsetDb,
};

inline constexpr ParameterInfo gain{
    .id = "gain",
    .name = "Gain",
    .start = 0.0f,
    .end = 10.0f,
    .step = 0.01f,
    .defaultValue = 5.0f,
    .text = text::oneDecimal,
    .readout = text::makeupDecibels,
    .law = law::makeupGain,
};

inline constexpr ParameterInfo mode{
    .id = "mode",
    .name = "Mode",
    .kind = ParameterKind::choice,
    .defaultValue = 0.0f,
    .items = modeItems,
    .law = law::isOn,
};

inline constexpr ParameterInfo emphasis{
    .id = "emphasis",
    .name = "Emphasis",
    .start = 0.0f,
    .end = 10.0f,
    .step = 0.01f,
    .defaultValue = 0.0f,
    .text = text::oneDecimal,
    .law = law::fromTenScale,
};

inline constexpr ParameterInfo mix{
    .id = "mix",
    .name = "Mix",
    .start = 0.0f,
    .end = 100.0f,
    .step = 0.1f,
    .defaultValue = 100.0f,
    .label = "%",
    .text = text::wholePercent,
    .law = law::fromPercent,
};

inline constexpr ParameterInfo output{
    .id = "output",
    .name = "Output",
    .start = -12.0f,
    .end = 12.0f,
    .step = 0.1f,
    .defaultValue = 0.0f,
    .label = "dB",
    .text = text::decibels,
    .law = law::decibelsToGain,
};

inline constexpr ParameterInfo link{
    .id = "link",
    .name = "Stereo Link",
    .kind = ParameterKind::toggle,
    .defaultValue = 1.0f,
    .law = law::isOn,
};

// The block code reads these three itself: the sidechain routes the key, the
// choice picks the oversampler and the engine's rate, bypass crossfades.
inline constexpr ParameterInfo extSidechain{
    .id = "extSidechain",
    .name = "External Sidechain",
    .kind = ParameterKind::toggle,
    .defaultValue = 0.0f,
};

inline constexpr ParameterInfo oversampling{
    .id = "oversampling",
    .name = "Oversampling",
    .kind = ParameterKind::choice,
    .defaultValue = 2.0f,
    .items = oversamplingItems,
};

inline constexpr ParameterInfo bypass{
    .id = "bypass",
    .name = "Bypass",
    .kind = ParameterKind::toggle,
    .defaultValue = 0.0f,
};
} // namespace parameters

// The parameters in the order hosts list them.
inline constexpr ParameterInfo parameterTable[] = {
    parameters::peakReduction, parameters::gain,   parameters::mode, parameters::emphasis,
    parameters::mix,           parameters::output, parameters::link, parameters::extSidechain,
    parameters::oversampling,  parameters::bypass,
};

// What every row keeps to; a row that breaks it does not compile.
constexpr bool isWellFormed (const ParameterInfo& row)
{
    switch (row.kind)
    {
        case ParameterKind::number:
            return row.start < row.end && row.step > 0.0f && row.start <= row.defaultValue
                   && row.defaultValue <= row.end && row.items.empty() && row.text != nullptr;
        case ParameterKind::choice:
            return row.items.size() >= 2 && row.defaultValue >= 0.0f
                   && row.defaultValue < (float) row.items.size()
                   && juce::exactlyEqual (row.defaultValue, (float) (int) row.defaultValue)
                   && row.text == nullptr && row.readout == nullptr;
        case ParameterKind::toggle:
            return (juce::exactlyEqual (row.defaultValue, 0.0f)
                    || juce::exactlyEqual (row.defaultValue, 1.0f))
                   && row.items.empty() && row.text == nullptr && row.readout == nullptr;
    }
    return false;
}
static_assert (std::all_of (std::begin (parameterTable), std::end (parameterTable), isWellFormed));

// The row of the parameter with this ID; every pid constant has one.
const ParameterInfo& parameterInfo (const juce::String& id);

// What the panel's knob shows for a value.
constexpr ValueText readoutOf (const ParameterInfo& row)
{
    return row.readout != nullptr ? row.readout : row.text;
}

// The host-facing parameters of these rows, in their order, each ID with version hint 1.
juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout (std::span<const ParameterInfo> rows);
} // namespace ostrel
