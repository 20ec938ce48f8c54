#pragma once

#include <juce_graphics/juce_graphics.h>

// The four bitmaps the editor embeds, painted to the geometry the meter and
// the knob drawing rely on (VuMeter and OstrelLookAndFeel constants).
namespace artwork
{
juce::Image paintVuFace();      // 500 x 500
juce::Image paintVuNeedle();    // 121 x 253
juce::Image paintKnobBody();    // 300 x 300
juce::Image paintKnobPointer(); // 68 x 93
} // namespace artwork
