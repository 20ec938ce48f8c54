#pragma once

#include "OfflineRender.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The renderer's pictures, drawn with the framework's graphics into PNGs.
namespace q6vrender
{
struct SettingsCaption
{
    juce::String preset;   // empty when none was chosen
    juce::String settings; // every parameter as the host shows it
};

SettingsCaption describeSettings (Q5VProcessor& processor, const juce::String& presetName);

// Input and output level and the gain reduction over time. Empty on
// success, else the error.
juce::String writeLevelPlot (const LevelTrace& trace, const RenderSummary& summary,
                             const SettingsCaption& caption, const juce::String& sourceName,
                             const juce::File& png);

struct CurvePoint
{
    float inputDb, outputDb, gainReductionDb;
};

// Output level for steady 1 kHz tones from -60 to 0 dBFS, each through a
// fresh processor carrying the given one's settings. Levels are sine peak
// levels in dBFS, so a full-scale tone reads 0.
std::vector<CurvePoint> measureStaticCurve (Q5VProcessor& configured, double sampleRate, int numChannels);

// Writes a PNG; empty on success, else the error.
juce::String savePng (const juce::Image& image, const juce::File& file);

juce::String writeCurvePlot (const std::vector<CurvePoint>& points, const SettingsCaption& caption,
                             const juce::File& png);
} // namespace q6vrender
