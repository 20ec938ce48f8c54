#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <iterator>

// The factory programs. A program sets the seven values that shape the sound
// and leaves External Sidechain, Oversampling and Bypass alone: they follow
// the session's routing and CPU budget, not the material.
namespace ostrel
{
struct Preset
{
    const char* name;
    float peakReduction, gain, emphasis, mix, output;
    int mode;
    bool link;
};

// Row 0 equals the parameter defaults, so a fresh instance already is "Init".
inline constexpr Preset presets[] = {
    { "Init", 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Electric Guitar", 4.5f, 6.3f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Guitar Slam", 7.5f, 7.2f, 0.0f, 100.0f, -1.0f, 0, true },
    { "Vocal Presence", 4.0f, 6.0f, 1.0f, 100.0f, 0.0f, 0, true },
    { "Vocal Control", 6.0f, 6.8f, 0.5f, 100.0f, 0.0f, 0, true },
    { "Snare Snap", 5.5f, 6.2f, 0.0f, 85.0f, 0.0f, 0, false },
    { "Drum Room", 8.0f, 7.8f, 0.0f, 55.0f, -1.5f, 0, true },
    { "Bass Control", 3.5f, 5.8f, 5.0f, 100.0f, 0.0f, 0, true },
    { "Parallel Grit", 9.0f, 8.0f, 0.0f, 30.0f, 0.0f, 0, true },
    { "Bus Tighten", 2.8f, 5.4f, 2.0f, 100.0f, 0.0f, 0, true },
    { "Peak Limit", 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1, true },
};
inline constexpr int numPresets = (int) std::size (presets);

// Writes the preset's seven values through the host-notifying path, each one
// even when the parameter already holds it, so the host, the editor and the
// audio thread all see the program as if the controls had been moved.
void applyPreset (const Preset& preset, juce::AudioProcessorValueTreeState& parameters);
} // namespace ostrel
