#pragma once

#include "OfflineRender.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The renderer's pictures, drawn with the framework's graphics.
namespace q6vrender
{
struct SettingsCaption
{
    juce::String preset;   // empty when none was chosen
    juce::String settings; // every parameter as the host shows it
};

SettingsCaption describeSettings (Q5VProcessor& processor, const juce::String& presetName);

// The time axis of a file this long: milliseconds below a second, seconds
// below ten minutes, then minutes (and hours) on a clock; the title names the
// unit the labels are in.
struct TimeTicks
{
    juce::String title;
    double end;                                         // seconds, at least a millisecond
    std::vector<std::pair<double, juce::String>> ticks; // seconds, label
};
TimeTicks timeTicks (double seconds);

// Input and output level and the gain reduction over time.
juce::Image drawLevelPlot (const LevelTrace& trace, const RenderSummary& summary,
                           const SettingsCaption& caption, const juce::String& sourceName);

struct CurvePoint
{
    float inputDb, outputDb, gainReductionDb;
};

// Output level for steady 1 kHz tones from -60 to 0 dBFS, each through a
// fresh processor carrying the given one's settings. Levels are sine peak
// levels in dBFS, so a full-scale tone reads 0. Empty if stopped.
std::vector<CurvePoint> measureStaticCurve (Q5VProcessor& configured, double sampleRate, int numChannels,
                                            const Monitor& monitor = {});

juce::Image drawCurvePlot (const std::vector<CurvePoint>& points, const SettingsCaption& caption);
} // namespace q6vrender
