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
    // What a layer is painted with: a context in the component's coordinates,
    // and a quicker way than the context's to lay images on.
    class Layer
    {
    public:
        Layer (juce::Image& pixels, juce::AffineTransform componentToPixels);

        // The same pixels seen from a child at `childBounds` (in this layer's
        // coordinates): the child's coordinates, its context clipped to it.
        Layer (const Layer& parent, juce::Rectangle<int> childBounds);

        // Draws `image` through `transform` (in the component's coordinates)
        // with smooth resampling at full opacity, as the context would with a
        // high resampling quality. When the whole mapping only scales and
        // moves, the pixels are resampled directly, which ignores the
        // context's clip.
        void drawImage (const juce::Image& image, const juce::AffineTransform& transform);

        juce::Graphics graphics;

    private:
        juce::Image& pixels;
        juce::AffineTransform toPixels;
    };

    // An opaque layer paints every pixel of its picture (a fillAll first, say): it is kept without
    // alpha, and not cleared before it is painted.
    explicit PixelCache (bool opaque);

    // Draws the layer into g, which paints `component`, after painting it with
    // `paintLayer` when the cached pixels no longer fit.
    void draw (juce::Graphics& g, const juce::Component& component,
               const std::function<void (Layer&)>& paintLayer);

    void clear() { pixels = {}; }
    bool isValid() const noexcept { return pixels.isValid(); }

private:
    bool opaque;
    juce::Image pixels;
    float scale = 0.0f;
    juce::Point<float> offset;
    juce::Rectangle<int> bounds;
};
