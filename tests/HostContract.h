#pragma once

#include <array>
#include <iterator>

// What hosts store in their sessions and show their users, written down once
// for the in-process tests and for the tests that load the built bundles. A
// change here breaks saved sessions and automation, so it is never made
// casually.
namespace q6vtest
{
constexpr const char* lv2Uri = "https://ostrel.audio/plugins/q6v";

// The framework derives the VST3 class IDs from the manufacturer code "Ostr"
// and the plug-in code "Q6va" (the last eight hex digits).
constexpr const char* vst3ComponentClassId = "ABCDEF019182FAEB4F73747251367661";
constexpr const char* vst3ControllerClassId = "ABCDEF011234ABCD4F73747251367661";

// The program list the framework adds to the VST3 parameters: 'prst'.
constexpr unsigned vst3ProgramParameterId = 0x70727374;

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start, end, step, defaultValue;
    const char* label;
    const char* defaultText;
    // What VST3 hosts store: the ID text's 31-multiplier hash, top bit cleared.
    unsigned vst3Id;
};

// The host's view of the parameter list, in order.
constexpr ExpectedParameter expectedParameters[] = {
    { "peakReduction", "Peak Reduction", 0.0f, 10.0f, 0.01f, 0.0f, "", "0.0", 1489300564u },
    { "gain", "Gain", 0.0f, 10.0f, 0.01f, 5.0f, "", "5.0", 3165055u },
    { "mode", "Mode", 0.0f, 1.0f, 1.0f, 0.0f, "", "Compress", 3357091u },
    { "emphasis", "Emphasis", 0.0f, 10.0f, 0.01f, 0.0f, "", "0.0", 1189352828u },
    { "mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%", "100 %", 108124u },
    { "output", "Output", -12.0f, 12.0f, 0.1f, 0.0f, "dB", "0.0 dB", 1141971201u },
    { "link", "Stereo Link", 0.0f, 1.0f, 1.0f, 1.0f, "", "On", 3321850u },
    { "extSidechain", "External Sidechain", 0.0f, 1.0f, 1.0f, 0.0f, "", "Off", 252256937u },
    { "oversampling", "Oversampling", 0.0f, 2.0f, 1.0f, 2.0f, "", "4x", 1420097723u },
    { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, "", "Off", 773352680u },
};

// A state in which every parameter is away from its default: plain values in
// the host's order.
constexpr float movedPlainValues[std::size (expectedParameters)] = {
    7.3f, 2.5f, 1.0f, 6.1f, 42.0f, -3.6f, 0.0f, 1.0f, 1.0f, 1.0f,
};

// Normalised values a host may leave a parameter at before it restores a state
// or selects a program: both ends, just past the step at 0, just short of the
// next step, and between steps (a switch at 0.545 reads as on).
inline std::array<float, 5> probeValues (const ExpectedParameter& parameter)
{
    const float step = parameter.step / (parameter.end - parameter.start);
    return { 0.0f, 0.001f * step, 0.999f * step, 0.545f, 1.0f };
}

constexpr const char* programmeIds[] = {
    "peakReduction", "gain", "emphasis", "mix", "output", "mode", "link"
};

struct ExpectedProgram
{
    const char* name;
    float values[std::size (programmeIds)];
};

constexpr ExpectedProgram expectedPrograms[] = {
    { "Init", { 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Electric Guitar", { 4.5f, 6.3f, 0.0f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Guitar Slam", { 7.5f, 7.2f, 0.0f, 100.0f, -1.0f, 0.0f, 1.0f } },
    { "Vocal Presence", { 4.0f, 6.0f, 1.0f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Vocal Control", { 6.0f, 6.8f, 0.5f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Snare Snap", { 5.5f, 6.2f, 0.0f, 85.0f, 0.0f, 0.0f, 0.0f } },
    { "Drum Room", { 8.0f, 7.8f, 0.0f, 55.0f, -1.5f, 0.0f, 1.0f } },
    { "Bass Control", { 3.5f, 5.8f, 5.0f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Parallel Grit", { 9.0f, 8.0f, 0.0f, 30.0f, 0.0f, 0.0f, 1.0f } },
    { "Bus Tighten", { 2.8f, 5.4f, 2.0f, 100.0f, 0.0f, 0.0f, 1.0f } },
    { "Peak Limit", { 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1.0f, 1.0f } },
};
} // namespace q6vtest
