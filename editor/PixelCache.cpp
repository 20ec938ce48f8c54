#include "PixelCache.h"

#include "ImageScaling.h"

#include <cmath>

namespace
{
// Where the component's origin falls within a device pixel, for a context that
// scales by `scale` and paints the top-level component from a whole pixel, as
// windows and offscreen pictures do.
juce::Point<float> subPixelOffset (const juce::Component& component, float scale)
{
    const auto& top = *component.getTopLevelComponent();
    const auto origin = top.getLocalPoint (&component, juce::Point<float>());
    const auto unit = top.getLocalPoint (&component, juce::Point<float> (1.0f, 0.0f)) - origin;
    const float length = std::hypot (unit.x, unit.y);
    const auto device = origin * (length > 0.0f ? scale / length : scale);
    return { device.x - std::floor (device.x), device.y - std::floor (device.y) };
}

// The renderer copies an image without resampling when it lands less than an
// eighth of a pixel right of and below a whole pixel; aiming a little inside
// that keeps rounding errors from tipping it into resampling.
constexpr float landingMargin = 1.0f / 64.0f;
} // namespace

PixelCache::Layer::Layer (juce::Image& layerPixels, juce::AffineTransform componentToPixels)
    : graphics (layerPixels), pixels (layerPixels), toPixels (componentToPixels)
{
    graphics.addTransform (toPixels);
    graphics.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
}

PixelCache::Layer::Layer (const Layer& parent, juce::Rectangle<int> childBounds)
    : Layer (
        parent.pixels,
        juce::AffineTransform::translation (childBounds.getPosition().toFloat()).followedBy (parent.toPixels))
{
    graphics.reduceClipRegion (childBounds.withZeroOrigin());
}

void PixelCache::Layer::drawImage (const juce::Image& image, const juce::AffineTransform& transform)
{
    const auto placement = transform.followedBy (toPixels);
    if (ostrel::art::scalesAndMovesOnly (placement))
    {
        ostrel::art::drawScaled (pixels, pixels.getBounds(), image, placement);
        return;
    }

    juce::Graphics::ScopedSaveState state (graphics);
    graphics.setOpacity (1.0f);
    graphics.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    graphics.drawImageTransformed (image, transform);
}

PixelCache::PixelCache (bool isOpaque) : opaque (isOpaque) {}

void PixelCache::draw (juce::Graphics& g, const juce::Component& component,
                       const std::function<void (Layer&)>& paintLayer)
{
    const float deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto deviceOffset = subPixelOffset (component, deviceScale);
    const auto localBounds = component.getLocalBounds();

    const bool fits = pixels.isValid() && juce::exactlyEqual (deviceScale, scale)
                      && juce::exactlyEqual (deviceOffset.x, offset.x)
                      && juce::exactlyEqual (deviceOffset.y, offset.y) && localBounds == bounds;
    if (!fits)
    {
        scale = deviceScale;
        offset = deviceOffset;
        bounds = localBounds;

        const int width = juce::jmax (1, (int) std::ceil ((float) bounds.getWidth() * scale + offset.x));
        const int height = juce::jmax (1, (int) std::ceil ((float) bounds.getHeight() * scale + offset.y));
        pixels = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, !opaque);

        Layer layer (pixels, juce::AffineTransform::scale (scale).translated (offset));
        paintLayer (layer);
    }

    g.drawImageTransformed (
        pixels, juce::AffineTransform::translation (landingMargin - offset.x, landingMargin - offset.y)
                    .scaled (1.0f / scale));
}
