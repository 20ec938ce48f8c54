#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A component's unchanging layer kept at the device pixels it covers, so that
// drawing it again is a plain copy whatever the window's scale. The layer is
// painted again when the scale, the component's size or its position within a
// device pixel changes, or after clear().
class PixelCache
{
public:
    // An opaque layer paints every pixel of its picture (a fillAll first, say): it is kept without
    // alpha, and not cleared before it is painted.
    explicit PixelCache (bool opaque);

    // Draws the layer into g, which paints `component`, after painting it with
    // `paintLayer` (given a context in the component's coordinates) when the
    // cached pixels no longer fit.
    void draw (juce::Graphics& g, const juce::Component& component,
               const std::function<void (juce::Graphics&)>& paintLayer);

    void clear() { pixels = {}; }
    bool isValid() const noexcept { return pixels.isValid(); }

private:
    bool opaque;
    juce::Image pixels;
    float scale = 0.0f;
    juce::Point<float> offset;
    juce::Rectangle<int> bounds;
};
